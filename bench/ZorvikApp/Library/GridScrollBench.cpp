// Scrolling the photo grid through 10,000 photos as a photographer does: the
// real PhotoGridView offscreen at 1440 x 900 (thumbnails 160 points) over a
// real registered project of the shared benchmark shoot, the real thumbnail
// service over a disk cache of its own, paced in real time in steps of an
// eighth of a screen: 1 screen a second over the first 2,500 photos
// (prefetch on), 4 screens a second through all of them and back (no
// prefetch), then page jumps; first with an empty thumbnail disk cache, then
// again with a fresh service over the disk cache the first pass filled.
//
// A frame is the time from setting the scroll value to the end of the paint
// pass that scroll asks for, run at once (the window's pending update request
// delivered synchronously): Qt moves the pixels already painted and paints
// what the scroll exposed and what changed, with whatever thumbnails arrived
// before it, as the event loop would right after the scroll. The share of
// the viewport painted is reported per frame. Between frames the main thread
// runs its queued work (arriving thumbnails, tile tasks, the restore and
// prefetch tasks) and Qt's events, their paints included.
//
// Checked (exit status 1 otherwise): every thumbnail load was for a tile on
// screen when it was asked, every prefetch was in the grid's prefetch plan of
// that moment, and every clarity score was asked for a tile on screen for at
// least 0.16 s.
//
// Not a Google Benchmark case: one paced scenario with its own table. The
// arguments of the benchmark runner are ignored.

#include "bench/ZorvikApp/support/BenchShoot.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/PreviewDiskWriter.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"
#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Shell/ApplicationAppearance.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace zorvik;
using namespace std::chrono_literals;
using Duration = std::chrono::nanoseconds;

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr double kThumbnailSize = 160;
constexpr std::int64_t kSlowStretch = 2'500;
constexpr int kPageJumps = 40;
constexpr auto kScoreDelay = 160ms;

