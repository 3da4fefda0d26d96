// The RAW worker runs LibRaw, whose memory a file can corrupt, so what it
// answers is treated like the file itself. Against a stand-in worker that
// speaks the library's protocol and lies (stand_in/LyingRawWorker.cpp): a
// reply claiming 1 GiB of preview in a 4 KB memory file once made the caller
// allocate and clear 1 GiB, an output area grown to 1 GiB was mapped and
// copied out as a preview, a picture whose three bytes a pixel wrap 2^64 was
// returned as such, a picture 100,000,000 pixels tall was accepted, and two
// descriptors in one reply stayed open in the caller. Each call now fails
// within a second, without growing the caller's memory and without a
// descriptor left. Besides: a stop ends the wait for a worker slow to start;
// a worker dies with its caller; a worker killed while idle does not stay a
// zombie; and no more than the limit of workers run at once.
//
// A worker that answered a request twice once went back to the pool with
// its second answer queued, and the next call, for another file, took that
// for its own: 11 of 12 calls on 4 files got a picture meant for another
// request. A worker that read its request and went silent held a preview
// two minutes, and one that never said it was ready held every call 10 s.
#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/libraw_worker_pool.h"
#include "native/core/arw/raw_read_budget.h"
#include "tests/bridge/worker/ChildrenRunQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessStatus.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvik {
namespace lying_raw_worker_test {

using Clock = std::chrono::steady_clock;

// Hang guards: a refused reply costs a worker's start, some milliseconds
// of its work (and as long again as a loaded machine keeps it waiting for a
// processor, which the calls timed whole leave out: Measured::working).
constexpr auto kFails = std::chrono::seconds(1);
// Growth of the caller's resident memory during a call.
constexpr std::int64_t kMemoryMiB = 200;

void useStandIn(const char* lie, const char* delayMilliseconds = "0") {
    ::setenv("ZORVIK_RAW_WORKER", ZORVIK_LYING_RAW_WORKER, 1);
    ::setenv("ZORVIK_LYING_WORKER", lie, 1);
    ::setenv("ZORVIK_LYING_WORKER_DELAY_MS", delayMilliseconds, 1);
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) {
        count += entry->d_name[0] != '.';
    }
    ::closedir(folder);
    return count - 1; // the folder's own
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), 0 when gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return 0;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A stop asked from another thread once the call is under way: once the
// call has asked its stop a second time (it asks as it starts, and again and
// again while it waits), not after a guessed time.
class Stopper {
public:
    Stopper()
        : thread_([this] {
              const auto deadline = Clock::now() + std::chrono::seconds(10);
              while (asks_.load() < 2 && Clock::now() < deadline) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              asked_ = Clock::now();
              stop_.store(true);
          }) {}
    ~Stopper() { join(); }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    FileReadCancellation cancellation() {
        return FileReadCancellation{[](void* context) {
                                        auto& stopper = *static_cast<Stopper*>(context);
                                        ++stopper.asks_;
                                        return stopper.stop_.load();
                                    },
                                    this};
    }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Clock::time_point asked() const { return asked_; }

private:
    std::atomic<int> asks_{0};
    std::atomic<bool> stop_{false};
    Clock::time_point asked_{};
    std::thread thread_;
};

// Some bytes standing for a RAW file: the stand-in reads none of them.
const std::vector<std::uint8_t>& fileBytes() {
    static const std::vector<std::uint8_t> bytes(4096, 0x5a);
    return bytes;
}
FileView fileView() {
    return FileView{fileBytes().data(), fileBytes().size()};
}

