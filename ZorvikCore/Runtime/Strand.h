#pragma once

#include "ZorvikCore/Runtime/Executor.h"

#include <memory>

namespace zorvik {

// A serial executor over a base executor: the jobs posted to one strand run
// one at a time, in the order they were posted, each to its end before the
// next starts, on whatever thread the base executor picks. An actor's state
// is touched only on its strand, so it needs no lock; a task that awaits
// something leaves the strand free for the actor's other calls until it
// resumes (re-check generations and tokens after every await).
//
// After a batch of jobs the strand re-posts itself to the base executor, so a
// busy strand does not starve other strands sharing the base.
//
// Base executors for strands should never run blocking work (build strands
// over a pool kept for them; blocking work goes to ThreadPool lanes through
// runBlocking).
//
// post() and isCurrent() are thread-safe. Destroying a strand does not drop
// its queued jobs: they still run in order, so whatever they touch must stay
// alive until they have run. The base executor must outlive every job.
class Strand final : public Executor {
public:
    explicit Strand(Executor& base);
    ~Strand() override;

    void post(Job job) override;
    bool isCurrent() const noexcept override;

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace zorvik
