#pragma once

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/TimerQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik {

// The real clock: now() is ContinuousClock (CLOCK_BOOTTIME), and timers fire
// on one thread ("zorvik-timer") that waits on a CLOCK_BOOTTIME timerfd, so
// a deadline passes during system sleep as well.
//
// Constructing one starts its thread (std::system_error when the kernel
// refuses the timerfd); destroying it stops the thread and drops timers that
// have not fired. Thread-safe.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    // The process-wide instance, created on first use.
    static SystemClock& shared();

    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, Job fire) override;
    bool cancel(TimerId timer) override;

    // Drops every pending timer, and every timer scheduled from now until
    // acceptTimers(), without firing it, and returns once timers firing at
    // the call have finished (at once on the timer thread). For the owner of
    // the executors timers post to, before those go: a timer's job holds
    // plain references to them. Each call needs its acceptTimers().
    void discardTimers();
    void acceptTimers();

private:
    void run();
    void wake() const;
    // Moves every pending timer's job out; the caller holds mutex_.
    void takeAll(std::vector<Job>& into);

    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    detail::TimerQueue timers_;
    bool stopping_ = false;
    int discarding_ = 0;
    bool firing_ = false;
    std::condition_variable fired_;
    std::thread thread_;
};

} // namespace zorvik
