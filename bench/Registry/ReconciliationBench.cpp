// Reconciling a discovery result into a project database: the first run of a
// new project (every group and member inserted) and a repeat run over an
// unchanged folder (every group found by key and path, every member by
// version, all rows written again), at 10,000 and 50,000 photo groups.

#include "bench/Registry/ProjectBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using bench::discoveryResult;
using bench::newProject;

void setCounters(benchmark::State& state, std::int64_t groups) {
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["groups/s"] = benchmark::Counter(static_cast<double>(groups),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReconcileFirstRun(benchmark::State& state) {
    const auto discovered = discoveryResult(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto base = std::make_unique<test::TempDirectory>();
        auto repository = newProject(*base);
        state.ResumeTiming();
        syncWait(repository->reconcile(discovered, true));
        state.PauseTiming();
        repository.reset();
        base.reset();
        state.ResumeTiming();
    }
    setCounters(state, state.range(0));
}

void BM_ReconcileRepeatRun(benchmark::State& state) {
    const auto discovered = discoveryResult(state.range(0));
    test::TempDirectory base;
    const auto repository = newProject(base);
    syncWait(repository->reconcile(discovered, true));
    for (auto _ : state) {
        syncWait(repository->reconcile(discovered, true));
    }
    setCounters(state, state.range(0));
}

BENCHMARK(BM_ReconcileFirstRun)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReconcileRepeatRun)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace zorvik
