/*
 * Keeps pending timers in two maps that change together: one ordered by deadline and then id,
 * which holds the jobs, and one from id to deadline, which lets remove() rebuild the ordered key
 * from an id alone.
 */
#include "ZorvikCore/Runtime/TimerQueue.h"

namespace zorvik::detail {

TimerId TimerQueue::add(Clock::TimePoint deadline, Job fire) {
    const TimerId id = nextId_++;
    byDeadline_.emplace(std::pair(deadline, id), std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
}

bool TimerQueue::remove(TimerId timer) {
    const auto found = deadlines_.find(timer);
    if (found == deadlines_.end()) {
        return false;
    }
    byDeadline_.erase(std::pair(found->second, timer));
    deadlines_.erase(found);
    return true;
}

std::optional<std::pair<Clock::TimePoint, Job>> TimerQueue::takeDue(Clock::TimePoint now) {
    const auto first = byDeadline_.begin();
    if (first == byDeadline_.end() || first->first.first > now) {
        return std::nullopt;
    }
    std::pair<Clock::TimePoint, Job> due(first->first.first, std::move(first->second));
    // Reads the id through `first`, so it must come before the erase that invalidates that
    // iterator.
    deadlines_.erase(first->first.second);
    byDeadline_.erase(first);
    return due;
}

std::optional<Clock::TimePoint> TimerQueue::nextDeadline() const {
    if (byDeadline_.empty()) {
        return std::nullopt;
    }
    return byDeadline_.begin()->first.first;
}

} // namespace zorvik::detail
