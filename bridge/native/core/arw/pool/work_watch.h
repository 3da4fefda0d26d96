#pragma once

// Whether a RAW worker is working (libraw_worker_pool.h). A worker that
// computes is not hung, however loaded the machine is and however long that
// makes its work take; nor is one waiting for its file: a disk waking from
// standby, a network share reconnecting or a card reader coming back hold
// its first read for seconds, and it spends no processor time meanwhile.
// One that does neither (it waits for something that does not come, or is
// stopped) stands still, and is given up after the stall limit.
//
// Nor is one waiting its turn for a processor: on a machine loaded many
// times over a worker gets a small share of one, and waits in the run queue
// the rest of the time.
//
// The watch is told samples of the worker: its processor time, state and
// run-queue time (/proc/<pid>/stat and schedstat, process_stat.h), and the
// reads from its file the worker reports on its control page
// (libraw_worker_control.h). It counts as progress processor time spent, a
// read that ended, bytes read, time spent inside a read or in an
// uninterruptible wait ('D', a device), and time spent in the run queue.
// The time on the clock it spent waiting for its file or for a processor is
// kept apart, so that a bound on a request's time on the clock counts only
// the rest: its working time, which a sound file keeps within the bound
// however loaded the machine, and a runaway does not.
// Not synchronised: one waiting call owns it.

#include "native/core/arw/pool/process_stat.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zorvik::libraw_worker {

struct ControlPage;

struct WorkSample {
    // Nothing once the process cannot be read (it ended).
    std::optional<ProcessStat> process;
    // The control page's counts of reads from the request's file.
    std::uint64_t readsBegun = 0;
    std::uint64_t readsEnded = 0;
    std::uint64_t bytesRead = 0;
};

// The worker `pid` as it is now.
WorkSample sampleWorker(pid_t pid, const ControlPage& control);

class WorkWatch {
public:
    using Clock = std::chrono::steady_clock;

    WorkWatch(Clock::time_point start, const WorkSample& first,
              std::chrono::milliseconds stallLimit);

    void update(Clock::time_point now, const WorkSample& sample);
    // Made no progress for the stall limit.
    bool stalled(Clock::time_point now) const;
    // The processor time spent since the watch began.
    std::chrono::milliseconds spent() const { return last_ - first_; }
    // The time on the clock since the watch began, less the time it spent
    // waiting for its file or for a processor.
    Clock::duration working(Clock::time_point now) const { return now - start_ - waited_; }
    // Whether the last sample found it waiting for its file.
    bool waitingForFile() const { return waiting_; }

private:
    static bool waits(const WorkSample& sample);

    Clock::time_point start_;
    std::chrono::milliseconds stallLimit_;
    std::chrono::milliseconds first_{0};
    std::chrono::milliseconds last_{0};
    std::chrono::nanoseconds lastQueued_{0};
    // Run-queue time told later than it passed, not yet counted as waited.
    Clock::duration queuedUncounted_{0};
    std::uint64_t readsEnded_ = 0;
    std::uint64_t bytesRead_ = 0;
    bool waiting_ = false;
    Clock::time_point lastSample_;
    Clock::time_point lastProgress_;
    Clock::duration waited_{0};
};

} // namespace zorvik::libraw_worker