std::string number(double value, int decimals) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::string integer(std::int64_t value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// What one step asked for.
struct StepCounts {
    std::int64_t loads = 0;
    std::int64_t prefetches = 0;
};

// One paced run and its measurements.
struct Run {
    std::string cache;
    std::string name;
    std::vector<Duration> frames;
    // The main thread's CPU time of each frame: what the frame costs where
    // wall time is stretched by a loaded machine.
    std::vector<Duration> cpu;
    std::vector<StepCounts> steps;
    // The share of the viewport painted in each frame (1: all of it).
    std::vector<double> painted;
    std::int64_t scoreLoads = 0;
};

// The part of the grid's viewport painted: the union of what the viewport
// and its children (tiles, headers) are asked to paint, in the viewport's
// coordinates.
class PaintedArea final : public QObject {
public:
    explicit PaintedArea(QWidget& viewport) : viewport_(viewport) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintedArea() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The share of the viewport painted since the last call.
    double take() {
        std::int64_t area = 0;
        for (const QRect& rect : region_.intersected(viewport_.rect())) {
            area += static_cast<std::int64_t>(rect.width()) * rect.height();
        }
        region_ = QRegion();
        return static_cast<double>(area) /
               std::max(1.0, static_cast<double>(viewport_.width()) *
                                 static_cast<double>(viewport_.height()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        if (watched == &viewport_) {
            region_ += static_cast<QPaintEvent*>(event)->region();
        } else if (auto* child = qobject_cast<QWidget*>(watched);
                   child != nullptr && child->parentWidget() == &viewport_) {
            region_ += static_cast<QPaintEvent*>(event)->region().translated(child->pos());
        }
        return false;
    }

private:
    QWidget& viewport_;
    QRegion region_;
};

// Everything a pass of the scenario measures and checks; the thumbnail
// service and the score function report here.
struct Observer {
    app::PhotoGridView* grid = nullptr;
    Run* run = nullptr;
    // Tiles on screen by path, with the start of the step that showed them.
    std::unordered_map<std::string, Clock::TimePoint> onScreenSince;
    std::int64_t loadsOffScreen = 0;
    std::int64_t prefetchesOutsidePlan = 0;
    std::int64_t earlyScores = 0;

    bool onScreen(const AssetReadRequest& request) const {
        const QRect visible = grid->viewport()->rect();
        for (const app::PhotoGridTile* tile : grid->tiles()) {
            if (tile->inputs().photo.readRequest == request &&
                tile->geometry().intersects(visible)) {
                return true;
            }
        }
        return false;
    }

    void requested(const AssetReadRequest& request, bool prefetching) {
        if (grid == nullptr || run == nullptr || run->steps.empty()) {
            return;
        }
        StepCounts& step = run->steps.back();
        if (prefetching) {
            ++step.prefetches;
            const auto& plan = grid->prefetch().signature();
            if (std::find(plan.begin(), plan.end(), request) == plan.end()) {
                ++prefetchesOutsidePlan;
            }
        } else {
            ++step.loads;
            if (!onScreen(request)) {
                ++loadsOffScreen;
            }
        }
    }

    void scoreAsked(const AssetReadRequest& request) {
        if (run == nullptr) {
            return;
        }
        ++run->scoreLoads;
        const auto since = onScreenSince.find(request.path);
        if (since == onScreenSince.end() ||
            SystemClock::shared().now() - since->second < kScoreDelay - 1ms) {
            ++earlyScores;
        }
    }

    // After each frame: the tiles on screen now, each with the start of the
    // step that first showed it.
    void noteTiles(Clock::TimePoint stepStart) {
        std::unordered_map<std::string, Clock::TimePoint> now;
        const QRect visible = grid->viewport()->rect();
        for (const app::PhotoGridTile* tile : grid->tiles()) {
            if (!tile->geometry().intersects(visible)) {
                continue;
            }
            const std::string& path = tile->inputs().photo.path;
            const auto before = onScreenSince.find(path);
            now.emplace(path, before != onScreenSince.end() ? before->second : stepStart);
        }
        onScreenSince = std::move(now);
    }
};

Duration threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

Task<std::optional<double>> fixedScore(Observer* observer, AssetReadRequest request) {
    observer->scoreAsked(request);
    co_return 0.5;
}

Task<std::optional<app::FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}

// Runs the main thread's queued work and Qt's events until `deadline`.
void pumpUntil(ManualExecutor& main, Clock::TimePoint deadline) {
    do {
        main.runUntilIdle();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (main.queuedCount() == 0) {
            std::this_thread::sleep_for(200us);
        }
    } while (SystemClock::shared().now() < deadline);
}

// The thumbnail service of one pass, as the program makes it, over the disk
// cache in `folder`.
struct Thumbnails {
    Thumbnails(ThreadPool& tasks, ThreadPool& blocking, const std::filesystem::path& folder)
        : proofs(tasks.lane(Lane::userInitiated)), gate(tasks.lane(Lane::userInitiated), 3, true),
          disk(app::EncodedImageCache::make(blocking.lane(Lane::utility), folder.string(),
                                            std::int64_t{2} << 30)),
          service({tasks.lane(Lane::userInitiated), blocking.lane(Lane::utility), proofs, gate},
                  app::ThumbnailService::defaultByteLimit, disk, false) {}

    // Steps `main` until the service has nothing left in flight, its disk
    // writer included (a write in flight uses the writer), so the service
    // can go.
    void drain(ManualExecutor& main) {
        auto finish = [&main](auto task) {
            auto running = spawn(main, std::move(task));
            while (!running.isDone()) {
                if (!main.runOne()) {
                    std::this_thread::sleep_for(1ms);
                }
            }
            return running.get();
        };
        for (int round = 0; round < 20000; ++round) {
            main.runUntilIdle();
            const std::size_t running = finish(service.runningWork());
            const app::DiskWriterState writer = finish(service.diskWriter()->state());
            if (running == 0 && !writer.running && writer.pending == 0 && main.queuedCount() == 0) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    app::SourceProofCache proofs;
    app::ThumbnailSlots gate;
    std::shared_ptr<app::EncodedImageCache> disk;
    app::ThumbnailService service;
    std::shared_ptr<app::DisplayResourceLedger> ledger = app::DisplayResourceLedger::make(4096);
};

struct PassResult {
    std::vector<Run> runs;
    std::int64_t ledgerBytes = 0;
    std::int64_t loadsOffScreen = 0;
    std::int64_t prefetchesOutsidePlan = 0;
    std::int64_t earlyScores = 0;
};

// One pass of the scenario over a fresh tab and grid.
PassResult scrollPass(test::StoreHarness& harness, Thumbnails& thumbnails, const char* cache) {
    ManualExecutor& main = harness.runtime.main;
    Observer observer;
    thumbnails.service.requested = [&observer](const AssetReadRequest& request, int,
                                               bool prefetching) {
        observer.requested(request, prefetching);
    };

    TabSnapshot snapshot(TabID::random(), harness.store->definition->id);
    snapshot.thumbnailSize = kThumbnailSize;
    auto tab = app::TabStore::make(harness.store, snapshot, true, main);
    harness.settle();
    app::PhotoGridTile::Services tiles{
        {main, thumbnails.service, thumbnails.ledger},
        SystemClock::shared(),
        [&observer](AssetReadRequest request) { return fixedScore(&observer, std::move(request)); },
        [](AssetReadRequest request) {
            return noFaces(std::move(request));
        }};
    PassResult result;
    {
        auto grid = std::make_unique<app::PhotoGridView>(
            tab, app::PhotoGridView::Services{tiles, harness.preferences});
        grid->resize(kWidth, kHeight);
        grid->show();
        pumpUntil(main, SystemClock::shared().now() + 500ms);
        observer.grid = grid.get();
        QScrollBar& bar = *grid->verticalScrollBar();
        const double screen = grid->viewport()->height();
        const BrowserGridLayout layout = tab->gridLayout(grid->viewport()->width());

        PaintedArea painted(*grid->viewport());
        double offset = 0;
        auto step = [&](double to, Duration pace) {
            const Clock::TimePoint start = SystemClock::shared().now();
            const Duration cpu = threadCpu();
            observer.run->steps.emplace_back();
            painted.take();
            offset = std::clamp(to, 0.0, static_cast<double>(bar.maximum()));
            bar.setValue(static_cast<int>(std::lround(offset)));
            QCoreApplication::sendPostedEvents(grid.get(), QEvent::UpdateRequest);
            observer.run->frames.push_back(SystemClock::shared().now() - start);
            observer.run->cpu.push_back(threadCpu() - cpu);
            observer.run->painted.push_back(painted.take());
            observer.noteTiles(start);
            pumpUntil(main, start + pace);
        };
        auto begin = [&](const char* name) {
            result.runs.push_back(Run{cache, name, {}, {}, {}, {}, 0});
            observer.run = &result.runs.back();
        };

        result.runs.reserve(3);
        begin("1 screen/s, first 2,500 photos");
        const Duration slow = std::chrono::duration_cast<Duration>(1s) / 8;
        while (layout.visibleRange(offset, screen).upperBound < kSlowStretch) {
            step(offset + screen / 8, slow);
        }
        begin("4 screens/s, all and back");
        const Duration fast = std::chrono::duration_cast<Duration>(1s) / 32;
        while (offset < bar.maximum()) {
            step(offset + screen / 8, fast);
        }
        while (offset > 0) {
            step(offset - screen / 8, fast);
        }
        begin("page jumps, 4 a second");
        for (int jump = 0; jump < kPageJumps; ++jump) {
            step(offset + screen, std::chrono::duration_cast<Duration>(1s) / 4);
        }
        pumpUntil(main, SystemClock::shared().now() + 500ms);
        observer.run = nullptr;

        for (const auto& [identity, resource] : thumbnails.ledger->resources()) {
            result.ledgerBytes += resource.bytes;
        }
        observer.grid = nullptr;
        grid.reset();
    }
    thumbnails.drain(main);
    thumbnails.service.requested = nullptr;
    tab.reset();
    harness.settle();
    result.loadsOffScreen = observer.loadsOffScreen;
    result.prefetchesOutsidePlan = observer.prefetchesOutsidePlan;
    result.earlyScores = observer.earlyScores;
    return result;
}

double milliseconds(Duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

Duration percentile(std::vector<Duration> frames, double p) {
    if (frames.empty()) {
        return Duration::zero();
    }
    std::sort(frames.begin(), frames.end());
    const auto at =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(frames.size())) - 1);
    return frames[std::min(at, frames.size() - 1)];
}

void printRun(const Run& run) {
    std::int64_t loads = 0;
    std::int64_t prefetches = 0;
    std::int64_t mostLoads = 0;
    std::int64_t mostPrefetches = 0;
    for (const StepCounts& step : run.steps) {
        loads += step.loads;
        prefetches += step.prefetches;
        mostLoads = std::max(mostLoads, step.loads);
        mostPrefetches = std::max(mostPrefetches, step.prefetches);
    }
    const double steps = std::max<double>(1, static_cast<double>(run.steps.size()));
    const auto times = [](const std::vector<Duration>& frames) {
        std::string text;
        for (const double p : {50.0, 95.0, 99.0, 100.0}) {
            text += (text.empty() ? "" : " / ") + number(milliseconds(percentile(frames, p)), 1);
        }
        return text;
    };
    std::vector<double> painted = run.painted;
    std::sort(painted.begin(), painted.end());
    const auto share = [&painted](double p) {
        if (painted.empty()) {
            return std::string("-");
        }
        const auto at = static_cast<std::size_t>(
            std::ceil(p / 100.0 * static_cast<double>(painted.size())) - 1);
        return number(painted[std::min(at, painted.size() - 1)] * 100.0, 0);
    };
    std::printf("| %s | %s | %zu | %s | %s | %s / %s | %s (max %s) | %s (max %s) | %s |\n",
                run.cache.c_str(), run.name.c_str(), run.frames.size(), times(run.frames).c_str(),
                times(run.cpu).c_str(), share(50).c_str(), share(95).c_str(),
                number(static_cast<double>(loads) / steps, 2).c_str(), integer(mostLoads).c_str(),
                number(static_cast<double>(prefetches) / steps, 2).c_str(),
                integer(mostPrefetches).c_str(), integer(run.scoreLoads).c_str());
}

std::string peakResidentSet() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return line.substr(6);
        }
    }
    return "unknown";
}

