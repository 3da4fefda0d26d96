// A headless scroll through 10,000 photos, as the grid asks the thumbnail
// road: a window of 30 visible tiles (5 rows of 6) moves across all photos
// and back at a steady speed; each tile that comes into view asks
// displayThumbnail, each that leaves before its answer cancels it, and every
// position is fed to ViewportThumbnailPrefetch, which prefetches ahead of
// the scroll. The services are the program's: a proof cache, the light
// admission gate, the 128 MiB memory cache and an encoded disk cache (fresh
// for each run, so the way out decodes and the way back reads the disk)
// with its bounded preview writer.
//
// The photos are 10,000 distinct files: copies of the scan benchmark's
// small photos (about 1.7 megapixels, JPEGs and RAW containers), one in a
// hundred a 24-megapixel JPEG or RAW container, each with a trailer of its
// own after the image data, so that no two share a content key (hard links
// would share one inode and hit the cache). They are made once into the
// build folder's benchmark cache (a few GB); the run is skipped, saying so,
// when the disk lacks the room.
//
// Reported: the peak resident memory (VmHWM, reset before the scroll) when
// the window has reached photo 2,000, at the turn after photo 10,000 and at
// the end of the way back (and the resident size at those moments), with
// "bounded" = 1 when the peak at the turn is within 10% of the peak at
// 2,000; the memory cache's resident bytes (largest seen); the
// preview writer's high-water marks; the peak of bytes held by live file
// snapshots; thumbnails per second delivered to visible tiles.

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"

#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "bench/scan/BenchPhotos.h"
#include "bridge/Bridge/ZorvikBridge.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t photoCount = 10'000;
constexpr std::int64_t columns = 6;
constexpr std::int64_t visibleRows = 5;
constexpr std::int64_t visibleTiles = columns * visibleRows;
constexpr double rowHeight = 200; // points
constexpr double extent = visibleRows * rowHeight;
constexpr const char* manifestText = "zorvik-image-scroll-photos-v1 10000";

std::string decimal(std::int64_t value, int width = 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string text(digits, end);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

std::vector<fs::path> sortedFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".JPG" || extension == ".ARW")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Photo i copies small photo i mod 200, except every hundredth, which copies
// the next 24-megapixel shot (JPEGs and RAW containers alternate).
struct CopyPlan {
    std::vector<fs::path> small;
    std::vector<fs::path> large;

    const fs::path& source(std::int64_t i) const {
        if (i % 100 == 99) {
            return large[static_cast<std::size_t>(i / 100) % large.size()];
        }
        return small[static_cast<std::size_t>(i) % small.size()];
    }
    std::string name(std::int64_t i) const {
        return "S" + decimal(i, 5) + source(i).extension().string();
    }
};

std::vector<char> readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Makes the copies once; answers an empty text, or why the run cannot go on.
std::string makeCopies(const fs::path& folder, const CopyPlan& plan) {
    const fs::path manifest = folder / "manifest";
    {
        std::ifstream in(manifest);
        std::string text;
        if (std::getline(in, text) && text == manifestText) {
            return {};
        }
    }
    fs::create_directories(folder);
    std::uintmax_t needed = 0;
    for (std::int64_t i = 0; i < photoCount; ++i) {
        const fs::path target = folder / plan.name(i);
        if (!fs::exists(target)) {
            needed += fs::file_size(plan.source(i)) + 64;
        }
    }
    // Room for the copies, the disk cache of the run, and a margin for
    // everybody else on the disk.
    const std::uintmax_t margin = std::uintmax_t{2} << 30;
    const std::uintmax_t available = fs::space(folder).available;
    if (available < needed + margin) {
        return "the 10,000 photos need " + decimal(static_cast<std::int64_t>(needed >> 20)) +
               " MiB and 2 GiB to spare on the disk of " + folder.string() + ", which has " +
               decimal(static_cast<std::int64_t>(available >> 20)) + " MiB free";
    }
    std::cerr << "copying 10,000 photos into " << folder << " (once; later runs reuse them)"
              << std::endl;
    std::map<fs::path, std::vector<char>> smallBytes;
    for (const auto& file : plan.small) {
        smallBytes.emplace(file, readAll(file));
    }
    for (std::int64_t i = 0; i < photoCount; ++i) {
        const fs::path target = folder / plan.name(i);
        if (fs::exists(target)) {
            continue;
        }
        const fs::path& source = plan.source(i);
        const auto known = smallBytes.find(source);
        const std::vector<char> bytes = known != smallBytes.end() ? known->second : readAll(source);
        // After the image data: readers stop at the end of the image, and
        // each copy gets content of its own.
        const std::string trailer = "\nzorvik-scroll-copy " + decimal(i, 5) + "\n";
        const fs::path partial = target.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
            if (!out.good()) {
                return "cannot write " + partial.string();
            }
        }
        fs::rename(partial, target);
    }
    std::ofstream(manifest) << manifestText << "\n";
    return {};
}

