#pragma once

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <utility>

namespace zorvik {

// Runs `task` to its end and returns its value (or rethrows its error), for
// main() and tests. The task runs on a private ManualExecutor driven by the
// calling thread: its own code runs here, while work it hands elsewhere (a
// ThreadPool lane, another actor's strand) runs there and comes back. Work
// left on the private executor when the task ends is run before returning;
// nothing may post to it afterwards.
//
// REQUIRES: not called from a task or on an executor's thread (it blocks).
template <class T>
T syncWait(Task<T> task) {
    ManualExecutor loop;
    SharedTask<T> running = spawn(loop, std::move(task));
    // Posted to the loop once the task has ended, wherever it ended. Waiting
    // for this job rather than for isDone() matters: the finishing thread
    // posts it after marking the task done, and the loop must outlive that.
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

// Starts `task` on `executor` and blocks the calling thread until it ends.
// REQUIRES: the calling thread is not one that `executor` needs.
template <class T>
T syncWait(Executor& executor, Task<T> task) {
    SharedTask<T> running = spawn(executor, std::move(task));
    running.blockingWait();
    return running.get();
}

} // namespace zorvik
