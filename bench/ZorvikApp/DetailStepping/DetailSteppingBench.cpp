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
// - StepUnderLoad: a loaded machine (a busy thread on every core, the
//   folder's catalogue analysis on the utility lane where previews decode):
//   the Right arrow key posted to a window holding the canvas every
//   `interval` ms (100: ten photos a second; 333: three), through photos
//   whose thumbnails the filmstrip showed. Per key, the time from posting
//   the key to the first paint of the new photo (p50, p95, max), and how
//   many frames painted no photo (the spinner's paints) while stepping.
//   Goal: no frame without a photo, p95 within 50 ms.
// - StepOntoNeverShownPhotos: right after a folder is opened, while its
//   analysis runs, the Right key every 100 ms onto photos the canvas never
//   showed and no cache holds (camera copies of the photos, each carrying
//   its Exif thumbnail), on a quiet machine (0) and with a busy thread on
//   every core (1): white_frames (painted with no picture of the photo on
//   show) and key to first picture (p50, p95, max). Goal: 0 white frames.
// - ReplacedUnderLoad: under the same load, another photo copied over the
//   photo on show (written in place, as `cp` does), seven times: the time
//   from the copy to the new file's picture on the canvas, and the frames
//   painted with no photo on it (white_frames: the background alone, or the
//   spinner over it) while the last picture of the photo was at hand.
//   StepUnderLoad prints white_frames too. Goal: 0.
// - FullImageAt100Percent/1: the full images under that load, `djpeg`
//   under the same load. Goal: within 2 x djpeg.
// - FullImageOnAFirstVisit: as a photographer checks focus: the canvas steps
//   onto a photo it never showed, the photo's focus analysis runs as the
//   detail screen asks for it (the photo's on demand, the next one's as a
//   prefetch), and once its preview shows the zoom goes to 100 %: the time
//   from the zoom to the full image on the canvas, beside `djpeg` on the same
//   file at the same moment (0: a quiet machine; 1: under the load above).
//   Goal: within 2 x djpeg.
//
// The photos are the scan benchmark's 24 JPEGs (generated once into the
// build folder's benchmark cache). Times are wall times on a machine that
// may be shared: each figure sits beside its djpeg on the same files at the
// same moment.

#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Shell/MainThreadExecutor.h"
#include "ZorvikApp/Shell/MemoryRelease.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "bench/scan/BenchPhotos.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include "Bridge/ZorvikBridge.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QProgressBar>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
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
    app::ThumbnailService thumbnails{
        {base, blocking.lane(Lane::utility), proofs, light, &blocking.lane(Lane::userInitiated)},
        app::ThumbnailService::defaultByteLimit,
        disk,
        false};
    app::ThumbnailSlots fullImages{base, 1, false};
    app::FullImageService full{
        {base, blocking.lane(Lane::userInitiated), proofs, light, fullImages},
        app::FullImageService::defaultByteLimit};
    // Without a disk layer: every analysis decodes, as on a first visit.
    app::FocusOverlayService focus{base,
                                   {tasks.lane(Lane::utility), blocking, proofs, light, heavy},
                                   app::FocusOverlayService::sharedByteLimit,
                                   nullptr};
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

// What a laptop does while it imports or exports, beside the benchmark: a
// busy thread on every core, and the folder's catalogue analysis on the
// road's utility lane (where the previews decode), four photos at a time,
// against a catalogue that never stores them, so every photo needs its
// analysis again and the analysis never ends.
class MachineLoad {
public:
    static constexpr int analysesAtOnce = 4;

    // `busyCores` false: the analysis alone, on an otherwise quiet machine.
    explicit MachineLoad(Road& road, bool busyCores = true) : road_(road) {
        const unsigned cores = busyCores ? std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < cores; ++i) {
            spinners_.emplace_back([this] { spin(); });
        }
        for (int i = 0; i < analysesAtOnce; ++i) {
            analyse();
        }
    }
    ~MachineLoad() {
        stop_ = true;
        for (std::thread& spinner : spinners_) {
            spinner.join();
        }
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
        zorvik_scan_request_free(request_);
    }
    MachineLoad(const MachineLoad&) = delete;
    MachineLoad& operator=(const MachineLoad&) = delete;

    std::size_t analysed() const { return analysed_; }

