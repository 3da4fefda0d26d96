// Every export that reads a photo on the RAW file whose damaged container
// sends LibRaw round a loop of reads and seeks: how long each takes to fail
// on the 3 KB file (StallFails/<export>), and, for the exports that take a
// stop request, how long after a stop each returns while LibRaw loops over
// the file padded to 128 MiB (StallStop/<export>, the stop once the call
// is in LibRaw's loop). The table of calls is the stall tests' (StallingRawCalls.h).
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/TempDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace zorvik::test::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kPadded = std::uintmax_t{128} << 20;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void stallFails(benchmark::State& state, const Export& call) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    for (auto _ : state) {
        const Place place = placeStall(folder.path() / "run", 0, models);
        Stopper stopper;
        const auto start = Clock::now();
        const Outcome outcome = call.call(place, stopper);
        state.SetIterationTime(seconds(Clock::now() - start));
        if (outcome.produced || outcome.stopped) {
            state.SkipWithError("the export did not fail");
        }
        std::filesystem::remove_all(folder.path() / "run");
    }
}

void stallStop(benchmark::State& state, const Export& call) {
    const zorvik::test::TempDirectory folder;
    const std::string models = modelDirectory();
    for (auto _ : state) {
        const Place place = placeStall(folder.path() / "run", kPadded, models);
        const StoppedCall stopped = stopDuring(call, place);
        state.SetIterationTime(seconds(stopped.afterStop));
        if (!stopped.outcome.stopped) {
            state.SkipWithError("the export did not stop");
        }
        std::filesystem::remove_all(folder.path() / "run");
    }
}

const bool registered = [] {
    for (const Export& call : stallingRawExports()) {
        benchmark::RegisterBenchmark((std::string("StallFails/") + call.name).c_str(), stallFails,
                                     call)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        if (call.stoppable) {
            benchmark::RegisterBenchmark((std::string("StallStop/") + call.name).c_str(), stallStop,
                                         call)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
