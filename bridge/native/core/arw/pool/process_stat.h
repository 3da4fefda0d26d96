#pragma once

// What /proc/<pid>/stat and /proc/<pid>/schedstat say of a process: its
// state, the processor time it has spent and the time it has waited for a
// processor. The RAW worker pool watches its workers by these
// (work_watch.h): a worker that computes is working however slowly a loaded
// machine lets it, one in an uninterruptible wait ('D') waits for a device,
// and one waiting its turn for a processor waits for the machine.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace zorvik::libraw_worker {

struct ProcessStat {
    // The state letter: 'R' running, 'S' sleeping, 'D' in an uninterruptible
    // wait (a disk, a network file system), 'Z' ended and not yet reaped...
    char state = 0;
    // All its threads together (utime and stime).
    std::chrono::milliseconds processorTime{0};
    // The time its main thread has spent runnable but waiting for a
    // processor (the run queue: /proc/<pid>/schedstat's second field); 0
    // where the kernel keeps no such count. The RAW worker computes on its
    // main thread; the threads LibRaw starts for a while are not counted.
    std::chrono::nanoseconds runQueueTime{0};
};

// Nothing when it cannot be read: the process has ended and been reaped.
std::optional<ProcessStat> readProcessStat(pid_t pid);

// The fields of one line of /proc/<pid>/stat as the kernel writes it, with
// `ticksPerSecond` clock ticks a second; nothing for a line cut short. The
// process's name may hold anything (spaces, brackets), so the fields are
// found from its last closing bracket.
std::optional<ProcessStat> parseProcessStat(std::string_view line, long ticksPerSecond);

// The run-queue time of a line of /proc/<pid>/schedstat ("<on a processor>
// <waiting for one> <time slices>", in nanoseconds); nothing for a line cut
// short or a field that is no number.
std::optional<std::chrono::nanoseconds> parseSchedStat(std::string_view line);

} // namespace zorvik::libraw_worker
