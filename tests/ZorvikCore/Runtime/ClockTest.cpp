#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/SystemClock.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using namespace std::chrono_literals;

Task<void> sleeper(Clock& clock, Clock::Duration duration, std::string name,
                   std::vector<std::string>& woke) {
    co_await clock.sleep(duration);
    woke.push_back(name);
}

// Sleeping tasks wake exactly when fake time reaches their deadline, in
// deadline order (equal deadlines in the order they began sleeping), and not
// a step earlier.
TEST(FakeClock, SleepersWakeInDeadlineOrderWhenTimeReachesThem) {
    ManualExecutor executor;
    FakeClock clock;
    std::vector<std::string> woke;
    spawnDetached(executor, sleeper(clock, 1s, "d", woke));
    spawnDetached(executor, sleeper(clock, 250ms, "b", woke));
    spawnDetached(executor, sleeper(clock, 100ms, "a", woke));
    spawnDetached(executor, sleeper(clock, 250ms, "c", woke));
    spawnDetached(executor, sleeper(clock, 0ms, "now", woke));
    executor.runUntilIdle();
    ASSERT_EQ(woke, std::vector<std::string>{"now"}) << "a zero sleep does not wait";
    EXPECT_EQ(clock.pendingTimers(), 4u);

    struct Step {
        Clock::Duration advance;
        std::vector<std::string> wakes;
    };
    const Step steps[] = {
        {99ms, {}}, {1ms, {"a"}}, {149ms, {}}, {1ms, {"b", "c"}}, {749ms, {}}, {1ms, {"d"}},
    };
    for (const auto& step : steps) {
        woke.clear();
        clock.advance(step.advance);
        executor.runUntilIdle();
        EXPECT_EQ(woke, step.wakes)
            << "after advancing "
            << std::chrono::duration_cast<std::chrono::milliseconds>(step.advance).count() << " ms";
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Timers fire on the advancing thread with now() at their own deadline, and
// timers scheduled while firing still fire within the same step when due.
TEST(FakeClock, TimersSeeTheirDeadlineAndChainWithinOneStep) {
    FakeClock clock;
    const auto start = clock.now();
    std::vector<Clock::Duration> firedAt;
    clock.schedule(start + 10ms, [&] {
        firedAt.push_back(clock.now() - start);
        clock.schedule(clock.now() + 5ms, [&] { firedAt.push_back(clock.now() - start); });
    });
    const TimerId cancelled = clock.schedule(start + 12ms, [&] { firedAt.push_back(-1ms); });
    EXPECT_TRUE(clock.cancel(cancelled));
    EXPECT_FALSE(clock.cancel(cancelled));

    clock.advance(1s);
    const std::vector<Clock::Duration> expected = {10ms, 15ms};
    EXPECT_EQ(firedAt, expected);
    EXPECT_EQ(clock.now() - start, 1s);
    clock.advanceTo(start);
    EXPECT_EQ(clock.now() - start, 1s) << "time never goes back";
}

// A timer already due when it is scheduled fires at once, as on the system
// clock: a sleep armed just after another thread advanced past its deadline
// must not wait for an advance that may never come.
TEST(FakeClock, ATimerAlreadyDueFiresAtOnce) {
    FakeClock clock;
    const auto start = clock.now();
    clock.advance(10ms);
    for (const auto deadline : {start, start + 10ms}) {
        bool fired = false;
        const TimerId timer = clock.schedule(deadline, [&] { fired = true; });
        EXPECT_TRUE(fired);
        EXPECT_FALSE(clock.cancel(timer));
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    bool later = false;
    clock.schedule(start + 11ms, [&] { later = true; });
    EXPECT_FALSE(later);
    clock.advance(1ms);
    EXPECT_TRUE(later);
}

Task<Clock::Duration> measuredSleep(Clock& clock, Clock::Duration duration) {
    const auto before = clock.now();
    co_await clock.sleep(duration);
    co_return clock.now() - before;
}

// The system clock is CLOCK_BOOTTIME and its sleeps last at least as asked.
TEST(SystemClock, IsTheBootTimeClockAndSleepsAtLeastTheDuration) {
    timespec ts{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &ts), 0);
    const auto before = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    const auto now = ContinuousClock::now().time_since_epoch();
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &ts), 0);
    const auto after = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    SystemClock clock;
    EXPECT_GE(syncWait(measuredSleep(clock, 20ms)), 20ms);
    // Several sleepers with interleaved deadlines on one timer thread.
    std::vector<std::string> woke;
    ManualExecutor executor;
    spawnDetached(executor, sleeper(clock, 30ms, "late", woke));
    spawnDetached(executor, sleeper(clock, 10ms, "early", woke));
    while (woke.size() < 2) {
        if (!executor.runOne()) {
            executor.waitForWork();
        }
    }
    EXPECT_EQ(woke, (std::vector<std::string>{"early", "late"}));
}

// An owner going away stops the timers that would post to its executors: a
// timer firing when it asks finishes before discardTimers() returns, pending
// timers and those scheduled while discarding never fire, and timers
// scheduled after acceptTimers() fire again.
TEST(SystemClock, DiscardedTimersNeverFireAndAFiringOneFinishesFirst) {
    SystemClock clock;
    std::atomic<bool> firingStarted{false};
    std::atomic<bool> firingDone{false};
    const pid_t discarding = test::currentThreadId();
    // Fires until discardTimers() has gone to wait for it.
    clock.schedule(clock.now(), [&] {
        firingStarted = true;
        EXPECT_TRUE(test::waitUntilAsleep(discarding, 5s));
        firingDone = true;
    });
    while (!firingStarted) {
        std::this_thread::yield();
    }
    std::atomic<int> discardedFired{0};
    clock.schedule(clock.now() + 20ms, [&] { ++discardedFired; });
    clock.discardTimers();
    EXPECT_TRUE(firingDone);
    clock.schedule(clock.now(), [&] { ++discardedFired; });
    clock.acceptTimers();

    EXPECT_GE(syncWait(measuredSleep(clock, 40ms)), 40ms);
    EXPECT_EQ(discardedFired, 0);
}

} // namespace
} // namespace zorvik