// An unlinked file holding `bytes`, for the stream calls; -1 when it
// cannot be written.
int unlinkedFileOf(const std::vector<std::uint8_t>& bytes) {
    char name[] = "/tmp/zorvik-lying-worker-XXXXXX";
    const int descriptor = ::mkstemp(name);
    if (descriptor < 0) {
        return -1;
    }
    ::unlink(name);
    if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// An unlinked file holding fileBytes(), for the stream calls.
int fileDescriptor() {
    const int descriptor = unlinkedFileOf(fileBytes());
    if (descriptor < 0) {
        throw std::runtime_error("cannot write the file");
    }
    return descriptor;
}

// The preview of `bytes`, whose file is `descriptor`: calls in turn over
// the bytes in memory (an even `call`) and over the descriptor (an odd one).
Result<std::vector<std::uint8_t>>
previewInTurn(std::size_t call, const std::vector<std::uint8_t>& bytes, int descriptor) {
    if (call % 2 == 0) {
        return extractJpegPreviewWithLibRaw(FileView{bytes.data(), bytes.size()});
    }
    DescriptorDatastream stream(descriptor, bytes.size(), {});
    return extractJpegPreviewWithLibRaw(stream);
}

// Reads a child's answer: `values`, then after a newline a text (a
// failure, or how the child ended), which it returns.
template <class... Values>
std::string readAnswer(const std::string& answer, Values&... values) {
    std::istringstream in(answer);
    (in >> ... >> values);
    in.ignore(1);
    std::string text;
    std::getline(in, text, '\0');
    return text;
}

std::span<std::uint8_t> intoVector(void* context, const LibRawDisplayLayout& layout) {
    auto* pixels = static_cast<std::vector<std::uint8_t>*>(context);
    pixels->resize(static_cast<std::size_t>(layout.byteCount));
    return *pixels;
}

// One library call by name; its failure, or "" when it succeeded. A call
// "... with a stop" is asked to stop 100 ms after it starts, and `stopped`
// is then the time of the stop.
std::string callByName(const std::string& name, Clock::time_point& stopped) {
    const auto failure = [](const auto& result) {
        return result ? "" : result.error();
    };
    if (name == "preview") {
        return failure(extractJpegPreviewWithLibRaw(fileView()));
    }
    if (name == "inspect") {
        return failure(inspectWithLibRaw(fileView()));
    }
    if (name == "display") {
        return failure(renderDisplayWithLibRaw(fileView()));
    }
    if (name == "display into") {
        std::vector<std::uint8_t> pixels;
        return failure(renderDisplayToWithLibRaw(fileView(), &intoVector, &pixels));
    }
    if (name == "focus with a stop") {
        Stopper stopper;
        auto result = cameraFocusLocationWithLibRaw(fileView(), stopper.cancellation());
        stopper.join();
        stopped = stopper.asked();
        return failure(result);
    }
    const int descriptor = fileDescriptor();
    std::string text;
    if (name == "borrowed preview") {
        DescriptorDatastream stream(descriptor, fileBytes().size(), {});
        text = failure(inspectAndBorrowPreviewWithLibRaw(stream));
    } else if (name == "borrowed preview with a stop") {
        Stopper stopper;
        DescriptorDatastream stream(descriptor, fileBytes().size(), stopper.cancellation(),
                                    RawReadBudget::Limits{});
        auto result = inspectAndBorrowPreviewWithLibRaw(stream);
        stopper.join();
        stopped = stopper.asked();
        text = failure(result);
    } else {
        text = "no call named " + name;
    }
    ::close(descriptor);
    return text;
}

struct Measured {
    std::string failure;
    std::int64_t milliseconds = 0; // the call, or its return after the stop
    // Of those, the time the call's workers spent waiting for a processor,
    // for a call timed whole (ChildrenRunQueue.h); 0 for one timed from its
    // stop, whose return the pool times on its own clock.
    std::int64_t workersQueued = 0;
    std::int64_t grownMiB = 0;
    std::size_t descriptorsBefore = 0;
    std::size_t descriptorsAfter = 0;

    // The call's time on the clock less its workers' waits for a processor:
    // what a loaded machine does not stretch, and what the pool bounds.
    std::int64_t working() const { return milliseconds - workersQueued; }
};

// How a call's time divides, for a bound on its working time that fails.
std::string timing(const Measured& m) {
    return std::to_string(m.milliseconds) + " ms on the clock, of which the workers waited " +
           std::to_string(m.workersQueued) + " ms for a processor";
}

// How a child sets the pool's limits and the stand-in's delay, in
// milliseconds (0: the default).
struct Knobs {
    int stallLimit = 0;
    int hangLimit = 0;
    int delay = 0;
    // The processor the stand-in runs on alone; -1: any.
    int processor = -1;
};

// The child: the lie, the call's name, and the knobs.
std::string runLyingCall(const std::vector<std::string>& arguments) {
    useStandIn(arguments.at(0).c_str(), arguments.at(4).c_str());
    libraw_worker::setStallLimit(std::chrono::milliseconds(std::stoi(arguments.at(2))));
    libraw_worker::setHangLimit(std::chrono::milliseconds(std::stoi(arguments.at(3))));
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = test::processStatusKiB("VmRSS:");
    Measured m;
    // The pool's own descriptor (its thread's wake-up), made once for the
    // process, is not the call's.
    (void)libraw_worker::maximumWorkers();
    m.descriptorsBefore = openDescriptors();
    ChildrenRunQueue queued;
    const auto start = Clock::now();
    Clock::time_point stopped = start;
    m.failure = callByName(arguments.at(1), stopped);
    m.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
    const std::int64_t workersQueued = queued.stop().count();
    m.workersQueued = stopped == start ? workersQueued : 0;
    m.grownMiB = (test::processStatusKiB("VmHWM:") - before) / 1024;
    m.descriptorsAfter = openDescriptors();
    std::ostringstream out;
    out << m.milliseconds << ' ' << m.workersQueued << ' ' << m.grownMiB << ' '
        << m.descriptorsBefore << ' ' << m.descriptorsAfter << '\n'
        << m.failure;
    return out.str();
}

const test::ChildEntryRegistration lyingCall("lying-raw-worker-call", runLyingCall);

Measured lyingCallInChild(const std::string& lie, const std::string& call, Knobs knobs = {}) {
    std::vector<std::string> environment;
    if (knobs.processor >= 0) {
        environment.push_back("ZORVIK_LYING_WORKER_CPU=" + std::to_string(knobs.processor));
    }
    const auto answer = test::runProgram(
        test::childEntryCommand("lying-raw-worker-call",
                                {lie, call, std::to_string(knobs.stallLimit),
                                 std::to_string(knobs.hangLimit), std::to_string(knobs.delay)}),
        environment);
    if (!answer.answer) {
        throw std::runtime_error("cannot run: " + answer.reason);
    }
    Measured m;
    m.failure = readAnswer(*answer.answer, m.milliseconds, m.workersQueued, m.grownMiB,
                           m.descriptorsBefore, m.descriptorsAfter);
    return m;
}

struct Lie {
    const char* lie;
    std::vector<const char*> calls;
    const char* failure;
};

TEST(LyingRawWorker, EachLieFailsTheCallPromptlyWithoutMemoryOrDescriptorsLeft) {
    const std::vector<Lie> lies = {
        {"preview-size", {"preview", "borrowed preview"}, kRawDecoderCrashed},
        {"grown-area",
         {"preview", "borrowed preview", "display", "display into"},
         kRawDecoderCrashed},
        {"wrapping-display", {"display", "display into"}, kRawDecoderCrashed},
        {"tall-display", {"display", "display into"}, kRawDecoderCrashed},
        {"two-descriptors", {"preview", "borrowed preview"}, kRawDecoderCrashed},
        {"many-descriptors", {"preview"}, kRawDecoderCrashed},
        {"wrong-number", {"preview", "borrowed preview"}, kRawDecoderCrashed},
        {"slow-ready", {"focus with a stop", "borrowed preview with a stop"}, kRawReadCancelled},
    };
    for (const Lie& lie : lies) {
        for (const char* call : lie.calls) {
            SCOPED_TRACE(std::string(lie.lie) + " / " + call);
            const Measured m = lyingCallInChild(lie.lie, call);
            EXPECT_EQ(m.failure, lie.failure);
            EXPECT_LT(m.working(), std::chrono::milliseconds(kFails).count()) << timing(m);
            EXPECT_LT(m.grownMiB, kMemoryMiB);
            EXPECT_EQ(m.descriptorsAfter, m.descriptorsBefore);
        }
    }
}

// A worker that neither answers nor computes (its processor time stands
// still) is given up after the stall limit, whatever the request's work
// would allow (a display: 20 s), before or after it says it is ready; the
// call says why. Once a worker that stopped computing held a display 20 s,
// and one that never said it was ready held every call 3 s.
TEST(LyingRawWorker, AWorkerThatStandsStillIsGivenUpWithinTheStallLimit) {
    constexpr auto kStall = std::chrono::milliseconds(1000);
    // Past the limit: a sample of the worker's time every 100 ms, the kill
    // and reaping, and a loaded machine that wakes the caller late. The
    // worker's own waits for a processor (its start, its work before it
    // stands still) are progress, and left out (Measured::working).
    constexpr auto kSlack = std::chrono::seconds(2);
    const std::string notReady = std::string("the RAW decoder could not be started: ") +
                                 ZORVIK_LYING_RAW_WORKER + " did not start: it stood still for 1 s";
    struct Row {
        const char* lie;
        const char* call;
        std::string failure;
    };
    const std::vector<Row> rows = {
        {"silent", "preview", kRawReadTooLong},
        {"silent", "borrowed preview", kRawReadTooLong},
        {"stops-computing", "display", kRawReadTooLong},
        {"stops-computing", "inspect", kRawReadTooLong},
        {"never-ready", "preview", notReady},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lie) + " / " + row.call);
        const Measured m =
            lyingCallInChild(row.lie, row.call, Knobs{static_cast<int>(kStall.count()), 0, 0});
        EXPECT_EQ(m.failure, row.failure);
        EXPECT_GE(m.milliseconds, kStall.count());
        EXPECT_LT(m.working(), std::chrono::milliseconds(kStall + kSlack).count()) << timing(m);
        EXPECT_EQ(m.descriptorsAfter, m.descriptorsBefore);
    }
}

