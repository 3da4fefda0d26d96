// Stepping onto photos never shown, right after a folder is opened, in the
// real project window: the program made as main() makes it (offscreen, one
// 1920 x 1080 screen), a fresh folder of 24-megapixel JPEGs (6000 x 4000,
// each carrying the 160-pixel Exif thumbnail cameras write) opened as a new
// project, so its background analysis runs while the keys come and no cache
// holds anything of its photos. Once the grid lists every photo, the detail
// screen on the first one (as Return opens it), and once it shows a
// picture, the Right key ten times a second, kKeys times, sent from a thread
// of its own at fixed times and handled when the main thread gets to it (as
// a window system's events wait in its queue).
//
// Three cases, each on a folder of its own opened afresh: the machine
// otherwise idle (0); a busy thread on every core at normal priority inside
// the benchmark's process (1: as other programs started in the window's own
// session compete, thread against thread); and another program with a busy
// thread on every core, in a session of its own (2: as programs started
// elsewhere on the desktop compete).
// Reported per case: the frames the canvas painted with a picture of the
// photo on show, the frames it painted without one (the paper: the spinner
// or the placeholder) after the first key (goal: 0), the longest spell of
// paper, and the time from each key (when it was due) to the first paint of
// a picture of its photo or of a later key's (p50, p95, max; goal: p95 within
// 50 ms); whether the folder's analysis still ran at the first and the last
// key, and the machine's load average around the case. Also the main
// thread's CPU time per key, its traced stages (a stage traced around a
// coroutine, such as "Thumbnail.Embedded", spans its waits: wall time from
// the main thread's start to its end, not the main thread's CPU time) and
// the window's paints by widget type, with their CPU time.
//
// The photos are made once into the build folder's benchmark cache (about a
// minute); each case copies them into a fresh folder with a few bytes of its
// own after each picture's end, so nothing an earlier case cached (previews
// are cached by content) serves it.

#include "bench/ZorvikApp/support/BenchBusyCores.h"
#include "bench/ZorvikApp/support/BenchBusyProgram.h"
#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"
#include "bench/ZorvikApp/support/BenchWindowFigures.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Shell/MemoryRelease.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QImage>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <time.h>
#include <typeinfo>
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

constexpr int kPhotos = 60;
constexpr int kKeys = 40;
constexpr auto kKeyPace = std::chrono::milliseconds(100);
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kScenes = 4;
constexpr double kGoalMilliseconds = 50;
constexpr int kWaitMilliseconds = 10 * 60 * 1000;

bool waitFor(const std::function<bool()>& done, int milliseconds = kWaitMilliseconds) {
    return bench::waitForState(done, milliseconds, 2);
}

// ---- The photos -----------------------------------------------------------------

// One camera photo's pixels: `scene` shifted sideways and lit up or down by
// `index`, so no two files or thumbnails are alike.
std::vector<std::uint8_t> cameraPixels(const std::vector<std::uint8_t>& scene, int index) {
    std::vector<std::uint8_t> pixels(scene.size());
    const auto row = static_cast<std::size_t>(kWidth) * 3;
    const std::size_t shift = static_cast<std::size_t>(index * 373 % kWidth) * 3;
    const int light = index % 41 - 20;
    for (std::size_t y = 0; y < static_cast<std::size_t>(kHeight); ++y) {
        const std::uint8_t* from = scene.data() + y * row;
        std::uint8_t* to = pixels.data() + y * row;
        for (std::size_t x = 0; x < row; ++x) {
            to[x] = static_cast<std::uint8_t>(std::clamp(from[(x + shift) % row] + light, 0, 255));
        }
    }
    return pixels;
}

// The 160-pixel thumbnail a camera writes into the photo's Exif segment.
std::vector<std::uint8_t> exifThumbnail(const std::vector<std::uint8_t>& pixels) {
    const QImage whole(pixels.data(), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888);
    const QImage small = whole.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPG", 85);
    return {encoded.begin(), encoded.end()};
}

