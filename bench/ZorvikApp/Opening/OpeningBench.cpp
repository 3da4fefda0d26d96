// Opening a project of 10,000 photos to the first paint of its grid, as a
// user does it: the program made as main() makes it (offscreen, one 1920 x
// 1080 screen), the picker's row of the project clicked, and the time until
// the first paint pass that draws grid tiles has ended (tiles laid out;
// thumbnails may still be placeholders). First the opening right after
// start-up, then five reopenings after closing the window (their median is
// the warm figure). Each closing waits until the program has handed the
// window's freed memory back ("Memory.Release"), and reads the memory then.
//
// Each opening is split by the program's named tracing intervals into its
// stages; "outside the stages" is the part of the opening no interval
// covers (waiting for the main thread or a pool, posting between steps).
// Stages can nest (the snapshot's publication runs the tab's presentation),
// so the stages may add up to more than the opening. Resident memory is
// read at each first paint; the peak at the end.
//
// The library and its scanned project are made once (BenchPhotoLibrary).
// Goals: warm opening under 1 s, memory under 400 MB; a miss names the stage
// that took longest.

#include "bench/ZorvikApp/support/BenchPhotoLibrary.h"

#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/Tracing.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zorvik;

constexpr int kWarmOpenings = 5;
constexpr int kWaitMilliseconds = 10 * 60 * 1000;
constexpr double kWarmGoalSeconds = 1.0;
constexpr double kMemoryGoalBytes = 400.0 * 1024 * 1024;

// The stages of an opening, in the order they run.
const std::vector<std::string> kStages = {
    "Project.Open", "Source.Check",  "Project.Discovery", "Catalog.Read", "Photo.Snapshot",
    "Session.Load", "Window.Create", "Tab.Presentation",  "Grid.Layout",  "first paint"};
const std::string kOutside = "outside the stages";

// The program's application object, which notices the end of the first
// paint pass that draws a grid tile: the end of the outermost event
// delivery during which a tile received its paint event.
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Paint {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bench::ProcessMemory memory;
    };

    void watchForTiles() {
        watching_ = true;
        tilePainted_ = false;
        paint.reset();
    }

    std::optional<Paint> paint;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool outermost = depth_ == 0;
        const std::int64_t start = outermost && watching_ ? tracing::detail::now() : 0;
        if (watching_ && event->type() == QEvent::Paint &&
            dynamic_cast<app::PhotoGridTile*>(receiver) != nullptr) {
            tilePainted_ = true;
        }
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        if (outermost && watching_ && tilePainted_) {
            watching_ = false;
            paint = Paint{start, tracing::detail::now(), bench::processMemory()};
        }
        return result;
    }

private:
    int depth_ = 0;
    bool watching_ = false;
    bool tilePainted_ = false;
};

BenchApplication* application = nullptr;
std::shared_ptr<tracing::MemoryTraceSink> sink;

struct Opening {
    double seconds = 0;
    std::map<std::string, double> stages;
    // Just before the click, and at the first paint.
    bench::ProcessMemory before;
    bench::ProcessMemory memory;
    // After the window closed and the program handed its freed memory back.
    bench::ProcessMemory closed;
};

void require(bool condition, const char* what) {
    if (!condition) {
        throw std::runtime_error(what);
    }
}

bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kWaitMilliseconds);
}

// The seconds of each stage, and of the time no stage covers, between
// `start` and `end` (tracing nanoseconds).
std::map<std::string, double> stagesBetween(std::int64_t start, std::int64_t end) {
    std::map<std::string, double> stages;
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (const tracing::TraceEvent& event : sink->events()) {
        const std::int64_t finish = event.startNanoseconds + event.durationNanoseconds;
        if (event.kind != tracing::TraceEvent::Kind::interval || event.startNanoseconds < start ||
            finish > end ||
            std::find(kStages.begin(), kStages.end(), event.name) == kStages.end()) {
            continue;
        }
        stages[event.name] += static_cast<double>(event.durationNanoseconds) / 1e9;
        covered.emplace_back(event.startNanoseconds, finish);
    }
    std::sort(covered.begin(), covered.end());
    std::int64_t union_ = 0;
    std::int64_t reach = start;
    for (const auto& [from, to] : covered) {
        const std::int64_t begin = std::max(from, reach);
        if (to > begin) {
            union_ += to - begin;
            reach = to;
        }
    }
    stages[kOutside] = static_cast<double>(end - start - union_) / 1e9;
    return stages;
}

