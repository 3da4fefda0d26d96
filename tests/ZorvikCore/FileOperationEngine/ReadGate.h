/*
 * Marks one file for fanotify access-permission events and answers them on a background thread, so
 * a reader stays blocked in the kernel until the callback returns. The constructor starts the
 * thread only after the mark is in place; if setup fails, it stores a reason instead and no thread
 * runs. The destructor sets the stop flag and joins the thread before it closes the descriptor
 * that the thread polls.
 */
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace zorvik::test {

// Holds every read of one file until a callback has seen it (fanotify
// permission events), so a test can act at an exact point of a copy.
class ReadGate {
public:
    ReadGate(const std::filesystem::path& file, std::function<void(int)> onRead)
        : onRead_(std::move(onRead)) {
        fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fanotify_ < 0) {
            reason_ = "fanotify is not available here (needs CAP_SYS_ADMIN)";
            return;
        }
        if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) !=
            0) {
            reason_ = "fanotify permission events are not available here";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ReadGate() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fanotify_ >= 0) {
            ::close(fanotify_);
        }
    }
    // Empty when the gate works.
    const std::string& unavailable() const { return reason_; }

private:
    void serve() {
        int reads = 0;
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd waiting{fanotify_, POLLIN, 0};
            // The 50 ms timeout brings the loop back to stop_ even when no read arrives, so the
            // destructor's join does not depend on one more event.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const ssize_t length = ::read(fanotify_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if ((event->mask & FAN_ACCESS_PERM) != 0) {
                    // Runs on the gate's thread before the reply below, so the read is still held;
                    // the count starts at 1.
                    onRead_(++reads);
                    const fanotify_response allow{event->fd, FAN_ALLOW};
                    (void)::write(fanotify_, &allow, sizeof allow);
                }
                if (event->fd >= 0) {
                    ::close(event->fd);
                }
            }
        }
    }

    std::function<void(int)> onRead_;
    int fanotify_ = -1;
    std::string reason_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zorvik::test
