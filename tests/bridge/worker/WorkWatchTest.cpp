// The work watch alone (native/core/arw/pool/work_watch.h), over samples
// made up at made-up times: what counts as progress, and which time on the
// clock counts as work.
#include "native/core/arw/pool/work_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zorvik::libraw_worker {
namespace {

using namespace std::chrono_literals;
using Clock = WorkWatch::Clock;

constexpr auto kStall = 5s;

// A worker sampled every 100 ms: its processor time, state, reads and
// time waiting for a processor.
struct Moment {
    std::chrono::milliseconds processorTime;
    char state;
    std::uint64_t readsBegun;
    std::uint64_t readsEnded;
    std::uint64_t bytesRead;
    std::chrono::milliseconds runQueueTime{0};
};

WorkSample sampleOf(const Moment& moment) {
    WorkSample sample;
    sample.process = ProcessStat{moment.state, moment.processorTime, moment.runQueueTime};
    sample.readsBegun = moment.readsBegun;
    sample.readsEnded = moment.readsEnded;
    sample.bytesRead = moment.bytesRead;
    return sample;
}

struct Watched {
    bool stalled;
    Clock::duration working;
};

// Runs `duration` of samples, each made by `at` from its time, until the
// watch finds a stall.
template <class At>
Watched watch(std::chrono::milliseconds duration, At at) {
    const Clock::time_point start{};
    WorkWatch watched(start, sampleOf(at(0ms)), kStall);
    Clock::time_point now = start;
    for (auto elapsed = 100ms; elapsed <= duration; elapsed += 100ms) {
        now = start + elapsed;
        watched.update(now, sampleOf(at(elapsed)));
        if (watched.stalled(now)) {
            return Watched{true, watched.working(now)};
        }
    }
    return Watched{false, watched.working(now)};
}

// A worker that stays as `moment` all along.
std::function<Moment(std::chrono::milliseconds)> always(Moment moment) {
    return [moment](std::chrono::milliseconds) {
        return moment;
    };
}

TEST(WorkWatch, AWaitForTheFileOrAProcessorIsNoStallAndNoWorkAndAStandstillIsAStall) {
    struct Row {
        const char* name;
        std::chrono::milliseconds duration;
        std::function<Moment(std::chrono::milliseconds)> at;
        bool stalled;
        // The working time on the clock at the end, within a sample.
        std::chrono::milliseconds working;
    };
    const std::vector<Row> rows = {
        {"stands still (sleeping, nothing read)", 8000ms, always(Moment{100ms, 'S', 0, 0, 0}), true,
         5000ms},
        {"computes slowly", 8000ms,
         [](std::chrono::milliseconds t) {
             return Moment{t / 20, 'R', 0, 0, 0};
         },
         false, 8000ms},
        // A disk waking from standby: the first read waits 8 s.
        {"inside its first read for 8 s", 8000ms, always(Moment{100ms, 'S', 1, 0, 0}), false, 0ms},
        {"in an uninterruptible wait", 8000ms, always(Moment{100ms, 'D', 0, 0, 0}), false, 0ms},
        // Reads of 0.2 MB/s, each ended before the next sample: bytes grow.
        {"reads slowly", 8000ms,
         [](std::chrono::milliseconds t) {
             return Moment{100ms, 'S', std::uint64_t(t.count() / 1000),
                           std::uint64_t(t.count() / 1000), std::uint64_t(t.count() * 200)};
         },
         false, 8000ms},
        // A machine loaded twenty times over: a twentieth of a processor,
        // the rest of the time in the run queue.
        {"computes with a twentieth of a processor", 8000ms,
         [](std::chrono::milliseconds t) { return Moment{t / 20, 'R', 0, 0, 0, t * 19 / 20}; },
         false, 400ms},
        // The kernel tells a wait for a processor once it has ended: here
        // every 300 ms, three samples' worth at once. The last wait, not
        // yet told, counts as work.
        {"computes with a twentieth of a processor, its waits told late", 8000ms,
         [](std::chrono::milliseconds t) {
             return Moment{t / 20, 'R', 0, 0, 0, 300ms * (t / 300ms) * 19 / 20};
         },
         false, 600ms},
        {"runnable, given no processor for 8 s", 8000ms,
         [](std::chrono::milliseconds t) { return Moment{100ms, 'R', 0, 0, 0, t}; }, false, 0ms},
        // Counted once, and never more than the time that passed.
        {"inside a read and in the run queue at once", 8000ms,
         [](std::chrono::milliseconds t) { return Moment{100ms, 'R', 1, 0, 0, t * 2}; }, false,
         0ms},
        {"inside a read and in the run queue at once for 4 s, then computes for 4 s", 8000ms,
         [](std::chrono::milliseconds t) {
             return t <= 4000ms ? Moment{100ms, 'R', 1, 0, 0, t * 2}
                                : Moment{100ms + t - 4000ms, 'R', 1, 1, 65536, 8000ms};
         },
         false, 4000ms},
        {"waits 8 s for the file, then stands still", 14000ms,
         [](std::chrono::milliseconds t) {
             return t < 8000ms ? Moment{100ms, 'S', 1, 0, 0} : Moment{100ms, 'S', 1, 1, 65536};
         },
         true, 5000ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Watched run = watch(row.duration, row.at);
        EXPECT_EQ(run.stalled, row.stalled);
        EXPECT_NEAR(std::chrono::duration_cast<std::chrono::milliseconds>(run.working).count(),
                    row.working.count(), 100);
    }
}

// The processor time spent counts from the watch's start, and a process
// that cannot be read (it ended) spends none.
TEST(WorkWatch, SpentCountsFromItsStart) {
    const Clock::time_point start{};
    WorkWatch watched(start, sampleOf(Moment{300ms, 'R', 0, 0, 0}), kStall);
    watched.update(start + 100ms, sampleOf(Moment{380ms, 'R', 0, 0, 0}));
    EXPECT_EQ(watched.spent(), 80ms);
    watched.update(start + 200ms, WorkSample{});
    EXPECT_EQ(watched.spent(), 80ms);
    EXPECT_FALSE(watched.waitingForFile());
    watched.update(start + 300ms, sampleOf(Moment{380ms, 'S', 2, 1, 0}));
    EXPECT_TRUE(watched.waitingForFile());
}

} // namespace
} // namespace zorvik::libraw_worker
