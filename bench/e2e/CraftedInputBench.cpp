// Every export that reads a photo (the stall tests' table) on each crafted
// file of the table test CraftedInputExportsTest: how long each call takes
// (Crafted/<file>/<export>), and, for the exports that take a stop request,
// how long after a stop it returns (CraftedStop/<file>/<export>, the stop a
// tenth of a second into the call). The floor each is held against: `djpeg`
// decoding the JPEG of the file (the file itself, or a RAW file's embedded
// preview) at full size (Djpeg/<file>) and at an eighth (Djpeg1/8/<file>),
// in a process of its own. Counters: `x_djpeg`, a call's time against the
// full-size `djpeg` of its file, and `peak_MiB`, the most the resident memory
// grew during one call (of the calling process; of `djpeg`'s own process).
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zorvik::test::e2e;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> scanBomb() {
    return zorvik::test::progressiveScanBomb(4096, 3072, 2000);
}

struct Input {
    const char* name;
    const char* fileName;
    std::vector<std::uint8_t> (*make)();
    // The JPEG a decode of the file meets.
    std::vector<std::uint8_t> (*jpeg)();
};

const Input kInputs[] = {
    {"scan bomb", "P0001.jpg", scanBomb, scanBomb},
    {"RAW preview scan bomb", "P0002.ARW", [] { return zorvik::test::rawWithPreview(scanBomb()); },
     scanBomb},
    {"sensor-size bomb", "P0003.ARW", zorvik::test::sensorSizeBomb, zorvik::test::darkPreview},
    {"no sensor data", "P0004.ARW", zorvik::test::rawWithoutSensorData, zorvik::test::darkPreview},
    {"500 scans of 10000 x 9990", "P0005.jpg", zorvik::test::scanLimitBomb,
     zorvik::test::scanLimitBomb},
};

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
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    ToolRun run;
    if (posix_spawn(&child, "/usr/bin/time", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            run.seconds = seconds(Clock::now() - start);
            double kib = 0;
            std::ifstream(report) >> kib;
            run.peakMiB = kib / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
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

void crafted(benchmark::State& state, const Input& input, const Export& call, bool stop) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    const std::vector<std::uint8_t> bytes = input.make();
    double peak = 0;
    double total = 0;
    for (auto _ : state) {
        const Place place = placeFile(folder.path() / "run", input.fileName, bytes, models);
        const std::int64_t before = resetPeak();
        double elapsed = 0;
        if (stop) {
            elapsed = seconds(stopDuring(call, place).afterStop);
        } else {
            Stopper unused;
            const auto start = Clock::now();
            call.call(place, unused);
            elapsed = seconds(Clock::now() - start);
        }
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

const bool registered = [] {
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
    for (const Input& input : kInputs) {
        for (const Export& call : stallingRawExports()) {
            const std::string name = std::string(input.name) + "/" + call.name;
            benchmark::RegisterBenchmark(("Crafted/" + name).c_str(), crafted, input, call, false)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            if (call.stoppable) {
                benchmark::RegisterBenchmark(("CraftedStop/" + name).c_str(), crafted, input, call,
                                             true)
                    ->UseManualTime()
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}();

} // namespace