// A worker that computes is not hung, however slowly a loaded machine lets
// it: one working with a fifth of a processor is given its time, past a
// limit on the clock that would have killed it (here 700 ms: once a 61 MP
// display failed at 120 s on a machine loaded 60 to 100), also while it
// starts (once 3 s); one that computes past its request's work is a
// runaway, and given up.
TEST(LyingRawWorker, AComputingWorkerIsGivenItsTimeAndARunawayIsNot) {
    struct Row {
        const char* lie;
        Knobs knobs;
        std::string failure;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds within;
    };
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // The least is on the clock, as the stand-in's delays are. The most is
    // on the working time (the clock less the worker's waits for a
    // processor, which a loaded machine stretches and the pool leaves out):
    // hang guards, but for the crawling runaway. A loaded machine gives the
    // runaway's 0.7 s of work as much time on the clock as it takes.
    const std::vector<Row> rows = {
        // 1.5 s of which 0.3 s computing, within the 0.7 s of work allowed.
        {"computes-slowly", Knobs{500, 700, 1500}, "", milliseconds(1500), seconds(20)},
        {"starts-slowly", Knobs{500, 700, 3500}, "", milliseconds(3500), seconds(20)},
        {"runaway", Knobs{500, 700, 0}, kRawReadTooLong, milliseconds(700), seconds(20)},
        // With a tenth of a processor its 0.7 s of work would take 7 s or
        // more on the clock; it is given up after the four times 0.7 s it
        // may work on the clock, and its waits for a processor on a loaded
        // machine besides. Once a runaway preview held its call 170 s on a
        // machine loaded 93 to 130.
        {"crawls", Knobs{1000, 700, 0}, kRawReadTooLong,
         libraw_worker::kWallPerProcessorTime * milliseconds(700), seconds(5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lie);
        const Measured m = lyingCallInChild(row.lie, "inspect", row.knobs);
        EXPECT_EQ(m.failure, row.failure);
        EXPECT_GE(m.milliseconds, row.atLeast.count());
        EXPECT_LT(m.working(), row.within.count()) << timing(m);
        // A worker that answered is kept, with its socket and two areas.
        EXPECT_EQ(m.descriptorsAfter, m.descriptorsBefore + (row.failure.empty() ? 3 : 0));
    }
}

// Threads that compute without pause on one processor until they are
// destroyed: beside them a process pinned there gets a small share of it,
// as on a machine loaded many times over.
class BusyLoops {
public:
    BusyLoops(int processor, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, processor] {
                cpu_set_t only;
                CPU_ZERO(&only);
                CPU_SET(processor, &only);
                pinned_.fetch_add(
                    ::pthread_setaffinity_np(::pthread_self(), sizeof only, &only) == 0 ? 1 : 0);
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    int pinned() const { return pinned_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> pinned_{0};
    std::vector<std::thread> threads_;
};

// The last processor this process may run on.
int lastAllowedProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    int last = 0;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &allowed)) {
            last = processor;
        }
    }
    return last;
}