private:
    void spin() const {
        std::uint64_t x = 1;
        while (!stop_) {
            for (int i = 0; i < 100000; ++i) {
                x = x * 6364136223846793005u + 1442695040888963407u;
            }
            benchmark::DoNotOptimize(x);
        }
    }
    // One photo's analysis as a job on the lane; it posts the next one.
    void analyse() {
        {
            const std::lock_guard lock(mutex_);
            ++running_;
        }
        road_.blocking.lane(Lane::utility).post([this] {
            const std::string path = road_.photos[next_++ % road_.photos.size()].path;
            ZorvikCatalogAnalysis* analysis = nullptr;
            {
                const std::lock_guard catalogue(catalogueMutex_);
                char* error = nullptr;
                analysis =
                    zorvik_catalog_analysis_prepare(path.c_str(), catalogue_.c_str(), &error);
                zorvik_free(error);
            }
            if (analysis != nullptr) {
                if (zorvik_catalog_analysis_needed(analysis)) {
                    (void)zorvik_catalog_analysis_compute(analysis, request_);
                    ++analysed_;
                }
                zorvik_catalog_analysis_free(analysis);
            }
            if (!stop_) {
                analyse();
            }
            {
                const std::lock_guard lock(mutex_);
                --running_;
            }
            idle_.notify_all();
        });
    }

    Road& road_;
    const test::TempDirectory folder_;
    const std::string catalogue_ = (folder_ / "catalog.sqlite").string();
    ZorvikScanRequest* const request_ = zorvik_scan_request_create();
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> analysed_{0};
    std::mutex catalogueMutex_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::vector<std::thread> spinners_;
};

// A window holding the canvas that steps to the next photo on the Right
// arrow key, as the detail screen does; it notes when the canvas first
// paints the new photo after each key, and every frame it paints without a
// photo (the spinner, the placeholder).
class SteppingWindow final : public QWidget {
public:
    // Steps through `photos` (empty: the road's).
    explicit SteppingWindow(Road& road, std::vector<AssetReadRequest> photos = {})
        : road_(road), photos_(photos.empty() ? road.photos : std::move(photos)),
          view_(new app::DetailPhotoImage(road.services(), this)) {
        resize(1600, 1000);
        view_->setGeometry(rect());
        view_->surface().installEventFilter(this);
        for (QWidget* child : view_->findChildren<QWidget*>()) {
            if (qobject_cast<QProgressBar*>(child) != nullptr ||
                child->objectName() == QStringLiteral("photo.preview.unavailable")) {
                child->installEventFilter(this);
            }
        }
    }

    app::DetailPhotoImage& view() const { return *view_; }
    void showPhoto(std::size_t index) {
        current_ = index;
        // As the detail screen hands them: the next photo and the one
        // before are those a step shows next.
        app::DetailPhotoImage::Inputs in = inputsFor(photos_[index % photos_.size()], 1);
        in.upcoming.push_back(photos_[(index + 1) % photos_.size()]);
        if (index > 0) {
            in.upcoming.push_back(photos_[(index - 1) % photos_.size()]);
        }
        view_->setInputs(std::move(in));
    }
    // The photo on show as its file is now (a new version of the same file).
    void showVersion(const AssetReadRequest& request) { view_->setInputs(inputsFor(request, 1)); }
    // Posts the key as the window system would; what follows is timed from here.
    void pressRight() {
        keyAt_ = Clock::now();
        waiting_ = true;
        QCoreApplication::postEvent(this,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    }
    bool waiting() const { return waiting_; }

    std::vector<double> painted;
    int framesWithoutPhoto = 0;
    int framesWithPhoto = 0;
    // Frames painted while the canvas showed no picture at all.
    int whiteFrames = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Right) {
            showPhoto(current_ + 1);
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        if (watched == &view_->surface()) {
            ++framesWithPhoto;
            if (waiting_ && view_->displayedBitmap()) {
                painted.push_back(millisecondsSince(keyAt_));
                waiting_ = false;
            }
        } else {
            ++framesWithoutPhoto;
            whiteFrames += view_->displayedBitmap() ? 0 : 1;
        }
        return false;
    }

private:
    Road& road_;
    const std::vector<AssetReadRequest> photos_;
    app::DetailPhotoImage* view_;
    std::size_t current_ = 0;
    Clock::time_point keyAt_;
    bool waiting_ = false;
};

