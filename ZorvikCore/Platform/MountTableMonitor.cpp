/*
 * Watches the mount table on a thread of its own and posts a handler call to an executor after a
 * change. start() opens the table, reads it to its end and makes an eventfd; the constructor then
 * starts the thread, where watch() sleeps in poll() on both descriptors. The destructor marks the
 * Delivery released, wakes the thread through the eventfd, joins it and then closes the
 * descriptors. Posted calls share ownership of the Delivery, so they may outlive the monitor.
 */
#include "ZorvikCore/Platform/MountTableMonitor.h"

#include "ZorvikCore/Foundation/SystemCallError.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zorvik {

namespace {

// The kernel raises POLLPRI only for changes after the last full read of the
// table, so every wake-up reads it to its end again.
bool drain(int table) {
    if (::lseek(table, 0, SEEK_SET) < 0) {
        return false;
    }
    std::array<char, 16384> buffer{};
    while (true) {
        const ssize_t count = ::read(table, buffer.data(), buffer.size());
        if (count > 0) {
            continue;
        }
        if (count == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

// The executor is held by reference and must outlive the watching thread, which posts to it.
struct MountTableMonitor::Delivery {
    Delivery(Executor& executor, Handler handler)
        : executor(executor), handler(std::move(handler)) {}
    Executor& executor;
    Handler handler;
    std::atomic<bool> released{false};
};

std::unique_ptr<MountTableMonitor> MountTableMonitor::start(Executor& executor, Handler handler,
                                                            const std::string& mountInfoPath) {
    const int table = ::open(mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (table < 0) {
        throwSystemCallError("Open the mount table");
    }
    // A table that cannot be read is reported to the caller here; once the thread runs, the same
    // failure just ends watch().
    if (!drain(table)) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(table);
        throw SystemCallError("Read the mount table", error);
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        ::close(table);
        throw SystemCallError("Create mount monitor wake descriptor", error);
    }
    auto delivery = std::make_shared<Delivery>(executor, std::move(handler));
    return std::unique_ptr<MountTableMonitor>(
        new MountTableMonitor(table, wake, std::move(delivery)));
}

MountTableMonitor::MountTableMonitor(int table, int wake, std::shared_ptr<Delivery> delivery)
    : table_(table), wake_(wake), delivery_(std::move(delivery)) {
    // A constructor that throws never gets its destructor run, so the descriptors are closed here
    // when the thread cannot start.
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error& error) {
        ::close(table_);
        ::close(wake_);
        throw SystemCallError("Start mount monitor", error.code().value());
    }
}

MountTableMonitor::~MountTableMonitor() {
    // Set before waking the thread, so a call still queued finds it and skips the handler. It does
    // not stop a handler that is already running.
    delivery_->released.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joining before closing keeps watch() from polling a descriptor number that is closed or
    // already reused.
    thread_.join();
    ::close(table_);
    ::close(wake_);
}

void MountTableMonitor::watch() {
    while (true) {
        std::array<pollfd, 2> waits{pollfd{wake_, POLLIN, 0}, pollfd{table_, POLLPRI, 0}};
        if (::poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Tested before the table, so destruction wins when both are ready.
        if ((waits[0].revents & POLLIN) != 0) {
            return;
        }
        if ((waits[1].revents & (POLLPRI | POLLERR)) == 0) {
            continue;
        }
        if (!drain(table_)) {
            return;
        }
        // The posted call captures this copy and not the monitor, which may be gone when it runs.
        const std::shared_ptr<Delivery> delivery = delivery_;
        delivery->executor.post([delivery] {
            if (!delivery->released.load(std::memory_order_acquire)) {
                delivery->handler();
            }
        });
    }
}

} // namespace zorvik
