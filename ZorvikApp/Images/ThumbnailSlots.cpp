/*
 * Counts the slots in use in active_ and parks each caller that finds none free as a OneShot<bool>
 * in waiting_, with its id queued in one of three lanes. waiting_ alone says who still waits; a
 * lane may hold ids whose waiter is already gone, and wakeFirst() passes over them. Release and
 * cancellation both reach the strand as posted jobs, so they run one after the other, and the one
 * that erases the waiter resumes it with its answer.
 */
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikApp/Engine/EngineRuntime.h"

#include <optional>
#include <stdexcept>
#include <stop_token>

namespace zorvik::app {

ThumbnailSlots::ThumbnailSlots(Executor& base, int limit, bool prioritizeCompletion)
    : Actor(base), limit_(limit), prioritizeCompletion_(prioritizeCompletion) {
    // With a limit of 0, acquire() would queue its first caller with no holder whose release could
    // wake it.
    if (limit < 1) {
        throw std::logic_error("Admission gate needs at least one slot");
    }
}

ThumbnailSlots& ThumbnailSlots::shared() {
    return EngineRuntime::sharedInstance<ThumbnailSlots>("ThumbnailSlots.shared", [] {
        return std::make_shared<ThumbnailSlots>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated), 3, true);
    });
}

ThumbnailSlots& ThumbnailSlots::onScreen() {
    return EngineRuntime::sharedInstance<ThumbnailSlots>("ThumbnailSlots.onScreen", [] {
        return std::make_shared<ThumbnailSlots>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated), 2, true);
    });
}

ThumbnailSlots& ThumbnailSlots::ranking() {
    return EngineRuntime::sharedInstance<ThumbnailSlots>("ThumbnailSlots.ranking", [] {
        return std::make_shared<ThumbnailSlots>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated), 3, false);
    });
}

ThumbnailSlots& ThumbnailSlots::fullImage() {
    return EngineRuntime::sharedInstance<ThumbnailSlots>("ThumbnailSlots.fullImage", [] {
        return std::make_shared<ThumbnailSlots>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated), 1, false);
    });
}

ThumbnailSlots& ThumbnailSlots::analysis() {
    return EngineRuntime::sharedInstance<ThumbnailSlots>("ThumbnailSlots.analysis", [] {
        return std::make_shared<ThumbnailSlots>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated), 1, false);
    });
}

Task<bool> ThumbnailSlots::acquire(bool completing, bool prefetching) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return false;
    }
    co_await onStrand();
    // A stop that arrives during the hop to the strand counts only when no slot is free; a caller
    // admitted here owes a release() even if it was cancelled meanwhile.
    if (active_ < limit_) {
        ++active_;
        co_return true;
    }
    if (stop.stop_requested()) {
        co_return false;
    }
    const WaiterID id = nextID_++;
    const OneShot<bool> waiter;
    waiting_.emplace(id, waiter);
    // `completing` wins when both flags are set, but only on a gate that prioritises it; otherwise
    // such a request queues by `prefetching` alone.
    WaitLane& lane = prioritizeCompletion_ && completing ? completions_
                     : prefetching                       ? prefetch_
                                                         : order_;
    lane.ids.push_back(id);
    // Registered after the waiter is queued: a stop that came earlier runs
    // the handler at once, which posts its removal behind this job.
    const std::stop_callback<CancelHandler> handler(stop, CancelHandler{this, id});
    const bool admitted = co_await waiter;
    co_return admitted;
}

void ThumbnailSlots::CancelHandler::operator()() const {
    ThumbnailSlots* slots = gate;
    const WaiterID waiter = id;
    slots->strand().post([slots, waiter] {
        const auto found = slots->waiting_.find(waiter);
        // The waiter was already given a slot, so its true answer stands and this late stop
        // changes nothing.
        if (found == slots->waiting_.end()) {
            return;
        }
        // Copied out because the erase destroys the map's own entry. The id stays behind in its
        // lane.
        const OneShot<bool> continuation = found->second;
        slots->waiting_.erase(found);
        continuation.resume(false);
    });
}

Task<bool> ThumbnailSlots::acquireIfAvailable() {
    const std::stop_token stop = co_await this_task::stopToken();
    co_await onStrand();
    if (stop.stop_requested() || active_ >= limit_ || !waiting_.empty()) {
        co_return false;
    }
    ++active_;
    co_return true;
}

void ThumbnailSlots::release() {
    strand().post([this] { releaseNow(); });
}

Task<int> ThumbnailSlots::activeCount() {
    return perform([this] { return active_; });
}

Task<std::size_t> ThumbnailSlots::waitingCount() {
    return perform([this] { return waiting_.size(); });
}

void ThumbnailSlots::releaseNow() {
    assertOnStrand();
    // A hand-over leaves active_ as it is, since the slot only changes owner: with limit 3, all
    // held and one waiting, it stays 3; with nobody waiting it drops to 2.
    if (wakeFirst(completions_) || wakeFirst(order_) || wakeFirst(prefetch_)) {
        return;
    }
    if (active_ > 0) {
        --active_;
    }
}

bool ThumbnailSlots::wakeFirst(WaitLane& lane) {
    // `next` moves past ids instead of erasing them from the front. With ids 4, 5, 6 and 4
    // cancelled, 4 is skipped, 5 is resumed and `next` ends at 2.
    while (lane.next < lane.ids.size()) {
        const WaiterID id = lane.ids[lane.next++];
        const auto found = waiting_.find(id);
        if (found == waiting_.end()) {
            continue;
        }
        const OneShot<bool> continuation = found->second;
        waiting_.erase(found);
        if (lane.next == lane.ids.size()) {
            lane.ids.clear();
            lane.next = 0;
        }
        continuation.resume(true);
        return true;
    }
    lane.ids.clear();
    lane.next = 0;
    return false;
}

} // namespace zorvik::app
