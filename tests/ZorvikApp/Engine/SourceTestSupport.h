#pragma once

// Helpers of the source input and proof cache tests: driving a task to its
// end on a manual executor, counting native snapshots, and moving a file's
// change time without touching its bytes or its recorded version.

#include "Bridge/ZorvikBridge.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace zorvik::test {

// Runs `main` until `task` has finished (its blocking steps run on other
// threads) and returns its value or rethrows its error.
template <class T>
T finish(ManualExecutor& main, const SharedTask<T>& task) {
    while (!task.isDone()) {
        if (!main.runOne()) {
            main.waitForWork();
        }
    }
    main.runUntilIdle();
    return task.get();
}

// Native source snapshots alive now.
inline std::size_t liveSnapshots() {
    std::size_t bytes = 0;
    std::size_t count = 0;
    std::size_t peak = 0;
    zorvik_source_snapshot_statistics(&bytes, &count, &peak);
    return count;
}

inline std::timespec changeTime(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("stat " + path.string());
    }
    return status.st_ctim;
}

// Changes the file's status-change time only (its mode goes and comes back):
// the bytes, the modification time and the identity stay. The kernel stamps
// times from a coarse clock, so this waits for the stamp to move.
inline void moveChangeTime(const std::filesystem::path& path) {
    const std::timespec before = changeTime(path);
    for (;;) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        ::chmod(path.c_str(), status.st_mode ^ S_IXUSR);
        ::chmod(path.c_str(), status.st_mode);
        const std::timespec after = changeTime(path);
        if (after.tv_sec != before.tv_sec || after.tv_nsec != before.tv_nsec) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The real snapshot step, counting its calls.
struct CountingSnapshot {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ZorvikSourceSnapshot* operator()(int descriptor, const ZorvikFocusRequest* request,
                                     char** error) const {
        ++*calls;
        return zorvik_source_snapshot_create(descriptor, request, error);
    }
};

} // namespace zorvik::test
