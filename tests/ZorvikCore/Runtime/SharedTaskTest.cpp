#include "ErrorCapture.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Strand.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik {
namespace {

// Opens "the project" once the gate is resumed, or fails with the gate's error.
Task<std::string> opening(OneShot<std::string> gate, int& bodyRuns) {
    ++bodyRuns;
    co_return "opened " + co_await gate;
}

Task<void> join(SharedTask<std::string> shared, std::vector<std::string>& outcomes,
                std::string who) {
    try {
        outcomes.push_back(who + ": " + co_await shared);
    } catch (const std::exception& e) {
        outcomes.push_back(who + " failed: " + e.what());
    }
}

// Bootstrap, opening and closing work is joined by many callers: one run of
// the body, every awaiter gets the outcome on its own executor (awaiters on
// one executor in the order they began waiting), and a late awaiter gets it
// at once.
TEST(SharedTask, ManyAwaitersShareOneRun) {
    struct Case {
        const char* name;
        bool succeed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"value", true, {"a: opened demo", "b: opened demo", "c: opened demo"}},
        {"error", false, {"a failed: no disk", "b failed: no disk", "c failed: no disk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        Strand strand(executor);
        OneShot<std::string> gate;
        int bodyRuns = 0;
        std::vector<std::string> outcomes;

        auto shared = spawn(strand, opening(gate, bodyRuns));
        executor.runUntilIdle();
        // Awaiters on different executors, beginning to wait in this order.
        spawnDetached(executor, join(shared, outcomes, "a"));
        executor.runUntilIdle();
        spawnDetached(strand, join(shared, outcomes, "b"));
        executor.runUntilIdle();
        spawnDetached(executor, join(shared, outcomes, "c"));
        executor.runUntilIdle();
        EXPECT_EQ(bodyRuns, 1);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_FALSE(shared.isDone());

        if (c.succeed) {
            EXPECT_TRUE(gate.resume("demo"));
        } else {
            EXPECT_TRUE(gate.fail(std::make_exception_ptr(std::runtime_error("no disk"))));
        }
        EXPECT_FALSE(gate.resume("second delivery")) << "a one-shot is delivered once";
        executor.runUntilIdle();
        ASSERT_EQ(outcomes.size(), 3u);
        // "b" resumes within the strand's turn; "a" and "c" share the
        // manual executor and keep their order.
        EXPECT_EQ(outcomes[0], c.expected[1]);
        EXPECT_EQ(outcomes[1], c.expected[0]);
        EXPECT_EQ(outcomes[2], c.expected[2]);
        EXPECT_EQ(bodyRuns, 1);

        spawnDetached(executor, join(shared, outcomes, "late"));
        executor.runUntilIdle();
        EXPECT_EQ(outcomes.size(), 4u);
        EXPECT_EQ(outcomes.back().substr(0, 4), "late");
    }
}

Task<int> sumOnPool(ThreadPool& pool, int n) {
    co_await resumeOn(pool.lane(Lane::utility));
    int sum = 0;
    for (int i = 1; i <= n; ++i) {
        sum += i;
    }
    co_return sum;
}

Task<int> awaitShared(SharedTask<int> shared) {
    co_return co_await shared;
}

// Under real threads: many awaiters racing with completion all see the value.
TEST(SharedTask, AwaitersRacingCompletionOnThreads) {
    ThreadPool pool(4, "test-pool");
    for (int round = 0; round < 20; ++round) {
        auto shared = spawn(pool.lane(Lane::userInitiated), sumOnPool(pool, 100));
        std::vector<SharedTask<int>> joins;
        for (int i = 0; i < 8; ++i) {
            joins.push_back(spawn(pool.lane(Lane::utility), awaitShared(shared)));
        }
        for (auto& j : joins) {
            j.blockingWait();
            EXPECT_EQ(j.get(), 5050);
        }
    }
}

Task<void> throwing() {
    throw std::runtime_error("lost write");
    co_return;
}

Task<void> cancelled() {
    throw CancellationError();
    co_return;
}

// Nothing is lost: a failure nobody can receive is reported; cancellation is
// an expected end and is not.
TEST(SharedTask, UnreceivedFailuresAreReportedNotLost) {
    testing::ErrorCapture capture;
    {
        ManualExecutor executor;
        spawnDetached(executor, throwing());
        spawnDetached(executor, cancelled());
        auto awaited = spawn(executor, throwing());
        executor.runUntilIdle();
        EXPECT_THROW(awaited.get(), std::runtime_error);
    }
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("lost write"), std::string::npos) << messages[0];
}

TEST(SharedTask, ReadingAnUnfinishedTaskIsAnError) {
    ManualExecutor executor;
    auto shared = spawn(executor, throwing());
    EXPECT_THROW(shared.get(), std::logic_error);
    testing::ErrorCapture quiet;
    executor.runUntilIdle();
}

Task<int> passOn(OneShot<int> gate) {
    co_return co_await gate;
}

TEST(SharedTask, WhenDonePostsForCallersThatAreNotTasks) {
    ManualExecutor executor;
    ManualExecutor mainLoop;
    OneShot<int> gate;
    auto shared = spawn(executor, passOn(gate));
    bool notified = false;
    shared.whenDone(mainLoop, [&] { notified = true; });
    executor.runUntilIdle();
    EXPECT_EQ(mainLoop.queuedCount(), 0u);
    gate.resume(3);
    executor.runUntilIdle();
    EXPECT_FALSE(notified) << "the notification runs on the given executor";
    mainLoop.runUntilIdle();
    EXPECT_TRUE(notified);
    EXPECT_EQ(shared.get(), 3);
}

} // namespace
} // namespace zorvik
