#pragma once

#include "ZorvikCore/Runtime/Clock.h"

#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace zorvik::detail {

// The pending timers of a clock, by deadline and then by scheduling order.
// Not thread-safe: its clock holds a lock around every call.
class TimerQueue {
public:
    TimerId add(Clock::TimePoint deadline, Job fire);
    bool remove(TimerId timer);

    // Takes out the earliest timer due at or before `now`.
    std::optional<std::pair<Clock::TimePoint, Job>> takeDue(Clock::TimePoint now);

    std::optional<Clock::TimePoint> nextDeadline() const;
    std::size_t size() const noexcept { return byDeadline_.size(); }

private:
    std::map<std::pair<Clock::TimePoint, TimerId>, Job> byDeadline_;
    std::unordered_map<TimerId, Clock::TimePoint> deadlines_;
    TimerId nextId_ = 1;
};

} // namespace zorvik::detail
