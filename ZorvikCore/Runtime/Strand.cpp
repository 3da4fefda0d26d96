#include "ZorvikCore/Runtime/Strand.h"

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace zorvik {

struct Strand::State {
    explicit State(Executor& executor) : base(executor) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Jobs whose drain the base executor dropped unrun (a closed main
        // thread): their nodes only.
        Posted* posted = inbox.load(std::memory_order_acquire);
        while (posted != nullptr) {
            delete std::exchange(posted, posted->next);
        }
    }

    struct Posted {
        Job job;
        Posted* next = nullptr;
    };

    // Set at construction.
    Executor& base;
    // Any thread: jobs posted and not yet taken, newest first. A poster
    // never waits for the thread that drains (a lock it held could keep the
    // window's thread asleep while that thread waits for a core).
    std::atomic<Posted*> inbox{nullptr};
    // Jobs posted and not yet run. The post that raises it from 0 queues the
    // drain, which runs until it brings it back to 0: at most one drain is
    // queued or running, which is what makes the strand serial.
    std::atomic<std::size_t> pending{0};
    // The drain only: jobs taken from the inbox, oldest first.
    std::deque<Job> taken;
};

namespace {

// Jobs run per turn on the base executor before the strand yields it.
constexpr int kBatch = 64;

thread_local const void* runningStrand = nullptr;

} // namespace

Strand::Strand(Executor& base) : state_(std::make_shared<State>(base)) {}

Strand::~Strand() = default;

void Strand::post(Job job) {
    auto* posted = new State::Posted{std::move(job), state_->inbox.load(std::memory_order_relaxed)};
    while (!state_->inbox.compare_exchange_weak(posted->next, posted, std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
    if (state_->pending.fetch_add(1, std::memory_order_acq_rel) == 0) {
        state_->base.post([state = state_] { drain(state); });
    }
}

bool Strand::isCurrent() const noexcept {
    return runningStrand == state_.get();
}

void Strand::drain(const std::shared_ptr<State>& state) {
    const void* previous = std::exchange(runningStrand, state.get());
    for (int ran = 0; ran < kBatch; ++ran) {
        if (state->taken.empty()) {
            // Every job counted in `pending` was pushed before it was
            // counted, so the inbox holds the next one.
            State::Posted* newestFirst = state->inbox.exchange(nullptr, std::memory_order_acquire);
            std::deque<Job> batch;
            while (newestFirst != nullptr) {
                const std::unique_ptr<State::Posted> posted(
                    std::exchange(newestFirst, newestFirst->next));
                batch.push_front(std::move(posted->job));
            }
            state->taken = std::move(batch);
        }
        assert(!state->taken.empty());
        Job job = std::move(state->taken.front());
        state->taken.pop_front();
        runReportingErrors(job, "Job failed on a strand");
        if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            runningStrand = previous;
            return;
        }
    }
    runningStrand = previous;
    state->base.post([state] { drain(state); });
}

} // namespace zorvik
