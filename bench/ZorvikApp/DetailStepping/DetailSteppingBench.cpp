// Stepping through 24-megapixel JPEGs on the detail canvas, over the real
// image road (proofs, slots, memory and disk caches, decodes on pools) and
// the program's main-thread executor, as the detail screen drives the canvas:
//
// - StepThroughCachedThumbnails: the grid has shown every photo's thumbnail;
//   the next photo is set at a key press every `interval` ms (100: ten photos
//   a second; 0: the next key as soon as something shows). Per key, the time
//   until the canvas has painted a picture of the new photo (p50, p95, max),
//   how many steps got their 2048-pixel preview before the next key, and the
//   time from the last key to that photo's preview. Goal: painted within
//   50 ms of the key.
// - FirstPhotoOfANewDetailScreen: a new canvas opened on a photo whose
//   thumbnail the grid showed and whose preview was never made: time to the
//   first painted picture and to the sharp preview, beside `djpeg` decoding
//   the same file in full. Goal: within 1.5 x djpeg.
// - FullImageAt100Percent: the full-resolution image of each photo, memory
//   cache emptied, beside `djpeg` decoding the same file in full (wall and CPU
//   time of the child). Goal: within 1.5 x djpeg.
//
// The photos are the scan benchmark's 24 JPEGs (generated once into the
// build folder's benchmark cache). Times are wall times on a machine that
// may be shared: each figure sits beside its djpeg on the same files at the
// same moment.

#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/Shell/MainThreadExecutor.h"
#include "ZorvikApp/Shell/MemoryRelease.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "bench/scan/BenchPhotos.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImageReader>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace zorvik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

AssetReadRequest requestFor(const fs::path& file) {
    const std::string path = fs::canonical(file).string();
    return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                            currentVolumeIdentity()->volumeID(path),
                            AssetDiscovery::fileVersion(path)};
}

const std::vector<fs::path>& jpegs() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> found;
        const fs::path folder = bench::benchFolders().photos;
        for (const std::string& name : bench::photoFiles(folder)) {
            if (fs::path(name).extension() == ".JPG") {
                found.push_back(folder / name);
            }
        }
        return found;
    }();
    return files;
}

// The image road of the program, made once and never torn down (its pools
// end with the process).
struct Road {
    ThreadPool tasks{2, "bench-tasks"};
    ThreadPool blocking{std::max(4u, std::thread::hardware_concurrency()), "bench-io"};
    Executor& base = tasks.lane(Lane::userInitiated);
    app::MainThreadExecutor main;
    app::SourceProofCache proofs{base};
    app::ThumbnailSlots light{base, 3, true};
    app::ThumbnailSlots heavy{base, 1, false};
    test::TempDirectory caches;
    std::shared_ptr<app::EncodedImageCache> disk = app::EncodedImageCache::make(
        blocking.lane(Lane::utility), (caches / "encoded-images-v1").string(), 1 << 30);
    app::ThumbnailService thumbnails{{base, blocking.lane(Lane::utility), proofs, light},
                                     app::ThumbnailService::defaultByteLimit,
                                     disk,
                                     false};
    app::FullImageService full{{base, blocking.lane(Lane::userInitiated), proofs, light, heavy},
                               app::FullImageService::defaultByteLimit};
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
    std::vector<AssetReadRequest> photos;

    Road() {
        for (const fs::path& file : jpegs()) {
            photos.push_back(requestFor(file));
        }
    }
    app::DetailPhotoImage::Services services() {
        return {main, SystemClock::shared(), thumbnails, full, ledger};
    }
};

Road& road() {
    static Road* made = new Road();
    return *made;
}

// Runs the event loop (and with it the main-thread executor) until `done`
// holds or `limit` passes; whether it held.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done()) {
            return true;
        }
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

template <class T>
T wait(Task<T> task) {
    const auto running = spawn(road().base, std::move(task));
    running.blockingWait();
    return running.get();
}

// What the grid leaves behind: every photo's thumbnail in memory (and on
// disk) and every file's proof remembered.
void showEveryThumbnail() {
    for (const AssetReadRequest& photo : road().photos) {
        (void)wait(road().thumbnails.displayThumbnail(photo, false));
    }
}

app::DetailPhotoImage::Inputs inputsFor(const AssetReadRequest& request, double zoom) {
    app::DetailPhotoImage::Inputs in;
    in.path = request.path;
    in.request = request;
    in.available = true;
    in.zoom = zoom;
    in.sourcePixels = {6000, 4000};
    in.owner = app::DisplayResourceOwner{ProjectID::random(), TabID::random()};
    in.photoPan = std::make_shared<app::PhotoPanState>(app::CGSize{});
    in.language = "en";
    return in;
}

int shownWidth(const app::DetailPhotoImage& view) {
    const auto bitmap = view.displayedBitmap();
    return bitmap ? bitmap->image().width() : 0;
}

