// Every export that reads a photo (the stall tests' table), against small
// crafted files made here, each call in a process of its own so that its
// memory is its own: a progressive JPEG repeating one scan thousands of
// times, as a plain JPEG and as a RAW file's embedded preview; a RAW file
// claiming a 16000 x 12000 sensor in 12 KB; a RAW file without sensor data;
// a progressive JPEG of 10000 x 9990 pixels with as many scans as the
// decoders allow. Each call fails (naming the file where the table says so)
// or does only what the sound part of the file allows (a RAW file's preview,
// its facts), its process and each of its RAW workers growing by less than
// kMemoryMiB; it fails within a second, while a call that produces
// something from what the file holds is held to a hang guard; a call that takes a stop returns
// within a tenth of a second after one, also while a RAW worker is still starting. Once the scan
// bomb held the decoders for a minute and ignored stops, the sensor-size bomb took 38.5 s and 2.55
// GB to develop into a 576 MB picture of nothing, and the file without sensor data developed into a
// frame of process memory whose clipping figures the scan stored.
#include "native/core/arw/libraw_sensor_claim.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/bridge/e2e/analysis/StallingRawCalls.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CraftedFiles.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The goals (the benchmark CraftedInputBench measures the figures): a call
// that fails at once takes milliseconds, a stop returns at the decoder's
// next poll, or, in the focus and face analysis, at once while its models
// run on a thread of their own.
constexpr auto kFails = std::chrono::seconds(1);
constexpr auto kStops = std::chrono::milliseconds(100);
constexpr auto kAnalysisGuard = std::chrono::seconds(10);

// Growth of the resident memory of a call's process while the call runs, and
// the peak of each RAW worker it ran.
constexpr std::int64_t kMemoryMiB = 200;

// What a call may do with a crafted input.
enum class Expect {
    // Returns what it promises from the sound part of the file.
    Produces,
    // Returns nothing, with no message to give.
    FailsQuietly,
    // Fails with a message that names the file.
    FailsNamingTheFile,
    // Fails with some message (the bytes taken for a kind they are not).
    FailsWithAMessage,
    // A catalogue step: the photo is analysed from its preview, and the
    // clipping figures of its sensor data are missing because the sensor
    // data is, which the stored reason says, naming the file.
    AnalysedWithoutSensorData,
};

std::vector<std::uint8_t> scanBomb() {
    return test::progressiveScanBomb(4096, 3072, 2000);
}

struct Input {
    const char* name;
    const char* fileName;
    std::vector<std::uint8_t> (*make)();
    // What each export (by its name in the table) does with it.
    std::map<std::string, Expect> expected;
};