// The photos' folder in the benchmark cache, made when missing.
fs::path cameraFolder() {
    const fs::path cache(ZORVIK_BENCH_STEPPING_SHOOT_CACHE);
    const fs::path folder = cache / "photos";
    const fs::path done = cache / "complete";
    if (fs::exists(done)) {
        return folder;
    }
    std::fprintf(stderr, "shoot: encoding %d photos of %d x %d into %s\n", kPhotos, kWidth, kHeight,
                 folder.c_str());
    fs::remove_all(cache);
    fs::create_directories(folder);
    std::vector<std::vector<std::uint8_t>> scenes(kScenes);
    {
        std::vector<std::thread> painters;
        for (int scene = 0; scene < kScenes; ++scene) {
            painters.emplace_back([&scenes, scene] {
                scenes[static_cast<std::size_t>(scene)] =
                    test::makePhotoPixels(kWidth, kHeight, static_cast<std::uint32_t>(scene + 1));
            });
        }
        for (auto& painter : painters) {
            painter.join();
        }
    }
    std::atomic<int> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&] {
            try {
                for (int index = next++; index <= kPhotos && !failed; index = next++) {
                    const std::vector<std::uint8_t> pixels =
                        cameraPixels(scenes[static_cast<std::size_t>(index % kScenes)], index);
                    std::string time = "2024:06:01 09:00:00";
                    time[17] = static_cast<char>('0' + index % 60 / 10);
                    time[18] = static_cast<char>('0' + index % 10);
                    test::ExifBuilder exif;
                    exif.make("SONY").model("ILCE-7M3").orientation(1).dateTimeOriginal(time);
                    exif.thumbnail(exifThumbnail(pixels));
                    test::JpegOptions options;
                    options.width = kWidth;
                    options.height = kHeight;
                    options.quality = 90;
                    options.exif = exif.app1Payload();
                    const std::vector<std::uint8_t> bytes =
                        test::encodeJpeg(pixels.data(), options);
                    std::ofstream out(folder / photoName(index), std::ios::binary);
                    out.write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<std::streamsize>(bytes.size()));
                    failed = failed || !out;
                }
            } catch (...) {
                failed = true;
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

// The photos copied into `folder`, each with `mark` after its picture's end.
void copyPhotos(const fs::path& folder, const std::string& mark) {
    const fs::path from = cameraFolder();
    fs::create_directories(folder);
    for (int index = 1; index <= kPhotos; ++index) {
        std::ifstream in(from / photoName(index), std::ios::binary);
        std::ofstream out(folder / photoName(index), std::ios::binary);
        out << in.rdbuf() << mark;
        require(static_cast<bool>(out), "could not copy " + photoName(index));
    }
}

// The calling thread's CPU time so far, in milliseconds.
double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// ---- What the canvas paints ----------------------------------------------------

// Every paint of the detail canvas in one window: the pictures of a photo
// (the photo surface, with the photo it shows) and the paper (the spinner or
// the placeholder, shown while the canvas holds no picture of its photo).
class CanvasWatch final : public QObject {
public:
    struct Paint {
        SteadyClock::time_point at;
        std::string path;
        bool picture = false;
    };

    explicit CanvasWatch(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~CanvasWatch() override { qApp->removeEventFilter(this); }

    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting_ || !object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        auto* canvas = dynamic_cast<app::DetailPhotoImage*>(widget->parentWidget());
        if (canvas == nullptr || widget->window() != &window_) {
            return false;
        }
        const bool surface = object->objectName() == QLatin1String("photo.surface");
        const bool paper = qobject_cast<QProgressBar*>(widget) != nullptr ||
                           object->objectName() == QLatin1String("photo.preview.unavailable");
        if (!surface && !paper) {
            return false;
        }
        painting_ = true;
        static_cast<QObject*>(widget)->event(event);
        painting_ = false;
        const bool picture =
            surface && canvas->displayedBitmap() != nullptr && canvas->surface().photoRect();
        paints.push_back({SteadyClock::now(), canvas->inputs().path, picture});
        return true;
    }

private:
    QWidget& window_;
    bool painting_ = false;
};

// Tells each `perf record --control fifo:PATH -D -1` of the run to start or
// stop recording (`command` "enable" or "disable"), when
// ZORVIK_BENCH_PERF_CONTROL names their fifos (comma-separated): a kernel
// trace of only the keys.
void perfControl(const char* command) {
    const char* fifos = std::getenv("ZORVIK_BENCH_PERF_CONTROL");
    std::string_view rest = fifos == nullptr ? std::string_view() : std::string_view(fifos);
    while (!rest.empty()) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        std::ofstream(std::string(rest.substr(0, comma))) << command << '\n';
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
}

// The time the main thread has waited on a run queue so far, in
// milliseconds (the second field of its /proc/thread-self/schedstat); 0
// where the kernel does not tell. Read through a file opened once, on the
// main thread: opening it at each of the watch's ticks cost the main thread
// about a millisecond per key.
double runQueueMilliseconds() {
    static const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t length = file < 0 ? -1 : ::pread(file, text, sizeof text - 1, 0);
    if (length <= 0) {
        return 0;
    }
    text[length] = '\0';
    double running = 0;
    double waiting = 0;
    return std::sscanf(text, "%lf %lf", &running, &waiting) == 2 ? waiting / 1e6 : 0;
}

// The paints of the window's widgets other than the canvas's own (which
// CanvasWatch, made later and so asked first, takes), while active: count
// and main-thread CPU by the widget's type. Shows which views repaint at a
// step, and what it costs them.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    bool active = false;
    std::map<std::string, std::pair<double, int>> byType;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (!active || event->type() != QEvent::Paint || painting_ || !object->isWidgetType() ||
            static_cast<QWidget*>(object)->window() != &window_) {
            return false;
        }
        painting_ = true;
        const double cpu = threadCpuMilliseconds();
        object->event(event);
        auto& [total, count] = byType[typeName(*object)];
        total += threadCpuMilliseconds() - cpu;
        ++count;
        painting_ = false;
        return true;
    }

