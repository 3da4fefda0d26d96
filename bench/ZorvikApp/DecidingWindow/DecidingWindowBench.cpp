// Deciding in the real project window on a folder of 25,000 photos, as a
// photographer does it: the program made as main() makes it (offscreen, one
// 1920 x 1080 screen), the folder opened as a new project (selected photos
// copied to an output folder, rejected ones moved to the Trash), and keys
// sent to the window at fixed times from a thread of their own, each
// delivered when the main thread gets to it (as a window system's events
// wait in its queue):
//
// 1. During the first scan of the folder, until it shows every photo, Right
//    and Left in the grid five times a second. Per key, the time from its
//    press to the end of its handling (goal: within 100 ms).
// 2. The detail screen on the first photo, while the folder's background
//    analysis still runs: P and X five times a second for ten seconds (50
//    keys), then Ctrl+Z five times a second apart. Per decision and per
//    undo, the longest main-thread stall from its key to the next key (for
//    the last undo: the next second). Key to paint: for P/X, from the key to
//    the first paint of the canvas showing a photo after the decided one
//    (the canvas's photo surface, hooked as it paints: the picture held in
//    memory first, then the sharp preview); for Ctrl+Z, whose change the
//    detail screen shows no mark of, from the key to the first paint of the
//    window after the project shows the photo undecided.
// 3. Once no decision is pending and the file queue is idle: the decisions
//    in the project database against the keys (which photo each key landed
//    on, the photo shown when it was handled, and whether the database holds
//    the key's decision there: the last five undone), and the files: a
//    byte-identical copy in the output folder of each photo left picked, a
//    Trash entry (and no source file) for each photo left rejected, neither
//    for the others.
//
// Main-thread stalls are measured by a 5 ms timer on the main thread: a stall
// is the time a firing came late. The machine's load average is printed at
// the start and the end; run it once on a quiet machine and once under load
// (for example eight `yes > /dev/null` loops). ZORVIK_BENCH_DECIDE_AFTER_SCAN
// set: the decisions wait for the analysis to end (the window alone).
//
// The shoot: the first 100 photos, the ones stepped onto and the window's
// prefetch around them, are camera-size JPEGs (6000 x 4000, quality 90,
// photograph-like detail and noise, with an Exif block), every one different
// (the caches are keyed by file, and clustering compares pictures); the
// other 24,900 are JPEGs of 192 x 128, each different, about 5 KB. Both
// sets are made once into the build folder's benchmark cache (the camera
// photos take about a minute); each run links (else copies) them into a
// fresh folder with a fresh home, so its project, scan, decisions and Trash
// are new.

#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"
#include "bench/ZorvikApp/support/BenchWindowFigures.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zorvik;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using bench::decimal;
using bench::integer;
using bench::loadAverage;
using bench::ms;
using bench::pause;
using bench::photoName;
using bench::require;

constexpr int kPhotos = 25'000;
// IMG_00001 ... IMG_00100: the 51 photos the keys step onto and beyond.
constexpr int kCameraPhotos = 100;
constexpr int kCameraWidth = 6000;
constexpr int kCameraHeight = 4000;
constexpr int kCameraScenes = 4;
constexpr int kDecisionKeys = 50;
constexpr int kUndoKeys = 5;
constexpr auto kKeyPace = std::chrono::milliseconds(200);
constexpr auto kUndoPace = std::chrono::milliseconds(1000);
constexpr auto kWatchInterval = std::chrono::milliseconds(5);
constexpr int kWaitMilliseconds = 30 * 60 * 1000;
constexpr double kStallGoalMs = 50;
constexpr double kScanKeyGoalMs = 100;
constexpr double kPaintGoalMs = 100;

// Waits in a real event loop, checking `done` every 5 ms. QTest's waits sleep
// 10 ms between rounds of events: the stall watch would count that sleep,
// and keys and paints would wait for it.
bool waitFor(const std::function<bool()>& done, int milliseconds = kWaitMilliseconds) {
    return bench::waitForState(done, milliseconds, static_cast<int>(kWatchInterval.count()));
}

// Runs the event loop for `milliseconds`.
// ---- The shoot ---------------------------------------------------------------

// One small photo: a gradient, two shapes and a band, each placed and
// coloured from `index`, so no two files are alike.
QImage drawPhoto(int index) {
    QImage image(192, 128, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 192, 128);
    gradient.setColorAt(0, QColor::fromHsv(index * 37 % 360, 90, 230));
    gradient.setColorAt(1, QColor::fromHsv(index * 53 % 360, 160, 70));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(index * 11 % 360, 200, 200));
    painter.drawEllipse(index * 7 % 150, index * 13 % 90, 20 + index % 30, 15 + index % 25);
    painter.setBrush(QColor::fromHsv(index * 29 % 360, 120, 120));
    painter.drawRect(index * 17 % 170, index * 3 % 110, 10 + index % 40, 8 + index % 20);
    painter.fillRect(0, index % 128, 192, 2, QColor::fromHsv(index % 360, 40, 250));
    return image;
}

