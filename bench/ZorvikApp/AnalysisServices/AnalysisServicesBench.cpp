// The analysis services on the scan benchmark's camera files: a focus
// overlay answer from memory and from disk, a cold analysis of a
// 24-megapixel JPEG and RAW container, and a model clarity store batch over
// 1,000 photos whose scores are already on disk.

#include "bench/scan/BenchPhotos.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Analysis/ModelClarityService.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "tests/support/AssetReadFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
using namespace zorvik::app;
namespace fs = std::filesystem;

// Bridges the coroutine services to the benchmark's plain thread: the task starts on the given
// executor and the calling thread blocks until it ends, then gets its result. Call it from outside
// the pools, since a pool thread blocked here could no longer help to run the task it waits for.
template <class T>
T wait(Task<T> task, Executor& executor) {
    SharedTask<T> running = spawn(executor, std::move(task));
    running.blockingWait();
    return running.get();
}

// Services over real pools, a private disk cache folder and no shared state.
struct Services {
    // The lanes handed to the proof cache and the slots come from `tasks`, while `blocking`
    // carries the disk cache. The shift starts from a 64-bit 2 because 2 << 30 is 2,147,483,648,
    // one more than a 32-bit int can hold.
    Services()
        : tasks(2, "bench-tasks"), blocking(4, "bench-io"),
          folder(bench::benchFolders().work / "analysis-cache"),
          proofs(tasks.lane(Lane::userInitiated)),
          lightSlots(tasks.lane(Lane::userInitiated), 3, true),
          fullImage(tasks.lane(Lane::userInitiated), 1, false),
          ranking(tasks.lane(Lane::userInitiated), 3, false) {
        disk = EncodedImageCache::make(blocking.lane(Lane::utility), fs::absolute(folder).string(),
                                       std::int64_t{2} << 30);
    }
    // Each call builds a separate service, but the pools, proofs, slots and disk cache behind it
    // are the shared ones. Without `withDisk` the service gets a null cache, so a cold run cannot
    // be answered from an earlier run's files.
    std::unique_ptr<FocusOverlayService> focus(bool withDisk) {
        return std::make_unique<FocusOverlayService>(
            tasks.lane(Lane::userInitiated),
            FocusOverlayService::Environment{tasks.lane(Lane::utility), blocking, proofs,
                                             lightSlots, fullImage},
            FocusOverlayService::sharedByteLimit, withDisk ? disk : nullptr);
    }

    // The pools must stay declared before the members built on their lanes: members are
    // constructed in this order and destroyed in reverse, so the pools exist first and go last.
    ThreadPool tasks;
    ThreadPool blocking;
    fs::path folder;
    SourceProofCache proofs;
    ThumbnailSlots lightSlots;
    ThumbnailSlots fullImage;
    ThumbnailSlots ranking;
    std::shared_ptr<EncodedImageCache> disk;
};

// Built on the first call and then kept for the whole process. The library may call a benchmark
// function several times while it looks for an iteration count, so the proofs and disk entries of
// one call are still there in the next.
Services& services() {
    static Services made;
    return made;
}

// The extension includes its dot and is compared exactly, case included: ".JPG" does not match
// "a.jpg".
std::string firstWithExtension(const fs::path& folder, const std::string& extension) {
    for (const std::string& file : bench::photoFiles(folder)) {
        if (fs::path(file).extension() == extension) {
            return file;
        }
    }
    throw std::runtime_error("no " + extension + " photo in " + folder.string());
}

// The first request, outside the timed loop, warms the caches. Both variants then repeat the same
// request and differ only in whether the service's cache is cleared before each one.
void focusOverlay(benchmark::State& state, bool fromDisk) {
    Services& s = services();
    const auto request =
        test::assetReadRequest(firstWithExtension(bench::benchFolders().photos, ".JPG"));
    auto service = s.focus(true);
    auto first = wait(service->image(request, Lane::userInitiated), s.tasks.lane(Lane::utility));
    if (first.kind() != FocusAnalysisResult::Kind::available) {
        state.SkipWithError(("analysis failed: " + first.message()).c_str());
        return;
    }
    // Let the disk writer finish.
    while (wait(service->diskWriter()->state(), s.tasks.lane(Lane::utility)).running) {
    }
    for (auto _ : state) {
        if (fromDisk) {
            // Clearing is kept out of the measured time; the request after it has to fall back on
            // the disk copy.
            state.PauseTiming();
            wait(service->clearCache(), s.tasks.lane(Lane::utility));
            state.ResumeTiming();
        }
        auto result =
            wait(service->image(request, Lane::userInitiated), s.tasks.lane(Lane::utility));
        benchmark::DoNotOptimize(result);
        if (result.kind() != FocusAnalysisResult::Kind::available) {
            // SkipWithError only marks the run as failed and does not leave the function, hence
            // the return.
            state.SkipWithError("no analysis");
            return;
        }
    }
    state.counters["overlay_px"] = static_cast<double>(first.analysis()->bitmap->image().width());
    // These figures belong to the storage shared through services(), not to this service alone.
    // The hit count helps to tell whether the disk variant really read from disk.
    const auto disk = wait(s.disk->storage().statistics(), s.tasks.lane(Lane::utility));
    state.counters["disk_hits"] = static_cast<double>(disk.hits);
    state.counters["disk_corrupt"] = static_cast<double>(disk.corruptions);
    state.counters["disk_failures"] = static_cast<double>(disk.failures);
    if (auto failure = wait(s.disk->storage().lastFailure(), s.tasks.lane(Lane::utility))) {
        state.SetLabel(*failure);
    }
}

