#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using Log = std::vector<std::string>;

Task<int> child(Log& log, std::string name, int value) {
    log.push_back(name + " runs");
    co_return value;
}

Task<void> parent(Log& log) {
    log.push_back("parent starts");
    Task<int> lazy = child(log, "child", 7);
    log.push_back("child created");
    const int value = co_await std::move(lazy);
    log.push_back("child gave " + numberText::integer(value));
    co_await this_task::yield();
    log.push_back("parent after yield");
}

Task<void> record(Log& log, std::string line) {
    log.push_back(std::move(line));
    co_return;
}

// The order every user of the runtime relies on: tasks are lazy, spawn only
// queues, an awaited child runs inline on its parent's executor and hands its
// value straight back, and yield goes behind work already queued.
TEST(Task, OrderingOnOneExecutor) {
    ManualExecutor executor;
    Log log;
    auto first = spawn(executor, parent(log));
    auto second = spawn(executor, record(log, "second spawned task"));
    EXPECT_TRUE(log.empty()) << "spawn must not run anything inline";
    EXPECT_EQ(executor.queuedCount(), 2u);

    executor.runUntilIdle();

    const Log expected = {
        "parent starts", "child created",       "child runs",
        "child gave 7",  "second spawned task", "parent after yield",
    };
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
}

Task<int> failing() {
    throw std::runtime_error("disk on fire");
    co_return 0;
}

Task<std::string> catching() {
    try {
        co_await failing();
    } catch (const std::runtime_error& e) {
        co_return std::string("caught: ") + e.what();
    }
    co_return "not thrown";
}

TEST(Task, ErrorsReachTheAwaiter) {
    EXPECT_EQ(syncWait(catching()), "caught: disk on fire");
    EXPECT_THROW(syncWait(failing()), std::runtime_error);
}

Task<std::unique_ptr<int>> moveOnly() {
    co_return std::make_unique<int>(5);
}

Task<int> unwrap() {
    auto pointer = co_await moveOnly();
    co_return *pointer;
}

TEST(Task, MoveOnlyValues) {
    EXPECT_EQ(syncWait(unwrap()), 5);
}

TEST(Task, NeverStartedTaskIsDestroyedWithoutRunning) {
    Log log;
    { Task<void> unused = record(log, "ran"); }
    EXPECT_TRUE(log.empty());
}

Task<int> one() {
    co_return 1;
}

// Awaits of children that finish at once are symmetric transfers; a long
// loop of them must not grow the stack.
Task<long> manySynchronousAwaits(int count) {
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += co_await one();
    }
    co_return sum;
}

TEST(Task, LongChainsOfSynchronousAwaitsDoNotGrowTheStack) {
    EXPECT_EQ(syncWait(manySynchronousAwaits(1'000'000)), 1'000'000);
}

Task<std::thread::id> threadOfCaller() {
    co_return std::this_thread::get_id();
}

Task<std::vector<std::thread::id>> hopThroughPool(ThreadPool& pool) {
    std::vector<std::thread::id> seen;
    seen.push_back(std::this_thread::get_id());
    co_await resumeOn(pool.lane(Lane::utility));
    seen.push_back(std::this_thread::get_id());
    // A child inherits the executor it is awaited on.
    seen.push_back(co_await threadOfCaller());
    co_return seen;
}

Task<std::vector<std::thread::id>> hopAndReturn(ThreadPool& pool) {
    auto seen = co_await hopThroughPool(pool);
    // The child ended on the pool; this task is back on its own executor.
    seen.push_back(std::this_thread::get_id());
    co_return seen;
}

TEST(Task, ResumeOnMovesTheTaskAndItsAwaiterReturnsHome) {
    ThreadPool pool(2, "test-pool");
    const auto seen = syncWait(hopAndReturn(pool));
    const auto home = std::this_thread::get_id();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], home);
    EXPECT_NE(seen[1], home);
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(seen[3], home);
}

Task<int> addOnPool(ThreadPool& pool, int a, int b) {
    co_await resumeOn(pool.lane(Lane::userInitiated));
    co_return a + b;
}

TEST(Task, SyncWaitOnAnExecutorBlocksUntilTheTaskEnds) {
    ThreadPool pool(2, "test-pool");
    EXPECT_EQ(syncWait(pool.lane(Lane::utility), addOnPool(pool, 2, 3)), 5);
}

} // namespace
} // namespace zorvik
