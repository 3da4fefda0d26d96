// Every export that reads a photo (the stall tests' table) on each crafted
// file of the table test CraftedInputExportsTest: how long each call takes
// (Crafted/<file>/<export>), and, for the exports that take a stop request,
// how long after a stop it returns (CraftedStop/<file>/<export>: single
// tries, each stopped a tenth of a second into the call, as p50_ms / p95_ms /
// max_ms). The floor each is held against: `djpeg` decoding the JPEG of the
// file (the file itself, or a RAW file's embedded preview) at full size
// (Djpeg/<file>) and at an eighth (Djpeg1/8/<file>), in a process of its own.
// Counters: `x_djpeg`, a call's time against the full-size `djpeg` of its
// file, and `peak_MiB`, the most the resident memory grew during one call (of
// the calling process; of `djpeg`'s own process).
//
// The files built at the decode bounds (a progressive 10000 x 9990 picture
// of a DC scan and 15 empty AC scans of each component, in as few bytes as
// the bounds allow: grey and colour) are analysed each call in a process of
// its own (this program started again), so that the memory is the call's
// alone: Bounds/<file>/<analysis>, with `x_djpeg8`, the call's median time
// against that of `djpeg -scale 1/8` of the same file, run just before each
// call (goal: at most 2), and `over_djpeg8_MiB`, the call's peak memory
// growth less `djpeg -scale 1/8`'s peak (goal: at most 150).
//
// The display of a large RAW file (a synthetic 6000 x 4000 DNG of 46 MiB,
// made by the tests' RAW fixture maker), quiet and under a busy loop of four
// threads a core in this process (LargeRawDisplay/quiet,
// LargeRawDisplay/busy-loop): the worker that develops it gets a share of a
// processor, computes the longer and is given that time. Counters:
// `produced` (1: every try returned the picture) and `load_threads`.
#include "Bridge/ZorvikBridge.h"
#include "native/core/jpeg/guarded_jpeg_decompress.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/ScanBombJpeg.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zorvik::test::e2e;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> scanBomb() {
    return zorvik::test::progressiveScanBomb(4096, 3072, 2000);
}

// 15 repeats of the empty AC scan of each component after the DC scan, in
// the fewest bytes whose scans the bounds let walk the picture that often.
std::vector<std::uint8_t> atTheBounds(std::uint8_t components) {
    constexpr std::uint32_t kRepeats = 15;
    return zorvik::test::scanBombJpeg(
        kRepeats, 10000, 9990,
        zorvik::test::scanBombBytesAllowed(kRepeats, 10000, 9990, zorvik::kJpegScanBlocksPerBit,
                                           zorvik::kJpegFreeScanBlocks, components),
        components);
}

std::vector<std::uint8_t> greyAtTheBounds() {
    return atTheBounds(1);
}

std::vector<std::uint8_t> colourAtTheBounds() {
    return atTheBounds(3);
}

struct Input {
    const char* name;
    const char* fileName;
    std::vector<std::uint8_t> (*make)();
    // The JPEG a decode of the file meets.
    std::vector<std::uint8_t> (*jpeg)();
    // Built at the decode bounds: analysed in processes of their own
    // (Bounds/...) rather than by every export in this one.
    bool atTheBounds = false;
};

const Input kInputs[] = {
    {"scan bomb", "P0001.jpg", scanBomb, scanBomb},
    {"RAW preview scan bomb", "P0002.ARW", [] { return zorvik::test::rawWithPreview(scanBomb()); },
     scanBomb},
    {"sensor-size bomb", "P0003.ARW", zorvik::test::sensorSizeBomb, zorvik::test::darkPreview},
    {"no sensor data", "P0004.ARW", zorvik::test::rawWithoutSensorData, zorvik::test::darkPreview},
    {"500 scans of 10000 x 9990", "P0005.jpg", zorvik::test::scanLimitBomb,
     zorvik::test::scanLimitBomb},
    {"grey 10000 x 9990 at the decode bounds", "P0006.jpg", greyAtTheBounds, greyAtTheBounds, true},
    {"colour 10000 x 9990 at the decode bounds", "P0007.jpg", colourAtTheBounds, colourAtTheBounds,
     true},
};

