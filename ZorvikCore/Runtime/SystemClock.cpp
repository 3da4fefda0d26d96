/*
 * Keeps deadlines in a queue and fires their jobs from one background thread. Callers change the
 * queue under mutex_, and schedule() then writes to an eventfd so the thread recomputes its sleep.
 * The thread takes out what is due, arms a timerfd for the next deadline, runs the jobs with the
 * mutex released, and polls both descriptors. firing_ and fired_ let discardTimers() wait for a
 * batch already taken from the queue.
 */
#include "ZorvikCore/Runtime/SystemClock.h"

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zorvik {
namespace {

[[noreturn]] void throwSystemError(const char* context) {
    throw std::system_error(errno, std::generic_category(), context);
}

// Reading resets the counter to zero, and the next read fails because the descriptor is
// non-blocking, which ends the loop. A counter left unread would make the next poll() return at
// once.
void drainCounter(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

SystemClock::SystemClock() {
    timerFd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timerFd_ < 0) {
        throwSystemError("Cannot create the boot-time timer");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // close() may overwrite errno, and the exception must carry the error from eventfd().
        const int saved = errno;
        ::close(timerFd_);
        errno = saved;
        throwSystemError("Cannot create the timer wake-up descriptor");
    }
    // Started last, since run() uses both descriptors at once.
    thread_ = std::thread([this] { run(); });
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    // Joined before the descriptors are closed, because the thread may still be polling them.
    thread_.join();
    ::close(timerFd_);
    ::close(wakeFd_);
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const {
    return ContinuousClock::now();
}

TimerId SystemClock::schedule(TimePoint deadline, Job fire) {
    TimerId id = 0;
    // Declared outside the locked block, so discarded jobs are destroyed after the mutex is
    // released.
    std::vector<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(deadline, std::move(fire));
        if (discarding_ > 0) {
            // Added for a unique id, and taken out at once: while discarding
            // the queue holds nothing else.
            takeAll(dropped);
            return id;
        }
    }
    // The timer thread re-arms for the earliest deadline.
    wake();
    return id;
}

bool SystemClock::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    // A job the timer thread has already taken is no longer in the queue, so it still runs.
    return timers_.remove(timer);
}

void SystemClock::discardTimers() {
    std::vector<Job> dropped;
    std::unique_lock lock(mutex_);
    // A count, not a flag: after two overlapping calls, timers are accepted again only after the
    // second acceptTimers().
    ++discarding_;
    takeAll(dropped);
    // A job calling this from the timer thread would wait for its own batch to end, and so
    // forever.
    if (std::this_thread::get_id() != thread_.get_id()) {
        fired_.wait(lock, [this] { return !firing_; });
    }
    // Timers the firing ones scheduled were dropped as they came. The jobs
    // go after the lock: their captures' destructors may use this clock.
    lock.unlock();
}

void SystemClock::acceptTimers() {
    std::lock_guard lock(mutex_);
    if (discarding_ > 0) {
        --discarding_;
    }
}

void SystemClock::takeAll(std::vector<Job>& into) {
    while (auto timer = timers_.takeDue(TimePoint::max())) {
        into.push_back(std::move(timer->second));
    }
}

void SystemClock::wake() const {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    (void)!::write(wakeFd_, &one, sizeof one);
}

void SystemClock::run() {
    pthread_setname_np(pthread_self(), "zorvik-timer");
    for (;;) {
        std::vector<Job> due;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            const TimePoint current = now();
            while (auto timer = timers_.takeDue(current)) {
                due.push_back(std::move(timer->second));
            }
            // Set under the same lock that emptied the queue, so discardTimers() finds a job
            // either still queued or marked as firing.
            firing_ = !due.empty();
            // Stays all zero when no timer is left, which disarms the timerfd.
            itimerspec timerSpec{};
            if (const auto next = timers_.nextDeadline()) {
                // A deadline of 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
                const auto ns = next->time_since_epoch().count();
                timerSpec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timerSpec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                if (timerSpec.it_value.tv_sec == 0 && timerSpec.it_value.tv_nsec == 0) {
                    timerSpec.it_value.tv_nsec = 1; // zero would disarm
                }
            }
            ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &timerSpec, nullptr);
        }
        for (auto& job : due) {
            runReportingErrors(job, "Timer failed on the system clock");
        }
        if (!due.empty()) {
            // Destroys the captures before firing_ clears, so none outlive a discardTimers() that
            // waited for them.
            due.clear();
            {
                std::lock_guard lock(mutex_);
                firing_ = false;
            }
            fired_.notify_all();
            continue; // fired timers may have scheduled more
        }
        pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A wake() made since the mutex was released has left the eventfd readable, so this
        // returns at once and no new deadline is missed.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        drainCounter(timerFd_);
        drainCounter(wakeFd_);
    }
}

} // namespace zorvik
