#pragma once

#include "ZorvikCore/Runtime/Executor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace zorvik {

// An executor that runs nothing until told to: tests post work onto it (and
// build strands over it) and then step it with runOne() or runUntilIdle(), so
// every interleaving is chosen by the test and replays identically. Also the
// private loop of syncWait().
//
// Jobs run in the order they were posted, on the thread that calls runOne()
// or runUntilIdle(). post() is thread-safe; only one thread at a time may run
// jobs. Jobs still queued when the executor is destroyed are dropped
// unresumed.
class ManualExecutor final : public Executor {
public:
    ManualExecutor() = default;
    ~ManualExecutor() override;

    void post(Job job) override;
    bool isCurrent() const noexcept override;

    // Runs the oldest queued job; false when none was queued.
    bool runOne();

    // Runs jobs, including those posted meanwhile, until none is queued.
    // Returns how many ran. Timers of a FakeClock fire only when the clock is
    // advanced, so "idle" means: nothing can happen until time moves.
    std::size_t runUntilIdle();

    std::size_t queuedCount() const;

    // Blocks the calling thread until at least one job is queued.
    void waitForWork() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    std::deque<Job> queue_;
};

} // namespace zorvik
