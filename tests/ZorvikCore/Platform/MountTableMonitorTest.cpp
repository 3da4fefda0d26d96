/*
 * Checks against real tmpfs mounts that a change of the mount table becomes a handler call queued
 * on the given executor, which runs only when the test pumps it. Both tests start the monitor
 * before mounting, so the mount is a change it can see, and both skip where mounting is refused.
 * The first then runs the queue; the second destroys the monitor while its call is still queued.
 */
#include "ZorvikCore/Platform/MountTableMonitor.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/mount.h>

namespace zorvik {
namespace {

// Runs what the monitor posted until `count` calls arrived or 5 s passed.
bool waitForCalls(ManualExecutor& executor, const int& calls, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls < count && std::chrono::steady_clock::now() < deadline) {
        executor.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more pass runs what was posted during the last sleep, when the deadline ended the loop.
    executor.runUntilIdle();
    return calls >= count;
}

TEST(MountTableMonitor, AMountAndAnUnmountEachReachTheHandlerOnTheExecutor) {
    test::TempDirectory scratch;
    const std::filesystem::path point = scratch.path() / "volume";
    std::filesystem::create_directory(point);
    ManualExecutor executor;
    int calls = 0;
    auto monitor = MountTableMonitor::start(executor, [&] { ++calls; });
    if (::mount("zorvik-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    ASSERT_TRUE(waitForCalls(executor, calls, 1)) << "no call after the mount";
    // The wait accepts more calls than it asked for, so the unmount is counted from here and not
    // from a fixed 2.
    const int afterMount = calls;
    ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
    EXPECT_TRUE(waitForCalls(executor, calls, afterMount + 1)) << "no call after the unmount";
}

TEST(MountTableMonitor, ACallPostedButNotRunWhenTheMonitorGoesIsDroppedAndABadTableIsRefused) {
    test::TempDirectory scratch;
    const std::filesystem::path point = scratch.path() / "volume";
    std::filesystem::create_directory(point);
    ManualExecutor executor;
    int calls = 0;
    auto monitor = MountTableMonitor::start(executor, [&] { ++calls; });
    if (::mount("zorvik-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Looks only at the queue length. Running the executor here would raise calls and leave
    // nothing pending for the reset to drop.
    while (executor.queuedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    monitor.reset();
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
    ::umount2(point.c_str(), 0);

    EXPECT_THROW(MountTableMonitor::start(
                     executor, [] {}, (scratch.path() / "missing").string()),
                 SystemCallError);
}

} // namespace
} // namespace zorvik
