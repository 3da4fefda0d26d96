/*
 * Does the work one run at a time: request() joins a started run that has not begun, else queues a
 * single follower, and runningBegun_, set just before the work, tells the two apart.
 */
#include "ZorvikApp/Stores/CoalescedRun.h"

#include <utility>

namespace zorvik::app {

CoalescedRun::CoalescedRun(StartTask start, Work work)
    : start_(std::move(start)), work_(std::move(work)) {}

SharedTask<void> CoalescedRun::request() {
    if (waiting_) {
        return waiting_;
    }
    if (active()) {
        if (!runningBegun_) {
            return running_;
        }
        waiting_ = start_(afterRunning(running_));
        return waiting_;
    }
    runningBegun_ = false;
    running_ = start_(run());
    return running_;
}

Task<void> CoalescedRun::run() {
    runningBegun_ = true;
    ++runsBegun_;
    co_await work_();
}

Task<void> CoalescedRun::afterRunning(SharedTask<void> running) {
    try {
        co_await running;
    } catch (...) {
        // Its own requesters have its failure; this run answers others.
    }
    // Becomes the running one before its work starts, so a request made from here on queues a new
    // follower.
    running_ = std::exchange(waiting_, {});
    runningBegun_ = true;
    ++runsBegun_;
    co_await work_();
}

} // namespace zorvik::app
