#include "ErrorCapture.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

static_assert(std::is_base_of_v<std::exception, CancellationError>);

struct Observed {
    std::vector<std::stop_token> tokens; // of root, child, grandchild, detached
    bool handlerRan = false;
    std::string grandchildOutcome;
    std::optional<std::stop_token> detachedToken;
};

Task<void> recordDetached(Observed& seen) {
    seen.detachedToken = co_await this_task::stopToken();
}

Task<void> grandchild(FakeClock& clock, Observed& seen) {
    seen.tokens.push_back(co_await this_task::stopToken());
    std::stop_callback handler(seen.tokens.back(), [&seen] { seen.handlerRan = true; });
    try {
        co_await clock.sleep(1h);
        seen.grandchildOutcome = "slept";
    } catch (const CancellationError&) {
        seen.grandchildOutcome = "cancelled";
        throw;
    }
}

Task<void> child(FakeClock& clock, Observed& seen) {
    seen.tokens.push_back(co_await this_task::stopToken());
    co_await grandchild(clock, seen);
}

Task<void> root(FakeClock& clock, Observed& seen) {
    seen.tokens.push_back(co_await this_task::stopToken());
    spawnDetached(co_await this_task::executor(), recordDetached(seen));
    co_await child(clock, seen);
}

// Stopping a spawned task reaches the children it awaits (one token), runs
// their stop callbacks at once, and wakes a sleeping grandchild with the
// cancellation error without the clock moving; detached work it started has
// a fresh token and is untouched.
TEST(Cancellation, PropagatesToAwaitedChildrenButNotToDetachedWork) {
    ManualExecutor executor;
    FakeClock clock;
    Observed seen;
    auto task = spawn(executor, root(clock, seen));
    executor.runUntilIdle();
    ASSERT_EQ(seen.tokens.size(), 3u);
    EXPECT_EQ(seen.tokens[1], seen.tokens[0]);
    EXPECT_EQ(seen.tokens[2], seen.tokens[0]);
    ASSERT_TRUE(seen.detachedToken.has_value());
    EXPECT_NE(*seen.detachedToken, seen.tokens[0]);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_FALSE(task.isDone());

    task.cancel();
    EXPECT_TRUE(seen.handlerRan) << "stop callbacks run when stop is requested";
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the cancelled sleep removed its timer";
    executor.runUntilIdle();

    EXPECT_EQ(seen.grandchildOutcome, "cancelled");
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_FALSE(seen.detachedToken->stop_requested());
}

// Every cancellable wait of the runtime refuses to start once the task is
// cancelled, with the cancellation error and without side effects.
TEST(Cancellation, AlreadyCancelledTasksStopAtTheirNextWait) {
    struct Case {
        const char* name;
        std::function<Task<void>(FakeClock&, ThreadPool&, bool& sideEffect)> body;
    };
    const Case cases[] = {
        {"checkCancellation",
         [](FakeClock&, ThreadPool&, bool&) -> Task<void> {
             co_await this_task::checkCancellation();
         }},
        {"sleep",
         [](FakeClock& clock, ThreadPool&, bool&) -> Task<void> {
             co_await clock.sleep(1s);
         }},
        {"sleep with past deadline",
         [](FakeClock& clock, ThreadPool&, bool&) -> Task<void> {
             co_await clock.sleepUntil(clock.now() - 1s);
         }},
        {"runBlocking",
         [](FakeClock&, ThreadPool& pool, bool& sideEffect) -> Task<void> {
             co_await pool.runBlocking(Lane::utility, [&sideEffect] { sideEffect = true; });
         }},
    };
    ThreadPool pool(1, "test-pool");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        FakeClock clock;
        bool sideEffect = false;
        auto task = spawn(executor, c.body(clock, pool, sideEffect));
        task.cancel();
        executor.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        EXPECT_THROW(task.get(), CancellationError);
        EXPECT_FALSE(sideEffect);
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

Task<int> pollingWork(ThreadPool& pool, std::atomic<bool>& started) {
    co_return co_await pool.runBlocking(Lane::background, [&started](std::stop_token token) {
        started = true;
        while (!token.stop_requested()) {
            std::this_thread::yield();
        }
        return -1;
    });
}

// Blocking work that takes the token sees a stop requested while it runs.
TEST(Cancellation, BlockingWorkCanPollTheTaskToken) {
    ThreadPool pool(1, "test-pool");
    std::atomic<bool> started{false};
    auto task = spawn(pool.lane(Lane::utility), pollingWork(pool, started));
    while (!started.load()) {
        std::this_thread::yield();
    }
    task.cancel();
    task.blockingWait();
    EXPECT_EQ(task.get(), -1) << "a started call returns its value";
}

// A real-clock sleep of an hour ends as soon as stop is requested from
// another thread.
Task<void> sleepAnHour(Clock& clock) {
    co_await clock.sleep(1h);
}

// The system clock, telling when a timer has been scheduled: a sleep is
// under way once its timer is.
class SchedulingSeen final : public Clock {
public:
    TimePoint now() const override { return SystemClock::shared().now(); }
    TimerId schedule(TimePoint deadline, Job fire) override {
        const TimerId timer = SystemClock::shared().schedule(deadline, std::move(fire));
        scheduled = true;
        return timer;
    }
    bool cancel(TimerId timer) override { return SystemClock::shared().cancel(timer); }
    std::atomic<bool> scheduled{false};
};

TEST(Cancellation, SleepOnTheSystemClockEndsWhenStopped) {
    ThreadPool pool(2, "test-pool");
    SchedulingSeen clock;
    auto task = spawn(pool.lane(Lane::utility), sleepAnHour(clock));
    while (!clock.scheduled) {
        std::this_thread::yield();
    }
    task.cancel();
    task.blockingWait();
    EXPECT_THROW(task.get(), CancellationError);
}

} // namespace
} // namespace zorvik
