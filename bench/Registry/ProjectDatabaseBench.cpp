// What the user waits for in a large project, at 10,000 and 50,000 photo
// groups (a RAW and a JPEG each, one in ten with a sidecar): the summary the
// program refreshes at every load, reading every group, opening the project
// through the registry, and finding and enqueueing an undo with 300 decided
// groups (two decisions each) in the journal.

#include "bench/Registry/ProjectBenchSupport.h"
#include "bench/Registry/StageTiming.h"

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

namespace zorvik {
namespace {

constexpr std::size_t kDecidedGroups = 300;

struct LargeProject {
    explicit LargeProject(std::int64_t count) {
        auto& lane = bench::blockingPool().lane(Lane::userInitiated);
        registry = syncWait(ProjectRegistryRepository::open(lane, (base / "Storage").string()));
        const auto source = base.makeDirectory("Shoot");
        const Project project{.id = ProjectID::random(),
                              .name = "Shoot",
                              .source = SourceLocator::capture(source.string()),
                              .createdAt = Date::now()};
        id = project.id;
        auto repository = syncWait(registry->create(
            project, ProjectRules::make(1, SelectedAction::copy, (base / "Selected").string(),
                                        RejectedAction::markOnly, std::nullopt)));
        syncWait(repository->reconcile(bench::discoveryResult(count), true));
        groups = syncWait(repository->groups());
        for (std::size_t i = 0; i < kDecidedGroups; ++i) {
            const auto& group = groups[i * groups.size() / kDecidedGroups].id;
            (void)syncWait(repository->decideAndEnqueue(group, GroupDecision::rejected));
            (void)syncWait(repository->decideAndEnqueue(group, GroupDecision::selected));
        }
    }

    std::shared_ptr<ProjectRepository> open() { return syncWait(registry->open(id, false)); }

    test::TempDirectory base;
    std::shared_ptr<ProjectRegistryRepository> registry;
    ProjectID id = ProjectID::random();
    std::vector<PhotoAssetGroup> groups;
};

// One project per size, made once and shared by the benchmarks below (the
// undo benchmark runs last, as it changes the journal).
LargeProject& world(std::int64_t count) {
    static std::map<std::int64_t, std::unique_ptr<LargeProject>> made;
    auto& entry = made[count];
    if (!entry) {
        entry = std::make_unique<LargeProject>(count);
    }
    return *entry;
}

void BM_Summary(benchmark::State& state) {
    const auto repository = world(state.range(0)).open();
    for (auto _ : state) {
        benchmark::DoNotOptimize(syncWait(repository->summary()));
    }
    state.counters["groups"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Summary)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Groups(benchmark::State& state) {
    const auto repository = world(state.range(0)).open();
    for (auto _ : state) {
        benchmark::DoNotOptimize(syncWait(repository->groups()));
    }
    state.counters["groups"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Groups)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every group read by a connection just opened (through the registry,
// untimed), as the first read of a project window finds it.
void BM_GroupsFreshConnection(benchmark::State& state) {
    auto& project = world(state.range(0));
    std::vector<double> references;
    std::vector<double> seconds;
    for (auto _ : state) {
        auto repository = project.open();
        const auto start = std::chrono::steady_clock::now();
        const auto groups = syncWait(repository->groups());
        seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(seconds.back());
        references.push_back(bench::referenceTaskOnce());
        if (groups.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("groups lost");
            return;
        }
    }
    bench::reportStage(state, "groups() on a fresh connection", state.range(0), seconds, references,
                       "< 0.5 s at 50k");
}
BENCHMARK(BM_GroupsFreshConnection)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Opening as the picker does: the repository, its identity and readiness,
// its summary registered. Closing (which checkpoints the log) is not timed.
void BM_OpenThroughRegistry(benchmark::State& state) {
    auto& project = world(state.range(0));
    for (auto _ : state) {
        auto repository = project.open();
        state.PauseTiming();
        repository.reset();
        state.ResumeTiming();
    }
    state.counters["groups"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OpenThroughRegistry)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_UndoTarget(benchmark::State& state) {
    auto& project = world(state.range(0));
    const auto repository = project.open();
    const auto group = project.groups[project.groups.size() / 2].id;
    for (auto _ : state) {
        const auto ofProject = syncWait(repository->undoTarget(std::nullopt));
        const auto ofGroup = syncWait(repository->undoTarget(group));
        if (!ofProject || !ofGroup) {
            state.SkipWithError("no undo target");
            break;
        }
    }
    state.counters["groups"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UndoTarget)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration undoes the project's latest decision (a queued copy, undone
// at once) in one synced transaction.
void BM_EnqueueUndo(benchmark::State& state) {
    auto& project = world(state.range(0));
    const auto repository = project.open();
    for (auto _ : state) {
        state.PauseTiming();
        const auto target = syncWait(repository->undoTarget(std::nullopt));
        state.ResumeTiming();
        if (!target) {
            state.SkipWithError("no undo target");
            break;
        }
        const auto undo = syncWait(repository->enqueueUndo(target->plan.id));
        if (!undo.created) {
            state.SkipWithError("no undo stored");
            break;
        }
    }
    state.counters["groups"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_EnqueueUndo)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace zorvik