// The shoot's folder in the benchmark cache, made when missing.
fs::path shootFolder() {
    const fs::path cache(ZORVIK_BENCH_SMALL_SHOOT_CACHE);
    const fs::path folder = cache / "photos";
    const fs::path done = cache / "complete";
    if (fs::exists(done)) {
        return folder;
    }
    std::fprintf(stderr, "shoot: drawing %d photos into %s\n", kPhotos, folder.c_str());
    fs::remove_all(cache);
    fs::create_directories(folder);
    std::atomic<int> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&] {
            for (int index = next++; index <= kPhotos; index = next++) {
                const QString path = QString::fromStdString((folder / photoName(index)).string());
                if (!drawPhoto(index).save(path, "JPG", 80)) {
                    failed = true;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    require(!failed, "shoot: a photo could not be written");
    std::ofstream(done) << kPhotos << '\n';
    return folder;
}

// One camera photo: `scene` shifted sideways, lit up or down, and marked
// with a square of its own noise, by `index`; so no two files, thumbnails or
// pictures are alike while each decodes at the cost of a real one.
std::vector<std::uint8_t> cameraPixels(const std::vector<std::uint8_t>& scene, int index) {
    std::vector<std::uint8_t> pixels(scene.size());
    const auto width = static_cast<std::size_t>(kCameraWidth);
    const auto row = width * 3;
    const std::size_t shift = static_cast<std::size_t>(index * 373 % kCameraWidth) * 3;
    const int light = index % 41 - 20;
    for (std::size_t y = 0; y < static_cast<std::size_t>(kCameraHeight); ++y) {
        const std::uint8_t* from = scene.data() + y * row;
        std::uint8_t* to = pixels.data() + y * row;
        for (std::size_t x = 0; x < row; ++x) {
            const int value = from[(x + shift) % row] + light;
            to[x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        }
    }
    std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761u + 7;
    const int left = index * 131 % (kCameraWidth - 400);
    const int top = index * 71 % (kCameraHeight - 400);
    for (int y = top; y < top + 400; ++y) {
        for (int x = left; x < left + 400; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::size_t at =
                (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
            pixels[at] = static_cast<std::uint8_t>(state >> 24);
            pixels[at + 1] = static_cast<std::uint8_t>(state >> 16);
            pixels[at + 2] = static_cast<std::uint8_t>(state >> 8);
        }
    }
    return pixels;
}

// The camera photos' folder in the benchmark cache, made when missing.
fs::path cameraFolder() {
    const fs::path cache(ZORVIK_BENCH_CAMERA_SHOOT_CACHE);
    const fs::path folder = cache / "photos";
    const fs::path done = cache / "complete";
    if (fs::exists(done)) {
        return folder;
    }
    std::fprintf(stderr, "shoot: encoding %d photos of %d x %d into %s\n", kCameraPhotos,
                 kCameraWidth, kCameraHeight, folder.c_str());
    fs::remove_all(cache);
    fs::create_directories(folder);
    std::vector<std::vector<std::uint8_t>> scenes(kCameraScenes);
    {
        std::vector<std::thread> painters;
        for (int scene = 0; scene < kCameraScenes; ++scene) {
            painters.emplace_back([&scenes, scene] {
                scenes[static_cast<std::size_t>(scene)] = test::makePhotoPixels(
                    kCameraWidth, kCameraHeight, static_cast<std::uint32_t>(scene + 1));
            });
        }
        for (auto& painter : painters) {
            painter.join();
        }
    }
    std::atomic<int> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&] {
            try {
                for (int index = next++; index <= kCameraPhotos && !failed; index = next++) {
                    test::ExifBuilder exif;
                    std::string time = "2024:06:01 09:00:00";
                    time[14] = static_cast<char>('0' + index / 60 / 10);
                    time[15] = static_cast<char>('0' + index / 60 % 10);
                    time[17] = static_cast<char>('0' + index % 60 / 10);
                    time[18] = static_cast<char>('0' + index % 60 % 10);
                    exif.make("SONY").model("ILCE-7M3").orientation(1).dateTimeOriginal(time);
                    test::JpegOptions options;
                    options.width = kCameraWidth;
                    options.height = kCameraHeight;
                    options.quality = 90;
                    options.exif = exif.app1Payload();
                    const auto& scene = scenes[static_cast<std::size_t>(index % kCameraScenes)];
                    const std::vector<std::uint8_t> bytes =
                        test::encodeJpeg(cameraPixels(scene, index).data(), options);
                    std::ofstream out(folder / photoName(index), std::ios::binary);
                    out.write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<std::streamsize>(bytes.size()));
                    if (!out) {
                        failed = true;
                    }
                }
            } catch (...) {
                failed = true;
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    require(!failed, "shoot: a camera photo could not be written");
    std::ofstream(done) << kCameraPhotos << '\n';
    return folder;
}

// ---- Keys and the main thread's stalls -------------------------------------

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    SteadyClock::time_point pressed;
    std::optional<SteadyClock::time_point> handled;
    std::optional<SteadyClock::time_point> answered;
    // The tab's current photo when the key was handled.
    std::string landedOn;
};

// The main thread's CPU time so far.
SteadyClock::duration threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Records every late firing of a 5 ms main-thread timer, with the CPU time
// the main thread spent meanwhile: on a loaded machine a stall is partly
// the program's own work and partly waiting for a core, and the CPU time
// tells the two apart.
class StallWatch {
public:
    struct Stall {
        SteadyClock::time_point from;
        SteadyClock::time_point to;
        SteadyClock::duration busy;
        double milliseconds() const { return ms(to - from); }
    };

    void start() {
        stalls_.clear();
        last_ = SteadyClock::now();
        lastCpu_ = threadCpuTime();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(static_cast<int>(kWatchInterval.count()));
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            const auto cpu = threadCpuTime();
            if (now - last_ > kWatchInterval + std::chrono::milliseconds(1)) {
                stalls_.push_back({last_ + kWatchInterval, now, cpu - lastCpu_});
            }
            last_ = now;
            lastCpu_ = cpu;
        });
        timer_.start();
    }
    void stop() { timer_.stop(); }

    // The longest stall overlapping [from, to).
    double longest(SteadyClock::time_point from, SteadyClock::time_point to) const {
        double result = 0;
        for (const Stall& stall : stalls_) {
            if (stall.to > from && stall.from < to) {
                result = std::max(result, stall.milliseconds());
            }
        }
        return result;
    }
    // The most CPU time the main thread spent within one stall overlapping
    // [from, to).
    double longestBusy(SteadyClock::time_point from, SteadyClock::time_point to) const {
        double result = 0;
        for (const Stall& stall : stalls_) {
            if (stall.to > from && stall.from < to) {
                result = std::max(result, ms(stall.busy));
            }
        }
        return result;
    }

private:
    QTimer timer_;
    SteadyClock::time_point last_;
    SteadyClock::duration lastCpu_{};
    std::vector<Stall> stalls_;
};

// Every paint inside one window, seen by an application event filter: the
// time each ended, and for the canvas's photo surface also the photo it
// showed and which of its pictures. The surface is painted from inside the
// filter, so its time is that of the finished paint.
class PaintWatch final : public QObject {
public:
    enum class Picture { held, preview, full };
    struct CanvasPaint {
        SteadyClock::time_point at;
        std::string path;
        Picture picture;
        // The canvas's zoom over fit (above 1 it loads the full image).
        double zoom = 1;
    };

    explicit PaintWatch(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    const std::vector<SteadyClock::time_point>& windowPaints() const { return windowPaints_; }
    const std::vector<CanvasPaint>& canvasPaints() const { return canvasPaints_; }

    // The first paint of the window ending at or after `from`.
    std::optional<SteadyClock::time_point> firstWindowPaint(SteadyClock::time_point from) const {
        const auto found = std::lower_bound(windowPaints_.begin(), windowPaints_.end(), from);
        return found == windowPaints_.end() ? std::nullopt : std::optional(*found);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting_ || !object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        if (widget->window() != &window_) {
            return false;
        }
        auto* canvas = object->objectName() == QLatin1String("photo.surface")
                           ? dynamic_cast<app::DetailPhotoImage*>(widget->parentWidget())
                           : nullptr;
        if (canvas == nullptr) {
            windowPaints_.push_back(SteadyClock::now());
            return false;
        }
        painting_ = true;
        static_cast<QObject*>(widget)->event(event);
        painting_ = false;
        const auto now = SteadyClock::now();
        windowPaints_.push_back(now);
        const app::DetailPhotoImage::Bitmap shown = canvas->displayedBitmap();
        if (shown && canvas->surface().photoRect()) {
            const auto full = canvas->fullHolding();
            const auto preview = canvas->previewHolding();
            const Picture picture = full && full->value() == shown         ? Picture::full
                                    : preview && preview->value() == shown ? Picture::preview
                                                                           : Picture::held;
            canvasPaints_.push_back({now, canvas->inputs().path, picture, canvas->inputs().zoom});
        }
        return true;
    }

private:
    QWidget& window_;
    bool painting_ = false;
    std::vector<SteadyClock::time_point> windowPaints_;
    std::vector<CanvasPaint> canvasPaints_;
};

// Presses `keys` at their times from a thread of its own; each is handled on
// the main thread when it gets there, in order.
class KeyPresser {
public:
    KeyPresser(std::vector<Key>& keys, std::function<void(Key&)> handle)
        : keys_(keys), handle_(std::move(handle)) {}
    ~KeyPresser() { join(); }

    void start() {
        thread_ = std::thread([this] {
            for (Key& key : keys_) {
                std::this_thread::sleep_until(key.pressed);
                if (stopped_) {
                    return;
                }
                Key* target = &key;
                QMetaObject::invokeMethod(
                    qApp, [this, target] { handle_(*target); }, Qt::QueuedConnection);
            }
        });
    }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void stop() { stopped_ = true; }

private:
    std::vector<Key>& keys_;
    std::function<void(Key&)> handle_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

struct Spread {
    double p50 = 0;
    double p95 = 0;
    double max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&values](double fraction) {
        const auto index =
            static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    return {at(0.5), at(0.95), values.back()};
}

std::string row(const std::string& name, const Spread& values, const std::string& goal) {
    return "| " + name + " | " + decimal(values.p50) + " | " + decimal(values.p95) + " | " +
           decimal(values.max) + " | " + goal + " |\n";
}

// ---- Files -----------------------------------------------------------------

std::set<std::string> namesUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    if (!fs::exists(folder, error)) {
        return names;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::stringstream leftBytes;
    std::stringstream rightBytes;
    leftBytes << left.rdbuf();
    rightBytes << right.rdbuf();
    return left && right && leftBytes.str() == rightBytes.str();
}

// ---- The run ---------------------------------------------------------------

struct Run {
    std::vector<Key> scanKeys;
    std::vector<Key> decisionKeys;
    std::vector<Key> undoKeys;
    double scanSeconds = 0;
    double scanLongestStall = 0;
    std::vector<double> decisionStalls;
    std::vector<double> undoStalls;
    // The main thread's CPU time within those stalls.
    std::vector<double> decisionBusy;
    std::vector<double> undoBusy;
    // Undone photos the project shows undecided once idle.
    int undoneShownUndecided = 0;
    // Full-resolution images the canvas asked for and memory did not hold.
    std::int64_t fullImageMisses = 0;
    double zoomLow = 0;
    double zoomHigh = 0;
    // Key to paint (see the top of the file); a key whose change never
    // painted is left out and counted.
    std::vector<double> decisionPaints;
    std::vector<double> decisionPreviewPaints;
    std::vector<double> undoPaints;
    int unpainted = 0;
    // Key to the project showing it (its decision, or the photo undecided).
    std::vector<double> decisionShown;
    std::vector<double> undoShown;
    // Whether the folder's analysis ran at the first P and at the last Ctrl+Z.
    bool analysisAtFirstKey = false;
    bool analysisAtLastKey = false;
    std::string statusAtFirstKey;
    std::string statusAtLastKey;
    int cameraPhotosStepped = 0;
    double settleLongestStall = 0;
    std::string report;
};

std::shared_ptr<app::ProjectStore> openProject(app::ZorvikApp& program, const fs::path& photos,
                                               const fs::path& output) {
    const std::shared_ptr<app::ProjectAppStore>& store = program.store();
    require(waitFor([&] { return store->ready.value(); }), "the program never became ready");
    SharedTask<std::vector<ProjectSummary>> resolved =
        spawn(app::EngineRuntime::shared().main, store->resolveFolder(photos.string()));
    require(waitFor([&] { return resolved.isDone(); }), "the folder was never resolved");
    const std::vector<ProjectSummary> projects = resolved.get();
    require(projects.size() == 1, "the folder did not give one project");
    (void)store->finishFolder(projects.front(), nullptr,
                              [&program](const WindowID& id) { program.openProjectWindow(id); });
    require(waitFor([&] { return store->windows->size() == 1; }), "no project window opened");
    std::shared_ptr<app::ProjectStore> project = store->windows->begin()->second->project.value();
    ProjectRules rules = project->rules.value();
    rules.selectedAction = SelectedAction::copy;
    rules.selectedDestination = output.string();
    rules.rejectedAction = RejectedAction::trash;
    rules.rejectedDestination.reset();
    SharedTask<void> updated =
        spawn(app::EngineRuntime::shared().main, project->updateRules(std::move(rules)));
    require(waitFor([&] { return updated.isDone(); }), "the rules were never stored");
    updated.get();
    return project;
}

std::vector<Key> schedule(std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys,
                          SteadyClock::time_point first, SteadyClock::duration pace) {
    std::vector<Key> result;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        result.push_back(Key{keys[i].first,
                             keys[i].second,
                             first + static_cast<int>(i) * pace,
                             std::nullopt,
                             std::nullopt,
                             {}});
    }
    return result;
}

Run decide(app::ZorvikApp& program, const fs::path& photos, const fs::path& output,
           const fs::path& trash) {
    Run run;
    StallWatch watch;
    watch.start();
    const auto opened = SteadyClock::now();
    const std::shared_ptr<app::ProjectStore> project = openProject(program, photos, output);
    const std::shared_ptr<app::ProjectAppStore>& store = program.store();
    const std::shared_ptr<app::WindowStore> windowStore = store->windows->begin()->second;
    app::ProjectWindow* window = program.projectWindow(windowStore->id());
    require(window != nullptr && QTest::qWaitForWindowExposed(window), "no window shown");
    window->activateWindow();
    require(QTest::qWaitForWindowActive(window), "the window never became active");

    auto handle = [&](Key& key) {
        key.handled = SteadyClock::now();
        if (const std::optional<app::Photo> current = windowStore->activeTab().current()) {
            key.landedOn = current->id();
        }
        QTest::keyClick(window, key.key, key.modifiers);
        key.answered = SteadyClock::now();
    };

    // 1. Keys during the first scan, until it shows every photo (or, with
    // ZORVIK_BENCH_DECIDE_AFTER_SCAN, until the analysis ended).
    require(waitFor([&] { return project->scanning.value(); }, 60'000), "no scan started");
    const bool afterScan = std::getenv("ZORVIK_BENCH_DECIDE_AFTER_SCAN") != nullptr;
    {
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> arrows;
        for (int i = 0; i < 10 * 60 * 5; ++i) {
            arrows.emplace_back(i % 2 == 0 ? Qt::Key_Right : Qt::Key_Left, Qt::NoModifier);
        }
        run.scanKeys = schedule(arrows, SteadyClock::now() + kKeyPace, kKeyPace);
        KeyPresser presser(run.scanKeys, handle);
        presser.start();
        // At least ten seconds of keys, however soon every photo shows.
        const auto keysUntil = SteadyClock::now() + std::chrono::seconds(10);
        require(waitFor([&] {
                    return !project->scanning.value() ||
                           (!afterScan && SteadyClock::now() >= keysUntil &&
                            project->photos->size() == static_cast<std::size_t>(kPhotos));
                }),
                "the scan never ended");
        presser.stop();
        presser.join();
        // Keys still on their way are handled before the count.
        pause(300);
    }
    const auto scanned = SteadyClock::now();
    run.scanSeconds = ms(scanned - opened) / 1e3;
    run.scanLongestStall = watch.longest(opened, scanned);
    std::erase_if(run.scanKeys, [](const Key& key) { return !key.answered; });
    require(project->photos->size() == static_cast<std::size_t>(kPhotos),
            "the project does not show every photo");

    // 2. The detail screen on the first photo, then the decisions and undos.
    app::TabStore& tab = windowStore->activeTab();
    const app::PhotoList shown = tab.presentation->visiblePhotos;
    require(shown.size() == static_cast<std::size_t>(kPhotos), "the grid does not show them all");
    for (int i = 0; i <= kDecisionKeys; ++i) {
        const std::string name = fs::path(shown[static_cast<std::size_t>(i)].path).filename();
        run.cameraPhotosStepped += name <= photoName(kCameraPhotos) ? 1 : 0;
    }
    tab.select(shown.front());
    tab.setShowDetail(true);
    require(waitFor([&] { return tab.showDetail(); }, 10'000), "no detail screen");
    pause(1000);

    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> decisions;
    for (int i = 0; i < kDecisionKeys; ++i) {
        decisions.emplace_back(i % 3 == 2 ? Qt::Key_X : Qt::Key_P, Qt::NoModifier);
    }
    const auto first = SteadyClock::now() + kKeyPace;
    run.decisionKeys = schedule(decisions, first, kKeyPace);
    run.undoKeys = schedule(
        std::vector(kUndoKeys, std::pair{Qt::Key_Z, Qt::KeyboardModifiers(Qt::ControlModifier)}),
        first + kDecisionKeys * kKeyPace + kUndoPace, kUndoPace);
    std::vector<Key> all = run.decisionKeys;
    all.insert(all.end(), run.undoKeys.begin(), run.undoKeys.end());
    // When the project shows each key's change: decision i on shown photo i,
    // undo j takes back decision 49 - j.
    std::vector<std::optional<SteadyClock::time_point>> shownAt(all.size());
    const Subscription shownWatch = project->decisions.subscribe(
        [&](const std::unordered_map<std::string, app::PhotoDecision>& now) {
            const auto at = SteadyClock::now();
            for (std::size_t k = 0; k < all.size(); ++k) {
                if (shownAt[k] || !all[k].handled) {
                    continue;
                }
                const bool undo = k >= static_cast<std::size_t>(kDecisionKeys);
                const std::size_t photo = undo ? 2 * kDecisionKeys - 1 - k : k;
                if (now.contains(shown[photo].id()) != undo) {
                    shownAt[k] = at;
                }
            }
        });
    PaintWatch paints(*window);
    {
        KeyPresser presser(all, handle);
        presser.start();
        // For a profiler attached to the main thread (its id is the process's).
        std::fprintf(stderr, "deciding: keys from now, process %d\n", static_cast<int>(getpid()));
        const auto& status = project->status;
        require(waitFor([&] { return all.front().answered.has_value(); }), "no key answered");
        run.analysisAtFirstKey = project->scanning.value();
        run.statusAtFirstKey = status.value();
        require(waitFor([&] { return all.back().answered.has_value(); }), "keys unanswered");
        run.analysisAtLastKey = project->scanning.value();
        run.statusAtLastKey = status.value();
        presser.join();
        // The last changes paint.
        pause(static_cast<int>(kUndoPace.count()));
    }
    const auto lastUndo = all.back().pressed;
    for (int i = 0; i < kDecisionKeys; ++i) {
        run.decisionKeys[static_cast<std::size_t>(i)] = all[static_cast<std::size_t>(i)];
        const auto end = all[static_cast<std::size_t>(i) + 1].pressed;
        run.decisionStalls.push_back(watch.longest(all[static_cast<std::size_t>(i)].pressed, end));
        run.decisionBusy.push_back(
            watch.longestBusy(all[static_cast<std::size_t>(i)].pressed, end));
    }
    for (int i = 0; i < kUndoKeys; ++i) {
        const std::size_t at = static_cast<std::size_t>(kDecisionKeys + i);
        run.undoKeys[static_cast<std::size_t>(i)] = all[at];
        const auto end = at + 1 < all.size() ? all[at + 1].pressed : all[at].pressed + kUndoPace;
        run.undoStalls.push_back(watch.longest(all[at].pressed, end));
        run.undoBusy.push_back(watch.longestBusy(all[at].pressed, end));
    }
    // 3. Until nothing is pending: no decision, no file operation, no job
    // but the folder's analysis (which may go on for minutes).
    const auto settleFrom = lastUndo + kUndoPace;
    const bool idle = waitFor(
        [&] {
            return project->pendingDecisions.value() == 0 &&
                   project->fileOperations->pending() == 0 &&
                   (!project->busy.value() || project->scanning.value());
        },
        10 * 60 * 1000);
    pause(2000);
    const auto settled = SteadyClock::now();
    run.settleLongestStall = watch.longest(settleFrom, settled);
    // Key to paint, once idle (an undo may show late). A decision's change is the canvas moving on:
    // the first paint, after the key, of any photo after the decided one (two keys handled in one
    // turn move on twice before a paint).
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        position[shown[i].path] = i;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(kDecisionKeys); ++i) {
        const Key& key = all[i];
        std::optional<SteadyClock::time_point> any;
        std::optional<SteadyClock::time_point> sharp;
        for (const PaintWatch::CanvasPaint& paint : paints.canvasPaints()) {
            run.zoomLow = run.zoomLow == 0 ? paint.zoom : std::min(run.zoomLow, paint.zoom);
            run.zoomHigh = std::max(run.zoomHigh, paint.zoom);
            const auto found = position.find(paint.path);
            if (paint.at < key.pressed || found == position.end() || found->second <= i) {
                continue;
            }
            if (!any) {
                any = paint.at;
            }
            if (paint.picture != PaintWatch::Picture::held && found->second == i + 1) {
                sharp = paint.at;
                break;
            }
        }
        if (any) {
            run.decisionPaints.push_back(ms(*any - key.pressed));
        } else {
            ++run.unpainted;
        }
        if (sharp) {
            run.decisionPreviewPaints.push_back(ms(*sharp - key.pressed));
        }
        if (shownAt[i]) {
            run.decisionShown.push_back(ms(*shownAt[i] - key.pressed));
        }
    }
    for (std::size_t k = static_cast<std::size_t>(kDecisionKeys); k < all.size(); ++k) {
        if (!shownAt[k]) {
            ++run.unpainted;
            continue;
        }
        run.undoShown.push_back(ms(*shownAt[k] - all[k].pressed));
        if (const auto painted = paints.firstWindowPaint(*shownAt[k])) {
            run.undoPaints.push_back(ms(*painted - all[k].pressed));
        } else {
            ++run.unpainted;
        }
    }

    for (int i = kDecisionKeys - kUndoKeys; i < kDecisionKeys; ++i) {
        run.undoneShownUndecided +=
            project->decisions->contains(shown[static_cast<std::size_t>(i)].id()) ? 0 : 1;
    }
    watch.stop();

    SharedTask<MemoryCacheStatistics> full =
        spawn(app::EngineRuntime::shared().main, app::FullImageService::shared().statistics());
    require(waitFor([&] { return full.isDone(); }), "no full-image statistics");
    run.fullImageMisses = static_cast<std::int64_t>(full.get().misses);

    SharedTask<std::vector<PhotoAssetGroup>> read =
        spawn(app::EngineRuntime::shared().main, project->repository()->groups());
    require(waitFor([&] { return read.isDone(); }), "the decisions were never read");
    std::map<std::string, std::optional<GroupDecision>> stored;
    for (const PhotoAssetGroup& group : read.get()) {
        stored[group.id.description()] =
            group.decision ? group.decision->value : std::optional<GroupDecision>();
    }

    // What the keys ask for: key i on shown photo i, the last five undone.
    std::map<std::string, std::optional<GroupDecision>> expected;
    std::string report;
    int landedRight = 0;
    int storedRight = 0;
    std::string misses;
    for (int i = 0; i < kDecisionKeys; ++i) {
        const Key& key = run.decisionKeys[static_cast<std::size_t>(i)];
        const app::Photo& photo = shown[static_cast<std::size_t>(i)];
        const bool undone = i >= kDecisionKeys - kUndoKeys;
        const std::optional<GroupDecision> wanted =
            undone ? std::nullopt
                   : std::optional(key.key == Qt::Key_P ? GroupDecision::selected
                                                        : GroupDecision::rejected);
        expected[photo.id()] = wanted;
        const bool landed = key.landedOn == photo.id();
        const bool kept = stored[photo.id()] == wanted;
        landedRight += landed ? 1 : 0;
        storedRight += kept ? 1 : 0;
        if (!kept && misses.size() < 600) {
            misses += "  key " + integer(i + 1) + (key.key == Qt::Key_P ? " P" : " X") +
                      ": meant for " + fs::path(photo.path).filename().string() +
                      ", database holds another decision\n";
        }
    }
    int strays = 0;
    for (const auto& [id, decision] : stored) {
        if (decision && !expected.contains(id)) {
            ++strays;
        }
    }

    // The files.
    const std::set<std::string> copies = namesUnder(output);
    const std::set<std::string> trashed = namesUnder(trash / "files");
    int filesRight = 0;
    int picked = 0;
    int rejected = 0;
    int undecided = 0;
    std::string fileMisses;
    for (int i = 0; i < kDecisionKeys; ++i) {
        const app::Photo& photo = shown[static_cast<std::size_t>(i)];
        const std::string name = fs::path(photo.path).filename().string();
        const fs::path source = photos / name;
        const std::optional<GroupDecision> decision = stored[photo.id()];
        bool right = false;
        if (decision == GroupDecision::selected) {
            ++picked;
            right = copies.contains(name) && !trashed.contains(name) && fs::exists(source) &&
                    sameBytes(output / name, source);
        } else if (decision == GroupDecision::rejected) {
            ++rejected;
            right = trashed.contains(name) && !copies.contains(name) && !fs::exists(source);
        } else {
            ++undecided;
            right = !trashed.contains(name) && !copies.contains(name) && fs::exists(source);
        }
        filesRight += right ? 1 : 0;
        if (!right && fileMisses.size() < 600) {
            fileMisses += "  " + name + ": copy " + (copies.contains(name) ? "yes" : "no") +
                          ", Trash " + (trashed.contains(name) ? "yes" : "no") + ", source " +
                          (fs::exists(source) ? "present" : "absent") + "\n";
        }
    }

    std::vector<double> scanAnswers;
    for (const Key& key : run.scanKeys) {
        scanAnswers.push_back(ms(*key.answered - key.pressed));
    }
    std::vector<double> decisionAnswers;
    for (const Key& key : run.decisionKeys) {
        decisionAnswers.push_back(ms(*key.answered - key.pressed));
    }
    std::vector<double> undoAnswers;
    for (const Key& key : run.undoKeys) {
        undoAnswers.push_back(ms(*key.answered - key.pressed));
    }
    const Spread decisionStall = spread(run.decisionStalls);
    const Spread undoStall = spread(run.undoStalls);
    const Spread scanAnswer = spread(scanAnswers);

    report += "\n| measure (ms) | p50 | p95 | max | goal |\n|---|---|---|---|---|\n";
    report += row("key answered during the first scan (" +
                      integer(static_cast<std::int64_t>(scanAnswers.size())) + " keys)",
                  scanAnswer, scanAnswer.max < kScanKeyGoalMs ? "< 100: met" : "< 100: MISSED");
    report += row("longest main-thread stall per decision (50)", decisionStall,
                  decisionStall.max < kStallGoalMs ? "< 50: met" : "< 50: MISSED");
    report += row("longest main-thread stall per undo (5)", undoStall,
                  undoStall.max < kStallGoalMs ? "< 50: met" : "< 50: MISSED");
    const Spread decisionPaint = spread(run.decisionPaints);
    const Spread undoPaint = spread(run.undoPaints);
    report += row("main-thread CPU time within the longest of those per decision",
                  spread(run.decisionBusy), "");
    report +=
        row("main-thread CPU time within the longest of those per undo", spread(run.undoBusy), "");
    report += row("P/X to the canvas painting the next photo (" +
                      integer(static_cast<std::int64_t>(run.decisionPaints.size())) + ")",
                  decisionPaint,
                  decisionPaint.p95 < kPaintGoalMs ? "p95 < 100: met" : "p95 < 100: MISSED");
    report += row("Ctrl+Z to the first window paint after the project shows it (" +
                      integer(static_cast<std::int64_t>(run.undoPaints.size())) + ")",
                  undoPaint, undoPaint.p95 < kPaintGoalMs ? "p95 < 100: met" : "p95 < 100: MISSED");
    report += row("P/X to the next photo's sharp preview painted (" +
                      integer(static_cast<std::int64_t>(run.decisionPreviewPaints.size())) + ")",
                  spread(run.decisionPreviewPaints), "");
    report += row("P/X to the project showing the decision", spread(run.decisionShown), "");
    report += row("Ctrl+Z to the project showing the photo undecided", spread(run.undoShown), "");
    report += row("P/X answered after its press", spread(decisionAnswers), "");
    report += row("Ctrl+Z answered after its press", spread(undoAnswers), "");
    report += "\nfirst scan until the decisions: " + decimal(run.scanSeconds) +
              " s, longest stall " + decimal(run.scanLongestStall) + " ms\n";
    report += "undone photos the project shows undecided once idle: " +
              integer(run.undoneShownUndecided) + " of " + integer(kUndoKeys) + "\n";
    report += "full-resolution images asked for and decoded (memory misses): " +
              integer(run.fullImageMisses) + "\n";
    report += "canvas zoom over fit while stepping: " + decimal(run.zoomLow, 2) + " to " +
              decimal(run.zoomHigh, 2) + "\n";
    report += "keys whose change never painted: " + integer(run.unpainted) + "\n";
    report +=
        "camera-size photos among the 51 stepped onto: " + integer(run.cameraPhotosStepped) + "\n";
    report += std::string("folder's analysis running at the first P: ") +
              (run.analysisAtFirstKey ? "yes" : "no") + " (" + run.statusAtFirstKey +
              "); at the last Ctrl+Z: " + (run.analysisAtLastKey ? "yes" : "no") + " (" +
              run.statusAtLastKey + ")\n";
    report += "after the last undo until idle: longest stall " + decimal(run.settleLongestStall) +
              " ms" + (idle ? "" : " (NOT IDLE after 10 minutes)") + "\n";
    // A key pressed while earlier ones are being saved waits behind them and
    // lands on the photo they move on to, so the photo shown when it is
    // handled need not be its photo: what counts is where it is stored.
    report += "keys handled while their own photo was shown: " + integer(landedRight) + " of " +
              integer(kDecisionKeys) + "\n";
    report += "database holds each key's decision (last five undone): " + integer(storedRight) +
              " of " + integer(kDecisionKeys) + "; decisions on other photos: " + integer(strays) +
              "\n";
    report += "every key stored in order: ";
    report += storedRight == kDecisionKeys && strays == 0 ? "yes\n" : "NO\n" + misses;
    report += "files match the stored decisions: " + integer(filesRight) + " of " +
              integer(kDecisionKeys) + " photos (picked " + integer(picked) + ", rejected " +
              integer(rejected) + ", undecided " + integer(undecided) + "; copies in the output " +
              integer(static_cast<std::int64_t>(copies.size())) + ", Trash entries " +
              integer(static_cast<std::int64_t>(trashed.size())) + ")\n" + fileMisses;
    run.report = report;
    return run;
}

void BM_DecideInTheWindowOf25000Photos(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path shoot = shootFolder();
        test::TempDirectory base;
        const fs::path photos = base.path() / "Shoot 25000";
        fs::create_directories(photos);
        const fs::path camera = cameraFolder();
        for (int index = 1; index <= kPhotos; ++index) {
            const std::string name = photoName(index);
            if (index > kCameraPhotos) {
                fs::copy_file(shoot / name, photos / name);
                continue;
            }
            std::error_code linked;
            fs::create_hard_link(camera / name, photos / name, linked);
            if (linked) {
                fs::copy_file(camera / name, photos / name);
            }
        }
        const fs::path output = base.path() / "Picked";
        const fs::path home = base.path() / "home";
        bench::useHome(home);

        const std::string loadBefore = "load average " + loadAverage();
        app::ZorvikApp program(*qApp);
        if (!program.start()) {
            state.SkipWithError("another program runs in the run's home");
            return;
        }
        try {
            const Run run = decide(program, photos, output, home / ".local/share/Trash");
            std::string text = "\n25,000 photos (the first 100 of 24 MP); at the start " +
                               loadBefore + "; at the end load average " + loadAverage() + "\n" +
                               run.report + "\n";
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            state.SetIterationTime(1);
            state.counters["decision_stall_max_ms"] =
                *std::max_element(run.decisionStalls.begin(), run.decisionStalls.end());
            state.counters["undo_stall_max_ms"] =
                *std::max_element(run.undoStalls.begin(), run.undoStalls.end());
            state.counters["scan_stall_max_ms"] = run.scanLongestStall;
            state.counters["decision_paint_p95_ms"] = spread(run.decisionPaints).p95;
            state.counters["undo_paint_p95_ms"] = spread(run.undoPaints).p95;
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
        QTimer::singleShot(0, qApp, [&program] { program.lifecycle().requestQuit(); });
        QApplication::exec();
    }
}
BENCHMARK(BM_DecideInTheWindowOf25000Photos)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreenScreen();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
