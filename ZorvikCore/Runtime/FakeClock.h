#pragma once

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/TimerQueue.h"

#include <cstddef>
#include <mutex>
#include <optional>

namespace zorvik {

// A clock that moves only when a test says so. advance() fires the timers
// that fall due, in order, on the calling thread; a sleeping task is thereby
// posted to its executor, so the usual step is
//
//     clock.advance(450ms);
//     executor.runUntilIdle();
//
// A timer scheduled at or before now() fires at once, on the scheduling
// thread (schedule() then answers 0, which cancel() never finds).
// Thread-safe, but tests normally drive it from one thread.
class FakeClock final : public Clock {
public:
    // Starts at an arbitrary, positive point so "time zero" is never special.
    explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(1)));

    TimePoint now() const override;
    TimerId schedule(TimePoint deadline, Job fire) override;
    bool cancel(TimerId timer) override;

    // Moves time forward by `duration`, firing every timer due on the way; a
    // timer sees now() equal to its own deadline while it fires. Timers that
    // fired timers schedule are fired too when due within the step.
    void advance(Duration duration);
    // Same, up to `target`; time never moves backwards.
    void advanceTo(TimePoint target);

    std::size_t pendingTimers() const;
    std::optional<TimePoint> nextDeadline() const;

private:
    mutable std::mutex mutex_;
    TimePoint now_;
    detail::TimerQueue timers_;
};

} // namespace zorvik