private:
    static std::string typeName(const QObject& object) {
        const char* mangled = typeid(object).name();
        int status = 0;
        char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && readable != nullptr ? readable : mangled;
        std::free(readable);
        return name;
    }

    QWidget& window_;
    bool painting_ = false;
};

// Every late firing of a 5 ms main-thread timer while it runs, with the CPU
// time the main thread spent meanwhile: on a loaded machine a stall is
// partly the program's own work and partly waiting for a core.
class StallWatch {
public:
    struct Stall {
        double milliseconds = 0;
        double cpu = 0;
        // Of it, the time the main thread was ready to run but waited for a
        // core (the kernel's schedstat); the rest it slept (a lock, a read).
        double waitingForCore = 0;
    };
    StallWatch() {
        last_ = SteadyClock::now();
        lastCpu_ = threadCpuMilliseconds();
        lastWait_ = runQueueMilliseconds();
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            const double cpu = threadCpuMilliseconds();
            const double wait = runQueueMilliseconds();
            const double late = ms(now - last_) - 5;
            if (late > 20) {
                stalls.push_back({late, cpu - lastCpu_, wait - lastWait_});
            }
            last_ = now;
            lastCpu_ = cpu;
            lastWait_ = wait;
        });
        timer_.start();
    }
    std::vector<Stall> stalls;

private:
    QTimer timer_;
    SteadyClock::time_point last_;
    double lastCpu_ = 0;
    double lastWait_ = 0;
};

