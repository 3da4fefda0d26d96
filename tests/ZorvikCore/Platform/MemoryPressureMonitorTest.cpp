/*
 * Checks how memory readings become pressure levels and how a running monitor reports level
 * changes. Parsing and level choice are tested as plain functions with tables. The running monitor
 * is pointed at files in a temporary folder and posts its changes to a ManualExecutor, whose queue
 * the test runs itself, so it decides when callbacks happen. One test uses the kernel's own
 * pressure file and is skipped where no trigger can be armed.
 */
#include "ZorvikCore/Platform/MemoryPressureMonitor.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorvik {
namespace {

using Level = MemoryPressureLevel;
using Monitor = MemoryPressureMonitor;

// Imitates the layout of /proc/meminfo. The MemFree and Buffers lines are fixed extras that the
// parser has to pass over without mistaking them for the available amount.
std::string memInfo(std::uint64_t totalKiB, std::uint64_t availableKiB) {
    return "MemTotal:       " + std::to_string(totalKiB) +
           " kB\nMemFree:          100000 kB\nMemAvailable:   " + std::to_string(availableKiB) +
           " kB\nBuffers:           1000 kB\n";
}

TEST(MemoryPressureMonitorTest, ReadsTotalAndAvailableFromMemInfo) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Monitor::MemInfo> expected;
    };
    // Both lines are required, in either order, with the exact name, a number and the unit kB. One
    // bad line voids the whole reading, and so does a zero total, of which no share can be taken.
    const std::vector<Case> cases{
        {"usual", memInfo(24682172, 22342468), Monitor::MemInfo{24682172, 22342468}},
        {"available first", "MemAvailable: 5 kB\nMemTotal: 10 kB\n", Monitor::MemInfo{10, 5}},
        {"no final newline", "MemTotal: 10 kB\nMemAvailable: 7 kB", Monitor::MemInfo{10, 7}},
        {"old kernel without MemAvailable", "MemTotal: 10 kB\nMemFree: 7 kB\n", std::nullopt},
        {"zero total", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"not a number", "MemTotal: many kB\nMemAvailable: 7 kB\n", std::nullopt},
        {"unknown unit", "MemTotal: 10 MB\nMemAvailable: 7 MB\n", std::nullopt},
        {"prefix of another name", "MemTotalX: 10 kB\nMemAvailable: 7 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = Monitor::parseMemInfo(c.text);
        // This has to be an ASSERT: once both sides agree on having a value, testing parsed alone
        // makes it valid to dereference expected as well.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->totalKiB, c.expected->totalKiB);
            EXPECT_EQ(parsed->availableKiB, c.expected->availableKiB);
        }
    }
}

TEST(MemoryPressureMonitorTest, LevelsFollowThresholdsAndLeaveOnlyPastTheMargin) {
    struct Case {
        std::uint64_t availablePerMille;
        Level previous;
        Level expected;
    };
    // Entering a level and leaving it use different limits, so a reading hovering at one limit
    // does not flip back and forth. Warning begins below 100 per mille and critical below 50, but
    // 110 still holds warning and 60 still holds critical. From critical, 70 is enough to leave
    // yet remains under 100, so the result is warning; 300 clears both limits in one step.
    const Case cases[] = {
        {500, Level::normal, Level::normal},
        {100, Level::normal, Level::normal}, // exactly 10 %: not below
        {99, Level::normal, Level::warning},
        {49, Level::normal, Level::critical}, // straight to critical
        {50, Level::normal, Level::warning},
        {49, Level::warning, Level::critical},
        {110, Level::warning, Level::warning},  // inside the margin
        {120, Level::warning, Level::normal},   // 12 %: leaves
        {60, Level::critical, Level::critical}, // 6 %: inside the margin
        {70, Level::critical, Level::warning},  // 7 %: leaves, still warning
        {300, Level::critical, Level::normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.availablePerMille);
        // With a total of 1000 KiB the available figure is itself the share in per mille.
        const Monitor::MemInfo reading{1000, c.availablePerMille};
        EXPECT_EQ(Monitor::levelFor(reading, c.previous), c.expected);
    }
}

// Whether this kernel arms a trigger for us, checked the way the monitor does.
bool kernelAcceptsTrigger() {
    // The file must be opened for writing as well, because a trigger is armed by writing its
    // description to it.
    const int descriptor = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const char* trigger = Monitor::warningTrigger;
    // The terminating zero is sent too, since the kernel overwrites the last byte it receives with
    // one and would otherwise cut off a character. The trigger lasts only as long as the
    // descriptor, so this probe leaves nothing armed.
    const bool accepted = ::write(descriptor, trigger, std::strlen(trigger) + 1) > 0;
    ::close(descriptor);
    return accepted;
}

