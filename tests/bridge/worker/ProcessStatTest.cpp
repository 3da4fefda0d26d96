// The /proc reader alone (native/core/arw/pool/process_stat.h).
#include "native/core/arw/pool/process_stat.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::libraw_worker {
namespace {

using namespace std::chrono_literals;

TEST(ProcessStat, FieldsAreFoundFromTheNamesLastBracketAndALineCutShortIsNothing) {
    struct Row {
        const char* name;
        std::string line;
        std::optional<ProcessStat> expected;
    };
    // 100 ticks a second: utime 250 and stime 17 ticks are 2.67 s.
    const std::string fields = " 1 1 1 0 -1 4194304 100 0 0 0 250 17 0 0 20 0 1 0 5 0 0\n";
    const std::vector<Row> rows = {
        {"plain", "42 (zorvik-raw-wo) S" + fields, ProcessStat{'S', 2670ms}},
        {"a name holding brackets and fields", "42 (a) R 1 2 (x) D" + fields,
         ProcessStat{'D', 2670ms}},
        {"cut short before stime", "42 (w) R 1 1 1 0 -1 4194304 100 0 0 0 250", std::nullopt},
        {"no name", "42 w R" + fields, std::nullopt},
        {"a number that is none", "42 (w) R 1 1 1 0 -1 4194304 100 0 0 0 2x0 17 0\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = parseProcessStat(row.line, 100);
        ASSERT_EQ(parsed.has_value(), row.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->state, row.expected->state);
            EXPECT_EQ(parsed->processorTime, row.expected->processorTime);
        }
    }
}

TEST(ProcessStat, TheRunQueueTimeIsSchedstatsSecondField) {
    struct Row {
        const char* name;
        std::string line;
        std::optional<std::chrono::nanoseconds> expected;
    };
    const std::vector<Row> rows = {
        {"plain", "4026916 5074038 2\n", std::chrono::nanoseconds(5074038)},
        {"without its end of line", "1 2 3", std::chrono::nanoseconds(2)},
        {"beyond 32 bits", "1 123456789012 3\n", std::chrono::nanoseconds(123456789012)},
        {"cut short", "4026916", std::nullopt},
        {"empty", "", std::nullopt},
        {"a number that is none", "4026916 50x4038 2\n", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseSchedStat(row.line), row.expected);
    }
}

// A thread that wants a processor while this process's others hold every
// one it may run on waits in the run queue, and the reader sees that wait
// grow. Pinned to one processor with two threads computing there, the
// process's main thread waits about half of the time.
TEST(ProcessStat, ReadsTheTimeARealProcessWaitedForAProcessor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    ASSERT_EQ(::sched_getaffinity(0, sizeof one, &one), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &one)) {
        ++processor;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its main thread and one more, both computing on one processor.
        CPU_ZERO(&one);
        CPU_SET(processor, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            ::_exit(1);
        }
        const auto compute = [] {
            volatile std::uint64_t counted = 0;
            while (true) {
                counted = counted + 1;
            }
        };
        std::thread other(compute);
        compute();
    }
    const auto before = readProcessStat(child);
    ASSERT_TRUE(before);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::optional<ProcessStat> now = before;
    while (now && now->runQueueTime < before->runQueueTime + 100ms &&
           std::chrono::steady_clock::now() < deadline) {
        now = readProcessStat(child);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(now);
    EXPECT_GE(now->runQueueTime, before->runQueueTime + 100ms);
}

// A process that computes spends processor time, one that waits in a
// sleep is 'S', and one reaped cannot be read.
TEST(ProcessStat, ReadsARealProcessAndNothingOnceItIsGone) {
    const auto before = readProcessStat(::getpid());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->state, 'R');
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<ProcessStat> now = before;
    while (now && now->processorTime <= before->processorTime &&
           std::chrono::steady_clock::now() < deadline) {
        now = readProcessStat(::getpid());
    }
    ASSERT_TRUE(now);
    EXPECT_GT(now->processorTime, before->processorTime);

    const pid_t child = ::fork();
    if (child == 0) {
        while (true) {
            ::pause();
        }
    }
    ASSERT_GT(child, 0);
    std::optional<ProcessStat> waiting = readProcessStat(child);
    while (waiting && waiting->state != 'S' && std::chrono::steady_clock::now() < deadline) {
        waiting = readProcessStat(child);
    }
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->state, 'S');
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(readProcessStat(child));
}

} // namespace
} // namespace zorvik::libraw_worker