std::int64_t statusKilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            std::int64_t value = 0;
            const char* begin = line.c_str() + prefix.size();
            while (*begin == ' ' || *begin == '\t') {
                ++begin;
            }
            std::from_chars(begin, line.c_str() + line.size(), value);
            return value;
        }
    }
    return 0;
}

// Starts VmHWM again from the present resident size.
bool resetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

std::size_t liveSnapshotBytes() {
    std::size_t bytes = 0;
    zorvik_source_snapshot_statistics(&bytes, nullptr, nullptr);
    return bytes;
}

template <class T>
T wait(Executor& executor, Task<T> task) {
    const auto shared = spawn(executor, std::move(task));
    shared.blockingWait();
    return shared.get();
}

using Bitmap = app::ThumbnailService::Bitmap;

struct Counts {
    std::int64_t asked = 0;
    std::int64_t delivered = 0;
    std::int64_t empty = 0;
    std::int64_t cancelled = 0;
};

// Visible tiles: their running requests and the bitmaps they show.
class Tiles {
public:
    Tiles(Executor& base, app::ThumbnailService& service,
          const std::vector<AssetReadRequest>& requests)
        : base_(base), service_(service), requests_(requests) {}

    void show(IndexRange visible, Counts& counts) {
        for (auto it = running_.begin(); it != running_.end();) {
            if (!visible.contains(it->first)) {
                it->second.cancel();
                leaving_.push_back(std::move(it->second));
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(shown_, [&](const auto& entry) { return !visible.contains(entry.first); });
        for (std::int64_t i = visible.lowerBound; i < visible.upperBound; ++i) {
            if (!running_.contains(i) && !shown_.contains(i) && !answered_.contains(i)) {
                running_.emplace(i,
                                 spawn(base_, service_.displayThumbnail(
                                                  requests_[static_cast<std::size_t>(i)], false)));
                ++counts.asked;
            }
        }
        // Positions answered with nothing are not asked again while visible.
        std::erase_if(answered_, [&](std::int64_t i) { return !visible.contains(i); });
        collect(counts);
    }

    void collect(Counts& counts) {
        for (auto it = running_.begin(); it != running_.end();) {
            if (!it->second.isDone()) {
                ++it;
                continue;
            }
            Bitmap bitmap;
            try {
                bitmap = it->second.get();
            } catch (...) {
            }
            if (bitmap) {
                shown_.emplace(it->first, std::move(bitmap));
                ++counts.delivered;
            } else {
                answered_.insert(it->first);
                ++counts.empty;
            }
            it = running_.erase(it);
        }
        std::erase_if(leaving_, [&](const SharedTask<Bitmap>& task) {
            if (!task.isDone()) {
                return false;
            }
            ++counts.cancelled;
            return true;
        });
    }

    bool idle() const { return running_.empty() && leaving_.empty(); }

    void clear(Counts& counts) { show(IndexRange{0, 0}, counts); }

private:
    Executor& base_;
    app::ThumbnailService& service_;
    const std::vector<AssetReadRequest>& requests_;
    std::map<std::int64_t, SharedTask<Bitmap>> running_;
    std::vector<SharedTask<Bitmap>> leaving_;
    std::map<std::int64_t, Bitmap> shown_;
    std::set<std::int64_t> answered_;
};

Task<void> prefetchOne(app::ThumbnailService& service, AssetReadRequest request,
                       std::atomic<std::int64_t>& answered) {
    // Awaited into a named value: g++ 12 miscompiles a co_await inside an
    // if condition here (the coroutine traps).
    const Bitmap bitmap = co_await service.displayThumbnail(std::move(request), true);
    if (bitmap) {
        ++answered;
    }
}

// Arg: the scroll speed in viewports (30 photos) per second, times 10; below
// 2 viewports per second the prefetcher works.
void HeadlessScroll(benchmark::State& state) {
    const double viewportsPerSecond = static_cast<double>(state.range(0)) / 10;
    CopyPlan plan;
    const bench::BenchFolders& folders = bench::benchFolders();
    plan.small = sortedFiles(folders.smallPhotos);
    plan.large = sortedFiles(folders.photos);
    const fs::path folder = fs::path(ZORVIK_SCROLL_CACHE) / "photos";
    if (const std::string whyNot = makeCopies(folder, plan); !whyNot.empty()) {
        state.SkipWithError(("skipped: " + whyNot).c_str());
        return;
    }
    std::vector<AssetReadRequest> requests;
    requests.reserve(photoCount);
    for (std::int64_t i = 0; i < photoCount; ++i) {
        const std::string path = fs::canonical(folder / plan.name(i)).string();
        requests.push_back(AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                                            currentVolumeIdentity()->volumeID(path),
                                            AssetDiscovery::fileVersion(path)});
    }

    for (auto _ : state) {
        ThreadPool tasks(2, "scroll-tasks");
        ThreadPool blocking(3, "scroll-io");
        Executor& base = tasks.lane(Lane::userInitiated);
        Executor& lane = blocking.lane(Lane::utility);
        app::SourceProofCache proofs(base);
        app::ThumbnailSlots gate(base, 3, true);
        const test::TempDirectory caches(fs::path(ZORVIK_SCROLL_CACHE));
        const auto disk = app::EncodedImageCache::make(
            blocking.lane(Lane::background), (caches / "encoded-images-v1").string(), 2LL << 30);
        std::atomic<std::int64_t> decodes{0};
        const auto decoder = [&decodes](const app::SourceInput& input, int maximum,
                                        const app::NativeFocusRequest&) {
            ++decodes;
            return app::ThumbnailDecoder::decode(input, maximum);
        };
        app::ThumbnailService service({base, lane, proofs, gate},
                                      app::ThumbnailService::defaultByteLimit, disk, false,
                                      decoder);
        std::atomic<std::int64_t> prefetched{0};
        app::ViewportThumbnailPrefetch prefetch(
            base, SystemClock::shared(), [&service, &prefetched](AssetReadRequest request) {
                return prefetchOne(service, std::move(request), prefetched);
            });
        Tiles tiles(base, service, requests);
        Counts counts;

        const std::int64_t rows = (photoCount + columns - 1) / columns;
        const double lastOffset = static_cast<double>(rows - visibleRows) * rowHeight;
        const double speed = viewportsPerSecond * extent; // points per second
        const double legSeconds = lastOffset / speed;
        const bool peakReset = resetPeakResident();
        std::int64_t peakAt2000 = 0;
        std::int64_t peakAt10000 = 0;
        std::int64_t residentAt2000 = 0;
        std::int64_t residentAtTurn = 0;
        std::int64_t residentPeak = 0;
        std::size_t snapshotPeak = 0;
        const auto start = Clock::now();
        auto next = start;
        for (std::int64_t tick = 0;; ++tick) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (seconds >= 2 * legSeconds) {
                break;
            }
            const double offset =
                seconds < legSeconds ? seconds * speed : (2 * legSeconds - seconds) * speed;
            const auto firstRow = static_cast<std::int64_t>(offset / rowHeight);
            const IndexRange visible{firstRow * columns,
                                     std::min(photoCount, firstRow * columns + visibleTiles)};
            tiles.show(visible, counts);
            const ThumbnailDemandPlan demand =
                prefetch.plan(visible, photoCount, offset, extent, false);
            std::vector<AssetReadRequest> ahead;
            for (const std::int64_t i : demand.prefetch) {
                ahead.push_back(requests[static_cast<std::size_t>(i)]);
            }
            prefetch.update(std::move(ahead));

            snapshotPeak = std::max(snapshotPeak, liveSnapshotBytes());
            if (tick % 30 == 0) {
                residentPeak =
                    std::max(residentPeak, wait(base, service.statistics()).residentBytes);
            }
            if (peakAt2000 == 0 && visible.upperBound >= 2'000) {
                peakAt2000 = statusKilobytes("VmHWM");
                residentAt2000 = statusKilobytes("VmRSS");
            }
            if (peakAt10000 == 0 && seconds >= legSeconds) {
                // The turn: the window has shown the last photos.
                peakAt10000 = statusKilobytes("VmHWM");
                residentAtTurn = statusKilobytes("VmRSS");
            }
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const std::int64_t peakAtEnd = statusKilobytes("VmHWM");
        const std::int64_t residentAtEnd = statusKilobytes("VmRSS");

        prefetch.cancel();
        tiles.clear(counts);
        while (!tiles.idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tiles.collect(counts);
        }
        // The prefetch loop's last request ends soon after its cancellation.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (wait(base, service.runningWork()) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (wait(base, service.diskWriter()->state()).running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const app::DiskWriterPeaks writer = wait(base, service.diskWriter()->peaks());
        std::size_t nativePeak = 0;
        zorvik_source_snapshot_statistics(nullptr, nullptr, &nativePeak);

        constexpr double mib = 1024.0 * 1024.0;
        state.counters["hwm_2000_MiB"] = static_cast<double>(peakAt2000) / 1024;
        state.counters["hwm_10000_MiB"] = static_cast<double>(peakAt10000) / 1024;
        state.counters["hwm_end_MiB"] = static_cast<double>(peakAtEnd) / 1024;
        state.counters["rss_2000_MiB"] = static_cast<double>(residentAt2000) / 1024;
        state.counters["rss_turn_MiB"] = static_cast<double>(residentAtTurn) / 1024;
        state.counters["rss_end_MiB"] = static_cast<double>(residentAtEnd) / 1024;
        state.counters["bounded"] = peakAt2000 > 0 && static_cast<double>(peakAt10000) <=
                                                          1.1 * static_cast<double>(peakAt2000)
                                        ? 1
                                        : 0;
        state.counters["cache_MiB"] = static_cast<double>(residentPeak) / mib;
        state.counters["writer_peak"] = static_cast<double>(writer.entries);
        state.counters["writer_peak_MiB"] = static_cast<double>(writer.bytes) / mib;
        state.counters["writer_skipped"] = static_cast<double>(writer.skipped);
        state.counters["snapshots_MiB"] = static_cast<double>(snapshotPeak) / mib;
        state.counters["thumbs_per_s"] = static_cast<double>(counts.delivered) / elapsed;
        state.counters["asked"] = static_cast<double>(counts.asked);
        state.counters["delivered"] = static_cast<double>(counts.delivered);
        state.counters["cancelled"] = static_cast<double>(counts.cancelled);
        state.counters["prefetched"] = static_cast<double>(prefetched.load());
        state.counters["decodes"] = static_cast<double>(decodes.load());
        state.SetLabel(std::string(peakReset ? "" : "VmHWM not reset; ") +
                       "native snapshot peak of the process " +
                       decimal(static_cast<std::int64_t>(static_cast<double>(nativePeak) / mib)) +
                       " MiB");
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(HeadlessScroll)->Arg(15)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

// As the program: the application object on the main thread before any pool
// thread makes a QObject, and Qt's image allocation limit raised.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QImageReader::setAllocationLimit(4096);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