// The time the window took to bring its paints to the screen (each update
// request of the window: the repaint of every widget marked dirty).
class WindowUpdates final : public QObject {
public:
    explicit WindowUpdates(QWidget& window) : window_(window) { window_.installEventFilter(this); }
    ~WindowUpdates() override { window_.removeEventFilter(this); }
    std::vector<double> milliseconds;
    std::vector<double> cpu;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object != &window_ || event->type() != QEvent::UpdateRequest || inside_) {
            return false;
        }
        inside_ = true;
        const auto start = SteadyClock::now();
        const double startCpu = threadCpuMilliseconds();
        static_cast<QObject&>(window_).event(event);
        cpu.push_back(threadCpuMilliseconds() - startCpu);
        milliseconds.push_back(ms(SteadyClock::now() - start));
        inside_ = false;
        return true;
    }

private:
    QWidget& window_;
    bool inside_ = false;
};

// ---- Keys and load --------------------------------------------------------------

struct Key {
    SteadyClock::time_point due;
    std::optional<SteadyClock::time_point> handled;
    // The tab's photo once the key was handled.
    std::string landedOn;
    // The main thread's CPU time spent handling it (the paint not included).
    double handlingCpu = 0;
};

// Sends each key at its time from a thread of its own; `handle` runs on the
// main thread when it gets there.
class KeyPresser {
public:
    KeyPresser(std::vector<Key>& keys, std::function<void(Key&)> handle)
        : keys_(keys), handle_(std::move(handle)), thread_([this] {
              for (Key& key : keys_) {
                  std::this_thread::sleep_until(key.due);
                  Key* target = &key;
                  QMetaObject::invokeMethod(
                      qApp, [this, target] { handle_(*target); }, Qt::QueuedConnection);
              }
          }) {}
    ~KeyPresser() { thread_.join(); }

private:
    std::vector<Key>& keys_;
    std::function<void(Key&)> handle_;
    std::thread thread_;
};

std::shared_ptr<tracing::MemoryTraceSink>& traceSink() {
    static std::shared_ptr<tracing::MemoryTraceSink> sink;
    return sink;
}

// ---- The program ----------------------------------------------------------------

struct Session {
    test::TempDirectory base;
    std::unique_ptr<app::ZorvikApp> program;
    int folders = 0;
};

std::unique_ptr<Session>& sessionSlot() {
    static std::unique_ptr<Session> session;
    return session;
}

Session& session() {
    std::unique_ptr<Session>& slot = sessionSlot();
    if (!slot) {
        slot = std::make_unique<Session>();
        (void)cameraFolder();
        bench::useHome(slot->base.path() / "home");
        slot->program = std::make_unique<app::ZorvikApp>(*qApp);
        require(slot->program->start(), "another program runs in the run's home");
    }
    return *slot;
}

void endSession() {
    std::unique_ptr<Session>& slot = sessionSlot();
    if (slot && slot->program) {
        app::ZorvikApp& program = *slot->program;
        QTimer::singleShot(0, qApp, [&program] { program.lifecycle().requestQuit(); });
        QApplication::exec();
    }
    slot.reset();
}