// Clicks the project's row in the picker and waits for the grid's first
// paint.
Opening open(app::ZorvikApp& program) {
    const std::shared_ptr<app::ProjectAppStore>& store = program.store();
    require(waitFor([&] {
                return program.picker() != nullptr && program.picker()->isVisible() &&
                       store->ready.value() && store->summaries->size() == 1 &&
                       store->windows->empty();
            }),
            "the picker did not list the project");
    const QString name =
        QString::fromStdString("project.row." + store->summaries->front().id().description());
    QPushButton* row = nullptr;
    require(waitFor([&] {
                row = program.picker()->findChild<QPushButton*>(name);
                return row != nullptr && row->isVisible() && row->isEnabled();
            }),
            "the project's row did not appear");

    const bench::ProcessMemory before = bench::processMemory();
    sink->clear();
    application->watchForTiles();
    const std::int64_t start = tracing::detail::now();
    QTest::mouseClick(row, Qt::LeftButton);
    require(waitFor([] { return application->paint.has_value(); }), "the grid was never painted");
    const BenchApplication::Paint paint = *application->paint;

    Opening opening;
    opening.seconds = static_cast<double>(paint.end - start) / 1e9;
    opening.stages = stagesBetween(start, paint.start);
    opening.stages["first paint"] = static_cast<double>(paint.end - paint.start) / 1e9;
    opening.before = before;
    opening.memory = paint.memory;
    return opening;
}

bool memoryReleased() {
    const std::vector<tracing::TraceEvent> events = sink->events();
    return std::any_of(events.begin(), events.end(), [](const tracing::TraceEvent& event) {
        return event.kind == tracing::TraceEvent::Kind::interval && event.name == "Memory.Release";
    });
}