// Cold means without this program's own caches: no disk cache, and the service's cache and the
// proofs are emptied before each timed request. Nothing here drops the operating system's page
// cache.
void coldAnalysis(benchmark::State& state, const std::string& extension) {
    Services& s = services();
    const auto request =
        test::assetReadRequest(firstWithExtension(bench::benchFolders().photos, extension));
    auto service = s.focus(false);
    for (auto _ : state) {
        state.PauseTiming();
        wait(service->clearCache(), s.tasks.lane(Lane::utility));
        // The proof cache is shared and outlives the service, so clearing the service alone would
        // leave the file's proof from the previous iteration in place.
        wait(s.proofs.clear(), s.tasks.lane(Lane::utility));
        state.ResumeTiming();
        auto result =
            wait(service->image(request, Lane::userInitiated), s.tasks.lane(Lane::utility));
        if (result.kind() != FocusAnalysisResult::Kind::available) {
            state.SkipWithError(("analysis failed: " + result.message()).c_str());
            return;
        }
    }
}

// 1,000 distinct files (copies of the small photos, each with its own
// trailer), each with a clarity record already on disk.
std::vector<AssetReadRequest> scoredPhotos(Services& s) {
    const fs::path folder = bench::benchFolders().work / "clarity-1000";
    const auto sources = bench::photoFiles(bench::benchFolders().smallPhotos);
    fs::create_directories(folder);
    std::vector<AssetReadRequest> requests;
    // The fixed seed gives the same sequence of scores in each run.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 1000; ++i) {
        // The sources are reused in turn: with 300 of them, p700 is a copy of number 100 and keeps
        // its extension.
        const fs::path file = folder / ("p" + std::to_string(i) +
                                        fs::path(sources[i % sources.size()]).extension().string());
        // Files from an earlier run are kept as they are. The trailer is appended only to a new
        // copy, so it is never added twice and the content stays the same between runs.
        if (!fs::exists(file)) {
            fs::copy_file(sources[i % sources.size()], file);
            std::ofstream(file, std::ios::app | std::ios::binary) << "trailer-" << i;
        }
        requests.push_back(test::assetReadRequest(file));
    }
    for (const auto& request : requests) {
        const PreparedSource prepared = wait(
            s.proofs.prepare(request, s.blocking.lane(Lane::utility)), s.tasks.lane(Lane::utility));
        // The key joins the cache version to the proof's resource key, so the record depends on
        // the photo's proof, which has to be prepared first.
        const std::string key = ModelClarityService::cacheVersion() + prepared.proof.resourceKey;
        const auto record =
            ModelClarityService::record(std::uniform_real_distribution<double>(0, 1)(random));
        const std::uint64_t token = wait(s.disk->storage().token(), s.tasks.lane(Lane::utility));
        auto encode = [record](EncodedCacheWriter& writer) {
            writer.write(record);
        };
        // Waiting for each store means that all records have been handled before the timed batch
        // begins.
        wait(s.disk->storage().store(key, token, encode), s.tasks.lane(Lane::utility));
    }
    return requests;
}

void clarityBatch(benchmark::State& state) {
    Services& s = services();
    const auto requests = scoredPhotos(s);
    SystemClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh service each time: its memory is empty, the records wait on disk.
        ModelClarityService service(s.tasks.lane(Lane::utility),
                                    ModelClarityService::Environment{s.tasks.lane(Lane::utility),
                                                                     s.blocking, s.proofs,
                                                                     s.ranking},
                                    s.disk);
        // The store calls the service through a reference, so the service must be declared first
        // and thereby destroyed last.
        ModelClarityStore store(
            [&service](AssetReadRequest request) { return service.score(std::move(request)); },
            clock);
        state.ResumeTiming();
        wait(store.load(requests), s.tasks.lane(Lane::userInitiated));
        // A batch counts only if every photo got a score.
        if (store.scores->size() != requests.size()) {
            state.SkipWithError("scores missing");
            return;
        }
    }
    state.counters["photos"] = static_cast<double>(requests.size());
}

BENCHMARK_CAPTURE(focusOverlay, memory_hit, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(focusOverlay, disk_hit, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldAnalysis, jpeg_24mp, std::string(".JPG"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(coldAnalysis, raw_24mp, std::string(".ARW"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// A fixed iteration count skips the library's search for one, so the costly preparation in
// scoredPhotos is not repeated for trial runs.
BENCHMARK(clarityBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
