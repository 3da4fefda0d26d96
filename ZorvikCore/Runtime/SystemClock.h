#pragma once

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/TimerQueue.h"

#include <mutex>
#include <thread>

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

private:
    void run();
    void wake() const;

    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::mutex mutex_;
    detail::TimerQueue timers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace zorvik
