// Deciding at a person's pace in a project of 50,000 photo groups (a RAW and
// a JPEG each, one in ten with a sidecar): an open project store over a real
// project database takes a rejection ("X", rejected photos only marked)
// five times a second for ten seconds, on a main thread of its own that runs
// the store's work between the key presses, as the program's event loop
// does.
//
// Reported per run, in milliseconds: from decide() to the decision showing
// in the published decisions (p50, p95, max over the 50 decisions); the
// backlog, from the last decide() until the store is idle (every decision
// returned, none pending, nothing queued on the main thread); and how many
// times the store published its groups (a reload of the decision facts)
// during the run. The catalogue is empty, so each photo is a placeholder.
// With and without the program's settling time before a reload.
//
// Carrying picks out at two sizes of one shoot (250 and 25,000 photos, real
// small JPEGs in a real source folder, picked photos copied to a real output
// folder): the store loads the folder, takes 10 picks 100 ms apart with the
// program's settling time, and its file queue copies them. Reported per run:
// the queue's time per copy, from its first operation until it is idle, and
// the machine's load; after the larger size, its time per copy as a multiple
// of the smaller one's (the `copy_ratio` counter).
//
// Keys on other photos while one photo's files move: in a shoot of 200
// photos (the first one a 24 MP JPEG's size, 12 MB), that photo is rejected
// under the Trash rule and its move to the Trash is held at its first step;
// a pick on it then waits for that move. Picks on 40 other photos follow,
// one every 100 ms, with the program's settling time. Reported, in
// milliseconds: from decide() to each pick showing in the published
// decisions (p50, p95, max), all while the move is still held.

