#pragma once

#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>

namespace zorvik::app {

// Work that is done again after every change it must see, such as reading
// a project's decision facts after a decision: one run at a time, and all
// the requests that arrive while a run is under way are answered by one
// more run after it, however many arrived. A run that began before a
// request may have missed the change the request is about, so it never
// answers that request; the run that follows it does.
//
// At 50,000 photos a read of the decision facts costs about a third of a
// second: decisions asked for faster than that each waited for a read of
// their own, and the backlog grew for as long as they came.
//
// Threading: main executor only, like its owner (the project store).
class CoalescedRun {
public:
    // Starts a task on the main executor that keeps the owner alive.
    using StartTask = std::function<SharedTask<void>(Task<void>)>;
    // One run of the work; its failure is the failure of every request it
    // answers.
    using Work = std::function<Task<void>()>;

    CoalescedRun(StartTask start, Work work);
    CoalescedRun(const CoalescedRun&) = delete;
    CoalescedRun& operator=(const CoalescedRun&) = delete;

    // A run that begins after this call: the one started and not yet begun,
    // else the one that follows the run under way (shared by every request
    // made while it waits), else a new one. Awaiting it rethrows that run's
    // failure.
    SharedTask<void> request();
    // Whether a run is under way or waits to begin.
    bool active() const noexcept { return running_ && !running_.isDone(); }
    // How many runs began.
    std::uint64_t runsBegun() const noexcept { return runsBegun_; }

private:
    Task<void> run();
    Task<void> afterRunning(SharedTask<void> running);

    // Set at construction.
    const StartTask start_;
    const Work work_;

    // Main thread only.
    // The run under way, or started and about to begin, or the last one.
    SharedTask<void> running_;
    bool runningBegun_ = false;
    // The run that follows the one under way; empty when none waits.
    SharedTask<void> waiting_;
    std::uint64_t runsBegun_ = 0;
};

} // namespace zorvik::app
