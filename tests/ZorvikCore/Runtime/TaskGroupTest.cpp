/*
 * Checks how a task group hands child outcomes to its parent and passes cancellation down. One
 * test fixes the finishing order with gates and two manual executors; the other runs polling
 * children on real threads while the test thread drives the parent.
 */
#include "ZorvikCore/Runtime/TaskGroup.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using namespace zorvik;

Task<int> after(OneShot<> gate, int value) {
    co_await gate;
    co_return value;
}

Task<int> failing(OneShot<> gate) {
    co_await gate;
    throw std::runtime_error("child failed");
}

// Waits for its stop token by polling; ends with CancellationError.
Task<int> untilCancelled(std::shared_ptr<std::atomic<int>> ended) {
    while (true) {
        const std::stop_token stop = co_await this_task::stopToken();
        if (stop.stop_requested()) {
            ++*ended;
            throw CancellationError();
        }
        // Gives the worker back between polls; a bare loop would hold its thread until the stop.
        co_await this_task::yield();
    }
}

TEST(TaskGroup, ResultsArriveInFinishingOrder) {
    ManualExecutor parentLoop;
    ManualExecutor children;
    const OneShot<> first, second, third;
    std::vector<int> order;
    auto parent = [&]() -> Task<void> {
        TaskGroup<int> group(children, co_await this_task::stopToken());
        group.start(after(first, 1));
        group.start(after(second, 2));
        group.start(failing(third));
        while (true) {
            auto finished = co_await group.next();
            if (!finished) {
                // An empty result means no child is left to wait for.
                break;
            }
            try {
                order.push_back(std::move(*finished).get());
            } catch (const std::runtime_error&) {
                // get() rethrows only this child's error, so catching it here lets the loop go on
                // to the remaining children.
                order.push_back(-1);
            }
        }
    };
    auto running = spawn(parentLoop, parent());
    // The parent must run first, because its body is what starts the children; the next line then
    // brings each child to its gate.
    parentLoop.runUntilIdle();
    children.runUntilIdle();
    // The gates open as 2, failing, 1 and the children share one queue, so they finish in that
    // order, not in starting order.
    second.resume();
    third.resume();
    first.resume();
    children.runUntilIdle();
    parentLoop.runUntilIdle();
    ASSERT_TRUE(running.isDone());
    running.get();
    EXPECT_EQ(order, (std::vector<int>{2, -1, 1}));
}

TEST(TaskGroup, TheParentsCancellationReachesEveryChildAndDrainWaitsForThem) {
    ThreadPool pool(2, "group-test");
    auto ended = std::make_shared<std::atomic<int>>(0);
    ManualExecutor loop;
    auto parent = [&]() -> Task<int> {
        TaskGroup<int> group(pool.lane(Lane::utility), co_await this_task::stopToken());
        group.start(untilCancelled(ended));
        group.start(untilCancelled(ended));
        auto first = co_await group.next();
        // A child started after the stop is cancelled at once.
        group.start(untilCancelled(ended));
        co_await group.drain();
        EXPECT_EQ(group.pending(), 0u);
        // Tests only that next() delivered a child; its CancellationError stays unread because
        // get() is not called.
        co_return first ? 1 : 0;
    };
    auto running = spawn(loop, parent());
    while (loop.queuedCount() > 0) {
        loop.runOne();
    }
    running.cancel();
    while (!running.isDone()) {
        // Children finish on pool threads, so the loop can be empty while the parent still waits;
        // block for work then.
        if (!loop.runOne()) {
            loop.waitForWork();
        }
    }
    loop.runUntilIdle();
    EXPECT_EQ(running.get(), 1);
    EXPECT_EQ(ended->load(), 3);
}

} // namespace
