// One file's change in an open folder, as the real project window shows it,
// at two sizes side by side in one run: the program made as main() makes it
// (offscreen, one 1920 x 1080 screen), two folders of real JPEGs opened as
// projects in two windows (250 and 25,000 photos), each window's tab on the
// detail screen of a photo in the middle of its folder. Round after round,
// in each window in turn (the window made active first, then the project
// left to settle), four changes made on disk as a user makes them, each
// timed from the change on disk to what the window paints:
//
// - replaced: other bytes written over the photo on show (as `cp` does),
//   until the canvas paints the new picture (its colour tells it);
// - moved out: another photo moved out of the folder, until the detail
//   screen paints the new count of photos ("position / count");
// - moved back: the same photo moved back in, until the count is painted
//   again;
// - shown moved out: the photo on show moved out of the folder, until the
//   canvas paints the photo that took its place (it is then moved back and
//   shown again, untimed);
// - shown moved out while analysing: the same while the folder's background
//   analysis runs, over the same number of photos at both sizes (they are
//   rewritten with a larger picture first, none next to the photo on show,
//   and the change is made once the analysis of them has begun);
// - the four changes again while the folder's own analysis runs over every
//   photo, as after a large folder is opened (every photo is written anew
//   first; the larger folder's analysis runs through all its rounds, the
//   smaller folder's is started again before each change). The larger
//   folder's analysis is let end before the smaller folder's rounds.
//
// Reported: each change's median over the rounds at both sizes, their ratio
// (goal: one file's change costs the same at any size of folder, at most
// twice as much), and the machine's load average at the start and the end.
//
// BM_ChangesWhileAnalysing, idle (0) and with a busy thread on every core
// (1): the four changes while the analysis runs, each round against its
// goal (at most twice the time at 250 photos), not the median: on each
// folder opened afresh as a new project (a copy of it), during its first
// analysis, and then while the analysis of every photo runs again in the
// session's windows. Each change's main-thread stages are printed beside it.
//
// BM_ArrivalsWhileStepping, in the same windows: new photos arriving in the
// folder (a small JPEG written every 0.3 s, as a tethered camera does)
// while the user steps through the photos on the detail screen with the
// Right key every 0.2 s, 19 keys a round, two rounds in each window. Per
// size: the time from each key (when it was due) to the first paint of its
// photo (p50, p95, max), and how often the main thread's event loop did not
// turn for more than 200 ms. Goal: no such stall, and the same times at
// both sizes.
// Every photo is a small JPEG (a few hundred bytes; the list's size is what
// is measured) but the photo on show, a picture of 1200 x 800. The folders
// are made once into the build folder's benchmark cache and copied into a
// fresh folder with a fresh home for each run; both cases share the program
// and its windows. The folders' background analysis runs until it ends
// before the first round.

#include "bench/ZorvikApp/support/BenchBusyCores.h"
#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"
#include "bench/ZorvikApp/support/BenchWindowFigures.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "tests/support/TempDirectory.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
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
#include <stdexcept>
#include <string>
#include <thread>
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

constexpr int kSmall = 250;
constexpr int kLarge = 25'000;
constexpr int kRounds = 4;
constexpr int kShownWidth = 1200;
constexpr int kShownHeight = 800;
constexpr int kWaitMilliseconds = 60'000;
// Photos rewritten so the background analysis runs during a change.
constexpr int kAnalysed = 200;

// Waits in a real event loop, checking `done` every 2 ms.
bool waitFor(const std::function<bool()>& done, int milliseconds = kWaitMilliseconds) {
    return bench::waitForState(done, milliseconds, 2);
}

// ---- The folders ------------------------------------------------------------

// A small photo, different for each index: a few hundred bytes.
QImage smallPhoto(int index) {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(index * 37 % 360, 120, 200));
    QPainter painter(&image);
    painter.fillRect(index % 20, index % 12, 4, 4, QColor::fromHsv(index * 53 % 360, 200, 90));
    return image;
}