const std::vector<Input>& inputs() {
    using enum Expect;
    static const std::vector<Input> table = {
        {"progressive JPEG scan bomb",
         "P0001.jpg",
         scanBomb,
         {{"scan", FailsNamingTheFile},
          {"catalogue analysis: prepare, compute, commit", FailsNamingTheFile},
          {"preview by path", FailsQuietly},
          {"preview by descriptor", FailsQuietly},
          {"preview of a snapshot", FailsQuietly},
          {"RAW display by path", FailsWithAMessage},
          {"RAW display by descriptor", FailsWithAMessage},
          {"RAW display of a snapshot", FailsWithAMessage},
          {"orientation by descriptor", FailsQuietly},
          {"orientation of a snapshot", FailsQuietly},
          {"focus and face analysis by path", FailsNamingTheFile},
          {"focus and face analysis by descriptor", FailsNamingTheFile},
          {"focus and face analysis of a snapshot", FailsNamingTheFile},
          {"clarity score of a RAW snapshot", FailsWithAMessage},
          {"clarity score of the snapshot taken for a JPEG", FailsNamingTheFile}}},
        {"RAW file whose preview is the scan bomb",
         "P0002.ARW",
         [] { return test::rawWithPreview(scanBomb()); },
         {{"scan", FailsNamingTheFile},
          {"catalogue analysis: prepare, compute, commit", FailsNamingTheFile},
          {"preview by path", Produces},
          {"preview by descriptor", Produces},
          {"preview of a snapshot", Produces},
          {"RAW display by path", Produces},
          {"RAW display by descriptor", Produces},
          {"RAW display of a snapshot", Produces},
          {"orientation by descriptor", Produces},
          {"orientation of a snapshot", Produces},
          {"focus and face analysis by path", FailsNamingTheFile},
          {"focus and face analysis by descriptor", FailsNamingTheFile},
          {"focus and face analysis of a snapshot", FailsNamingTheFile},
          {"clarity score of a RAW snapshot", FailsNamingTheFile},
          {"clarity score of the snapshot taken for a JPEG", FailsWithAMessage}}},
        {"RAW file claiming a 16000 x 12000 sensor in 12 KB",
         "P0003.ARW",
         test::sensorSizeBomb,
         {{"scan", AnalysedWithoutSensorData},
          {"catalogue analysis: prepare, compute, commit", AnalysedWithoutSensorData},
          {"preview by path", Produces},
          {"preview by descriptor", Produces},
          {"preview of a snapshot", Produces},
          {"RAW display by path", FailsWithAMessage},
          {"RAW display by descriptor", FailsWithAMessage},
          {"RAW display of a snapshot", FailsWithAMessage},
          {"orientation by descriptor", Produces},
          {"orientation of a snapshot", Produces},
          {"focus and face analysis by path", Produces},
          {"focus and face analysis by descriptor", Produces},
          {"focus and face analysis of a snapshot", Produces},
          {"clarity score of a RAW snapshot", Produces},
          {"clarity score of the snapshot taken for a JPEG", FailsWithAMessage}}},
        {"RAW file without sensor data",
         "P0004.ARW",
         test::rawWithoutSensorData,
         {{"scan", AnalysedWithoutSensorData},
          {"catalogue analysis: prepare, compute, commit", AnalysedWithoutSensorData},
          {"preview by path", Produces},
          {"preview by descriptor", Produces},
          {"preview of a snapshot", Produces},
          {"RAW display by path", FailsWithAMessage},
          {"RAW display by descriptor", FailsWithAMessage},
          {"RAW display of a snapshot", FailsWithAMessage},
          {"orientation by descriptor", Produces},
          {"orientation of a snapshot", Produces},
          {"focus and face analysis by path", Produces},
          {"focus and face analysis by descriptor", Produces},
          {"focus and face analysis of a snapshot", Produces},
          {"clarity score of a RAW snapshot", Produces},
          {"clarity score of the snapshot taken for a JPEG", FailsWithAMessage}}},
        {"progressive JPEG of 10000 x 9990 pixels and 500 scans in 245 KB",
         "P0005.jpg",
         test::scanLimitBomb,
         {{"scan", FailsNamingTheFile},
          {"catalogue analysis: prepare, compute, commit", FailsNamingTheFile},
          {"preview by path", FailsQuietly},
          {"preview by descriptor", FailsQuietly},
          {"preview of a snapshot", FailsQuietly},
          {"RAW display by path", FailsWithAMessage},
          {"RAW display by descriptor", FailsWithAMessage},
          {"RAW display of a snapshot", FailsWithAMessage},
          {"orientation by descriptor", FailsQuietly},
          {"orientation of a snapshot", FailsQuietly},
          {"focus and face analysis by path", FailsNamingTheFile},
          {"focus and face analysis by descriptor", FailsNamingTheFile},
          {"focus and face analysis of a snapshot", FailsNamingTheFile},
          {"clarity score of a RAW snapshot", FailsWithAMessage},
          {"clarity score of the snapshot taken for a JPEG", FailsNamingTheFile}}},
    };
    return table;
}

// What one call did in its process, as the process answers it: one field a
// line, the message last (it may hold anything but a line end).
struct Measured {
    Outcome outcome;
    std::int64_t milliseconds = 0; // the call, or the return after the stop
    std::int64_t grownMiB = 0;     // peak resident memory over that before the call
    std::int64_t workerMiB = 0;    // the largest peak resident memory of a RAW worker
};

std::string answerOf(const Measured& m) {
    std::ostringstream out;
    out << m.outcome.produced << '\n'
        << m.outcome.stopped << '\n'
        << m.outcome.rawFigures << '\n'
        << m.milliseconds << '\n'
        << m.grownMiB << '\n'
        << m.workerMiB << '\n'
        << m.outcome.rawError << '\n'
        << m.outcome.message;
    return out.str();
}

Measured measuredOf(const std::string& answer) {
    std::istringstream in(answer);
    Measured m;
    in >> m.outcome.produced >> m.outcome.stopped >> m.outcome.rawFigures >> m.milliseconds >>
        m.grownMiB >> m.workerMiB;
    in.ignore(1);
    std::getline(in, m.outcome.rawError);
    std::getline(in, m.outcome.message, '\0');
    return m;
}

