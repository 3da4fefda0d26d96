// One file's change in an open folder, at two sizes of one shoot (250 and
// 25,000 small real JPEGs in a real folder, watched by the store as the
// program watches it): from the change on disk to the store publishing it.
//
// Reported per run, in milliseconds, the median of its rounds: a photo
// replaced (other bytes written over it in place, as `cp` does) until the
// published photos carry its new version (`replaced_ms`); a photo moved out
// of the folder until it leaves the published photos (`moved_out_ms`); the
// same photo moved back in until it is published again (`added_ms`); and
// how many groups the store read for them (`groups_read`, per change).
// After the larger size, each time as a multiple of the smaller size's
// (`replaced_ratio`, `moved_out_ratio`, `added_ratio`): one file's change
// should cost about the same at any size of folder, at most twice as much.
//
// With ZORVIK_TRACE_FILE set, the store's stages are written there as a
// Chrome trace (the last size run only).

#include "ZorvikCore/Foundation/Tracing.h"
#include "bench/ZorvikApp/Stores/BenchProjectStore.h"
#include "tests/support/ScopedEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using bench::BenchStore;
using bench::milliseconds;
using bench::SteadyClock;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

struct ChangeTimes {
    double replaced = 0;
    double movedOut = 0;
    double added = 0;
};

// Times by shoot size, for the ratio of the larger to the smaller.
std::map<std::int64_t, ChangeTimes>& changeTimes() {
    static std::map<std::int64_t, ChangeTimes> times;
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The photo the store holds for the file at `path`, present or not. Asked
// of the store's lookups, which it updates with each publication of its
// photos before the subscribers hear of it: a look through 25,000 photos in
// every publication would be measured too. Each round checks the published
// list itself once the store settled, untimed.
std::optional<app::Photo> heldPhoto(const app::ProjectStore& store, const std::string& path) {
    const std::optional<GroupID> group = store.group(path);
    if (!group) {
        return std::nullopt;
    }
    std::optional<app::Photo> photo = store.photo(*group, std::nullopt);
    if (!photo || photo->path != path) {
        return std::nullopt;
    }
    return photo;
}

// Whether the photo of the file at `path` is shown, as the store's lookups
// have it: held and readable (a photo whose files are all gone leaves the
// list).
bool shown(const app::ProjectStore& store, const std::string& path) {
    const std::optional<app::Photo> photo = heldPhoto(store, path);
    return photo && photo->availableForRead;
}

// Whether the published list holds a photo of the file at `path`.
bool listed(const app::ProjectStore& store, const std::string& path) {
    const app::PhotoList& photos = store.photos.value();
    return std::any_of(photos.begin(), photos.end(),
                       [&path](const app::Photo& photo) { return photo.path == path; });
}

// The cache key of the photo shown for `path`; absent while there is none or
// it has no read request.
std::optional<std::string> shownVersion(const app::ProjectStore& store, const std::string& path) {
    const std::optional<app::Photo> photo = heldPhoto(store, path);
    if (!photo || !photo->readRequest) {
        return std::nullopt;
    }
    return photo->readRequest->cacheKey();
}

// Runs the store's main thread from `change` until a publication of its
// photos satisfies `shows`; the time that took, in milliseconds. The
// publications are watched, not polled.
double timeUntilShown(BenchStore& bench, const std::function<void()>& change,
                      const std::function<bool()>& shows) {
    std::optional<SteadyClock::time_point> shown;
    const Subscription watched = bench.store->photos.subscribe([&](const app::PhotoList&) {
        if (!shown && shows()) {
            shown = SteadyClock::now();
        }
    });
    if (shown) {
        throw std::runtime_error("shown before the change");
    }
    const auto start = SteadyClock::now();
    change();
    bench.settle([&] { return shown.has_value(); });
    return milliseconds(*shown - start);
}

void OneFileChangedInTheFolder(benchmark::State& state) {
    const std::int64_t photos = state.range(0);
    tracing::installFromEnvironment();
    const test::TemporaryHome home;
    const test::TempDirectory base;
    const fs::path source = base.makeDirectory("Shoot");
    const fs::path aside = base.makeDirectory("Aside");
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
    const std::shared_ptr<app::ProjectStore>& store = bench.store;
    bench.run(store->load());
    (void)bench.groups(photos);
    const std::string resolved = store->rootPath();

    // Settled: nothing runs on the main thread, no refresh, no job.
    const auto quiet = [&store] {
        return !store->busy.value() && !store->readingFacts();
    };
    for (auto _ : state) {
        std::vector<double> replaced;
        std::vector<double> movedOut;
        std::vector<double> added;
        const std::uint64_t readBefore = store->groupsRead();
        for (int round = 0; round < kRounds; ++round) {
            // Spread over the shoot, other photos each round.
            const std::string name = bench::shootPhotoName((round * 2 + 1) * photos / 11);
            const std::string path = resolved + "/" + name;
            const std::optional<std::string> before = shownVersion(*store, path);
            if (!before) {
                throw std::runtime_error("the photo to replace is not shown");
            }
            std::string bytes(4'096 + static_cast<std::size_t>(round), 'x');
            {
                std::ifstream in(source / name, std::ios::binary);
                bytes.insert(0, std::string(std::istreambuf_iterator<char>(in), {}));
            }
            replaced.push_back(timeUntilShown(
                bench,
                [&] { std::ofstream(source / name, std::ios::binary | std::ios::trunc) << bytes; },
                [&] {
                    const std::optional<std::string> now = shownVersion(*store, path);
                    return now && now != before;
                }));
            bench.settle(quiet);

            const std::string goneName = bench::shootPhotoName((round * 2 + 2) * photos / 11);
            const std::string gonePath = resolved + "/" + goneName;
            movedOut.push_back(timeUntilShown(
                bench, [&] { fs::rename(source / goneName, aside / goneName); },
                [&] { return !shown(*store, gonePath); }));
            bench.settle(quiet);
            if (listed(*store, gonePath)) {
                throw std::runtime_error("the photo moved out is still listed");
            }

            added.push_back(timeUntilShown(
                bench, [&] { fs::rename(aside / goneName, source / goneName); },
                [&] { return shown(*store, gonePath); }));
            bench.settle(quiet);
            if (!listed(*store, gonePath) || shownVersion(*store, path) == before) {
                throw std::runtime_error("the published photos do not show the changes");
            }
        }
        const ChangeTimes times{median(replaced), median(movedOut), median(added)};
        changeTimes()[photos] = times;
        state.SetIterationTime((times.replaced + times.movedOut + times.added) / 1'000);
        state.counters["replaced_ms"] = times.replaced;
        state.counters["moved_out_ms"] = times.movedOut;
        state.counters["added_ms"] = times.added;
        state.counters["groups_read"] =
            static_cast<double>(store->groupsRead() - readBefore) / (3 * kRounds);
        state.counters["load"] = bench::machineLoad();
        if (changeTimes().size() > 1 && changeTimes().rbegin()->first == photos) {
            const ChangeTimes& smaller = changeTimes().begin()->second;
            state.counters["replaced_ratio"] = times.replaced / smaller.replaced;
            state.counters["moved_out_ratio"] = times.movedOut / smaller.movedOut;
            state.counters["added_ratio"] = times.added / smaller.added;
        }
    }
}

BENCHMARK(OneFileChangedInTheFolder)
    ->ArgName("photos")
    ->Arg(250)
    ->Arg(25'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zorvik