// The counters of stepping under load: how long after each key the new
// photo was painted (p50, p95, max), the frames painted with and without a
// picture of the photo on show, the white ones, and the photos the folder's
// analysis took meanwhile.
void reportSteps(benchmark::State& state, const SteppingWindow& window, std::size_t analysed) {
    state.counters["painted_p50_ms"] = percentile(window.painted, 0.5);
    state.counters["painted_p95_ms"] = percentile(window.painted, 0.95);
    state.counters["painted_max_ms"] = percentile(window.painted, 1);
    state.counters["frames_without_photo"] = window.framesWithoutPhoto;
    state.counters["frames_with_photo"] = window.framesWithPhoto;
    state.counters["white_frames"] = window.whiteFrames;
    state.counters["photos_analysed"] = static_cast<double>(analysed);
}

void StepUnderLoad(benchmark::State& state) {
    const auto interval = std::chrono::milliseconds(state.range(0));
    Road& r = road();
    showEveryThumbnail();
    SteppingWindow window(r);
    window.show();
    window.showPhoto(0);
    if (!runUntil([&window] { return sharp(window.view()); })) {
        state.SkipWithError("no first preview");
        return;
    }
    std::optional<MachineLoad> load(std::in_place, r);
    // The load settles in.
    const auto settling = Clock::now();
    runUntil([&] { return Clock::now() - settling >= std::chrono::milliseconds(500); });
    window.framesWithoutPhoto = 0;
    window.framesWithPhoto = 0;
    for (auto _ : state) {
        constexpr int passes = 2;
        for (int step = 0; step < passes * static_cast<int>(r.photos.size()); ++step) {
            const auto key = Clock::now();
            window.pressRight();
            runUntil([&] { return Clock::now() - key >= interval; });
            if (window.waiting()) {
                // Not painted before the next key: counted at the interval.
                window.painted.push_back(millisecondsSince(key));
            }
        }
    }
    const std::size_t analysed = load->analysed();
    load.reset();
    reportSteps(state, window, analysed);
    state.SetLabel("a key every " + std::to_string(interval.count()) +
                   " ms, busy thread on every core, analysis running");
}
BENCHMARK(StepUnderLoad)->Arg(100)->Arg(333)->Iterations(1)->Unit(benchmark::kSecond);