// The photo on show: a picture whose colour is red or blue.
QByteArray shownPhoto(bool blue) {
    QImage image(kShownWidth, kShownHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kShownWidth, kShownHeight);
    gradient.setColorAt(0, blue ? QColor(30, 60, 230) : QColor(230, 50, 30));
    gradient.setColorAt(1, blue ? QColor(20, 40, 160) : QColor(160, 30, 20));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(200, 150, 300, 200);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

void writeBytes(const fs::path& file, const QByteArray& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    require(static_cast<bool>(out), "could not write " + file.string());
}

// The small photos of the larger folder, made once into the cache.
fs::path smallPhotos() {
    const fs::path cache(ZORVIK_BENCH_FOLDER_CHANGE_CACHE);
    const fs::path folder = cache / "photos";
    const fs::path done = cache / "complete";
    if (fs::exists(done)) {
        return folder;
    }
    std::fprintf(stderr, "folders: drawing %d photos into %s\n", kLarge, folder.c_str());
    fs::remove_all(cache);
    fs::create_directories(folder);
    std::atomic<int> next{1};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&] {
            for (int index = next++; index <= kLarge; index = next++) {
                const QString path = QString::fromStdString((folder / photoName(index)).string());
                if (!smallPhoto(index).save(path, "JPG", 60)) {
                    failed = true;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    require(!failed, "folders: a photo could not be written");
    std::ofstream(done) << kLarge << '\n';
    return folder;
}

// The middle photo: the one on show.
int shownIndex(int photos) {
    return photos / 2;
}

// A folder of `photos` photos under `base`.
fs::path makeFolder(const fs::path& base, int photos) {
    const fs::path cache = smallPhotos();
    const fs::path folder = base / ("Shoot " + integer(photos));
    fs::create_directories(folder);
    for (int index = 1; index <= photos; ++index) {
        const std::string name = photoName(index);
        if (index == shownIndex(photos)) {
            writeBytes(folder / name, shownPhoto(false));
        } else {
            fs::copy_file(cache / name, folder / name);
        }
    }
    return folder;
}

// ---- What the windows paint --------------------------------------------------

// Every paint of the canvas's photo surface and of the detail screen's count
// of photos, in every window: when it ended, in which window, and what it
// showed.
class PaintWatch final : public QObject {
public:
    struct CanvasPaint {
        SteadyClock::time_point at;
        QWidget* window;
        std::string path;
        // The picture's colour at its middle: blue above red.
        bool blue = false;
    };
    // The detail screen's "position / count" label.
    struct CountPaint {
        SteadyClock::time_point at;
        QWidget* window;
        // From the slash on: the count of photos shown.
        QString count;
    };

    PaintWatch() { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    std::vector<CanvasPaint> canvas;
    std::vector<CountPaint> counts;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || painting_ || !object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        if (object->objectName() == QLatin1String("photo.position")) {
            painting_ = true;
            static_cast<QObject*>(widget)->event(event);
            painting_ = false;
            const QString text = static_cast<QLabel*>(widget)->text();
            counts.push_back(
                {SteadyClock::now(), widget->window(), text.mid(text.indexOf(QLatin1Char('/')))});
            return true;
        }
        auto* view = object->objectName() == QLatin1String("photo.surface")
                         ? dynamic_cast<app::DetailPhotoImage*>(widget->parentWidget())
                         : nullptr;
        if (view == nullptr) {
            return false;
        }
        painting_ = true;
        static_cast<QObject*>(widget)->event(event);
        painting_ = false;
        const app::DetailPhotoImage::Bitmap shown = view->displayedBitmap();
        if (shown && view->surface().photoRect()) {
            const QImage& image = shown->image();
            const QColor middle = image.pixelColor(image.width() / 2, image.height() * 3 / 4);
            canvas.push_back({SteadyClock::now(), widget->window(), view->inputs().path,
                              middle.blue() > middle.red()});
        }
        return true;
    }

private:
    bool painting_ = false;
};

// ---- One window ---------------------------------------------------------------

struct Times {
    std::vector<double> replaced;
    std::vector<double> movedOut;
    std::vector<double> movedBack;
    std::vector<double> shownMovedOut;
    std::vector<double> shownMovedOutAnalysing;
    // Of those (of all four changes in wholeAnalysisTimes), how many were
    // painted while the analysis still ran.
    int paintedWhileAnalysing = 0;
};

struct Folder {
    int photos = 0;
    fs::path path;
    fs::path aside;
    std::shared_ptr<app::ProjectStore> project;
    std::shared_ptr<app::WindowStore> windowStore;
    app::ProjectWindow* window = nullptr;
    bool blue = false;
    Times times;
    // The four changes while the folder's analysis of every photo runs.
    Times wholeAnalysisTimes;
    // How often every photo was written anew for it.
    int rewrites = 0;
    // The program's traced stages during this folder's changes: total
    // milliseconds and count by name (main thread and others apart).
    std::map<std::string, std::pair<double, int>> stages;
    // Each timed change: its time and the main thread's traced stages in it.
    std::vector<std::string> windows;
};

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

// The tab's photo of the file `name`, when it shows one.
std::optional<app::Photo> listedPhoto(const Folder& folder, const std::string& name) {
    app::TabStore& tab = folder.windowStore->activeTab();
    for (const app::Photo& photo : tab.presentation->visiblePhotos) {
        if (photo.path.ends_with("/" + name)) {
            return photo;
        }
    }
    return std::nullopt;
}

void activate(Folder& folder) {
    folder.window->activateWindow();
    folder.window->raise();
    require(QTest::qWaitForWindowActive(folder.window, kWaitMilliseconds),
            "the window never became active");
}

// Nothing runs for the project: no job, no read of its facts.
bool settled(const Folder& folder) {
    return !folder.project->busy.value() && !folder.project->readingFacts();
}

// What keeps the project from settling, for a bench that stops.
std::string unsettled(const Folder& folder) {
    return "the project never settled (busy " + std::to_string(folder.project->busy.value()) +
           ", reading " + std::to_string(folder.project->readingFacts()) + ", analysing " +
           std::to_string(folder.project->scanning.value()) + ", status \"" +
           folder.project->status.value() + "\")";
}

void settle(Folder& folder) {
    require(waitFor([&] { return settled(folder); }), unsettled(folder));
    // The folder watch's own quiet time, and the views' paints.
    pause(400);
    require(waitFor([&] { return settled(folder); }), unsettled(folder));
}

// Shows the photo `name` on the detail screen and waits for its picture.
void showPhoto(Folder& folder, const std::string& name, PaintWatch& paints) {
    require(waitFor([&] { return listedPhoto(folder, name).has_value(); }),
            name + " is not listed");
    app::TabStore& tab = folder.windowStore->activeTab();
    tab.select(*listedPhoto(folder, name));
    tab.setShowDetail(true);
    require(waitFor([&] {
                return !paints.canvas.empty() && paints.canvas.back().window == folder.window &&
                       paints.canvas.back().path.ends_with("/" + name);
            }),
            "the canvas never painted " + name);
}

// The timed changes since the traced stages were last added up, from the
// change to its paint, in the tracing layer's time.
std::vector<std::pair<std::int64_t, std::int64_t>>& changeWindows() {
    static std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    return windows;
}

// The change being timed, and what the window and project show meanwhile,
// for a failure's message.
std::string& changeUnderWay() {
    static std::string name;
    return name;
}
std::function<std::string()>& changeDiagnosis() {
    static std::function<std::string()> diagnosis;
    return diagnosis;
}

// From `change` to the first paint `painted` accepts; milliseconds.
template <class Paint>
double timed(const std::vector<Paint>& paints, const std::function<void()>& change,
             const std::function<bool(const Paint&)>& painted) {
    const std::size_t from = paints.size();
    const auto start = SteadyClock::now();
    const std::int64_t traced = tracing::detail::now();
    change();
    std::optional<SteadyClock::time_point> at;
    require(waitFor([&] {
                for (std::size_t i = from; i < paints.size() && !at; ++i) {
                    if (painted(paints[i])) {
                        at = paints[i].at;
                    }
                }
                return at.has_value();
            }),
            "the change was never painted: " + changeUnderWay() +
                (changeDiagnosis() ? " (" + changeDiagnosis()() + ")" : std::string()));
    changeWindows().emplace_back(
        traced, traced + std::chrono::duration_cast<std::chrono::nanoseconds>(*at - start).count());
    return ms(*at - start);
}

QString shownCount(const Folder& folder, const PaintWatch& paints) {
    for (auto it = paints.counts.rbegin(); it != paints.counts.rend(); ++it) {
        if (it->window == folder.window) {
            return it->count;
        }
    }
    return {};
}

std::shared_ptr<tracing::MemoryTraceSink>& traceSink() {
    static std::shared_ptr<tracing::MemoryTraceSink> sink;
    return sink;
}

// Adds the traced stages since the sink was last cleared to the folder's
// totals when it goes.
struct StageTotals {
    Folder& folder;
    std::map<std::size_t, std::map<std::string, std::pair<double, int>>> byWindow;
    ~StageTotals() {
        const auto main = static_cast<std::int64_t>(gettid());
        for (const tracing::TraceEvent& event : traceSink()->events()) {
            if (event.kind != tracing::TraceEvent::Kind::interval) {
                continue;
            }
            auto& [total, count] =
                folder.stages[(event.threadID == main ? "main: " : "other: ") + event.name];
            total += static_cast<double>(event.durationNanoseconds) / 1e6;
            ++count;
            // The main thread's part of it that lay between a change and its
            // paint.
            const std::int64_t end = event.startNanoseconds + event.durationNanoseconds;
            for (std::size_t at = 0; at < changeWindows().size(); ++at) {
                const auto& [from, to] = changeWindows()[at];
                const std::int64_t overlap =
                    std::min(end, to) - std::max(event.startNanoseconds, from);
                if (event.threadID == main && overlap > 0) {
                    auto& [within, times] = folder.stages["main, during a change: " + event.name];
                    within += static_cast<double>(overlap) / 1e6;
                    ++times;
                    auto& [spentThere, timesThere] = byWindow[at][event.name];
                    spentThere += static_cast<double>(overlap) / 1e6;
                    ++timesThere;
                }
            }
        }
        for (std::size_t at = 0; at < changeWindows().size(); ++at) {
            const auto& [from, to] = changeWindows()[at];
            std::string line = "  " + decimal(static_cast<double>(to - from) / 1e6) + " ms:";
            for (const auto& [name, spent] : byWindow[at]) {
                if (spent.first >= 1) {
                    line += " " + name + " " + decimal(spent.first) +
                            (spent.second > 1 ? " (" + integer(spent.second) + ")" : "");
                }
            }
            folder.windows.push_back(std::move(line));
        }
        changeWindows().clear();
    }
};

// Until nothing reads the project's facts: the change is published, while
// the analysis may still run.
void settleChange(Folder& folder) {
    const auto read = [&] {
        return !folder.project->readingFacts();
    };
    require(waitFor(read), "the change was never read");
    pause(400);
    require(waitFor(read), "the change was never read");
}

// The folder's own analysis runs over (nearly) every photo: when it does
// not run, every photo but the one on show, its neighbours and `kept` is
// written anew (other bytes, as a card copied over again gives) and the
// analysis of them is waited for. In the larger folder one such rewrite
// keeps the analysis running through every round; the smaller folder's
// ends within about a second and is started again before each change
// (which it may still end before).
void keepAnalysing(Folder& folder, const std::string& kept) {
    if (folder.project->scanning.value()) {
        return;
    }
    ++folder.rewrites;
    for (int photo = 1; photo <= folder.photos; ++photo) {
        const std::string name = photoName(photo);
        if (std::abs(photo - shownIndex(folder.photos)) <= 2 || name == kept ||
            !fs::exists(folder.path / name)) {
            continue;
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        smallPhoto(photo + folder.rewrites * 7).save(&buffer, "JPG", 60);
        writeBytes(folder.path / name, bytes);
    }
    require(waitFor([&] { return folder.project->scanning.value(); }),
            "the analysis of the rewritten folder never began");
    require(waitFor([&] { return !folder.project->readingFacts(); }),
            "the rewritten folder was never read");
}

// One round of the four changes. `wholeAnalysis`: each made while the
// folder's analysis of every photo runs (keepAnalysing(), unless `rewrite`
// is false: the folder's first analysis, which runs or has ended), and
// waited for only until it is published.
void round(Folder& folder, int index, PaintWatch& paints, bool wholeAnalysis = false,
           bool rewrite = true) {
    activate(folder);
    const std::string shown = photoName(shownIndex(folder.photos));
    showPhoto(folder, shown, paints);
    Times& times = wholeAnalysis ? folder.wholeAnalysisTimes : folder.times;
    const std::string other = photoName(folder.photos / 3 + index * 7);
    const auto waitSettled = [&] {
        wholeAnalysis ? settleChange(folder) : settle(folder);
    };
    const auto analysing = [&] {
        if (wholeAnalysis && rewrite) {
            keepAnalysing(folder, other);
        }
    };
    // The analysis steps aside for the change and goes on once it is read:
    // whether it still runs then.
    const auto counted = [&] {
        if (wholeAnalysis) {
            settleChange(folder);
            if (folder.project->scanning.value()) {
                ++times.paintedWhileAnalysing;
            }
        }
    };
    waitSettled();
    analysing();
    traceSink()->clear();
    changeWindows().clear();
    StageTotals stages{folder, {}};

    changeDiagnosis() = [&folder, &paints, shown] {
        const std::optional<app::Photo> listed = listedPhoto(folder, shown);
        std::string said = "busy " + std::to_string(folder.project->busy.value()) + ", reading " +
                           std::to_string(folder.project->readingFacts()) + ", analysing " +
                           std::to_string(folder.project->scanning.value()) + ", status \"" +
                           folder.project->status.value() + "\", listed " +
                           std::to_string(listed.has_value());
        if (listed && listed->readRequest && fs::exists(folder.path / shown)) {
            const SourceVersion now = AssetDiscovery::fileVersion((folder.path / shown).string());
            said +=
                ", listed version current " + std::to_string(listed->readRequest->version == now);
        }
        const std::optional<app::Photo> current = folder.windowStore->activeTab().current();
        said += ", tab on " + (current ? current->path : std::string("nothing"));
        for (auto it = paints.canvas.rbegin(); it != paints.canvas.rend(); ++it) {
            if (it->window == folder.window) {
                said += ", last paint " + it->path + (it->blue ? " blue" : " red");
                break;
            }
        }
        return said;
    };
    // The photo on show replaced.
    changeUnderWay() = integer(folder.photos) + " photos: photo on show replaced";
    folder.blue = !folder.blue;
    const QByteArray bytes = shownPhoto(folder.blue);
    const bool blue = folder.blue;
    times.replaced.push_back(timed<PaintWatch::CanvasPaint>(
        paints.canvas, [&] { writeBytes(folder.path / shown, bytes); },
        [&](const PaintWatch::CanvasPaint& paint) {
            return paint.window == folder.window && paint.path.ends_with("/" + shown) &&
                   paint.blue == blue;
        }));
    counted();
    waitSettled();

    // Another photo moved out, and back.
    analysing();
    const QString before = shownCount(folder, paints);
    require(!before.isEmpty(), "no count painted");
    changeUnderWay() = integer(folder.photos) + " photos: a photo moved out";
    times.movedOut.push_back(timed<PaintWatch::CountPaint>(
        paints.counts, [&] { fs::rename(folder.path / other, folder.aside / other); },
        [&](const PaintWatch::CountPaint& paint) {
            return paint.window == folder.window && paint.count != before;
        }));
    counted();
    waitSettled();
    require(!listedPhoto(folder, other), "the photo moved out is still listed");
    analysing();
    const QString without = shownCount(folder, paints);
    changeUnderWay() = integer(folder.photos) + " photos: moved back";
    times.movedBack.push_back(timed<PaintWatch::CountPaint>(
        paints.counts, [&] { fs::rename(folder.aside / other, folder.path / other); },
        [&](const PaintWatch::CountPaint& paint) {
            return paint.window == folder.window && paint.count != without;
        }));
    counted();
    waitSettled();
    require(listedPhoto(folder, other).has_value(), "the photo moved back is not listed");

    // The photo on show moved out: the next one shows. Then back, untimed.
    analysing();
    changeUnderWay() = integer(folder.photos) + " photos: photo on show moved out";
    times.shownMovedOut.push_back(timed<PaintWatch::CanvasPaint>(
        paints.canvas, [&] { fs::rename(folder.path / shown, folder.aside / shown); },
        [&](const PaintWatch::CanvasPaint& paint) {
            return paint.window == folder.window && !paint.path.ends_with("/" + shown);
        }));
    counted();
    waitSettled();
    fs::rename(folder.aside / shown, folder.path / shown);
    waitSettled();
}

// The photo on show moved out while the background analysis of kAnalysed
// rewritten photos runs.
void analysingRound(Folder& folder, int index, PaintWatch& paints) {
    activate(folder);
    const std::string shown = photoName(shownIndex(folder.photos));
    showPhoto(folder, shown, paints);
    settle(folder);
    // Neither the photo on show nor its neighbours: the photo that takes
    // its place stays a small one at both sizes.
    const QByteArray picture = shownPhoto(index % 2 == 0);
    for (int photo = 1, written = 0; written < kAnalysed; ++photo) {
        if (std::abs(photo - shownIndex(folder.photos)) > 2) {
            writeBytes(folder.path / photoName(photo), picture);
            ++written;
        }
    }
    require(waitFor([&] { return folder.project->scanning.value(); }),
            "the analysis of the rewritten photos never began");
    folder.times.shownMovedOutAnalysing.push_back(timed<PaintWatch::CanvasPaint>(
        paints.canvas, [&] { fs::rename(folder.path / shown, folder.aside / shown); },
        [&](const PaintWatch::CanvasPaint& paint) {
            return paint.window == folder.window && !paint.path.ends_with("/" + shown);
        }));
    if (folder.project->scanning.value()) {
        ++folder.times.paintedWhileAnalysing;
    }
    settle(folder);
    fs::rename(folder.aside / shown, folder.path / shown);
    settle(folder);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// ---- The program and its two windows -----------------------------------------

// The program with both folders open, shared by the cases of one run: made
// by the first case that runs, quit at the end of main().
struct Session {
    test::TempDirectory base;
    std::vector<Folder> folders;
    std::unique_ptr<app::ZorvikApp> program;
    std::unique_ptr<PaintWatch> paints;
    std::string loadBefore;
    double openSeconds = 0;
    // The folders opened afresh so far.
    int freshFolders = 0;
    // Why the session could not be made.
    std::string failure;
};

std::unique_ptr<Session>& sessionSlot() {
    static std::unique_ptr<Session> session;
    return session;
}

// The session, made on the first call; null (and the case skipped) when it
// could not be made.
Session* session(benchmark::State& state) {
    std::unique_ptr<Session>& slot = sessionSlot();
    if (!slot) {
        slot = std::make_unique<Session>();
        Session& s = *slot;
        s.folders.resize(2);
        s.folders[0].photos = kSmall;
        // ZORVIK_BENCH_LARGE_PHOTOS: a smaller larger folder, for a quick look.
        const char* large = std::getenv("ZORVIK_BENCH_LARGE_PHOTOS");
        s.folders[1].photos =
            large != nullptr ? std::clamp(std::atoi(large), kSmall, kLarge) : kLarge;
        try {
            for (Folder& folder : s.folders) {
                folder.path = makeFolder(s.base.path(), folder.photos);
                folder.aside = s.base.path() / ("Aside " + integer(folder.photos));
                fs::create_directories(folder.aside);
            }
            bench::useHome(s.base.path() / "home");
            s.loadBefore = loadAverage();
            s.program = std::make_unique<app::ZorvikApp>(*qApp);
            if (!s.program->start()) {
                throw std::runtime_error("another program runs in the run's home");
            }
            s.paints = std::make_unique<PaintWatch>();
            const auto opened = SteadyClock::now();
            for (Folder& folder : s.folders) {
                folder.windowStore = openFolder(*s.program, folder.path);
                folder.project = folder.windowStore->project.value();
                const WindowID id = folder.windowStore->id();
                require(waitFor([&] { return s.program->projectWindow(id) != nullptr; }),
                        "no window made");
                folder.window = s.program->projectWindow(id);
                require(QTest::qWaitForWindowExposed(folder.window, kWaitMilliseconds),
                        "no window shown");
            }
            for (Folder& folder : s.folders) {
                require(waitFor(
                            [&] {
                                return folder.project->photos->size() ==
                                           static_cast<std::size_t>(folder.photos) &&
                                       settled(folder);
                            },
                            60 * 60 * 1000),
                        "the folder's analysis never ended");
            }
            s.openSeconds = ms(SteadyClock::now() - opened) / 1e3;
        } catch (const std::exception& failure) {
            s.failure = failure.what();
        }
    }
    if (!slot->failure.empty()) {
        state.SkipWithError(slot->failure.c_str());
        return nullptr;
    }
    return slot.get();
}

// Quits the program of the session, when one was made, and removes its
// folders.
void endSession() {
    std::unique_ptr<Session>& slot = sessionSlot();
    if (slot && slot->program) {
        slot->paints.reset();
        app::ZorvikApp& program = *slot->program;
        QTimer::singleShot(0, qApp, [&program] { program.lifecycle().requestQuit(); });
        QApplication::exec();
    }
    slot.reset();
}

std::string header(const Session& s) {
    return "\nload average at the start " + s.loadBefore + ", now " + loadAverage() +
           "; both folders opened and analysed in " + decimal(s.openSeconds) + " s\n\n";
}

std::string stageReport(const std::vector<Folder>& folders) {
    std::string report =
        "\ntraced stages, total ms (count), " + integer(kSmall) + " | " + integer(kLarge) + ":\n";
    std::map<std::string, std::pair<double, int>> small = folders[0].stages;
    for (const auto& [name, large] : folders[1].stages) {
        const auto smallOne = small[name];
        report += "  " + name + ": " + decimal(smallOne.first) + " (" + integer(smallOne.second) +
                  ") | " + decimal(large.first) + " (" + integer(large.second) + ")\n";
    }
    for (const Folder& folder : folders) {
        report += "\neach change in the folder of " + integer(folder.photos) +
                  " photos, the main thread's stages in it (ms):\n";
        for (const std::string& line : folder.windows) {
            report += line + "\n";
        }
    }
    return report;
}

void BM_OneFileChangedInTheWindow(benchmark::State& state) {
    for (auto _ : state) {
        Session* s = session(state);
        if (s == nullptr) {
            return;
        }
        std::vector<Folder>& folders = s->folders;
        PaintWatch& paints = *s->paints;
        try {
            for (Folder& folder : folders) {
                folder.stages.clear();
                folder.windows.clear();
            }
            for (int index = 0; index < kRounds; ++index) {
                for (Folder& folder : folders) {
                    round(folder, index, paints);
                }
            }
            for (int index = 0; index < kRounds; ++index) {
                for (Folder& folder : folders) {
                    analysingRound(folder, index, paints);
                }
            }
            // Folder by folder: the larger folder's analysis ends before
            // the smaller folder's changes are made.
            for (Folder& folder : folders) {
                for (int index = 0; index < kRounds; ++index) {
                    round(folder, index, paints, /*wholeAnalysis=*/true);
                }
                require(waitFor([&] { return settled(folder); }, 60 * 60 * 1000),
                        "the folder's analysis never ended");
            }
            const Times& small = folders[0].times;
            const Times& large = folders[1].times;
            std::string report = header(*s);
            report += "| change, to what the window paints (ms, median of " + integer(kRounds) +
                      ") | " + integer(kSmall) + " photos | " + integer(kLarge) +
                      " photos | ratio |\n|---|---|---|---|\n";
            const auto row = [&](const std::string& name, const std::vector<double>& a,
                                 const std::vector<double>& b, const char* counter) {
                const double ratio = median(b) / median(a);
                report += "| " + name + " | " + decimal(median(a)) + " | " + decimal(median(b)) +
                          " | " + decimal(ratio, 2) + (ratio <= 2 ? "" : " (over 2)") + " |\n";
                state.counters[counter] = ratio;
            };
            row("photo on show replaced, new picture painted", small.replaced, large.replaced,
                "replaced_ratio");
            row("a photo moved out, count painted", small.movedOut, large.movedOut,
                "moved_out_ratio");
            row("moved back, count painted", small.movedBack, large.movedBack, "moved_back_ratio");
            row("photo on show moved out, next photo painted", small.shownMovedOut,
                large.shownMovedOut, "shown_moved_out_ratio");
            row("photo on show moved out while " + integer(kAnalysed) +
                    " photos are analysed, next photo painted",
                small.shownMovedOutAnalysing, large.shownMovedOutAnalysing, "analysing_ratio");
            const Times& smallWhole = folders[0].wholeAnalysisTimes;
            const Times& largeWhole = folders[1].wholeAnalysisTimes;
            row("while the folder's analysis of every photo runs: photo on show replaced",
                smallWhole.replaced, largeWhole.replaced, "whole_replaced_ratio");
            row("... a photo moved out", smallWhole.movedOut, largeWhole.movedOut,
                "whole_moved_out_ratio");
            row("... moved back", smallWhole.movedBack, largeWhole.movedBack,
                "whole_moved_back_ratio");
            row("... photo on show moved out", smallWhole.shownMovedOut, largeWhole.shownMovedOut,
                "whole_shown_moved_out_ratio");
            report +=
                "\npainted while the analysis still ran (while every photo is analysed: went on "
                "after "
                "the change): " +
                integer(small.paintedWhileAnalysing) + " of " + integer(kRounds) + " | " +
                integer(large.paintedWhileAnalysing) + " of " + integer(kRounds) +
                "; while every photo is analysed: " + integer(smallWhole.paintedWhileAnalysing) +
                " of " + integer(4 * kRounds) + " | " + integer(largeWhole.paintedWhileAnalysing) +
                " of " + integer(4 * kRounds) + "; every photo written anew " +
                integer(folders[0].rewrites) + " | " + integer(folders[1].rewrites) + " times\n";
            report += "\nevery round (ms), " + integer(kSmall) + " | " + integer(kLarge) + ":\n";
            const auto all = [&](const std::string& name, const std::vector<double>& a,
                                 const std::vector<double>& b) {
                report += "  " + name + ":";
                for (std::size_t i = 0; i < a.size(); ++i) {
                    report += " " + decimal(a[i], 0) + "|" + decimal(b[i], 0);
                }
                report += "\n";
            };
            all("replaced", small.replaced, large.replaced);
            all("moved out", small.movedOut, large.movedOut);
            all("moved back", small.movedBack, large.movedBack);
            all("shown moved out", small.shownMovedOut, large.shownMovedOut);
            all("shown moved out while analysing", small.shownMovedOutAnalysing,
                large.shownMovedOutAnalysing);
            all("whole analysis: replaced", smallWhole.replaced, largeWhole.replaced);
            all("whole analysis: moved out", smallWhole.movedOut, largeWhole.movedOut);
            all("whole analysis: moved back", smallWhole.movedBack, largeWhole.movedBack);
            all("whole analysis: shown moved out", smallWhole.shownMovedOut,
                largeWhole.shownMovedOut);
            report += stageReport(folders);
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
            state.SetIterationTime(1);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
    }
}
BENCHMARK(BM_OneFileChangedInTheWindow)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- Every round while the analysis runs, idle and with every core busy ----------

constexpr int kFreshRounds = 2;

// The rounds of each kind BM_ChangesWhileAnalysing makes: `full`, or fewer
// (at least one) with ZORVIK_BENCH_ROUNDS, for a quicker look.
int roundsOf(int full) {
    const char* wanted = std::getenv("ZORVIK_BENCH_ROUNDS");
    return wanted != nullptr ? std::clamp(std::atoi(wanted), 1, full) : full;
}

// The four changes while the folder's analysis runs, each round held to the
// goal (at most twice the time at 250 photos), not only the median: first
// on folders opened afresh (a copy of each folder opened as a new project,
// the changes made right after, during its first analysis, as right after a
// photographer opens a new shoot; the smaller folder's may have ended), then while the analysis of
// every photo runs again in the session's windows. Arg 0: the machine otherwise idle; 1: a busy
// thread on every core as well.
void BM_ChangesWhileAnalysing(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const int freshRounds = roundsOf(kFreshRounds);
    const int wholeRounds = roundsOf(kRounds);
    for (auto _ : state) {
        Session* s = session(state);
        if (s == nullptr) {
            return;
        }
        std::vector<Folder>& folders = s->folders;
        PaintWatch& paints = *s->paints;
        try {
            for (Folder& folder : folders) {
                folder.stages.clear();
                folder.windows.clear();
                folder.wholeAnalysisTimes = {};
            }
            const std::string loadBefore = loadAverage();
            std::optional<bench::BusyCores> load;
            if (busy) {
                load.emplace();
            }
            // Opened afresh: a new copy of each folder, a new project.
            std::vector<Folder> fresh(folders.size());
            std::vector<Times> freshTimes(folders.size());
            std::vector<std::string> unshown;
            for (int index = 0; index < freshRounds; ++index) {
                for (std::size_t f = 0; f < folders.size(); ++f) {
                    Folder& folder = fresh[f];
                    folder = Folder{};
                    folder.photos = folders[f].photos;
                    const fs::path base = s->base.path() / ("Fresh " + integer(++s->freshFolders));
                    fs::create_directories(base);
                    folder.path = makeFolder(base, folder.photos);
                    folder.aside = base / "Aside";
                    fs::create_directories(folder.aside);
                    folder.windowStore = openFolder(*s->program, folder.path);
                    folder.project = folder.windowStore->project.value();
                    const WindowID id = folder.windowStore->id();
                    require(waitFor([&] { return s->program->projectWindow(id) != nullptr; }),
                            "no window made");
                    folder.window = s->program->projectWindow(id);
                    require(QTest::qWaitForWindowExposed(folder.window, kWaitMilliseconds),
                            "no window shown");
                    require(waitFor([&] {
                                return folder.project->photos->size() ==
                                       static_cast<std::size_t>(folder.photos);
                            }),
                            "the fresh folder never listed every photo");
                    try {
                        round(folder, index, paints, /*wholeAnalysis=*/true, /*rewrite=*/false);
                    } catch (const std::exception& failure) {
                        // A change the window never showed: said in the
                        // report; its files are put back and the next
                        // opening goes on.
                        unshown.push_back(failure.what());
                        for (const auto& entry : fs::directory_iterator(folder.aside)) {
                            fs::rename(entry.path(), folder.path / entry.path().filename());
                        }
                    }
                    const Times& made = folder.wholeAnalysisTimes;
                    Times& into = freshTimes[f];
                    into.replaced.insert(into.replaced.end(), made.replaced.begin(),
                                         made.replaced.end());
                    into.movedOut.insert(into.movedOut.end(), made.movedOut.begin(),
                                         made.movedOut.end());
                    into.movedBack.insert(into.movedBack.end(), made.movedBack.begin(),
                                          made.movedBack.end());
                    into.shownMovedOut.insert(into.shownMovedOut.end(), made.shownMovedOut.begin(),
                                              made.shownMovedOut.end());
                    into.paintedWhileAnalysing += made.paintedWhileAnalysing;
                    // The next opening on a machine this folder's analysis
                    // no longer loads.
                    require(waitFor([&] { return settled(folder); }, 60 * 60 * 1000),
                            "the fresh folder's analysis never ended");
                }
            }
            // The analysis of every photo again, in the session's windows.
            for (Folder& folder : folders) {
                for (int index = 0; index < wholeRounds; ++index) {
                    round(folder, index, paints, /*wholeAnalysis=*/true);
                }
                require(waitFor([&] { return settled(folder); }, 60 * 60 * 1000),
                        "the folder's analysis never ended");
            }
            const std::string loadAfter = loadAverage();
            load.reset();

            std::string report = header(*s);
            report += std::string(busy ? "a busy thread on every core" : "no other load") +
                      "; load average at the case's start " + loadBefore + ", at its end " +
                      loadAfter + "\n\n";
            report += "| change while the analysis runs, to what the window paints | round | " +
                      integer(kSmall) + " photos (ms) | " + integer(kLarge) +
                      " photos (ms) | ratio |\n|---|---|---|---|---|\n";
            double worst = 0;
            const auto rows = [&](const std::string& name, const std::vector<double>& a,
                                  const std::vector<double>& b) {
                for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
                    const double ratio = b[i] / a[i];
                    worst = std::max(worst, ratio);
                    report += "| " + name + " | " + integer(static_cast<std::int64_t>(i + 1)) +
                              " | " + decimal(a[i]) + " | " + decimal(b[i]) + " | " +
                              decimal(ratio, 2) + (ratio <= 2 ? "" : " (over 2)") + " |\n";
                }
            };
            const Times& smallFresh = freshTimes[0];
            const Times& largeFresh = freshTimes[1];
            rows("opened afresh: photo on show replaced", smallFresh.replaced, largeFresh.replaced);
            rows("opened afresh: a photo moved out", smallFresh.movedOut, largeFresh.movedOut);
            rows("opened afresh: moved back", smallFresh.movedBack, largeFresh.movedBack);
            rows("opened afresh: photo on show moved out", smallFresh.shownMovedOut,
                 largeFresh.shownMovedOut);
            const Times& smallWhole = folders[0].wholeAnalysisTimes;
            const Times& largeWhole = folders[1].wholeAnalysisTimes;
            rows("every photo analysed again: photo on show replaced", smallWhole.replaced,
                 largeWhole.replaced);
            rows("every photo analysed again: a photo moved out", smallWhole.movedOut,
                 largeWhole.movedOut);
            rows("every photo analysed again: moved back", smallWhole.movedBack,
                 largeWhole.movedBack);
            rows("every photo analysed again: photo on show moved out", smallWhole.shownMovedOut,
                 largeWhole.shownMovedOut);
            report += "\nworst round: " + decimal(worst, 2) + " (goal: at most 2)\n";
            for (const std::string& failure : unshown) {
                report += "NEVER SHOWN on a folder opened afresh: " + failure + "\n";
            }
            report += "painted while the analysis still ran: opened afresh " +
                      integer(smallFresh.paintedWhileAnalysing) + " | " +
                      integer(largeFresh.paintedWhileAnalysing) + " of " +
                      integer(4 * freshRounds) + "; again " +
                      integer(smallWhole.paintedWhileAnalysing) + " | " +
                      integer(largeWhole.paintedWhileAnalysing) + " of " +
                      integer(4 * wholeRounds) + "\n";
            report += "\nopened afresh:" + stageReport(fresh);
            report += "\nanalysed again:" + stageReport(folders);
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
            state.counters["worst_ratio"] = worst;
            state.counters["never_shown"] = static_cast<double>(unshown.size());
            state.SetIterationTime(1);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
    }
    state.SetLabel(busy ? "busy thread on every core" : "idle");
}
BENCHMARK(BM_ChangesWhileAnalysing)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- New files arriving while the user steps through the photos ----------------

constexpr int kArrivalRounds = 2;
constexpr int kKeys = 19;
constexpr auto kKeyInterval = std::chrono::milliseconds(200);
constexpr auto kArrivalInterval = std::chrono::milliseconds(300);
constexpr double kStallMilliseconds = 200;

// Every gap of more than kStallMilliseconds between two turns of the main
// thread's event loop while it runs (a timer that asks for a turn every
// 5 ms).
class StallWatch final {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            const double gap = ms(now - last_);
            last_ = now;
            longest = std::max(longest, gap);
            if (gap > kStallMilliseconds) {
                stalls.push_back(gap);
            }
        });
        last_ = SteadyClock::now();
        timer_.start();
    }

    std::vector<double> stalls;
    double longest = 0;

private:
    QTimer timer_;
    SteadyClock::time_point last_;
};

// Writes a new photo into the folder every kArrivalInterval, as a camera
// tethered to the computer does, on a thread of its own; the photos' names
// and bytes are made before it starts. Gone once every photo is written.
class Arrivals final {
public:
    Arrivals(fs::path folder, std::vector<std::pair<std::string, QByteArray>> photos)
        : thread_([folder = std::move(folder), photos = std::move(photos)] {
              auto next = SteadyClock::now();
              for (const auto& [name, bytes] : photos) {
                  next += kArrivalInterval;
                  std::this_thread::sleep_until(next);
                  writeBytes(folder / name, bytes);
              }
          }) {}
    ~Arrivals() { thread_.join(); }

private:
    std::thread thread_;
};

struct SteppingTimes {
    // Per key: from when it was due to the first paint of its photo (or of
    // a later key's photo).
    std::vector<double> painted;
    std::vector<double> stalls;
    double longestGap = 0;
    int arrived = 0;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One round: the detail screen on a photo before the middle of the folder,
// a new photo written every kArrivalInterval while the Right key is pressed
// every kKeyInterval, kKeys times.
void arrivalsRound(Folder& folder, int& arrived, SteppingTimes& times, PaintWatch& paints) {
    activate(folder);
    const std::string first = photoName(shownIndex(folder.photos) - kKeys - 2);
    showPhoto(folder, first, paints);
    settle(folder);
    // Arriving while the keys are pressed.
    const auto count = static_cast<int>((kKeys - 1) * kKeyInterval / kArrivalInterval);
    std::vector<std::pair<std::string, QByteArray>> photos;
    for (int i = 0; i < count; ++i) {
        const int index = folder.photos + ++arrived;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        smallPhoto(index).save(&buffer, "JPG", 60);
        photos.emplace_back(photoName(index), std::move(bytes));
    }
    const std::string last = photos.back().first;
    traceSink()->clear();
    changeWindows().clear();
    StageTotals stages{folder, {}};

    struct Key {
        SteadyClock::time_point due;
        SteadyClock::time_point handled;
        std::string path;
    };
    std::vector<Key> keys;
    const std::size_t fromPaint = paints.canvas.size();
    {
        StallWatch watch;
        Arrivals arrivals(folder.path, std::move(photos));
        const auto start = SteadyClock::now();
        for (int k = 0; k < kKeys; ++k) {
            const auto due = start + k * kKeyInterval;
            waitFor([&] { return SteadyClock::now() >= due; });
            QTest::keyClick(folder.window, Qt::Key_Right);
            const std::optional<app::Photo> shown = folder.windowStore->activeTab().current();
            require(shown.has_value(), "no photo on show after a key");
            keys.push_back({due, SteadyClock::now(), shown->path});
        }
        require(waitFor([&] {
                    return paints.canvas.back().window == folder.window &&
                           paints.canvas.back().path == keys.back().path;
                }),
                "the last key's photo was never painted");
        times.stalls.insert(times.stalls.end(), watch.stalls.begin(), watch.stalls.end());
        times.longestGap = std::max(times.longestGap, watch.longest);
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::optional<SteadyClock::time_point> at;
        for (std::size_t i = fromPaint; i < paints.canvas.size() && !at; ++i) {
            const PaintWatch::CanvasPaint& paint = paints.canvas[i];
            if (paint.window != folder.window || paint.at < keys[k].handled) {
                continue;
            }
            for (std::size_t later = k; later < keys.size(); ++later) {
                if (paint.path == keys[later].path) {
                    at = paint.at;
                    break;
                }
            }
        }
        require(at.has_value(), "a key's photo was never painted");
        times.painted.push_back(ms(*at - keys[k].due));
    }
    times.arrived += count;
    settle(folder);
    require(waitFor([&] { return listedPhoto(folder, last).has_value(); }),
            "the last photo that arrived is not listed");
}

void BM_ArrivalsWhileStepping(benchmark::State& state) {
    for (auto _ : state) {
        Session* s = session(state);
        if (s == nullptr) {
            return;
        }
        std::vector<Folder>& folders = s->folders;
        try {
            for (Folder& folder : folders) {
                folder.stages.clear();
                folder.windows.clear();
            }
            std::vector<SteppingTimes> times(folders.size());
            std::vector<int> arrived(folders.size(), 0);
            for (int index = 0; index < kArrivalRounds; ++index) {
                for (std::size_t f = 0; f < folders.size(); ++f) {
                    arrivalsRound(folders[f], arrived[f], times[f], *s->paints);
                }
            }
            const SteppingTimes& small = times[0];
            const SteppingTimes& large = times[1];
            std::string report = header(*s);
            report += "a new photo every " + integer(kArrivalInterval.count()) +
                      " ms while Right is pressed every " + integer(kKeyInterval.count()) +
                      " ms on the detail screen, " + integer(kKeys) + " keys x " +
                      integer(kArrivalRounds) +
                      " rounds; photos arrived: " + integer(small.arrived) + " | " +
                      integer(large.arrived) + "\n\n";
            report += "| key to its photo painted (ms) | " + integer(kSmall) + " photos | " +
                      integer(kLarge) + " photos | ratio |\n|---|---|---|---|\n";
            const auto row = [&](const std::string& name, double a, double b, const char* counter) {
                report += "| " + name + " | " + decimal(a) + " | " + decimal(b) + " | " +
                          decimal(b / a, 2) + " |\n";
                state.counters[counter] = b;
            };
            row("p50", percentile(small.painted, 0.5), percentile(large.painted, 0.5),
                "large_p50_ms");
            row("p95", percentile(small.painted, 0.95), percentile(large.painted, 0.95),
                "large_p95_ms");
            row("max", percentile(small.painted, 1), percentile(large.painted, 1), "large_max_ms");
            report += "| main-thread stalls over " + decimal(kStallMilliseconds, 0) + " ms | " +
                      integer(static_cast<std::int64_t>(small.stalls.size())) + " | " +
                      integer(static_cast<std::int64_t>(large.stalls.size())) + " | |\n";
            report += "| longest main-thread gap (ms) | " + decimal(small.longestGap) + " | " +
                      decimal(large.longestGap) + " | |\n";
            state.counters["large_stalls"] = static_cast<double>(large.stalls.size());
            report += "\nevery key (ms), " + integer(kSmall) + ":";
            for (const double value : small.painted) {
                report += " " + decimal(value, 0);
            }
            report += "\nevery key (ms), " + integer(kLarge) + ":";
            for (const double value : large.painted) {
                report += " " + decimal(value, 0);
            }
            report += "\nstalls (ms), " + integer(kLarge) + ":";
            for (const double value : large.stalls) {
                report += " " + decimal(value, 0);
            }
            report += "\n" + stageReport(folders);
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
            state.SetIterationTime(1);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
    }
}
BENCHMARK(BM_ArrivalsWhileStepping)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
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
