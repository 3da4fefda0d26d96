#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <algorithm>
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

// Adds what one event reports to `change`: a change of the folder's entries
// or of a file's contents (the entry's name), or of the folder itself. A file
// written in place (another photo copied over it keeps the inode) is
// reported once, when the writer closes it: IN_MODIFY would report every
// write of a copy still under way. An attribute change that names an entry
// is that entry's own (a touch, a chmod of a file inside) and is not the
// folder's; IN_IGNORED only follows a removal already reported.
void add(const inotify_event& event, const char* name, SourceDirectoryChange& change) {
    const bool entry = event.len != 0;
    if ((event.mask & (IN_Q_OVERFLOW | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
        ((event.mask & IN_ATTRIB) != 0 && !entry)) {
        change.folder = true;
    } else if (entry && (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_CLOSE_WRITE)) != 0) {
        // The name is padded with NULs up to the event's length.
        change.names.emplace_back(name, ::strnlen(name, event.len));
    }
}

} // namespace

// What a posted call needs: it runs only while the observer lives.
struct SourceDirectoryObserver::Delivery {
    Delivery(Executor& main, std::function<void(const SourceDirectoryChange&)> changed)
        : main(main), changed(std::move(changed)) {}
    Executor& main;
    std::function<void(const SourceDirectoryChange&)> changed;
    std::atomic<bool> released{false};
};

std::shared_ptr<SourceDirectoryObserver>
SourceDirectoryObserver::make(const std::string& path, Executor& main,
                              std::function<void(const SourceDirectoryChange&)> changed,
                              Steps steps) {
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
        new SourceDirectoryObserver(inotify, wake, std::move(delivery), std::move(steps)));
}

SourceDirectoryObserver::SourceDirectoryObserver(int inotify, int wake,
                                                 std::shared_ptr<Delivery> delivery, Steps steps)
    : inotify_(inotify), wake_(wake), delivery_(std::move(delivery)), steps_(std::move(steps)) {
    reader_ = std::thread([this] { read(); });
}

SourceDirectoryObserver::~SourceDirectoryObserver() {
    delivery_->released.store(true, std::memory_order_release);
    wake();
    if (steps_.releaseWoke) {
        steps_.releaseWoke();
    }
    reader_.join();
    ::close(inotify_);
    ::close(wake_);
}

void SourceDirectoryObserver::wake() {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SourceDirectoryObserver::fence(std::function<void()> reached) {
    {
        const std::lock_guard lock(fencesLock_);
        fences_.push_back(std::move(reached));
    }
    wake();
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
        if ((waits[1].revents & POLLIN) != 0) {
            if (steps_.beforeDrain) {
                steps_.beforeDrain();
            }
            std::uint64_t count = 0;
            (void)::read(wake_, &count, sizeof count);
        }
        // Only after the drain: a release that landed while this thread woke
        // for a fence has its wake-up drained with the fence's, and nothing
        // would wake this thread for it again.
        if (delivery_->released.load(std::memory_order_acquire)) {
            return;
        }
        // The fences are taken before the events are read: every change
        // made before a fence was asked for is then in the queue read below,
        // and is posted ahead of the fence.
        std::vector<std::function<void()>> fences;
        {
            const std::lock_guard lock(fencesLock_);
            fences.swap(fences_);
        }
        SourceDirectoryChange change;
        while (true) {
            const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const char* name = buffer.data() + offset + sizeof(inotify_event);
                add(event, name, change);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        const bool changed = change.folder || !change.names.empty();
        if (!changed && fences.empty()) {
            continue;
        }
        std::sort(change.names.begin(), change.names.end());
        change.names.erase(std::unique(change.names.begin(), change.names.end()),
                           change.names.end());
        // One job: the change runs ahead of the fences on any executor.
        const std::shared_ptr<Delivery> delivery = delivery_;
        delivery->main.post(
            [delivery, changed, change = std::move(change), fences = std::move(fences)] {
                if (changed && !delivery->released.load(std::memory_order_acquire)) {
                    delivery->changed(change);
                }
                for (const auto& reached : fences) {
                    if (delivery->released.load(std::memory_order_acquire)) {
                        return;
                    }
                    reached();
                }
            });
    }
}

} // namespace zorvik::app