std::shared_ptr<app::WindowStore> openFolder(app::ZorvikApp& program, const fs::path& photos) {
    const std::shared_ptr<app::ProjectAppStore>& store = program.store();
    require(waitFor([&] { return store->ready.value(); }), "the program never became ready");
    const std::size_t before = store->windows->size();
    SharedTask<std::vector<ProjectSummary>> resolved =
        spawn(app::EngineRuntime::shared().main, store->resolveFolder(photos.string()));
    require(waitFor([&] { return resolved.isDone(); }), "the folder was never resolved");
    const std::vector<ProjectSummary> projects = resolved.get();
    require(projects.size() == 1, "the folder did not give one project");
    (void)store->finishFolder(projects.front(), nullptr,
                              [&program](const WindowID& id) { program.openProjectWindow(id); });
    require(waitFor([&] { return store->windows->size() == before + 1; }),
            "no project window opened");
    for (const auto& [id, window] : store->windows.value()) {
        // By the project: a copy of a folder may have the same name.
        if (window->project.value() &&
            window->project.value()->definition->id == projects.front().project.id) {
            return window;
        }
    }
    throw std::runtime_error("the folder's window is not listed");
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct Figures {
    std::vector<double> keyToPicture;
    // Its parts: the key waiting for the main thread, and from its handling
    // to the picture painted; and the main thread's CPU time in the handling.
    std::vector<double> keyWaited;
    std::vector<double> handledToPicture;
    std::vector<double> handlingCpu;
    // The main thread's CPU time from the first key's handling to the last
    // key's picture, all of its work included (the keys, the refreshes, the
    // paints, what the folder's analysis hands it), per key.
    double cpuPerKey = 0;
    // The main thread's traced stages from the first key to the last
    // picture: total milliseconds and count by name, longest first.
    std::vector<std::pair<std::string, std::pair<double, int>>> mainStages;
    // The same of the program's other threads (the work the keys and the
    // folder's analysis started: decodes, reads, scores).
    std::vector<std::pair<std::string, std::pair<double, int>>> otherStages;
    // The window's paints from the first key to the last picture (the
    // canvas's own left out): CPU milliseconds and count by widget type,
    // costliest first.
    std::vector<std::pair<std::string, std::pair<double, int>>> paints;
    // The main thread's stalls over 20 ms, and the window's updates (wall
    // and CPU), during the keys.
    std::vector<StallWatch::Stall> stalls;
    std::vector<double> updates;
    std::vector<double> updatesCpu;
    int pictureFrames = 0;
    int paperFrames = 0;
    double longestPaper = 0;
    bool analysingAtFirstKey = false;
    bool analysingAtLastKey = false;
    std::string loadBefore;
    std::string loadAfter;
    // When the first key was due and the last one handled, in seconds of
    // CLOCK_MONOTONIC (to line the keys up with a kernel trace of the run:
    // `perf record -k CLOCK_MONOTONIC`).
    double firstKeyDue = 0;
    double lastKeyHandled = 0;
};

// One case: a fresh folder opened, the detail screen on its first photo,
// then the keys.
enum class Load { idle, busyThreads, busyProgram };

const char* describe(Load load) {
    switch (load) {
    case Load::idle:
        return "machine idle";
    case Load::busyThreads:
        return "a busy thread on every core";
    case Load::busyProgram:
        return "a busy program on every core, in another session";
    }
    return "";
}

Figures stepAfterOpening(Session& s, Load loaded) {
    Figures figures;
    const fs::path folder = s.base.path() / ("Shoot " + integer(++s.folders));
    copyPhotos(folder, "case " + integer(s.folders));
    figures.loadBefore = loadAverage();
    std::optional<bench::BusyCores> load;
    std::optional<bench::BusyProgram> program;
    if (loaded == Load::busyThreads) {
        load.emplace();
    } else if (loaded == Load::busyProgram) {
        program.emplace();
    }
    const std::shared_ptr<app::WindowStore> windowStore = openFolder(*s.program, folder);
    const std::shared_ptr<app::ProjectStore> project = windowStore->project.value();
    const WindowID id = windowStore->id();
    require(waitFor([&] { return s.program->projectWindow(id) != nullptr; }), "no window made");
    app::ProjectWindow* window = s.program->projectWindow(id);
    require(QTest::qWaitForWindowExposed(window, kWaitMilliseconds), "no window shown");
    window->activateWindow();
    window->raise();
    require(QTest::qWaitForWindowActive(window, kWaitMilliseconds),
            "the window never became active");
    PaintWatch paintWatch(*window);
    CanvasWatch watch(*window);
    app::TabStore& tab = windowStore->activeTab();
    require(waitFor([&] {
                return tab.presentation->visiblePhotos.size() == static_cast<std::size_t>(kPhotos);
            }),
            "the grid never listed every photo");

    // The detail screen on the first photo, as Return opens it.
    tab.select(tab.presentation->visiblePhotos.front());
    tab.setShowDetail(true);
    require(waitFor([&] {
                return std::any_of(watch.paints.begin(), watch.paints.end(),
                                   [](const CanvasWatch::Paint& paint) { return paint.picture; });
            }),
            "the first photo never showed");

    std::vector<Key> keys;
    const auto first = SteadyClock::now() + kKeyPace;
    for (int k = 0; k < kKeys; ++k) {
        keys.push_back({first + k * kKeyPace, std::nullopt, {}});
    }
    const std::size_t fromPaint = watch.paints.size();
    traceSink()->clear();
    figures.analysingAtFirstKey = project->scanning.value();
    perfControl("enable");
    paintWatch.active = true;
    std::optional<StallWatch> stalls(std::in_place);
    std::optional<WindowUpdates> updates(std::in_place, *window);
    double cpuAtFirstKey = 0;
    {
        KeyPresser presser(keys, [&](Key& key) {
            key.handled = SteadyClock::now();
            const double cpu = threadCpuMilliseconds();
            if (&key == &keys.front()) {
                cpuAtFirstKey = cpu;
            }
            QTest::keyClick(window, Qt::Key_Right);
            key.handlingCpu = threadCpuMilliseconds() - cpu;
            if (const std::optional<app::Photo> current = tab.current()) {
                key.landedOn = current->path;
            }
        });
        require(waitFor([&] { return keys.back().handled.has_value(); }),
                "the keys were never handled");
    }
    figures.analysingAtLastKey = project->scanning.value();
    figures.firstKeyDue =
        std::chrono::duration<double>(keys.front().due.time_since_epoch()).count();
    figures.lastKeyHandled =
        std::chrono::duration<double>(keys.back().handled->time_since_epoch()).count();
    require(waitFor([&] {
                const auto& paints = watch.paints;
                return std::any_of(paints.begin() + static_cast<std::ptrdiff_t>(fromPaint),
                                   paints.end(), [&](const CanvasWatch::Paint& paint) {
                                       return paint.picture && paint.path == keys.back().landedOn;
                                   });
            }),
            "the last key's photo was never painted");
    figures.cpuPerKey = (threadCpuMilliseconds() - cpuAtFirstKey) / kKeys;
    paintWatch.active = false;
    pause(200);
    perfControl("disable");
    figures.stalls = std::move(stalls->stalls);
    stalls.reset();
    figures.updates = std::move(updates->milliseconds);
    figures.updatesCpu = std::move(updates->cpu);
    updates.reset();
    std::map<std::string, std::pair<double, int>> stages;
    std::map<std::string, std::pair<double, int>> otherStages;
    const auto main = static_cast<std::int64_t>(gettid());
    for (const tracing::TraceEvent& event : traceSink()->events()) {
        if (event.kind == tracing::TraceEvent::Kind::interval) {
            auto& [total, count] = (event.threadID == main ? stages : otherStages)[event.name];
            total += static_cast<double>(event.durationNanoseconds) / 1e6;
            ++count;
        }
    }
    const auto longestFirst = [](const auto& a, const auto& b) {
        return a.second.first > b.second.first;
    };
    figures.mainStages.assign(stages.begin(), stages.end());
    std::sort(figures.mainStages.begin(), figures.mainStages.end(), longestFirst);
    figures.otherStages.assign(otherStages.begin(), otherStages.end());
    std::sort(figures.otherStages.begin(), figures.otherStages.end(), longestFirst);
    figures.paints.assign(paintWatch.byType.begin(), paintWatch.byType.end());
    std::sort(figures.paints.begin(), figures.paints.end(), longestFirst);

    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::optional<SteadyClock::time_point> at;
        for (std::size_t i = fromPaint; i < watch.paints.size() && !at; ++i) {
            const CanvasWatch::Paint& paint = watch.paints[i];
            if (!paint.picture || paint.at < *keys[k].handled) {
                continue;
            }
            for (std::size_t later = k; later < keys.size(); ++later) {
                if (paint.path == keys[later].landedOn) {
                    at = paint.at;
                    break;
                }
            }
        }
        require(at.has_value(), "a key's photo was never painted");
        figures.keyToPicture.push_back(ms(*at - keys[k].due));
        figures.keyWaited.push_back(ms(*keys[k].handled - keys[k].due));
        figures.handledToPicture.push_back(ms(*at - *keys[k].handled));
        figures.handlingCpu.push_back(keys[k].handlingCpu);
    }
    std::optional<SteadyClock::time_point> paperSince;
    for (std::size_t i = fromPaint; i < watch.paints.size(); ++i) {
        const CanvasWatch::Paint& paint = watch.paints[i];
        if (paint.picture) {
            ++figures.pictureFrames;
            if (paperSince) {
                figures.longestPaper = std::max(figures.longestPaper, ms(paint.at - *paperSince));
                paperSince.reset();
            }
        } else {
            ++figures.paperFrames;
            paperSince = paperSince.value_or(paint.at);
        }
    }
    load.reset();
    program.reset();
    figures.loadAfter = loadAverage();
    // The next case starts on a machine this one's analysis no longer loads.
    require(waitFor([&] { return !project->scanning.value() && !project->busy.value(); }),
            "the folder's analysis never ended");
    return figures;
}