// A worker that gets a small share of a processor waits in the run queue
// the rest of the time, and that wait is not its work. On one processor
// beside eight busy loops (about a ninth of it), a worker whose request
// needs 0.8 s of the 1 s of processor time it may spend works some 7 s on
// the clock, past the 4 s its processor time would allow were the wait
// counted: it is given its time. A runaway beside the same loops is still
// given up once it has spent its 1 s. Once a sound 1200 x 800 display
// failed on a machine at load 143, its worker given 3.5 % of a processor.
TEST(LyingRawWorker, AWorkerWaitingForAProcessorIsGivenItsTimeAndARunawayIsNot) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    constexpr milliseconds kBudget{1000};
    const int processor = lastAllowedProcessor();
    const BusyLoops loops(processor, 8);
    struct Row {
        const char* lie;
        int computes;
        std::string failure;
        milliseconds atLeast;
    };
    const std::vector<Row> rows = {
        {"computes-its-share", 800, "", libraw_worker::kWallPerProcessorTime * kBudget},
        {"runaway", 0, kRawReadTooLong, kBudget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lie);
        const Measured m =
            lyingCallInChild(row.lie, "inspect",
                             Knobs{0, static_cast<int>(kBudget.count()), row.computes, processor});
        EXPECT_EQ(m.failure, row.failure);
        // The loops held it past the time on the clock its processor time
        // allows (the sound row shows nothing otherwise); the ten minutes
        // of kLongestWait are far off.
        EXPECT_GE(m.milliseconds, row.atLeast.count());
        EXPECT_LT(m.milliseconds, milliseconds(seconds(120)).count());
        EXPECT_EQ(m.descriptorsAfter, m.descriptorsBefore + (row.failure.empty() ? 3 : 0));
    }
    EXPECT_EQ(loops.pinned(), 8);
}

// A request's processor time follows its work: reading a container or its
// preview costs seconds, also of a large file, developing its sensor data
// more, by the file's bytes or its sensor's pixels; no size makes it wrap or
// exceed the longest.
TEST(LyingRawWorker, EachRequestsDeadlineFollowsItsWork) {
    using libraw_worker::Operation;
    const auto deadline = [](Operation operation, std::uint64_t bytes) {
        libraw_worker::Request request;
        request.operation = operation;
        request.fileBytes = bytes;
        return libraw_worker::requestDeadline(request);
    };
    constexpr std::uint64_t kMB = 1'000'000;
    EXPECT_LE(deadline(Operation::ExtractPreviewFromStream, 50 * kMB), std::chrono::seconds(5));
    EXPECT_LE(deadline(Operation::InspectAndBorrowPreviewFromStream, 50 * kMB),
              std::chrono::seconds(5));
    EXPECT_GE(deadline(Operation::DecodeBorrowedFromStream, 25 * kMB), std::chrono::seconds(20));
    EXPECT_GE(deadline(Operation::RenderDisplayTo, 25 * kMB), std::chrono::seconds(40));
    // Once the worker knows the sensor: its pixels, not the file's bytes,
    // where they ask more (a 61-megapixel display, a 45-megapixel decode of
    // a file of 43 MB).
    const auto withPixels = [](Operation operation, std::uint64_t bytes, std::uint64_t pixels) {
        libraw_worker::Request request;
        request.operation = operation;
        request.fileBytes = bytes;
        return libraw_worker::requestDeadline(request, pixels);
    };
    EXPECT_GE(withPixels(Operation::RenderDisplay, 43 * kMB, 61'000'000),
              std::chrono::seconds(140));
    EXPECT_GE(withPixels(Operation::DecodeBorrowedFromStream, 43 * kMB, 45'000'000),
              std::chrono::seconds(32));
    EXPECT_EQ(withPixels(Operation::ExtractPreview, kMB, 61'000'000),
              deadline(Operation::ExtractPreview, kMB));
    EXPECT_EQ(withPixels(Operation::RenderDisplay, kMB, UINT64_MAX),
              libraw_worker::kLongestRequest);
    for (std::uint32_t code = 1; code <= static_cast<std::uint32_t>(Operation::RenderDisplayTo);
         ++code) {
        const auto operation = static_cast<Operation>(code);
        SCOPED_TRACE(code);
        EXPECT_GE(deadline(operation, 0), std::chrono::seconds(3));
        EXPECT_LT(deadline(operation, kMB), deadline(operation, 100 * kMB));
        EXPECT_EQ(deadline(operation, UINT64_MAX), libraw_worker::kLongestRequest);
    }
}