#include "bench/ZorvikApp/Stores/BenchProjectStore.h"
#include "tests/support/ScopedEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace zorvik {
namespace {

using bench::BenchStore;
using bench::machineLoad;
using bench::milliseconds;
using bench::PacedMainThread;
using bench::SteadyClock;

constexpr std::int64_t kPhotos = 50'000;
constexpr int kDecisions = 50;
constexpr auto kPace = std::chrono::milliseconds(200);

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void DecidingAtFivePerSecond(benchmark::State& state) {
    const test::TempDirectory base;
    const std::shared_ptr<ProjectRepository> repository = bench::newProject(base);
    syncWait(repository->reconcile(bench::discoveryResult(kPhotos), true));

    // The argument: how long the read after decisions waits for a quiet
    // moment (the program's 500 ms, or none).
    BenchStore bench(repository, std::chrono::milliseconds(state.range(0)));
    PacedMainThread& main = bench.main;
    const std::shared_ptr<app::ProjectStore>& store = bench.store;
    bench.run(store->reloadDecisionFacts());
    const std::vector<GroupID> groups = bench.groups(kPhotos);

    std::size_t round = 0;
    for (auto _ : state) {
        std::vector<std::string> keys;
        std::vector<SteadyClock::time_point> asked(kDecisions);
        std::vector<std::optional<SteadyClock::time_point>> shown(kDecisions);
        std::vector<SharedTask<void>> running;
        for (int i = 0; i < kDecisions; ++i) {
            // Spread over the project, a new group each round.
            keys.push_back(
                groups[(round * kDecisions + static_cast<std::size_t>(i)) * 997 % groups.size()]
                    .description());
        }
        ++round;
        int reloads = 0;
        const Subscription reloaded =
            store->groups.subscribe([&reloads](const auto&) { ++reloads; });
        --reloads; // the subscription's first delivery
        const Subscription decided = store->decisions.subscribe([&](const auto& decisions) {
            const auto now = SteadyClock::now();
            for (std::size_t i = 0; i < running.size(); ++i) {
                if (!shown[i]) {
                    const auto found = decisions.find(keys[i]);
                    if (found != decisions.end() && found->second == app::PhotoDecision::skipped) {
                        shown[i] = now;
                    }
                }
            }
        });

        const auto start = SteadyClock::now();
        for (int i = 0; i < kDecisions; ++i) {
            main.runUntil(start + i * kPace, [] { return false; });
            asked[i] = SteadyClock::now();
            running.push_back(
                spawn(main, store->decide(app::PhotoDecision::skipped, *GroupID::parse(keys[i]))));
        }
        bench.settle([&] {
            return store->pendingDecisions.value() == 0 &&
                   std::all_of(running.begin(), running.end(),
                               [](const SharedTask<void>& task) { return task.isDone(); });
        });
        const auto idle = SteadyClock::now();
        for (const SharedTask<void>& task : running) {
            task.get();
        }

        std::vector<double> latencies;
        for (int i = 0; i < kDecisions; ++i) {
            if (!shown[i]) {
                throw std::runtime_error("a decision was never shown");
            }
            latencies.push_back(milliseconds(*shown[i] - asked[i]));
        }
        state.SetIterationTime(std::chrono::duration<double>(idle - start).count());
        state.counters["shown_p50_ms"] = percentile(latencies, 0.5);
        state.counters["shown_p95_ms"] = percentile(latencies, 0.95);
        state.counters["shown_max_ms"] = percentile(latencies, 1.0);
        state.counters["backlog_ms"] = milliseconds(idle - asked.back());
        state.counters["reloads"] = reloads;
    }
}

BENCHMARK(DecidingAtFivePerSecond)
    ->ArgName("settling_ms")
    ->Arg(0)
    ->Arg(500)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kPicks = 10;
constexpr auto kPickPace = std::chrono::milliseconds(100);

// Time per copy by shoot size, for the ratio of the larger to the smaller.
std::map<std::int64_t, double>& copyTimes() {
    static std::map<std::int64_t, double> times;
    return times;
}

void CopyingPicksThroughTheQueue(benchmark::State& state) {
    const std::int64_t photos = state.range(0);
    const test::TemporaryHome home;
    const test::TempDirectory base;
    const std::filesystem::path source = base.makeDirectory("Shoot");
    bench::writeSmallShoot(source, photos);
    const auto repository = syncWait(ProjectRepository::open(
        bench::blockingPool().lane(Lane::userInitiated), (base / "Project").string()));
    syncWait(repository->initialize(Project{.id = ProjectID::random(),
                                            .name = "Shoot",
                                            .source = SourceLocator::capture(source.string()),
                                            .createdAt = Date::now()},
                                    ProjectRules::make(1, SelectedAction::copy,
                                                       (base / "Selected").string(),
                                                       RejectedAction::markOnly, std::nullopt),
                                    std::nullopt));

    BenchStore bench(repository, std::chrono::milliseconds(500));
    PacedMainThread& main = bench.main;
    const std::shared_ptr<app::ProjectStore>& store = bench.store;
    bench.run(store->load());
    const std::vector<GroupID> groups = bench.groups(photos);

    std::size_t round = 0;
    for (auto _ : state) {
        std::optional<SteadyClock::time_point> firstOperation;
        const Subscription watched =
            store->fileOperations.subscribe([&](const app::ProjectFileOperationStatus& status) {
                if (status.activeID && !firstOperation) {
                    firstOperation = SteadyClock::now();
                }
            });
        const std::int64_t completedBefore = store->fileOperations->completed();
        std::vector<SharedTask<void>> picks;
        const auto start = SteadyClock::now();
        for (int i = 0; i < kPicks; ++i) {
            main.runUntil(start + i * kPickPace, [] { return false; });
            const GroupID& group =
                groups[(round * kPicks + static_cast<std::size_t>(i)) * 997 % groups.size()];
            picks.push_back(spawn(main, store->decide(app::PhotoDecision::selected, group)));
        }
        ++round;
        bench.settle([&] {
            const app::ProjectFileOperationStatus& status = store->fileOperations.value();
            return std::all_of(picks.begin(), picks.end(),
                               [](const SharedTask<void>& pick) { return pick.isDone(); }) &&
                   !status.activeID && status.pending() == 0 &&
                   status.completed() == completedBefore + kPicks;
        });
        const auto idle = SteadyClock::now();
        for (const SharedTask<void>& pick : picks) {
            pick.get();
        }
        if (!firstOperation) {
            throw std::runtime_error("the queue never ran");
        }
        const double perCopy = milliseconds(idle - *firstOperation) / kPicks;
        copyTimes()[photos] = perCopy;
        state.SetIterationTime(std::chrono::duration<double>(idle - *firstOperation).count());
        state.counters["per_copy_ms"] = perCopy;
        state.counters["load"] = machineLoad();
        if (copyTimes().size() > 1 && copyTimes().rbegin()->first == photos) {
            state.counters["copy_ratio"] = perCopy / copyTimes().begin()->second;
        }
    }
}

BENCHMARK(CopyingPicksThroughTheQueue)
    ->ArgName("photos")
    ->Arg(250)
    ->Arg(25'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr int kOtherPicks = 40;
constexpr auto kOtherPace = std::chrono::milliseconds(100);

// Holds the first Trash step of the engine until open(); the engine's strand
// waits, nothing else does.
class TrashHold {
public:
    FileOperationCoordinator::BoundaryHook hook() {
        return [this](FileOperationBoundary point) {
            return pass(this, point);
        };
    }
    bool reached() const { return reached_.load(); }
    void open() { gate_.resume(); }

private:
    static Task<void> pass(TrashHold* hold, FileOperationBoundary point) {
        if (!(point == FileOperationBoundary::beforeTrash(0)) || hold->used_.exchange(true)) {
            co_return;
        }
        const std::stop_token stop = co_await this_task::stopToken();
        const OneShot<> gate = hold->gate_;
        std::stop_callback wake(stop, [gate] { gate.resume(); });
        hold->reached_.store(true);
        co_await gate;
    }
    std::atomic<bool> reached_{false};
    std::atomic<bool> used_{false};
    OneShot<> gate_;
};

void PicksBehindAnotherPhotosHeldTrashMove(benchmark::State& state) {
    constexpr std::int64_t photos = 200;
    const test::TemporaryHome home;
    const test::TempDirectory base;
    const std::filesystem::path source = base.makeDirectory("Shoot");
    bench::writeSmallShoot(source, photos);
    {
        // The first photo at the size of a 24 MP JPEG.
        std::string bytes(12 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 4096) {
            bytes[i] = static_cast<char>(i / 4096);
        }
        std::ofstream(source / bench::shootPhotoName(0), std::ios::binary | std::ios::app) << bytes;
    }
    const auto repository = syncWait(ProjectRepository::open(
        bench::blockingPool().lane(Lane::userInitiated), (base / "Project").string()));
    syncWait(repository->initialize(Project{.id = ProjectID::random(),
                                            .name = "Shoot",
                                            .source = SourceLocator::capture(source.string()),
                                            .createdAt = Date::now()},
                                    ProjectRules::make(1, SelectedAction::copy,
                                                       (base / "Selected").string(),
                                                       RejectedAction::trash, std::nullopt),
                                    std::nullopt));

    TrashHold hold;
    BenchStore bench(repository, std::chrono::milliseconds(500), hold.hook());
    PacedMainThread& main = bench.main;
    const std::shared_ptr<app::ProjectStore>& store = bench.store;
    bench.run(store->load());
    const std::vector<GroupID> groups = bench.groups(photos);
    GroupID moving = groups.front();
    for (const app::Photo& photo : store->photos.value()) {
        if (std::filesystem::path(photo.path).filename() == bench::shootPhotoName(0)) {
            moving = *store->group(photo);
        }
    }

    for (auto _ : state) {
        bench.run(store->decide(app::PhotoDecision::skipped, moving));
        main.runUntil(SteadyClock::now() + std::chrono::minutes(1), [&] { return hold.reached(); });
        if (!hold.reached()) {
            throw std::runtime_error("the move to the Trash never started");
        }
        SharedTask<void> waiting = spawn(main, store->decide(app::PhotoDecision::selected, moving));

        std::vector<std::string> keys;
        std::vector<SteadyClock::time_point> asked(kOtherPicks);
        std::vector<std::optional<SteadyClock::time_point>> shown(kOtherPicks);
        std::vector<SharedTask<void>> picks;
        for (const GroupID& group : groups) {
            if (group != moving && keys.size() < static_cast<std::size_t>(kOtherPicks)) {
                keys.push_back(group.description());
            }
        }
        const Subscription decided = store->decisions.subscribe([&](const auto& decisions) {
            const auto now = SteadyClock::now();
            for (std::size_t i = 0; i < picks.size(); ++i) {
                if (!shown[i]) {
                    const auto found = decisions.find(keys[i]);
                    if (found != decisions.end() && found->second == app::PhotoDecision::selected) {
                        shown[i] = now;
                    }
                }
            }
        });
        const auto start = SteadyClock::now();
        for (int i = 0; i < kOtherPicks; ++i) {
            main.runUntil(start + i * kOtherPace, [] { return false; });
            asked[i] = SteadyClock::now();
            picks.push_back(
                spawn(main, store->decide(app::PhotoDecision::selected, *GroupID::parse(keys[i]))));
        }
        main.runUntil(SteadyClock::now() + std::chrono::seconds(30), [&] {
            return std::all_of(shown.begin(), shown.end(),
                               [](const auto& when) { return when.has_value(); });
        });
        const bool heldThroughout = !waiting.isDone();
        hold.open();
        bench.settle([&] {
            return waiting.isDone() && store->pendingDecisions.value() == 0 &&
                   std::all_of(picks.begin(), picks.end(),
                               [](const SharedTask<void>& task) { return task.isDone(); });
        });
        try {
            // Refused once the move has put the photo in the Trash.
            waiting.get();
        } catch (const ProjectError&) {
        }
        std::vector<double> latencies;
        for (int i = 0; i < kOtherPicks; ++i) {
            if (!shown[i]) {
                throw std::runtime_error("a pick was never shown while the move was held");
            }
            latencies.push_back(milliseconds(*shown[i] - asked[i]));
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
        state.counters["shown_p50_ms"] = percentile(latencies, 0.5);
        state.counters["shown_p95_ms"] = percentile(latencies, 0.95);
        state.counters["shown_max_ms"] = percentile(latencies, 1.0);
        state.counters["held_throughout"] = heldThroughout ? 1 : 0;
        state.counters["load"] = machineLoad();
    }
}

BENCHMARK(PicksBehindAnotherPhotosHeldTrashMove)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