// The EXIF orientation Qt's reader found in `reader`'s file.
std::uint16_t exifOrientation(const QImageReader& reader) {
    switch (reader.transformation()) {
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// Copies of the benchmark's photos as a camera writes them, under new names
// in `folder`: the same pixels, their Exif segment holding the 160-pixel
// thumbnail cameras put there (made from the photo) and a capture time of
// `run`, so no cache holds anything of them: photos never shown.
std::vector<AssetReadRequest> neverShownCameraCopies(const fs::path& folder, int run, int copies) {
    std::vector<AssetReadRequest> made;
    for (int copy = 0; copy < copies; ++copy) {
        for (const fs::path& file : jpegs()) {
            QImageReader reader(QString::fromStdString(file.string()));
            reader.setAutoTransform(false);
            const std::uint16_t orientation = exifOrientation(reader);
            reader.setScaledSize(reader.size().scaled(160, 160, Qt::KeepAspectRatio));
            const QImage small = reader.read();
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            small.save(&buffer, "JPG", 85);
            test::ExifBuilder exif;
            exif.make("SONY").model("ILCE-7M3").orientation(orientation);
            exif.dateTimeOriginal("2024:05:0" + std::to_string(1 + run % 9) +
                                  " 10:00:" + (copy < 10 ? "0" : "") + std::to_string(copy));
            exif.thumbnail(std::vector<std::uint8_t>(encoded.begin(), encoded.end()));

            std::ifstream in(file, std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
            // The generator's Exif segment comes right after SOI: replaced.
            if (bytes.size() > 6 && bytes[2] == 0xFF && bytes[3] == 0xE1) {
                const std::size_t length = static_cast<std::size_t>(bytes[4]) << 8 | bytes[5];
                bytes.erase(bytes.begin() + 2, bytes.begin() + 2 + 2 + length);
            }
            bytes = test::insertSegments(bytes, {{0xE1, exif.app1Payload()}});
            const fs::path target =
                folder / (std::to_string(copy) + "-" + file.filename().string());
            std::ofstream(target, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            made.push_back(requestFor(target));
        }
    }
    return made;
}

// Right after a folder is opened, while its analysis runs: the Right arrow
// key every 100 ms (ten photos a second) onto 24-megapixel photos the canvas
// never showed and no cache holds (camera copies, each with its Exif
// thumbnail), on a quiet machine (0) and with a busy thread on every core
// (1). Per key, the time from the key to the first paint of a picture of the
// new photo (p50, p95, max); white_frames: the frames painted while the
// canvas held no picture of the photo on show. Goal: 0, and a picture within
// 50 ms of the key. sharp_before_next_key: the steps whose 2048-pixel
// preview came before the next key.
void StepOntoNeverShownPhotos(benchmark::State& state) {
    const bool busyCores = state.range(0) != 0;
    constexpr auto interval = std::chrono::milliseconds(100);
    Road& r = road();
    static int runs = 0;
    const test::TempDirectory folder;
    const std::vector<AssetReadRequest> photos = neverShownCameraCopies(folder.path(), ++runs, 2);
    SteppingWindow window(r, photos);
    window.show();
    std::optional<MachineLoad> load(std::in_place, r, busyCores);
    // The folder was opened a moment ago: its analysis is under way.
    const auto settling = Clock::now();
    runUntil([&] { return Clock::now() - settling >= std::chrono::milliseconds(300); });
    window.showPhoto(0);
    window.framesWithoutPhoto = 0;
    window.framesWithPhoto = 0;
    window.whiteFrames = 0;
    int sharpBeforeNextKey = 0;
    for (auto _ : state) {
        for (std::size_t step = 1; step < photos.size(); ++step) {
            const auto key = Clock::now();
            window.pressRight();
            runUntil([&] { return Clock::now() - key >= interval; });
            if (window.waiting()) {
                window.painted.push_back(millisecondsSince(key));
            }
            sharpBeforeNextKey += sharp(window.view()) ? 1 : 0;
        }
    }
    const std::size_t analysed = load->analysed();
    load.reset();
    reportSteps(state, window, analysed);
    state.counters["sharp_before_next_key"] = sharpBeforeNextKey;
    state.counters["steps"] = static_cast<double>(photos.size() - 1);
    state.SetLabel(std::string("a key every 100 ms onto photos never shown, analysis running") +
                   (busyCores ? ", busy thread on every core" : ""));
}
BENCHMARK(StepOntoNeverShownPhotos)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void ReplacedUnderLoad(benchmark::State& state) {
    Road& r = road();
    const test::TempDirectory folder;
    const fs::path shown = folder / "SHOWN.JPG";
    fs::copy_file(r.photos[0].path, shown);
    // The same photo of the same project in each version of its file.
    const AssetReadRequest first = requestFor(shown);
    const auto version = [&first, &shown] {
        AssetReadRequest request = requestFor(shown);
        request.projectID = first.projectID;
        request.memberID = first.memberID;
        return request;
    };
    SteppingWindow window(r);
    window.show();
    window.showVersion(first);
    if (!runUntil([&window] { return sharp(window.view()); })) {
        state.SkipWithError("no first preview");
        return;
    }
    std::optional<MachineLoad> load(std::in_place, r);
    const auto settling = Clock::now();
    runUntil([&] { return Clock::now() - settling >= std::chrono::milliseconds(500); });
    window.framesWithoutPhoto = 0;
    window.whiteFrames = 0;
    std::vector<double> replaced;
    for (auto _ : state) {
        constexpr int rounds = 7;
        for (int round = 0; round < rounds; ++round) {
            const std::string& other =
                r.photos[static_cast<std::size_t>(round + 1) % r.photos.size()].path;
            fs::copy_file(other, shown, fs::copy_options::overwrite_existing);
            const auto copied = Clock::now();
            const app::DetailPhotoImage::Bitmap before = window.view().displayedBitmap();
            window.showVersion(version());
            if (!runUntil([&] {
                    return sharp(window.view()) && window.view().displayedBitmap() != before;
                })) {
                state.SkipWithError("the new file never showed");
                return;
            }
            replaced.push_back(millisecondsSince(copied));
        }
    }
    load.reset();
    state.counters["replaced_p50_ms"] = percentile(replaced, 0.5);
    state.counters["replaced_max_ms"] = percentile(replaced, 1);
    state.counters["frames_without_photo"] = window.framesWithoutPhoto;
    state.counters["white_frames"] = window.whiteFrames;
    state.SetLabel("another photo copied over the one on show, busy thread on every core, "
                   "analysis running");
}
BENCHMARK(ReplacedUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);

void FullImageAt100Percent(benchmark::State& state) {
    Road& r = road();
    std::optional<MachineLoad> load;
    if (state.range(0) != 0) {
        load.emplace(r);
    }
    std::vector<double> wall;
    std::vector<double> reference;
    std::vector<double> referenceCpu;
    std::vector<double> ratio;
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
        ratio.push_back(wall.back() / child->wall);
        state.SetIterationTime(wall.back() / 1e3);
    }
    state.counters["full_p50_ms"] = percentile(wall, 0.5);
    state.counters["full_max_ms"] = percentile(wall, 1);
    state.counters["djpeg_p50_ms"] = percentile(reference, 0.5);
    state.counters["djpeg_cpu_p50_ms"] = percentile(referenceCpu, 0.5);
    state.counters["full_over_djpeg"] = percentile(wall, 0.5) / percentile(reference, 0.5);
    state.counters["over_djpeg_max"] = percentile(ratio, 1);
    state.SetLabel(load ? "busy thread on every core, analysis running" : "");
}
// 0: a quiet machine; 1: under MachineLoad, djpeg under the same load.
BENCHMARK(FullImageAt100Percent)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void FullImageOnAFirstVisit(benchmark::State& state) {
    Road& r = road();
    std::optional<MachineLoad> load;
    if (state.range(0) != 0) {
        load.emplace(r);
    }
    app::DetailPhotoImage view(r.services());
    view.resize(1600, 1000);
    view.show();
    std::vector<double> wall;
    std::vector<double> reference;
    std::vector<double> ratio;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t at = next++ % r.photos.size();
        const AssetReadRequest& photo = r.photos[at];
        const auto child = djpeg(photo.path);
        if (!child) {
            state.SkipWithError("djpeg did not run");
            return;
        }
        wait(r.full.clearCache());
        wait(r.focus.clearCache());
        view.setInputs(inputsFor(photo, 1));
        SharedTask<app::FocusAnalysisResult> demanded =
            spawn(r.base, r.focus.image(photo, Lane::userInitiated));
        SharedTask<app::FocusAnalysisResult> prefetched =
            spawn(r.base, r.focus.image(r.photos[(at + 1) % r.photos.size()], Lane::utility));
        if (!runUntil([&view] { return sharp(view); })) {
            state.SkipWithError("no preview");
            return;
        }
        const auto start = Clock::now();
        view.setInputs(inputsFor(photo, 2));
        if (!runUntil([&view] { return shownWidth(view) > 2048; }, std::chrono::seconds(60))) {
            state.SkipWithError("no full image");
            return;
        }
        view.repaint();
        wall.push_back(millisecondsSince(start));
        reference.push_back(child->wall);
        ratio.push_back(wall.back() / child->wall);
        state.SetIterationTime(wall.back() / 1e3);
        // The next step leaves both analyses, as the detail screen does.
        demanded.cancel();
        prefetched.cancel();
        runUntil([&] { return demanded.isDone() && prefetched.isDone(); });
    }
    state.counters["full_p50_ms"] = percentile(wall, 0.5);
    state.counters["full_max_ms"] = percentile(wall, 1);
    state.counters["djpeg_p50_ms"] = percentile(reference, 0.5);
    state.counters["full_over_djpeg"] = percentile(wall, 0.5) / percentile(reference, 0.5);
    state.counters["over_djpeg_min"] = percentile(ratio, 0);
    state.counters["over_djpeg_max"] = percentile(ratio, 1);
    state.SetLabel(load ? "busy thread on every core, analysis running" : "");
}
BENCHMARK(FullImageOnAFirstVisit)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