void BM_StepOntoNeverShownPhotosAfterOpening(benchmark::State& state) {
    const auto loaded = static_cast<Load>(state.range(0));
    for (auto _ : state) {
        try {
            Session& s = session();
            const Figures f = stepAfterOpening(s, loaded);
            const double p95 = percentile(f.keyToPicture, 0.95);
            std::string report =
                std::string("\n") + describe(loaded) + "; load average before " + f.loadBefore +
                ", after " + f.loadAfter +
                "; analysis running at the first key: " + (f.analysingAtFirstKey ? "yes" : "no") +
                ", at the last: " + (f.analysingAtLastKey ? "yes" : "no") + "; keys from " +
                decimal(f.firstKeyDue, 3) + " to " + decimal(f.lastKeyHandled, 3) +
                " s (CLOCK_MONOTONIC)\n";
            report += "| " + integer(kKeys) + " Right keys, 10 a second | figure | goal |\n";
            report += "|---|---|---|\n";
            report +=
                "| frames with a picture of the photo | " + integer(f.pictureFrames) + " | |\n";
            report +=
                "| frames of paper after the first key | " + integer(f.paperFrames) + " | 0 |\n";
            report += "| longest spell of paper (ms) | " + decimal(f.longestPaper) + " | 0 |\n";
            report += "| key to picture p50 (ms) | " + decimal(percentile(f.keyToPicture, 0.5)) +
                      " | |\n";
            report += "| key to picture p95 (ms) | " + decimal(p95) + " | " +
                      decimal(kGoalMilliseconds, 0) + " |\n";
            report +=
                "| key to picture max (ms) | " + decimal(percentile(f.keyToPicture, 1)) + " | |\n";
            report += "| key waiting for the main thread p50 / p95 (ms) | " +
                      decimal(percentile(f.keyWaited, 0.5)) + " / " +
                      decimal(percentile(f.keyWaited, 0.95)) + " | |\n";
            report += "| key handled to picture p50 / p95 (ms) | " +
                      decimal(percentile(f.handledToPicture, 0.5)) + " / " +
                      decimal(percentile(f.handledToPicture, 0.95)) + " | |\n";
            report += "| main-thread CPU handling a key p50 / p95 (ms) | " +
                      decimal(percentile(f.handlingCpu, 0.5)) + " / " +
                      decimal(percentile(f.handlingCpu, 0.95)) + " | |\n";
            report += "| main-thread CPU per key, everything included (ms) | " +
                      decimal(f.cpuPerKey) + " | |\n";
            double stalled = 0;
            double stalledWaiting = 0;
            double stalledCpu = 0;
            double longest = 0;
            double longestCpu = 0;
            for (const StallWatch::Stall& stall : f.stalls) {
                stalled += stall.milliseconds;
                stalledCpu += stall.cpu;
                stalledWaiting += stall.waitingForCore;
                if (stall.milliseconds > longest) {
                    longest = stall.milliseconds;
                    longestCpu = stall.cpu;
                }
            }
            report += "| main-thread stalls over 20 ms: count, total, of it CPU, waiting for "
                      "a core (ms) | " +
                      integer(static_cast<std::int64_t>(f.stalls.size())) + ", " +
                      decimal(stalled, 0) + ", " + decimal(stalledCpu, 0) + ", " +
                      decimal(stalledWaiting, 0) + " | |\n";
            report += "| longest stall, of it CPU (ms) | " + decimal(longest) + ", " +
                      decimal(longestCpu) + " | |\n";
            report += "| window updates: count, p50 / p95 / max wall, p95 CPU (ms) | " +
                      integer(static_cast<std::int64_t>(f.updates.size())) + ", " +
                      decimal(percentile(f.updates, 0.5)) + " / " +
                      decimal(percentile(f.updates, 0.95)) + " / " +
                      decimal(percentile(f.updates, 1)) + ", " +
                      decimal(percentile(f.updatesCpu, 0.95)) + " | |\n";
            report += "main thread's traced stages during the keys, ms (count):";
            for (std::size_t i = 0; i < std::min<std::size_t>(14, f.mainStages.size()); ++i) {
                report += " " + f.mainStages[i].first + " " +
                          decimal(f.mainStages[i].second.first) + " (" +
                          integer(f.mainStages[i].second.second) + ")";
            }
            report += "\nother threads' traced stages during the keys, ms (count):";
            for (std::size_t i = 0; i < std::min<std::size_t>(14, f.otherStages.size()); ++i) {
                report += " " + f.otherStages[i].first + " " +
                          decimal(f.otherStages[i].second.first) + " (" +
                          integer(f.otherStages[i].second.second) + ")";
            }
            report += "\nthe window's paints during the keys (the canvas's own left out), CPU ms "
                      "(count):";
            for (std::size_t i = 0; i < std::min<std::size_t>(12, f.paints.size()); ++i) {
                report += " " + f.paints[i].first + " " + decimal(f.paints[i].second.first) + " (" +
                          integer(f.paints[i].second.second) + ")";
            }
            report += "\nevery key (ms):";
            for (const double value : f.keyToPicture) {
                report += " " + decimal(value, 0);
            }
            report += "\n";
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
            state.counters["paper_frames"] = f.paperFrames;
            state.counters["picture_frames"] = f.pictureFrames;
            state.counters["key_to_picture_p95_ms"] = p95;
            state.counters["key_to_picture_max_ms"] = percentile(f.keyToPicture, 1);
            state.counters["main_cpu_per_key_ms"] = f.cpuPerKey;
            state.SetIterationTime(1);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
    }
    state.SetLabel(describe(loaded));
}
BENCHMARK(BM_StepOntoNeverShownPhotosAfterOpening)
    ->Arg(static_cast<int>(Load::idle))
    ->Arg(static_cast<int>(Load::busyThreads))
    ->Arg(static_cast<int>(Load::busyProgram))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // As the program's main() sets the allocator up.
    zorvik::app::MemoryRelease::configureAllocator();
    bench::useOffscreenScreen();
    QApplication application(argc, argv);
    traceSink() = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(traceSink());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    endSession();
    benchmark::Shutdown();
    return 0;
}
