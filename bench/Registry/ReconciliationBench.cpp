// Reconciling a discovery result into a project database: the first run of a
// new project (every group and member inserted) and a repeat run over an
// unchanged folder (every group found by key and path, every member by
// version, nothing written), at 10,000 and 50,000 photo groups. Medians of
// three runs, each also as a ratio to the fixed SQLite task (StageTiming.h).

#include "bench/Registry/ProjectBenchSupport.h"
#include "bench/Registry/StageTiming.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        auto base = std::make_unique<test::TempDirectory>();
        auto repository = newProject(*base);
        // The program hands its discovery result over; a copy made here is
        // no part of the scan.
        auto found = discovered;
        const auto start = std::chrono::steady_clock::now();
        syncWait(repository->reconcile(std::move(found), true));
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        repository.reset();
        base.reset();
    }
    setCounters(state, state.range(0));
    bench::reportStage(state, "first reconcile", state.range(0), seconds, references,
                       "< 3 s at 50k");
}

// A rescan of an open project: the same connection each run.
void BM_ReconcileRepeatRun(benchmark::State& state) {
    const auto discovered = discoveryResult(state.range(0));
    test::TempDirectory base;
    const auto repository = newProject(base);
    syncWait(repository->reconcile(discovered, true));
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        // The program hands its discovery result over; a copy made here is
        // no part of the rescan.
        auto found = discovered;
        const auto start = std::chrono::steady_clock::now();
        syncWait(repository->reconcile(std::move(found), true));
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
    }
    setCounters(state, state.range(0));
    bench::reportStage(state, "repeat reconcile, unchanged folder", state.range(0), seconds,
                       references, "< 0.3 s at 50k");
}

BENCHMARK(BM_ReconcileFirstRun)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconcileRepeatRun)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