const char offscreenConfiguration[] = R"({"screens": [{"name": "screen", "x": 0, "y": 0,
    "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

} // namespace

int main(int argc, char** argv) {
    // A screen larger than the grid, as the widget tests have.
    QTemporaryDir configuration;
    QByteArray platform = "offscreen";
    if (configuration.isValid()) {
        const QString path = QDir(configuration.path()).filePath(QStringLiteral("offscreen.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(offscreenConfiguration);
            file.close();
            platform += ":configfile=" + QFile::encodeName(path);
        }
    }
    qputenv("QT_QPA_PLATFORM", platform);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    (void)argc;
    app::applyAppearance(application);

    const std::filesystem::path& shoot = bench::benchShootFolder();
    ThreadPool tasks{4, "bench-tasks"};
    ThreadPool blocking{8, "bench-io"};
    test::StoreHarness harness(
        0, [](test::ShootProject& project) { bench::placeBenchShoot(project.source); });
    const Clock::TimePoint loading = SystemClock::shared().now();
    harness.run(harness.store->load());
    harness.settle();
    std::printf(
        "Grid scroll over %zu photos of %s (project loaded in %s s)\n",
        harness.store->photos->size(), shoot.c_str(),
        number(std::chrono::duration<double>(SystemClock::shared().now() - loading).count(), 2)
            .c_str());

    test::TempDirectory diskCache;
    std::vector<PassResult> passes;
    for (const char* cache : {"cold", "warm"}) {
        Thumbnails thumbnails(tasks, blocking, diskCache.path());
        passes.push_back(scrollPass(harness, thumbnails, cache));
        std::printf("%s pass: ledger holds %s bytes at the end\n", cache,
                    integer(passes.back().ledgerBytes).c_str());
    }

    std::printf("\n| cache | run | steps | frame ms p50 / p95 / p99 / max | main-thread CPU ms "
                "p50 / p95 / p99 / max | viewport painted %% p50 / p95 | visible loads/step | "
                "prefetches/step | score loads |\n|---|---|---|---|---|---|---|---|---|\n");
    bool sound = true;
    for (const PassResult& pass : passes) {
        for (const Run& run : pass.runs) {
            printRun(run);
        }
        sound = sound && pass.loadsOffScreen == 0 && pass.prefetchesOutsidePlan == 0 &&
                pass.earlyScores == 0;
    }
    std::printf("\npeak RSS (VmHWM):%s\n", peakResidentSet().c_str());
    for (const PassResult& pass : passes) {
        std::printf("checks (%s): loads for tiles off screen %s, prefetches outside the plan %s, "
                    "scores before 0.16 s on screen %s\n",
                    pass.runs.empty() ? "" : pass.runs.front().cache.c_str(),
                    integer(pass.loadsOffScreen).c_str(),
                    integer(pass.prefetchesOutsidePlan).c_str(), integer(pass.earlyScores).c_str());
    }
    return sound ? 0 : 1;
}