std::size_t parseIndex(const std::string& text) {
    std::size_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The largest peak resident memory, in MiB, of the processes this one ran:
// those it reaped (the RAW workers that ended) and those still running
// (idle RAW workers). A reaped worker's figure is at least this process's
// resident size when it started the worker (posix_spawn shares this
// process's memory until the worker's program is loaded, and the kernel
// counts that), so it may be over, never under, the worker's own.
std::int64_t workersPeakMiB() {
    rusage ended{};
    ::getrusage(RUSAGE_CHILDREN, &ended);
    std::int64_t peakKiB = ended.ru_maxrss;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) {
            std::ifstream status("/proc/" + pid + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("VmHWM:")) {
                    peakKiB = std::max(peakKiB, std::int64_t{std::atoll(line.c_str() + 6)});
                }
            }
        }
    }
    return peakKiB / 1024;
}

// The child: arguments are the input's and the export's index and "run",
// "stop" or "stop while the worker starts" (the RAW worker is then a
// stand-in that takes 30 s to say it is ready). The crafted file is made
// here, in a folder of the child's own.
std::string runOneCall(const std::vector<std::string>& arguments) {
    const Input& input = inputs().at(parseIndex(arguments.at(0)));
    const Export& call = stallingRawExports()[parseIndex(arguments.at(1))];
    const bool stop = arguments.at(2) != "run";
    if (arguments.at(2) == "stop while the worker starts") {
        ::setenv("ZORVIK_RAW_WORKER", ZORVIK_LYING_RAW_WORKER, 1);
        ::setenv("ZORVIK_LYING_WORKER", "slow-ready", 1);
    }
    // A call that ignores every bound would take the machine's memory: it
    // runs out of address space first and fails (its row then fails).
    rlimit limit{};
    const auto addressSpace = static_cast<rlim_t>(zorvik::test::processStatusKiB("VmSize:")) * 1024;
    limit.rlim_cur = limit.rlim_max = addressSpace + (rlim_t{2} << 30);
    ::setrlimit(RLIMIT_AS, &limit);
    ::alarm(120);

    test::TempDirectory folder;
    const std::string models = modelDirectory();
    const Place place = placeFile(folder.path(), input.fileName, input.make(), models);
    // The models of the calls that use them are loaded before the measure:
    // their memory is the program's, not the call's.
    const std::string name = call.name;
    char* error = nullptr;
    if ((name.starts_with("focus") || name.starts_with("clarity")) &&
        !zorvik_focus_face_prepare(models.c_str(), &error)) {
        throw std::runtime_error("models: " + takeMessage(error));
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = zorvik::test::processStatusKiB("VmRSS:");
    Measured m;
    if (stop) {
        const StoppedCall stopped = stopDuring(call, place);
        m.outcome = stopped.outcome;
        m.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(stopped.afterStop).count();
    } else {
        Stopper unused;
        const auto start = Clock::now();
        m.outcome = call.call(place, unused);
        m.milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    m.grownMiB = (zorvik::test::processStatusKiB("VmHWM:") - before) / 1024;
    m.workerMiB = workersPeakMiB();
    return answerOf(m);
}

const test::ChildEntryRegistration registration("crafted-input-call", runOneCall);

Measured callInChild(std::size_t input, std::size_t call, const std::string& mode) {
    const auto answer = test::runProgram(test::childEntryCommand(
        "crafted-input-call", {std::to_string(input), std::to_string(call), mode}));
    if (!answer.answer) {
        throw std::runtime_error("cannot run: " + answer.reason);
    }
    return measuredOf(*answer.answer);
}

// A call, run again up to twice while it returns later than `milliseconds`
// (after its start, or after the stop): a machine busy with other work may
// delay a thread's wake-up past a tenth of a second, or a fresh process's
// loading of the analysis models past a second, now and then, while a call
// that does the work its input claims, or does not take the stop, misses it
// every time. The first in time, else the quickest.
Measured quickestInChild(std::size_t input, std::size_t call, const std::string& mode,
                         std::int64_t milliseconds) {
    Measured quickest = callInChild(input, call, mode);
    for (int again = 0; again < 2 && quickest.milliseconds >= milliseconds; ++again) {
        Measured next = callInChild(input, call, mode);
        if (next.milliseconds < quickest.milliseconds) {
            quickest = std::move(next);
        }
    }
    return quickest;
}

// `file` is the end of the path the child placed the file at, from its card
// folder on.
void expectOutcome(Expect expect, const Outcome& outcome, const std::string& file) {
    const bool namesTheFile = outcome.message.find(file) != std::string::npos;
    switch (expect) {
    case Expect::Produces:
        EXPECT_TRUE(outcome.produced) << outcome.message;
        break;
    case Expect::FailsQuietly:
        EXPECT_FALSE(outcome.produced);
        EXPECT_EQ(outcome.message, "");
        break;
    case Expect::FailsNamingTheFile:
        EXPECT_FALSE(outcome.produced);
        EXPECT_TRUE(namesTheFile) << outcome.message;
        break;
    case Expect::FailsWithAMessage:
        EXPECT_FALSE(outcome.produced);
        EXPECT_NE(outcome.message, "");
        break;
    case Expect::AnalysedWithoutSensorData:
        EXPECT_TRUE(outcome.produced) << outcome.message;
        EXPECT_EQ(outcome.message, "");
        EXPECT_TRUE(outcome.rawError.starts_with(std::string(kRawSensorDataMissing) + ": /") &&
                    outcome.rawError.ends_with(file))
            << outcome.rawError;
        EXPECT_FALSE(outcome.rawFigures);
        break;
    }
    EXPECT_FALSE(outcome.stopped);
}

// Every export on the inputs of `indices`: once as it is (within the hang
// guard and the memory bound, as the table expects), and once more with a
// stop where it takes one (it returns within the guard after the stop, stopped
// or with the outcome it has without a stop).
void runTable(std::initializer_list<std::size_t> indices,
              std::chrono::milliseconds stops = kStops) {
    const auto calls = stallingRawExports();
    for (const std::size_t i : indices) {
        const Input& input = inputs()[i];
        for (std::size_t c = 0; c < calls.size(); ++c) {
            const Export& call = calls[c];
            SCOPED_TRACE(std::string(input.name) + " / " + call.name);
            const std::string file = std::string("/card/") + input.fileName;
            const Expect expect = input.expected.at(call.name);
            // A call that produces something from what the file does hold
            // (the embedded preview of a RAW file whose sensor data is
            // missing, its orientation, or its sensor data) reads, develops
            // or analyses it: on a machine busy with other tests these took up
            // to 1.4 s, so for them the limit is a hang guard (their stop
            // still holds). Every call that fails is held to its second.
            const bool produces =
                expect == Expect::Produces || expect == Expect::AnalysedWithoutSensorData;
            const std::int64_t within =
                std::chrono::milliseconds(produces ? kAnalysisGuard : kFails).count();
            const Measured run = quickestInChild(i, c, "run", within);
            EXPECT_LT(run.milliseconds, within);
            EXPECT_LT(run.grownMiB, kMemoryMiB);
            EXPECT_LT(run.workerMiB, kMemoryMiB);
            expectOutcome(expect, run.outcome, file);
            if (!call.stoppable) {
                continue;
            }
            const Measured stopped = quickestInChild(i, c, "stop", stops.count());
            EXPECT_LT(stopped.milliseconds, stops.count());
            EXPECT_LT(stopped.grownMiB, kMemoryMiB);
            EXPECT_LT(stopped.workerMiB, kMemoryMiB);
            if (!stopped.outcome.stopped) {
                expectOutcome(expect, stopped.outcome, file);
            }
        }
    }
}

TEST(CraftedInputExports, RawFilesWithoutTheirSensorData) {
    runTable({2, 3});
}

// Needs a scan limit and a stop in every JPEG decode.
TEST(CraftedInputExports, ProgressiveScanBombs) {
    runTable({0, 1});
}

// Every export that takes a stop, on a RAW file, with a RAW worker slow to
// say it is ready: the stop ends the wait for it at once.
TEST(CraftedInputExports, AStopWhileTheRawWorkerStarts) {
    const auto calls = stallingRawExports();
    const std::size_t input = 3;
    for (std::size_t c = 0; c < calls.size(); ++c) {
        if (!calls[c].stoppable) {
            continue;
        }
        SCOPED_TRACE(std::string(inputs()[input].name) + " / " + calls[c].name);
        const Measured stopped =
            quickestInChild(input, c, "stop while the worker starts", kStops.count());
        EXPECT_LT(stopped.milliseconds, kStops.count());
        EXPECT_LT(stopped.grownMiB, kMemoryMiB);
        EXPECT_FALSE(stopped.outcome.produced) << stopped.outcome.message;
    }
}

// Within the scan limit, it held the focus and face analysis 7-10 s and
// 476 MB, and ignored a stop for 1.3-1.7 s: needs every JPEG decode bounded
// by its file's size before it allocates anything. Held to a second a call
// and a tenth of a second after a stop.
TEST(CraftedInputExports, AProgressiveJpegOfAsManyScansAsAllowedOverAHugePicture) {
    runTable({4});
}

} // namespace
