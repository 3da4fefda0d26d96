#pragma once

// The children's way of running their work: every strand and blocking body on
// one manual executor that the main thread drives, so that a tracer counting
// calls per thread sees the whole run on one thread and a kill at the n-th
// call of one run lands on the same step in the next.

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <utility>

namespace zorvik::test {

// Runs `task` on `loop` until it ends, then what is left queued; its result,
// or what it threw.
template <class T>
T runOnThisThread(ManualExecutor& loop, Task<T> task) {
    SharedTask<T> running = spawn(loop, std::move(task));
    bool ended = false;
    running.whenDone(loop, [&ended] { ended = true; });
    while (!ended) {
        if (!loop.runOne()) {
            loop.waitForWork();
        }
    }
    loop.runUntilIdle();
    return running.get();
}

} // namespace zorvik::test