bool sharp(const app::DetailPhotoImage& view) {
    return shownWidth(view) >= 1024;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct ChildTimes {
    double wall = 0;
    double cpu = 0;
};

// `djpeg -outfile /dev/null file`: wall time and the child's CPU time, in ms;
// the best of three. Absent when djpeg cannot be run.
std::optional<ChildTimes> djpeg(const fs::path& file) {
    std::optional<ChildTimes> best;
    for (int round = 0; round < 3; ++round) {
        std::string path = file.string();
        char program[] = "djpeg";
        char outfile[] = "-outfile";
        char null[] = "/dev/null";
        char* argv[] = {program, outfile, null, path.data(), nullptr};
        const auto start = Clock::now();
        pid_t child = 0;
        if (posix_spawnp(&child, "djpeg", nullptr, nullptr, argv, environ) != 0) {
            return std::nullopt;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        const double wall = millisecondsSince(start);
        const double cpu =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        if (!best || wall < best->wall) {
            best = ChildTimes{wall, cpu};
        }
    }
    return best;
}

void StepThroughCachedThumbnails(benchmark::State& state) {
    const auto interval = std::chrono::milliseconds(state.range(0));
    Road& r = road();
    showEveryThumbnail();
    app::DetailPhotoImage view(r.services());
    view.resize(1600, 1000);
    view.show();
    view.setInputs(inputsFor(r.photos.back(), 1));
    if (!runUntil([&view] { return sharp(view); })) {
        state.SkipWithError("no first preview");
        return;
    }
    std::vector<double> painted;
    int sharpBeforeNextKey = 0;
    double lastSharp = 0;
    for (auto _ : state) {
        constexpr int passes = 2;
        for (int step = 0; step < passes * static_cast<int>(r.photos.size()); ++step) {
            const AssetReadRequest& photo =
                r.photos[static_cast<std::size_t>(step) % r.photos.size()];
            const auto key = Clock::now();
            view.setInputs(inputsFor(photo, 1));
            if (!runUntil([&view] { return view.displayedBitmap() != nullptr; })) {
                state.SkipWithError("nothing shown");
                return;
            }
            view.repaint();
            painted.push_back(millisecondsSince(key));
            runUntil([&] { return Clock::now() - key >= interval; });
            sharpBeforeNextKey += sharp(view) ? 1 : 0;
        }
        const auto lastKey = Clock::now() - interval;
        runUntil([&view] { return sharp(view); });
        lastSharp = millisecondsSince(lastKey);
    }
    state.counters["painted_p50_ms"] = percentile(painted, 0.5);
    state.counters["painted_p95_ms"] = percentile(painted, 0.95);
    state.counters["painted_max_ms"] = percentile(painted, 1);
    state.counters["sharp_before_next_key_pct"] =
        100.0 * sharpBeforeNextKey / static_cast<double>(std::max<std::size_t>(1, painted.size()));
    state.counters["last_sharp_after_last_key_ms"] = lastSharp;
    state.SetLabel(interval.count() == 0
                       ? "next key once something shows"
                       : "a key every " + std::to_string(interval.count()) + " ms");
}

void FirstPhotoOfANewDetailScreen(benchmark::State& state) {
    Road& r = road();
    showEveryThumbnail();
    std::vector<double> first;
    std::vector<double> sharpened;
    std::vector<double> djpegWall;
    std::size_t next = 0;
    for (auto _ : state) {
        // Photos whose preview no canvas asked for before: start from the
        // memory cache emptied of previews, thumbnails shown again.
        wait(r.thumbnails.clearCache());
        const AssetReadRequest& photo = r.photos[next++ % r.photos.size()];
        (void)wait(r.thumbnails.displayThumbnail(photo, false));
        const auto reference = djpeg(photo.path);
        if (!reference) {
            state.SkipWithError("djpeg did not run");
            return;
        }
        const auto start = Clock::now();
        app::DetailPhotoImage view(r.services());
        view.resize(1600, 1000);
        view.show();
        view.setInputs(inputsFor(photo, 1));
        if (!runUntil([&view] { return view.displayedBitmap() != nullptr; })) {
            state.SkipWithError("nothing shown");
            return;
        }
        view.repaint();
        first.push_back(millisecondsSince(start));
        runUntil([&view] { return sharp(view); });
        sharpened.push_back(millisecondsSince(start));
        djpegWall.push_back(reference->wall);
        state.SetIterationTime(first.back() / 1e3);
    }
    state.counters["first_painted_p50_ms"] = percentile(first, 0.5);
    state.counters["preview_p50_ms"] = percentile(sharpened, 0.5);
    state.counters["djpeg_p50_ms"] = percentile(djpegWall, 0.5);
    state.counters["first_over_djpeg"] = percentile(first, 0.5) / percentile(djpegWall, 0.5);
    state.counters["preview_over_djpeg"] = percentile(sharpened, 0.5) / percentile(djpegWall, 0.5);
}
// Before the stepping: its photos' previews are not yet in the disk cache.
BENCHMARK(FirstPhotoOfANewDetailScreen)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StepThroughCachedThumbnails)->Arg(100)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void FullImageAt100Percent(benchmark::State& state) {
    Road& r = road();
    std::vector<double> wall;
    std::vector<double> reference;
    std::vector<double> referenceCpu;
    std::size_t next = 0;
    for (auto _ : state) {
        const AssetReadRequest& photo = r.photos[next++ % r.photos.size()];
        const auto child = djpeg(photo.path);
        if (!child) {
            state.SkipWithError("djpeg did not run");
            return;
        }
        wait(r.full.clearCache());
        const auto start = Clock::now();
        const auto image = wait(r.full.image(photo));
        wall.push_back(millisecondsSince(start));
        if (!image) {
            state.SkipWithError("no full image");
            return;
        }
        reference.push_back(child->wall);
        referenceCpu.push_back(child->cpu);
        state.SetIterationTime(wall.back() / 1e3);
    }
    state.counters["full_p50_ms"] = percentile(wall, 0.5);
    state.counters["djpeg_p50_ms"] = percentile(reference, 0.5);
    state.counters["djpeg_cpu_p50_ms"] = percentile(referenceCpu, 0.5);
    state.counters["full_over_djpeg"] = percentile(wall, 0.5) / percentile(reference, 0.5);
}
BENCHMARK(FullImageAt100Percent)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

double mebibytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

std::int64_t ledgerBytes(const app::DisplayResourceLedger& ledger) {
    std::int64_t total = 0;
    for (const auto& [identity, resource] : ledger.resources()) {
        total += resource.bytes;
    }
    return total;
}

// Resident memory over a long browse, in rounds: every photo stepped
// through at fit (a key every 100 ms), then six of them zoomed past fit
// (their full images decoded and shown), then back to the first at fit. After
// each round, once the road's work has ended, the resident size is read
// beside what the ledger accounts for and what the memory caches hold. What
// is resident beyond those is the process's fixed overhead (code, Qt, pools,
// allocator); it must not grow from round to round.
void BrowsingMemory(benchmark::State& state) {
    Road& r = road();
    showEveryThumbnail();
    app::DetailPhotoImage view(r.services());
    view.resize(1600, 1000);
    view.show();
    std::vector<double> resident;
    double accounted = 0;
    double caches = 0;
    double ledger = 0;
    for (auto _ : state) {
        for (int round = 0; round < state.range(0); ++round) {
            for (const AssetReadRequest& photo : r.photos) {
                const auto key = Clock::now();
                view.setInputs(inputsFor(photo, 1));
                runUntil([&] { return Clock::now() - key >= std::chrono::milliseconds(100); });
            }
            for (std::size_t i = 0; i < 6 && i < r.photos.size(); ++i) {
                view.setInputs(inputsFor(r.photos[i], 2));
                if (!runUntil([&view] { return shownWidth(view) > 2048; })) {
                    state.SkipWithError("no full image");
                    return;
                }
            }
            view.setInputs(inputsFor(r.photos.front(), 1));
            runUntil([&view] { return sharp(view); });
            runUntil([&r] { return wait(r.thumbnails.runningWork()) == 0; });
            const auto pause = Clock::now();
            runUntil([&] { return Clock::now() - pause >= std::chrono::milliseconds(300); });
            resident.push_back(mebibytes(bench::processMemory().resident));
            ledger = mebibytes(ledgerBytes(*r.ledger));
            caches = mebibytes(wait(r.thumbnails.statistics()).residentBytes +
                               wait(r.full.statistics()).residentBytes);
            accounted = ledger + caches;
        }
    }
    const std::size_t half = resident.size() / 2;
    const double growth =
        resident.size() > 1 && resident.size() - 1 > half
            ? (resident.back() - resident[half]) / static_cast<double>(resident.size() - 1 - half)
            : 0;
    state.counters["rss_first_round_mb"] = resident.empty() ? 0 : resident.front();
    state.counters["rss_last_round_mb"] = resident.empty() ? 0 : resident.back();
    state.counters["rss_peak_round_mb"] =
        resident.empty() ? 0 : *std::max_element(resident.begin(), resident.end());
    state.counters["growth_last_half_mb_per_round"] = growth;
    state.counters["ledger_mb"] = ledger;
    state.counters["caches_mb"] = caches;
    state.counters["overhead_mb"] = resident.empty() ? 0 : resident.back() - accounted;
}
BENCHMARK(BrowsingMemory)->Arg(12)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

// As the program's main(): the allocator set up first (unless
// ZORVIK_BENCH_ALLOCATOR_DEFAULTS is set, for glibc's own behaviour beside it).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("ZORVIK_BENCH_ALLOCATOR_DEFAULTS")) {
        zorvik::app::MemoryRelease::configureAllocator();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QImageReader::setAllocationLimit(4096);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    (void)bench::benchFolders();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The road's pools and services live to the end of the process.
    std::fflush(stdout);
    std::_Exit(0);
}