// The analyses the files at the bounds are measured by.
constexpr std::string_view kAnalyses[] = {
    "focus and face analysis by path",
    "focus and face analysis of a snapshot",
    "clarity score of the snapshot taken for a JPEG",
};

// Single tries of a stop, for its percentiles.
constexpr int kStopTries = 20;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Resident memory growth from here on, in MiB, read by grownMiB.
std::int64_t resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return zorvik::test::processStatusKiB("VmRSS:");
}

double grownMiB(std::int64_t before) {
    return static_cast<double>(zorvik::test::processStatusKiB("VmHWM:") - before) / 1024.0;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Runs `arguments` with `environment` added and standard error silenced;
// whether it exited 0.
bool runQuietly(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    bool exited = false;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        exited =
            ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return exited;
}

// One `djpeg` run in a process of its own: its time and its peak resident
// memory, as GNU time reports it. (A process spawned from this one straight
// away would count this process's memory as its own: Linux keeps the peak of
// the memory a process execs from.)
struct ToolRun {
    double seconds = 0;
    double peakMiB = 0;
};

ToolRun runDjpeg(const std::filesystem::path& file, bool eighth) {
    const zorvik::test::TempDirectory folder;
    const std::filesystem::path report = folder.path() / "peak";
    std::vector<std::string> arguments = {"/usr/bin/time", "-f",    "%M",       "-o",
                                          report.string(), "djpeg", "-outfile", "/dev/null"};
    if (eighth) {
        arguments.insert(arguments.end(), {"-scale", "1/8"});
    }
    arguments.push_back(file.string());
    const auto start = Clock::now();
    ToolRun run;
    if (runQuietly(arguments, {})) {
        run.seconds = seconds(Clock::now() - start);
        double kib = 0;
        std::ifstream(report) >> kib;
        run.peakMiB = kib / 1024.0;
    }
    return run;
}

// The median of three full-size djpeg decodes of an input's JPEG, measured
// once.
double djpegFloor(const Input& input) {
    static std::map<std::string, double> floors;
    const auto known = floors.find(input.name);
    if (known != floors.end()) {
        return known->second;
    }
    const zorvik::test::TempDirectory folder;
    writeFile(folder.path() / "input.jpg", input.jpeg());
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(runDjpeg(folder.path() / "input.jpg", false).seconds);
    }
    std::sort(runs.begin(), runs.end());
    return floors[input.name] = runs[1];
}

void djpeg(benchmark::State& state, const Input& input, bool eighth) {
    const zorvik::test::TempDirectory folder;
    writeFile(folder.path() / "input.jpg", input.jpeg());
    double peak = 0;
    for (auto _ : state) {
        const ToolRun run = runDjpeg(folder.path() / "input.jpg", eighth);
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
    }
    state.counters["peak_MiB"] = peak;
}

const Export& exportNamed(std::string_view name) {
    for (const Export& call : stallingRawExports()) {
        if (call.name == name) {
            return call;
        }
    }
    throw std::logic_error("no export " + std::string(name));
}

void crafted(benchmark::State& state, const Input& input, const Export& call) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    const std::vector<std::uint8_t> bytes = input.make();
    double peak = 0;
    double total = 0;
    for (auto _ : state) {
        const Place place = placeFile(folder.path() / "run", input.fileName, bytes, models);
        const std::int64_t before = resetPeak();
        Stopper unused;
        const auto start = Clock::now();
        call.call(place, unused);
        const double elapsed = seconds(Clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
        peak = std::max(peak, grownMiB(before));
        std::filesystem::remove_all(folder.path() / "run");
    }
    state.counters["peak_MiB"] = peak;
    const double floor = djpegFloor(input);
    state.counters["x_djpeg"] =
        floor > 0 ? total / static_cast<double>(state.iterations()) / floor : 0;
}

