#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <benchmark/benchmark.h>

namespace zorvik {
namespace {

class Counter final : public Actor {
public:
    explicit Counter(Executor& base) : Actor(base) {}
    Task<int> increment() {
        co_await onStrand();
        co_return ++value_;
    }

private:
    int value_ = 0; // on the strand only
};

Task<int> one() {
    co_return 1;
}

Task<long> awaitInline(int count) {
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += co_await one();
    }
    co_return sum;
}

// Cost of awaiting a child task that finishes at once (no executor involved).
void BM_AwaitSynchronousChild(benchmark::State& state) {
    constexpr int kPerRun = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(syncWait(awaitInline(kPerRun)));
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_AwaitSynchronousChild);

Task<void> callActor(Counter& counter, int count) {
    for (int i = 0; i < count; ++i) {
        co_await counter.increment();
    }
}

// A call into an actor on a real thread pool: hop onto its strand and back.
void BM_ActorRoundTripOnThreadPool(benchmark::State& state) {
    ThreadPool pool(2, "bench-pool");
    Counter counter(pool.lane(Lane::userInitiated));
    constexpr int kPerRun = 1000;
    for (auto _ : state) {
        syncWait(callActor(counter, kPerRun));
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_ActorRoundTripOnThreadPool)->UseRealTime();

Task<int> blockingCalls(ThreadPool& pool, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += co_await pool.runBlocking(Lane::utility, [] { return 1; });
    }
    co_return sum;
}

// runBlocking: to a pool lane and back to the awaiting task's executor.
void BM_RunBlockingRoundTrip(benchmark::State& state) {
    ThreadPool pool(2, "bench-pool");
    constexpr int kPerRun = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(syncWait(blockingCalls(pool, kPerRun)));
    }
    state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(BM_RunBlockingRoundTrip)->UseRealTime();

} // namespace
} // namespace zorvik
