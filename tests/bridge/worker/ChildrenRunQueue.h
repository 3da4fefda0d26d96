#pragma once

// The time the processes this one starts spend waiting for a processor:
// runnable, in the run queue, as a loaded machine keeps them (the second
// field of /proc/<pid>/schedstat, of a process's main thread, the count the
// RAW worker pool reads: native/core/arw/pool/process_stat.h). A thread of
// its own samples every child every few milliseconds while it lives, and a
// child's count is kept as last seen, since its file goes once it is reaped:
// the total then covers the workers a call started and gave up, less at most
// the last few milliseconds of each.
//
// The pool does not count a worker's run-queue time against the time on the
// clock the worker may work, so a test bounding such a call's time on the
// clock takes it off: what is left is what the pool bounds, and what a
// loaded machine does not stretch.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace zorvik::lying_raw_worker_test {

// The processes this one started that are still there (zombies too).
std::vector<pid_t> children();

class ChildrenRunQueue {
public:
    ChildrenRunQueue();
    ~ChildrenRunQueue();
    ChildrenRunQueue(const ChildrenRunQueue&) = delete;
    ChildrenRunQueue& operator=(const ChildrenRunQueue&) = delete;

    // Samples once more, stops, and says the children's run-queue time all
    // together since each started.
    std::chrono::milliseconds stop();

private:
    void sample();

    std::atomic<bool> done_{false};
    // Written by the sampling thread alone, read once it has ended.
    std::map<pid_t, std::chrono::nanoseconds> lastSeen_;
    // Of earlier processes whose process id a later child took.
    std::chrono::nanoseconds earlier_{0};
    std::thread thread_;
};

} // namespace zorvik::lying_raw_worker_test