TEST(MemoryPressureMonitorTest, UsesPressureTriggersWhereTheKernelAcceptsThem) {
    if (!kernelAcceptsTrigger()) {
        GTEST_SKIP() << "this kernel arms no memory pressure trigger";
    }
    ManualExecutor executor;
    std::vector<Level> levels;
    // The callback refers to levels, which is declared before the monitor and therefore outlives
    // it.
    auto monitor = Monitor::start(executor, [&](Level level) { levels.push_back(level); });
    EXPECT_EQ(monitor->mode(), Monitor::Mode::pressureTriggers);
    EXPECT_EQ(monitor->currentLevel(), Level::normal);
    monitor.reset(); // stops at once although no trigger ever fires
    executor.runUntilIdle();
    EXPECT_TRUE(levels.empty());
}

TEST(MemoryPressureMonitorTest, FallsBackToSamplingWithoutAUsablePressureFile) {
    test::TempDirectory folder;
    const auto plainFile = folder.write("memory", "some avg10=0.00 avg60=0.00\n");
    // The first path cannot be opened at all. The second is an ordinary file that can normally be
    // opened and written, so success in those two steps alone must not count as a working trigger.
    for (const std::string& path : {(folder / "absent").string(), plainFile.string()}) {
        SCOPED_TRACE(path);
        ManualExecutor executor;
        Monitor::Options options;
        options.pressurePath = path;
        options.memInfoPath = folder.write("meminfo", memInfo(1000, 900)).string();
        auto monitor = Monitor::start(
            executor, [](Level) {}, options);
        EXPECT_EQ(monitor->mode(), Monitor::Mode::availableMemory);
    }
}

// Waits (at most ten seconds, so a fault fails instead of hanging) until the
// monitor has posted something, then runs it.
void runPosted(ManualExecutor& executor) {
    // The steady clock keeps the limit correct if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (executor.queuedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_GT(executor.queuedCount(), 0u) << "the monitor posted nothing";
    executor.runUntilIdle();
}

// Replaces the file in one step, so the sampler never reads half of it.
void replace(const test::TempDirectory& folder, const std::string& text) {
    // The new text is completed under another name in the same folder, because a rename within one
    // file system swaps the file atomically.
    folder.write("meminfo.next", text);
    std::filesystem::rename(folder / "meminfo.next", folder / "meminfo");
}

TEST(MemoryPressureMonitorTest, SamplingReportsEachChangeOnceInOrderOnTheExecutor) {
    test::TempDirectory folder;
    // The file has to exist before the monitor starts. 30 of 1000 is below the critical limit, so
    // the very first reading already differs from normal and is reported.
    replace(folder, memInfo(1000, 30));
    ManualExecutor executor;
    std::vector<Level> levels;
    std::vector<bool> onExecutor;
    Monitor::Options options;
    options.pressurePath = (folder / "absent").string();
    options.memInfoPath = (folder / "meminfo").string();
    options.sampleInterval = std::chrono::milliseconds(5);
    auto monitor = Monitor::start(
        executor,
        [&](Level level) {
            levels.push_back(level);
            // Records whether the callback runs inside the executor, which it must, and not on
            // whatever thread takes the samples.
            onExecutor.push_back(executor.isCurrent());
        },
        options);

    runPosted(executor);
    EXPECT_EQ(levels, std::vector<Level>{Level::critical});
    EXPECT_EQ(monitor->currentLevel(), Level::critical);

    // From critical, 80 per mille is past the margin but under 100, so this step gives warning,
    // not normal.
    replace(folder, memInfo(1000, 80));
    runPosted(executor);
    replace(folder, memInfo(1000, 600));
    // Waits for the third level itself, so the test does not depend on one run of the queue
    // bringing it.
    while (levels.size() < 3) {
        runPosted(executor);
    }
    EXPECT_EQ(levels, (std::vector<Level>{Level::critical, Level::warning, Level::normal}));
    EXPECT_EQ(onExecutor, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(monitor->currentLevel(), Level::normal);

    // Unchanged readings report nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause covers about ten samples at the 5 ms interval, so a monitor that reported every
    // reading would have queued something by now.
    EXPECT_EQ(executor.queuedCount(), 0u);
}

TEST(MemoryPressureMonitorTest, AChangeStillQueuedWhenTheMonitorGoesIsDropped) {
    test::TempDirectory folder;
    replace(folder, memInfo(1000, 30));
    ManualExecutor executor;
    int calls = 0;
    Monitor::Options options;
    options.pressurePath = (folder / "absent").string();
    options.memInfoPath = (folder / "meminfo").string();
    auto monitor = Monitor::start(
        executor, [&](Level) { ++calls; }, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits like runPosted but does not run the queue, because the change must still be pending
    // when the monitor is destroyed.
    while (executor.queuedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Without this check the test would also pass if nothing had been posted.
    ASSERT_GT(executor.queuedCount(), 0u);
    // The queued task outlives the monitor, so when it runs it has to find the monitor gone and
    // skip the callback.
    monitor.reset();
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace zorvik