// The child: previews of four files, twelve calls in turn over bytes in
// memory and over a descriptor, against a stand-in that answers each twice;
// says how many calls got their own file's bytes, the unasked picture,
// another file's bytes, failed as a broken worker, or failed otherwise
// (and the first such failure).
std::string previewsOfFourFiles(const std::vector<std::string>& arguments) {
    useStandIn(arguments.at(0).c_str());
    ::setenv("ZORVIK_LYING_WORKER_LATE_MS", arguments.at(1).c_str(), 1);
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<int> descriptors;
    for (std::uint8_t fill = 1; fill <= 4; ++fill) {
        files.emplace_back(4096, fill);
        const int descriptor = unlinkedFileOf(files.back());
        if (descriptor < 0) {
            throw std::runtime_error("cannot write the file");
        }
        descriptors.push_back(descriptor);
    }
    const std::vector<std::uint8_t> unasked(4096, 0xEE);
    int own = 0, other = 0, wrong = 0, crashed = 0, otherwise = 0;
    std::string failure;
    for (std::size_t call = 0; call < 12; ++call) {
        const std::size_t file = call % files.size();
        const auto preview = previewInTurn(call, files[file], descriptors[file]);
        if (!preview) {
            crashed += preview.error() == kRawDecoderCrashed;
            otherwise += preview.error() != kRawDecoderCrashed;
            if (failure.empty() && preview.error() != kRawDecoderCrashed) {
                failure = preview.error();
            }
        } else if (*preview == files[file]) {
            ++own;
        } else if (*preview == unasked) {
            ++other;
        } else {
            ++wrong;
        }
    }
    for (const int descriptor : descriptors) {
        ::close(descriptor);
    }
    std::ostringstream out;
    out << own << ' ' << other << ' ' << wrong << ' ' << crashed << ' ' << otherwise << '\n'
        << failure;
    return out.str();
}

const test::ChildEntryRegistration fourFiles("lying-raw-worker-four-files", previewsOfFourFiles);

// A worker that answers a request twice, the second time unasked (at once,
// or after the library may have sent it the next request), that sends
// unasked an answer numbered for the next request, or words that are no
// reply at all: every later call gets its own file's preview. Such a
// message is the worker's fault, not the next file's, so the call is tried
// again on another worker and succeeds. Once 1 to 6 of 12 calls failed as
// "the RAW decoder crashed on this file", which a scan stores as that
// photo's failure, and with request numbers counted up, 0 to 6 of 12 got
// the picture the worker sent unasked.
TEST(LyingRawWorker, AnUnaskedReplyIsNoLaterCallsAnswerNorItsFailure) {
    struct Row {
        const char* lie;
        const char* lateMilliseconds;
    };
    for (const Row& row : {Row{"twice", "0"}, Row{"twice-late", "20"}, Row{"twice-late", "150"},
                           Row{"guesses-next", "20"}, Row{"babbles", "20"}}) {
        SCOPED_TRACE(std::string(row.lie) + " " + row.lateMilliseconds + " ms");
        const auto answer = test::runProgram(test::childEntryCommand(
            "lying-raw-worker-four-files", {row.lie, row.lateMilliseconds}));
        ASSERT_TRUE(answer.answer) << answer.reason;
        int own = -1, unasked = -1, wrong = -1, crashed = -1, otherwise = -1;
        const std::string failure =
            readAnswer(*answer.answer, own, unasked, wrong, crashed, otherwise);
        EXPECT_EQ(unasked, 0);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(crashed, 0);
        EXPECT_EQ(otherwise, 0) << failure;
        EXPECT_EQ(own, 12);
    }
}

