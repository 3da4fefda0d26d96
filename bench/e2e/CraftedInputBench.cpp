// Every export that reads a photo (the stall tests' table) on each crafted
// file of the table test CraftedInputExportsTest: how long each call takes
// (Crafted/<file>/<export>), and, for the exports that take a stop request,
// how long after a stop it returns (CraftedStop/<file>/<export>, the stop a
// tenth of a second into the call). Counters: `x_djpeg`, the time against
// `djpeg` decoding the plain JPEG scan bomb (Djpeg/scan bomb, the decode floor
// on this machine now), and `peak_MiB`, the most the process's resident
// memory grew during one call.
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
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
};

const Input kInputs[] = {
    {"scan bomb", "P0001.jpg", scanBomb},
    {"RAW preview scan bomb", "P0002.ARW",
     [] {
         return zorvik::test::rawWithPreview(scanBomb());
     }},
    {"sensor-size bomb", "P0003.ARW", zorvik::test::sensorSizeBomb},
    {"no sensor data", "P0004.ARW", zorvik::test::rawWithoutSensorData},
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

double djpegSeconds(const std::filesystem::path& file) {
    const std::string command = "djpeg -outfile /dev/null '" + file.string() + "' 2>/dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        return 0;
    }
    return seconds(Clock::now() - start);
}

// The median of three djpeg decodes of the plain scan bomb, measured once.
double djpegFloor() {
    static const double floor = [] {
        const zorvik::test::TempDirectory folder;
        writeFile(folder.path() / "bomb.jpg", scanBomb());
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i) {
            runs.push_back(djpegSeconds(folder.path() / "bomb.jpg"));
        }
        std::sort(runs.begin(), runs.end());
        return runs[1];
    }();
    return floor;
}

void djpeg(benchmark::State& state) {
    const zorvik::test::TempDirectory folder;
    writeFile(folder.path() / "bomb.jpg", scanBomb());
    for (auto _ : state) {
        state.SetIterationTime(djpegSeconds(folder.path() / "bomb.jpg"));
    }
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
    const double floor = djpegFloor();
    state.counters["x_djpeg"] =
        floor > 0 ? total / static_cast<double>(state.iterations()) / floor : 0;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Djpeg/scan bomb", djpeg)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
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
