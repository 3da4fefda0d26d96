#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace zorvik::app {

namespace {

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

[[noreturn]] void cannotWatch(const std::string& path, int error) {
    throw ProjectError::storage("Cannot watch source directory: " + path + ": " +
                                systemErrorText(error));
}

// Whether one event reports a change of the folder's entries, of the folder
// itself or of a file's contents. A file written in place (another photo
// copied over it keeps the inode) is reported once, when the writer closes
// it: IN_MODIFY would report every write of a copy still under way. An
// attribute change that names an entry is that entry's own (a touch, a chmod
// of a file inside) and is not the folder's; IN_IGNORED only follows a
// removal already reported.
bool reports(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0 || (event.mask & IN_UNMOUNT) != 0) {
        return true;
    }
    if ((event.mask & IN_ATTRIB) != 0) {
        return event.len == 0;
    }
    return (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                          IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
}

} // namespace

// What a posted call needs: it runs only while the observer lives.
struct SourceDirectoryObserver::Delivery {
    Delivery(Executor& main, std::function<void()> changed)
        : main(main), changed(std::move(changed)) {}
    Executor& main;
    std::function<void()> changed;
    std::atomic<bool> released{false};
};

std::shared_ptr<SourceDirectoryObserver>
SourceDirectoryObserver::make(const std::string& path, Executor& main,
                              std::function<void()> changed) {
    const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) {
        cannotWatch(path, errno);
    }
    if (::inotify_add_watch(inotify, path.c_str(), kWatched) < 0) {
        const int error = errno;
        ::close(inotify);
        cannotWatch(path, error);
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        ::close(inotify);
        cannotWatch(path, error);
    }
    auto delivery = std::make_shared<Delivery>(main, std::move(changed));
    return std::shared_ptr<SourceDirectoryObserver>(
        new SourceDirectoryObserver(inotify, wake, std::move(delivery)));
}

SourceDirectoryObserver::SourceDirectoryObserver(int inotify, int wake,
                                                 std::shared_ptr<Delivery> delivery)
    : inotify_(inotify), wake_(wake), delivery_(std::move(delivery)) {
    reader_ = std::thread([this] { read(); });
}

SourceDirectoryObserver::~SourceDirectoryObserver() {
    delivery_->released.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
    ::close(inotify_);
    ::close(wake_);
}

void SourceDirectoryObserver::read() {
    // Large enough for many events with names of up to NAME_MAX bytes.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    while (true) {
        std::array<pollfd, 2> waits{{{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}}};
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((waits[1].revents & POLLIN) != 0 ||
            delivery_->released.load(std::memory_order_acquire)) {
            return;
        }
        bool changed = false;
        while (true) {
            const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                changed = changed || reports(event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        if (changed) {
            const std::shared_ptr<Delivery> delivery = delivery_;
            delivery->main.post([delivery] {
                if (!delivery->released.load(std::memory_order_acquire)) {
                    delivery->changed();
                }
            });
        }
    }
}

} // namespace zorvik::app