// The child: `arguments[5]` calls at once, which leave as many workers
// idle (with up to 8 workers), and then `arguments[1]` threads each make
// `arguments[2]` calls, against the stand-in `arguments[0]`, whose unasked
// messages come `arguments[3]` milliseconds late and of which the first
// `arguments[4]` workers are killed as their first request comes: previews
// of a file of each thread's own over bytes in memory and over a descriptor
// in turn (an inspection for the stand-ins that answer no preview). Says
// how many calls got their own answer, another's, or failed, and the first
// failure.
std::string manyCallers(const std::vector<std::string>& arguments) {
    const std::string lie = arguments.at(0);
    useStandIn(lie.c_str());
    ::setenv("ZORVIK_LYING_WORKER_LATE_MS", arguments.at(3).c_str(), 1);
    char marks[] = "/tmp/zorvik-lying-marks-XXXXXX";
    if (::mkdtemp(marks) == nullptr) {
        throw std::runtime_error("cannot make the marks folder");
    }
    ::setenv("ZORVIK_LYING_WORKER_MARKS", marks, 1);
    ::setenv("ZORVIK_LYING_WORKER_KILLED", arguments.at(4).c_str(), 1);
    const int threads = std::stoi(arguments.at(1));
    const int calls = std::stoi(arguments.at(2));
    const bool previews = lie != "honest" && lie != "killed-as-taken";
    std::atomic<int> own{0}, other{0}, failed{0};
    std::mutex mutex;
    std::string failure;
    // `count` threads making `each` calls at once.
    const auto callAtOnce = [&](int count, int each) {
        std::vector<std::thread> callers;
        for (int thread = 0; thread < count; ++thread) {
            callers.emplace_back([&, thread, each] {
                const std::vector<std::uint8_t> bytes(4096, static_cast<std::uint8_t>(thread + 1));
                const int descriptor = unlinkedFileOf(bytes);
                for (int call = 0; call < each && descriptor >= 0; ++call) {
                    std::string error;
                    bool mine = false;
                    if (!previews) {
                        const auto info = inspectWithLibRaw(FileView{bytes.data(), bytes.size()});
                        error = info ? "" : info.error();
                        mine = info.ok();
                    } else {
                        const auto preview =
                            previewInTurn(static_cast<std::size_t>(call), bytes, descriptor);
                        error = preview ? "" : preview.error();
                        mine = preview && *preview == bytes;
                    }
                    if (!error.empty()) {
                        ++failed;
                        const std::lock_guard lock(mutex);
                        if (failure.empty()) {
                            failure = error;
                        }
                    } else {
                        ++(mine ? own : other);
                    }
                }
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
    };
    libraw_worker::setMaximumWorkers(8);
    callAtOnce(std::stoi(arguments.at(5)), 1);
    callAtOnce(threads, calls);
    std::filesystem::remove_all(marks);
    std::ostringstream out;
    out << own << ' ' << other << ' ' << failed << '\n' << failure;
    return out.str();
}

const test::ChildEntryRegistration manyCallersEntry("lying-raw-worker-many-callers", manyCallers);

// Whatever a worker sends unasked (an answer twice and late, one numbered
// for the next request, words that are no reply), and a worker killed from
// outside as a call takes it, fail no call, with one calling thread or
// eight: the call is tried again on a fresh worker, never on another idle
// one that may be confused too. Once, with eight calling threads, 1 to 5 of
// 240 previews failed as "the RAW decoder crashed on this file" (the try
// again took any idle worker), and a worker killed from outside as a call
// took it failed that call (58 of 120 with 4 threads).
TEST(LyingRawWorker, NoCallFailsForAWorkersStrayOrItsKillWithOneOrEightCallers) {
    struct Row {
        const char* lie;
        const char* lateMilliseconds;
        // Workers killed as their first request comes: fewer than a call's
        // tries, so that one call meeting them all still has a sound one.
        const char* killed;
        // Calls at once first, which leave as many workers idle, each with
        // its unasked message to come: a call confused by one finds more.
        int idleFirst;
    };
    const std::vector<Row> rows = {
        {"twice-late", "500", "0", 8}, {"guesses-next", "500", "0", 8},  {"babbles", "500", "0", 8},
        {"honest", "0", "0", 0},       {"killed-as-taken", "0", "2", 0},
    };
    constexpr int kCalls = 4;
    for (const Row& row : rows) {
        for (const int threads : {1, 8}) {
            SCOPED_TRACE(std::string(row.lie) + " with " + std::to_string(threads) + " threads");
            const auto answer = test::runProgram(test::childEntryCommand(
                "lying-raw-worker-many-callers",
                {row.lie, std::to_string(threads), std::to_string(kCalls), row.lateMilliseconds,
                 row.killed, std::to_string(row.idleFirst)}));
            ASSERT_TRUE(answer.answer) << answer.reason;
            int own = -1, other = -1, failed = -1;
            const std::string failure = readAnswer(*answer.answer, own, other, failed);
            EXPECT_EQ(failed, 0) << failure;
            EXPECT_EQ(other, 0);
            EXPECT_EQ(own, row.idleFirst + threads * kCalls);
        }
    }
}

// The child: kills every idle worker of a few calls and waits up to two
// seconds, making no call, for none of them to be left (not even a zombie);
// says how many were killed, how many are left, and whether a call works
// after.
std::string killIdleWorkers(const std::vector<std::string>&) {
    useStandIn("honest", "50");
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([] { (void)inspectWithLibRaw(fileView()); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const std::vector<pid_t> killed = children();
    for (const pid_t worker : killed) {
        ::kill(worker, SIGKILL);
    }
    const auto start = Clock::now();
    std::size_t left = killed.size();
    while (left > 0 && Clock::now() - start < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = 0;
        for (const pid_t worker : killed) {
            left += processState(worker) != 0;
        }
    }
    const bool callWorks = inspectWithLibRaw(fileView()).ok();
    std::ostringstream out;
    out << killed.size() << ' ' << left << ' ' << callWorks;
    return out.str();
}

const test::ChildEntryRegistration killIdle("lying-raw-worker-kill-idle", killIdleWorkers);

// Idle workers killed from outside are reaped without a call coming: none
// stays a zombie.
TEST(LyingRawWorker, IdleWorkersKilledFromOutsideAreReapedWithoutACall) {
    const auto answer = test::runProgram(test::childEntryCommand("lying-raw-worker-kill-idle", {}));
    ASSERT_TRUE(answer.answer) << answer.reason;
    std::istringstream in(*answer.answer);
    std::size_t killed = 0, left = 1;
    bool callWorks = false;
    in >> killed >> left >> callWorks;
    EXPECT_GE(killed, 1u);
    EXPECT_EQ(left, 0u) << "of " << killed << " killed while idle";
    EXPECT_TRUE(callWorks);
}

// The child: starts a call the stand-in never answers, says the worker's
// process id once the worker has it, and waits to be killed.
std::string callThatNeverEnds(const std::vector<std::string>&) {
    useStandIn("silent");
    std::thread([] { (void)inspectWithLibRaw(fileView()); }).detach();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<pid_t> workers;
    while (workers.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        workers = children();
    }
    if (workers.size() != 1) {
        return "no worker";
    }
    // Long enough for the worker to say it is ready and take the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string line = std::to_string(workers.front()) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "cannot write";
    }
    while (true) {
        ::pause();
    }
}

const test::ChildEntryRegistration neverEnds("lying-raw-worker-never-ends", callThatNeverEnds);

// The caller is killed while its worker is inside a call that would never
// end: the worker ends within a second. This process takes the orphaned
// worker as its own (a subreaper), so that it can tell its end.
TEST(LyingRawWorker, AWorkerEndsWithItsCaller) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    ::posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const auto command = test::childEntryCommand("lying-raw-worker-never-ends", {});
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t caller = -1;
    ASSERT_EQ(::posix_spawn(&caller, argv[0], &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string line;
    pollfd readable{pipe[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&readable, 1, 10'000) > 0 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    ::close(pipe[0]);
    pid_t worker = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), worker);
    ::kill(caller, SIGKILL);
    int status = 0;
    ::waitpid(caller, &status, 0);
    ASSERT_TRUE(parsed.ec == std::errc() && worker > 0) << "the caller said: " << line;

    const auto killed = Clock::now();
    pid_t ended = 0;
    while (ended == 0 && Clock::now() - killed < kFails) {
        ended = ::waitpid(worker, &status, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended, worker) << "the worker outlived its caller";
    if (ended != worker) {
        ::kill(worker, SIGKILL);
        ::waitpid(worker, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The process id of the stand-in that answered, from the camera model it
// names ("stand-in <pid>").
pid_t answeredBy(const Result<LibRawFileInfo>& info) {
    pid_t pid = 0;
    if (info && info->model.starts_with("stand-in ")) {
        std::from_chars(info->model.data() + 9, info->model.data() + info->model.size(), pid);
    }
    return pid;
}

// Workers killed from outside while idle do not stay zombies, also while a
// newer idle worker serves every call after it.
TEST(LyingRawWorker, WorkersKilledWhileIdleAreReaped) {
    useStandIn("honest", "50");
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([] { EXPECT_TRUE(inspectWithLibRaw(fileView()).ok()); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const pid_t newest = answeredBy(inspectWithLibRaw(fileView()));
    ASSERT_GT(newest, 0);
    std::vector<pid_t> killed;
    for (const pid_t worker : children()) {
        if (worker != newest) {
            ::kill(worker, SIGKILL);
            killed.push_back(worker);
        }
    }
    ASSERT_GE(killed.size(), 1u);
    const auto start = Clock::now();
    for (const pid_t worker : killed) {
        // A zombie, or already reaped.
        while (processState(worker) != 'Z' && processState(worker) != 0 &&
               Clock::now() - start < kFails) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (int i = 0; i < 20; ++i) {
        const auto info = inspectWithLibRaw(fileView());
        EXPECT_TRUE(info.ok()) << info.error();
    }
    for (const pid_t worker : killed) {
        EXPECT_NE(processState(worker), 'Z') << worker;
    }
}

// The parent of process `pid`, from /proc/<pid>/stat (0 when gone).
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// A stop asked once the call has asked for it `asks` times: past the
// request's sending, while the call waits for its answer.
struct StopAfterAsks {
    explicit StopAfterAsks(int asks) : asks(asks) {}
    FileReadCancellation cancellation() {
        return FileReadCancellation{[](void* context) {
                                        auto* self = static_cast<StopAfterAsks*>(context);
                                        return self->asked.fetch_add(1) + 1 >= self->asks;
                                    },
                                    this};
    }
    const int asks;
    std::atomic<int> asked{0};
};

// What a forked child does after its parent made RAW calls; its exit
// status says the first step that failed (0: none). Each call must work and
// be answered by a worker of the child's own, a stop must end a call, and
// two calls at once start a second worker.
int callsInForkedChild() {
    const pid_t self = ::getpid();
    const auto ownWorker = [self](const Result<LibRawFileInfo>& info) {
        const pid_t worker = answeredBy(info);
        return worker > 0 && parentOf(worker) == self;
    };
    for (int call = 0; call < 3; ++call) {
        if (!ownWorker(inspectWithLibRaw(fileView()))) {
            return 10 + call;
        }
    }
    bool together = true;
    std::thread other([&together, &ownWorker] {
        together = ownWorker(inspectWithLibRaw(fileView())) && together;
    });
    const bool here = ownWorker(inspectWithLibRaw(fileView()));
    other.join();
    if (!here || !together) {
        return 20;
    }
    StopAfterAsks stop(4);
    const auto stopped = cameraFocusLocationWithLibRaw(fileView(), stop.cancellation());
    if (stopped.ok() || stopped.error() != kRawReadCancelled) {
        return 30;
    }
    return 0;
}

// The child: this process makes RAW calls (two at once, so that two workers
// wait idle), keeps one call in flight on another thread for the "busy"
// row, forks, and waits for the forked child for up to 20 s, killing it if
// it has not ended. Says the child's end, whether the call in flight and a
// call after it worked in this process on its own workers, and how many of
// this process's workers the child ended.
std::string forkAfterCalls(const std::vector<std::string>& arguments) {
    const bool busy = arguments.at(0) == "busy";
    useStandIn("honest", "300");
    const pid_t self = ::getpid();
    std::thread first([] { (void)inspectWithLibRaw(fileView()); });
    (void)inspectWithLibRaw(fileView());
    first.join();
    const std::vector<pid_t> workersBefore = children();

    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool inFlightWorked = true;
    std::thread inFlight;
    struct Announce {
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* waiting;
        std::atomic<int> asked{0};
    } announce{&mutex, &changed, &waiting};
    if (busy) {
        inFlight = std::thread([&] {
            // The third ask comes while the call waits for its worker's answer.
            const FileReadCancellation cancellation{[](void* context) {
                                                        auto* a = static_cast<Announce*>(context);
                                                        if (a->asked.fetch_add(1) + 1 == 3) {
                                                            const std::lock_guard lock(*a->mutex);
                                                            *a->waiting = true;
                                                            a->changed->notify_all();
                                                        }
                                                        return false;
                                                    },
                                                    &announce};
            const auto info = cameraFocusLocationWithLibRaw(fileView(), cancellation);
            inFlightWorked = info.ok();
            const std::lock_guard lock(mutex);
            waiting = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&waiting] { return waiting; });
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(callsInForkedChild());
    }
    std::string childEnd = "not forked";
    if (child > 0) {
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        pollfd ended{process, POLLIN, 0};
        const bool inTime = process >= 0 && ::poll(&ended, 1, 20'000) == 1;
        if (!inTime) {
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(process);
        childEnd = inTime ? test::describeChildStatus(status) : "hung";
    }
    if (inFlight.joinable()) {
        inFlight.join();
    }
    const auto after = inspectWithLibRaw(fileView());
    const bool afterWorked = after.ok() && parentOf(answeredBy(after)) == self;
    std::size_t workersLost = 0;
    for (const pid_t worker : workersBefore) {
        workersLost += processState(worker) == 0 || processState(worker) == 'Z';
    }
    std::ostringstream out;
    out << inFlightWorked << ' ' << afterWorked << ' ' << workersLost << '\n' << childEnd;
    return out.str();
}

const test::ChildEntryRegistration forkAfter("lying-raw-worker-fork", forkAfterCalls);

// A host that forks after RAW calls (a process pool, a server forking per
// request): the child's calls work on workers of its own and take their
// stop, and the parent keeps its workers and its call in flight. Once the
// child took the parent's idle worker (whose answer the parent then killed
// it for), and its first call that started a worker blocked for ever in the
// parent's spawner: 6 of 6 children of a busy parent, 2 of 2 of an idle one.
TEST(LyingRawWorker, AForkedChildStartsAfreshAndLeavesTheParentsWorkers) {
    for (const char* parent : {"idle", "busy"}) {
        SCOPED_TRACE(parent);
        const auto answer =
            test::runProgram(test::childEntryCommand("lying-raw-worker-fork", {parent}));
        ASSERT_TRUE(answer.answer) << answer.reason;
        bool inFlightWorked = false, afterWorked = false;
        std::size_t workersLost = 99;
        const std::string childEnd =
            readAnswer(*answer.answer, inFlightWorked, afterWorked, workersLost);
        EXPECT_EQ(childEnd, test::describeChildStatus(0));
        EXPECT_TRUE(inFlightWorked);
        EXPECT_TRUE(afterWorked);
        EXPECT_EQ(workersLost, 0u);
    }
}

// The most processes this one ran at once while it lived, sampled.
class MostChildren {
public:
    MostChildren()
        : thread_([this] {
              while (!done_.load()) {
                  most_ = std::max(most_.load(), children().size());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~MostChildren() { stop(); }
    MostChildren(const MostChildren&) = delete;
    MostChildren& operator=(const MostChildren&) = delete;

    std::size_t stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return most_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> most_{0};
    std::thread thread_;
};

// Many callers at once share at most the limit of workers; a call that
// waits for one takes a stop.
TEST(LyingRawWorker, NoMoreWorkersRunThanTheLimit) {
    useStandIn("honest", "30");
    libraw_worker::setMaximumWorkers(3);
    MostChildren children;
    std::vector<std::thread> callers;
    std::atomic<int> failed{0};
    for (int i = 0; i < 24; ++i) {
        callers.emplace_back([&failed] {
            for (int call = 0; call < 3; ++call) {
                failed += inspectWithLibRaw(fileView()).ok() ? 0 : 1;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    const std::size_t most = children.stop();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_LE(most, 3u);
    EXPECT_GE(most, 1u);
    libraw_worker::setMaximumWorkers(0);
}

// With the one worker busy for 500 ms, a second call waits for it, and its
// stop ends the wait; also after other calls left idle workers beyond the
// limit (once this failed 3 of 3 after NoMoreWorkersRunThanTheLimit in one
// process: it went on as soon as any worker existed, and the second call
// took a worker left idle).
TEST(LyingRawWorker, ACallWaitingForAWorkerTakesAStop) {
    useStandIn("honest", "500");
    for (const bool leftOver : {false, true}) {
        SCOPED_TRACE(leftOver ? "idle workers left over" : "no worker yet");
        if (leftOver) {
            // Three workers, idle once their calls end.
            libraw_worker::setMaximumWorkers(3);
            std::vector<std::thread> callers;
            for (int i = 0; i < 3; ++i) {
                callers.emplace_back([] { EXPECT_TRUE(inspectWithLibRaw(fileView()).ok()); });
            }
            for (auto& caller : callers) {
                caller.join();
            }
        }
        libraw_worker::setMaximumWorkers(1);
        // The busy call holds the one worker once it waits for its answer:
        // it asks its stop as it starts and then while it waits.
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        struct Announce {
            std::mutex* mutex;
            std::condition_variable* changed;
            bool* holding;
            std::atomic<int> asked{0};
        } announce{&mutex, &changed, &holding};
        std::thread busy([&announce] {
            const FileReadCancellation cancellation{[](void* context) {
                                                        auto* a = static_cast<Announce*>(context);
                                                        if (a->asked.fetch_add(1) + 1 == 2) {
                                                            const std::lock_guard lock(*a->mutex);
                                                            *a->holding = true;
                                                            a->changed->notify_all();
                                                        }
                                                        return false;
                                                    },
                                                    &announce};
            EXPECT_TRUE(cameraFocusLocationWithLibRaw(fileView(), cancellation).ok());
            const std::lock_guard lock(*announce.mutex);
            *announce.holding = true;
            announce.changed->notify_all();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&holding] { return holding; });
        }
        MostChildren workers;
        Stopper stopper;
        const auto waited = cameraFocusLocationWithLibRaw(fileView(), stopper.cancellation());
        const auto returned = Clock::now();
        stopper.join();
        busy.join();
        EXPECT_EQ(workers.stop(), 1u);
        libraw_worker::setMaximumWorkers(0);
        ASSERT_FALSE(waited.ok());
        EXPECT_EQ(waited.error(), kRawReadCancelled);
        EXPECT_LT(returned - stopper.asked(), kFails);
    }
}

} // namespace lying_raw_worker_test
} // namespace zorvik
