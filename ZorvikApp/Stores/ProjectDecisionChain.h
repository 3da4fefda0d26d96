#pragma once

#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zorvik::app {

// The order of one project's decision mutations (decisions and undos). The
// admitted bodies form a chain: each starts after the one before it has
// ended (its failure included), so decisions reach the journal in the order
// they were asked for, and a refused one does not stop those behind it. A
// body runs in a task of its own, so a caller that gives up does not cut a
// journaled decision off from its reload and queue wake-up; the part of a
// mutation that may overlap the next link (run's `after`) runs in the
// caller's task.
//
// Admission is stopped while the project is suspended for a switch and from
// the start of its closing on; the owner decides when it may start again.
//
// Threading: main executor only, like its owner. Held by value in the
// project store; the tasks it starts keep the store (and so the chain) alive
// until they end.
class ProjectDecisionChain {
public:
    // Starts a task on the main executor that keeps the owner alive.
    using StartTask = std::function<SharedTask<void>(Task<void>)>;
    // Whether the project is still open (false once closing has finished).
    using IsOpen = std::function<bool()>;

    // `pending` counts the mutations admitted and not yet finished; never
    // negative.
    ProjectDecisionChain(Published<std::int64_t>& pending, StartTask start, IsOpen open);
    ProjectDecisionChain(const ProjectDecisionChain&) = delete;
    ProjectDecisionChain& operator=(const ProjectDecisionChain&) = delete;

    bool admitting() const noexcept { return admitting_; }
    void stopAdmitting() noexcept { admitting_ = false; }
    void admitAgain() noexcept { admitting_ = true; }

    // Admits `body` as the next link and awaits it, rethrowing its failure.
    // Throws conflict "Project is closing" while admission is stopped or the
    // project is closed (nothing counted, `body` never runs), and conflict
    // "Project is closed" when the project closed before the body's turn.
    Task<void> run(Task<void> body);
    // The same, and once `body` has ended well, awaits `after` outside the
    // order: the next link may start meanwhile, while this mutation is
    // still counted as pending until `after` ends too (its failure is
    // rethrown). For what follows a stored decision and may be shared with
    // the decisions after it (reading the facts again, waking the queue).
    Task<void> run(Task<void> body, Task<void> after);
    // Returns once no admitted mutation is in flight.
    Task<void> idle();

private:
    // Counts the mutation, runs `body` as the next link, then `after` when
    // given.
    Task<void> admit(Task<void> body, std::optional<Task<void>> after);
    Task<void> afterPredecessor(SharedTask<void> predecessor, Task<void> body);

    // Set at construction.
    Published<std::int64_t>& pending_;
    const StartTask start_;
    const IsOpen open_;

    // Main thread only.
    bool admitting_ = true;
    // The most recently admitted mutation; the next one waits for it.
    SharedTask<void> last_;
    // Resumed, all at once, when `pending_` falls back to 0.
    std::vector<OneShot<>> waiters_;
};

} // namespace zorvik::app