// Closes the project window as the user does, waits for the picker and for
// the program to hand the window's freed memory back, and returns the
// memory then.
bench::ProcessMemory close(app::ZorvikApp& program) {
    const std::shared_ptr<app::ProjectAppStore>& store = program.store();
    require(store->windows->size() == 1, "no project window to close");
    const WindowID id = store->windows->begin()->first;
    const std::shared_ptr<app::ProjectStore> project =
        store->windows->begin()->second->project.value();
    app::ProjectWindow* window = program.projectWindow(id);
    require(window != nullptr, "the project window is missing");
    sink->clear();
    window->close();
    require(waitFor([&] {
                return store->windows->empty() && !project->valid() &&
                       program.picker() != nullptr && program.picker()->isVisible();
            }),
            "the window did not close");
    require(waitFor(memoryReleased), "the closed window's memory was never handed back");
    return bench::processMemory();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// `value` with one decimal (std::to_chars: the locale QApplication sets does
// not reach it).
std::string decimal(double value) {
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

double stageSeconds(const Opening& opening, const std::string& stage) {
    const auto found = opening.stages.find(stage);
    return found == opening.stages.end() ? 0.0 : found->second;
}

// The table of the report, and the goals.
void report(const Opening& first, const std::vector<Opening>& warm,
            const bench::ProcessMemory& end) {
    std::vector<double> totals;
    std::vector<double> resident;
    std::vector<double> residentBefore;
    std::vector<double> residentClosed;
    for (const Opening& opening : warm) {
        totals.push_back(opening.seconds);
        resident.push_back(static_cast<double>(opening.memory.resident));
        residentBefore.push_back(static_cast<double>(opening.before.resident));
        residentClosed.push_back(static_cast<double>(opening.closed.resident));
    }
    std::string table =
        "\n| stage | first opening (ms) | warm, median of 5 (ms) |\n|---|---|---|\n";
    std::vector<std::string> rows = kStages;
    rows.push_back(kOutside);
    std::string dominant;
    double longest = -1;
    for (const std::string& stage : rows) {
        std::vector<double> values;
        for (const Opening& opening : warm) {
            values.push_back(stageSeconds(opening, stage));
        }
        const double warmStage = median(values);
        if (warmStage > longest) {
            longest = warmStage;
            dominant = stage;
        }
        table += "| " + stage + " | " + decimal(stageSeconds(first, stage) * 1e3) + " | " +
                 decimal(warmStage * 1e3) + " |\n";
    }
    const double warmSeconds = median(totals);
    table += "| to first paint | " + decimal(first.seconds * 1e3) + " | " +
             decimal(warmSeconds * 1e3) + " (min " +
             decimal(*std::min_element(totals.begin(), totals.end()) * 1e3) + ", max " +
             decimal(*std::max_element(totals.begin(), totals.end()) * 1e3) + ") |\n";
    table += "| VmRSS before the click (MB) | " + decimal(megabytes(first.before.resident)) +
             " | " + decimal(median(residentBefore) / (1024.0 * 1024.0)) + " |\n";
    table += "| VmRSS at first paint (MB) | " + decimal(megabytes(first.memory.resident)) + " | " +
             decimal(median(resident) / (1024.0 * 1024.0)) + " |\n";
    table += "| VmRSS after closing, memory handed back (MB) | " +
             decimal(megabytes(first.closed.resident)) + " | " +
             decimal(median(residentClosed) / (1024.0 * 1024.0)) + " |\n";
    table += "\nVmHWM at the end: " + decimal(megabytes(end.peak)) + " MB\n";
    table += "goal warm opening < 1 s: ";
    table += warmSeconds < kWarmGoalSeconds ? "met" : "MISSED (dominated by " + dominant + ")";
    table += "\ngoal memory < 400 MB (VmHWM): ";
    table += static_cast<double>(end.peak) < kMemoryGoalBytes ? "met" : "MISSED";
    table += "\n\n";
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
}

void BM_OpenTenThousandPhotos(benchmark::State& state) {
    for (auto _ : state) {
        app::ZorvikApp program(*application);
        if (!program.start()) {
            state.SkipWithError("another program runs in the library's home");
            return;
        }
        try {
            Opening first = open(program);
            first.closed = close(program);
            std::vector<Opening> warm;
            for (int i = 0; i < kWarmOpenings; ++i) {
                warm.push_back(open(program));
                warm.back().closed = close(program);
            }
            const bench::ProcessMemory end = bench::processMemory();
            report(first, warm, end);

            std::vector<double> totals;
            for (const Opening& opening : warm) {
                totals.push_back(opening.seconds);
            }
            state.SetIterationTime(median(totals));
            state.counters["first_s"] = first.seconds;
            state.counters["warm_median_s"] = median(totals);
            state.counters["rss_first_paint_MB"] = megabytes(first.memory.resident);
            state.counters["hwm_MB"] = megabytes(end.peak);
        } catch (const std::exception& failure) {
            state.SkipWithError(failure.what());
        }
        // Quits as the user does; with only the picker left the program
        // ends its event loop at once.
        QTimer::singleShot(0, application, [&program] { program.lifecycle().requestQuit(); });
        QApplication::exec();
    }
}
BENCHMARK(BM_OpenTenThousandPhotos)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const bench::PhotoLibrary& library = bench::photoLibrary();
    bench::useLibraryHome(library);
    bench::useOffscreenScreen();
    BenchApplication app(argc, argv);
    application = &app;
    sink = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(sink);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tracing::install(nullptr);
    return 0;
}
