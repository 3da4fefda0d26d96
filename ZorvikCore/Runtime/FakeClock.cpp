#include "ZorvikCore/Runtime/FakeClock.h"

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <algorithm>

namespace zorvik {

FakeClock::FakeClock(TimePoint start) : now_(start) {}

Clock::TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

TimerId FakeClock::schedule(TimePoint deadline, Job fire) {
    {
        std::lock_guard lock(mutex_);
        if (deadline > now_) {
            return timers_.add(deadline, std::move(fire));
        }
    }
    // Already due: fired now, as a real clock's timer thread would, and not
    // at a next advance that may never come. A sleep that checked the time
    // just before another thread advanced past its deadline schedules such a
    // timer, and its task would otherwise wait forever.
    runReportingErrors(fire, "Timer failed on a fake clock");
    return 0;
}

bool FakeClock::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    return timers_.remove(timer);
}

void FakeClock::advance(Duration duration) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(duration, Duration::zero());
    }
    advanceTo(target);
}

void FakeClock::advanceTo(TimePoint target) {
    for (;;) {
        Job fire;
        {
            std::lock_guard lock(mutex_);
            target = std::max(target, now_);
            auto due = timers_.takeDue(target);
            if (!due) {
                now_ = target;
                return;
            }
            now_ = std::max(now_, due->first);
            fire = std::move(due->second);
        }
        runReportingErrors(fire, "Timer failed on a fake clock");
    }
}

std::size_t FakeClock::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<Clock::TimePoint> FakeClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.nextDeadline();
}

} // namespace zorvik
