/*
 * Adds up the run-queue time of child processes by polling procfs. The sampling thread runs
 * sample(), which lists the children and records each one's latest count; stop() joins that thread
 * before it reads the records, so they need no lock. A child that goes between the listing and the
 * reading is skipped and keeps its last count.
 */
#include "tests/bridge/worker/ChildrenRunQueue.h"

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace zorvik::lying_raw_worker_test {

namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(2);

// The run-queue time of process `pid`, or nothing once it has been reaped.
std::optional<std::chrono::nanoseconds> runQueueTime(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    std::uint64_t onProcessor = 0;
    std::uint64_t waiting = 0;
    if (!(schedstat >> onProcessor >> waiting)) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(waiting));
}

} // namespace

std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        // Linux lists a child under the thread that started it, so every thread's list has to be
        // read.
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid = 0;
        while (list >> pid) {
            found.push_back(pid);
        }
    }
    ::closedir(tasks);
    return found;
}

// thread_ is declared last in the class, so the members its loop uses are initialised before it
// starts.
ChildrenRunQueue::ChildrenRunQueue()
    : thread_([this] {
          while (!done_.load()) {
              sample();
              std::this_thread::sleep_for(kSampleInterval);
          }
      }) {}

ChildrenRunQueue::~ChildrenRunQueue() {
    stop();
}

std::chrono::milliseconds ChildrenRunQueue::stop() {
    done_ = true;
    // False on a second call, such as the destructor's after an explicit stop(): the total is then
    // summed again without a new sample.
    if (thread_.joinable()) {
        thread_.join();
        sample();
    }
    std::chrono::nanoseconds total = earlier_;
    for (const auto& [pid, waited] : lastSeen_) {
        total += waited;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(total);
}

void ChildrenRunQueue::sample() {
    for (const pid_t pid : children()) {
        const auto waited = runQueueTime(pid);
        if (!waited) {
            continue;
        }
        auto [seen, added] = lastSeen_.try_emplace(pid, *waited);
        if (added) {
            continue;
        }
        // A count never goes back: a smaller one is a new process's.
        if (*waited < seen->second) {
            // With 40 ms last seen and 3 ms now, 40 goes to earlier_ and 3 stays in the map, 43 in
            // all.
            earlier_ += seen->second;
        }
        seen->second = *waited;
    }
}

} // namespace zorvik::lying_raw_worker_test