// The value at `fraction` of the sorted `values` (nearest rank).
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.5);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void craftedStop(benchmark::State& state, const Input& input, const Export& call) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    const std::vector<std::uint8_t> bytes = input.make();
    std::vector<double> tries;
    for (auto _ : state) {
        const Place place = placeFile(folder.path() / "run", input.fileName, bytes, models);
        const double afterStop = seconds(stopDuring(call, place).afterStop);
        state.SetIterationTime(afterStop);
        tries.push_back(afterStop * 1000);
        std::filesystem::remove_all(folder.path() / "run");
    }
    state.counters["p50_ms"] = percentile(tries, 0.5);
    state.counters["p95_ms"] = percentile(tries, 0.95);
    state.counters["max_ms"] = *std::max_element(tries.begin(), tries.end());
}

// One analysis of a file at the bounds in this process, as a child started
// by `bounded`: the models are loaded first (their memory is the program's,
// not the call's), then the call's time and resident memory growth go to
// the file the parent named, "<milliseconds> <KiB> <produced>".
constexpr const char* kChildVariable = "ZORVIK_CRAFTED_BOUNDS_CALL";
constexpr const char* kChildBenchmark = "CraftedBoundsChild";

void boundsChild(benchmark::State& state) {
    // "<input index> <export name>|<answer file>"
    const std::string request = std::getenv(kChildVariable);
    const std::size_t bar = request.find('|');
    std::size_t index = 0;
    std::from_chars(request.data(), request.data() + request.size(), index);
    const Input& input = kInputs[index];
    const Export& call =
        exportNamed(request.substr(request.find(' ') + 1, bar - request.find(' ') - 1));
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    const Place place = placeFile(folder.path(), input.fileName, input.make(), models);
    char* error = nullptr;
    if (!zorvik_focus_face_prepare(models.c_str(), &error)) {
        state.SkipWithError(("models: " + takeMessage(error)).c_str());
        return;
    }
    for (auto _ : state) {
        const std::int64_t before = resetPeak();
        Stopper unused;
        const auto start = Clock::now();
        const Outcome outcome = call.call(place, unused);
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::int64_t grownKiB = zorvik::test::processStatusKiB("VmHWM:") - before;
        std::ofstream(request.substr(bar + 1))
            << milliseconds << ' ' << grownKiB << ' ' << outcome.produced << '\n';
    }
}

void bounded(benchmark::State& state, std::size_t index, std::string_view analysis) {
    const Input& input = kInputs[index];
    const zorvik::test::TempDirectory folder;
    const std::filesystem::path answer = folder.path() / "answer";
    const std::filesystem::path jpeg = folder.path() / "input.jpg";
    writeFile(jpeg, input.jpeg());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Each call beside a `djpeg -scale 1/8` run just before it, so that both
    // meet the same load.
    std::vector<double> times;
    std::vector<double> djpegTimes;
    double peak = 0;
    double djpegPeak = 0;
    bool produced = true;
    for (auto _ : state) {
        const ToolRun eighth = runDjpeg(jpeg, true);
        djpegTimes.push_back(eighth.seconds);
        djpegPeak = std::max(djpegPeak, eighth.peakMiB);
        std::filesystem::remove(answer);
        const std::string request =
            std::to_string(index) + " " + std::string(analysis) + "|" + answer.string();
        if (!runQuietly({self, "--benchmark_filter=^" + std::string(kChildBenchmark) + "/"},
                        {std::string(kChildVariable) + "=" + request})) {
            state.SkipWithError("the child process failed");
            return;
        }
        double milliseconds = 0;
        double kib = 0;
        bool made = false;
        std::ifstream(answer) >> milliseconds >> kib >> made;
        state.SetIterationTime(milliseconds / 1000);
        times.push_back(milliseconds / 1000);
        peak = std::max(peak, kib / 1024);
        produced = produced && made;
    }
    const double djpegMedian = percentile(djpegTimes, 0.5);
    state.counters["peak_MiB"] = peak;
    state.counters["djpeg8_s"] = djpegMedian;
    state.counters["djpeg8_MiB"] = djpegPeak;
    state.counters["x_djpeg8"] = djpegMedian > 0 ? percentile(times, 0.5) / djpegMedian : 0;
    state.counters["over_djpeg8_MiB"] = peak - djpegPeak;
    state.counters["produced"] = produced ? 1 : 0;
}

