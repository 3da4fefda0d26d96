#pragma once

// What /proc/<pid>/stat says of a process: its state and the processor time
// it has spent. The RAW worker pool watches its workers by these
// (work_watch.h): a worker that computes is working however slowly a loaded
// machine lets it, one in an uninterruptible wait ('D') waits for a device.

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
};

// Nothing when it cannot be read: the process has ended and been reaped.
std::optional<ProcessStat> readProcessStat(pid_t pid);

// The fields of one line of /proc/<pid>/stat as the kernel writes it, with
// `ticksPerSecond` clock ticks a second; nothing for a line cut short. The
// process's name may hold anything (spaces, brackets), so the fields are
// found from its last closing bracket.
std::optional<ProcessStat> parseProcessStat(std::string_view line, long ticksPerSecond);

} // namespace zorvik::libraw_worker
