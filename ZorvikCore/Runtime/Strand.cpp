#include "ZorvikCore/Runtime/Strand.h"

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <deque>
#include <mutex>
#include <utility>

namespace zorvik {

struct Strand::State {
    explicit State(Executor& executor) : base(executor) {}

    Executor& base;
    std::mutex mutex;
    std::deque<Job> queue;
    // True while a drain job is queued on, or running on, the base executor:
    // at most one exists, which is what makes the strand serial.
    bool scheduled = false;
};

namespace {

// Jobs run per turn on the base executor before the strand yields it.
constexpr int kBatch = 64;

thread_local const void* runningStrand = nullptr;

} // namespace

Strand::Strand(Executor& base) : state_(std::make_shared<State>(base)) {}

Strand::~Strand() = default;

void Strand::post(Job job) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(job));
        schedule = !std::exchange(state_->scheduled, true);
    }
    if (schedule) {
        state_->base.post([state = state_] { drain(state); });
    }
}

bool Strand::isCurrent() const noexcept {
    return runningStrand == state_.get();
}

void Strand::drain(const std::shared_ptr<State>& state) {
    const void* previous = std::exchange(runningStrand, state.get());
    for (int ran = 0; ran < kBatch; ++ran) {
        Job job;
        {
            std::lock_guard lock(state->mutex);
            if (state->queue.empty()) {
                state->scheduled = false;
                runningStrand = previous;
                return;
            }
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        runReportingErrors(job, "Job failed on a strand");
    }
    runningStrand = previous;
    state->base.post([state] { drain(state); });
}

} // namespace zorvik