const bool registered = [] {
    if (std::getenv(kChildVariable) != nullptr) {
        benchmark::RegisterBenchmark(kChildBenchmark, boundsChild)->Iterations(1);
        return true;
    }
    for (const Input& input : kInputs) {
        for (const bool eighth : {false, true}) {
            benchmark::RegisterBenchmark(
                ((eighth ? "Djpeg1/8/" : "Djpeg/") + std::string(input.name)).c_str(), djpeg, input,
                eighth)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
        const Input& input = kInputs[i];
        if (!input.atTheBounds) {
            continue;
        }
        for (const std::string_view analysis : kAnalyses) {
            benchmark::RegisterBenchmark(
                ("Bounds/" + std::string(input.name) + "/" + std::string(analysis)).c_str(),
                bounded, i, analysis)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Input& input : kInputs) {
        for (const Export& call : stallingRawExports()) {
            const std::string name = std::string(input.name) + "/" + call.name;
            if (!input.atTheBounds) {
                benchmark::RegisterBenchmark(("Crafted/" + name).c_str(), crafted, input, call)
                    ->UseManualTime()
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond);
            }
            if (call.stoppable) {
                benchmark::RegisterBenchmark(("CraftedStop/" + name).c_str(), craftedStop, input,
                                             call)
                    ->UseManualTime()
                    ->Iterations(kStopTries)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}();

// Threads that compute without pause while it lives.
class BusyLoops {
public:
    explicit BusyLoops(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                std::uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    spin = spin * 6364136223846793005u + 1;
                }
                sink_.fetch_add(spin, std::memory_order_relaxed);
            });
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    ~BusyLoops() {
        stop_.store(true);
        for (auto& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

void largeRawDisplay(benchmark::State& state, bool loaded) {
    static const std::vector<std::uint8_t> bytes = [] {
        zorvik::test::DngOptions options;
        options.rawWidth = 6000;
        options.rawHeight = 4000;
        return zorvik::test::makeSyntheticDng(options);
    }();
    const zorvik::test::TempDirectory folder;
    const std::filesystem::path path = folder.path() / "large.dng";
    writeFile(path, bytes);
    const std::size_t threads = loaded ? 4 * std::max(1u, std::thread::hardware_concurrency()) : 0;
    bool produced = true;
    std::string failure;
    for (auto _ : state) {
        const BusyLoops load(threads);
        const auto start = Clock::now();
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::size_t length = 0;
        char* error = nullptr;
        std::uint8_t* picture =
            zorvik_raw_display_v2(path.c_str(), &width, &height, &length, &error);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        produced = produced && picture != nullptr;
        if (error != nullptr && failure.empty()) {
            failure = error;
        }
        zorvik_free(error);
        zorvik_free(picture);
    }
    state.counters["produced"] = produced ? 1 : 0;
    state.counters["load_threads"] = static_cast<double>(threads);
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    if (!produced) {
        state.SkipWithError(("no picture: " + failure).c_str());
    }
}

const bool largeRawRegistered = [] {
    if (std::getenv(kChildVariable) != nullptr) {
        return false;
    }
    for (const bool loaded : {false, true}) {
        benchmark::RegisterBenchmark(loaded ? "LargeRawDisplay/busy-loop" : "LargeRawDisplay/quiet",
                                     largeRawDisplay, loaded)
            ->UseManualTime()
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
