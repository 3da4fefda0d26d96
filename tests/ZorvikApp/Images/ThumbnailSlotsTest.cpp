/*
 * Checks how a limited pool of slots admits, orders, refuses and counts its callers. Scripted
 * scenarios run on a manual executor that is drained after each step, so admissions happen in a
 * repeatable order and can be compared with expected lists of names. Small coroutines wrap the
 * pool's awaitable calls so that the tests can spawn them. A last test drives the pool from real
 * threads and records the highest number of simultaneous holders.
 */
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace thumbnail_slots_test {

using namespace zorvik;
using app::ThumbnailSlots;

// One step of a scenario on the manual executor.
struct Step {
    // The first three kinds all call acquire() and differ only in its flags: completing sets the
    // first, prefetch the second, plain acquire neither.
    enum Kind { acquire, completing, prefetch, cancel, release, ifAvailable } kind;
    // Key of the spawned task, so a cancel step must repeat the name of an earlier acquire.
    // Release and ifAvailable steps ignore it.
    std::string name = "";
    bool expected = false; // ifAvailable only
};

struct Scenario {
    const char* name;
    int limit;
    bool prioritizeCompletion;
    std::vector<Step> steps;
    // Names in the order their acquire answered true.
    std::vector<std::string> admitted;
    // Names whose acquire answered false.
    std::vector<std::string> refused;
    // Slots still taken after the last step, including one won by ifAvailable. A release with
    // waiters passes the slot on: in the first scenario three releases admit k, o and p, so the
    // count stays 3.
    int activeAtEnd;
};

const Scenario kScenarios[] = {
    {"CompletingBeforeOrdinaryBeforePrefetch",
     3,
     true,
     {{Step::acquire, "a"},
      {Step::acquire, "b"},
      {Step::acquire, "c"},
      {Step::prefetch, "p"},
      {Step::acquire, "o"},
      {Step::completing, "k"},
      {Step::release},
      {Step::release},
      {Step::release}},
     {"a", "b", "c", "k", "o", "p"},
     {},
     3},
    {"WithoutPriorityACompletingWaiterKeepsItsArrivalPlace",
     1,
     false,
     {{Step::acquire, "a"},
      {Step::prefetch, "p"},
      {Step::acquire, "o"},
      {Step::completing, "k"},
      {Step::release},
      {Step::release},
      {Step::release},
      {Step::release}},
     {"a", "o", "k", "p"},
     {},
     0},
    {"ACancelledWaiterIsSkipped",
     1,
     true,
     {{Step::acquire, "a"},
      {Step::acquire, "w1"},
      {Step::acquire, "w2"},
      {Step::cancel, "w1"},
      {Step::release}},
     {"a", "w2"},
     {"w1"},
     1},
    {"ReleaseWithoutWaitersFreesTheSlot",
     2,
     true,
     {{Step::acquire, "a"}, {Step::acquire, "b"}, {Step::release}, {Step::ifAvailable, "", true}},
     {"a", "b"},
     {},
     2},
    {"IfAvailableIsFalseWhileAnyoneWaits",
     1,
     true,
     {{Step::acquire, "a"},
      {Step::acquire, "w"},
      {Step::ifAvailable, "", false},
      {Step::release},
      {Step::ifAvailable, "", false},
      {Step::release},
      {Step::ifAvailable, "", true}},
     {"a", "w"},
     {},
     1},
};

// The name is taken by value because the coroutine can stay suspended long after the caller's
// string is gone. The two lists are references and must outlive the task.
Task<void> acquireInto(ThumbnailSlots& slotPool, bool completing, bool prefetching,
                       std::string name, std::vector<std::string>& admitted,
                       std::vector<std::string>& refused) {
    const bool got = co_await slotPool.acquire(completing, prefetching);
    (got ? admitted : refused).push_back(name);
}

Task<bool> ifAvailable(ThumbnailSlots& slotPool) {
    co_return co_await slotPool.acquireIfAvailable();
}

Task<int> active(ThumbnailSlots& slotPool) {
    co_return co_await slotPool.activeCount();
}

TEST(ThumbnailSlots, Scenarios) {
    for (const auto& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        ManualExecutor executor;
        ThumbnailSlots slotPool(executor, scenario.limit, scenario.prioritizeCompletion);
        std::vector<std::string> admitted;
        std::vector<std::string> refused;
        std::map<std::string, SharedTask<void>> tasks;
        for (const auto& step : scenario.steps) {
            switch (step.kind) {
            case Step::acquire:
            case Step::completing:
            case Step::prefetch:
                tasks[step.name] =
                    spawn(executor,
                          acquireInto(slotPool, step.kind == Step::completing,
                                      step.kind == Step::prefetch, step.name, admitted, refused));
                break;
            case Step::cancel:
                tasks.at(step.name).cancel();
                break;
            case Step::release:
                slotPool.release();
                break;
            case Step::ifAvailable: {
                auto asked = spawn(executor, ifAvailable(slotPool));
                executor.runUntilIdle();
                EXPECT_EQ(asked.get(), step.expected);
                break;
            }
            }
            // Settles this step before the next, so waiters queue in step order and a release has
            // admitted its successor before anything else is asked.
            executor.runUntilIdle();
        }
        EXPECT_EQ(admitted, scenario.admitted);
        EXPECT_EQ(refused, scenario.refused);
        auto count = spawn(executor, active(slotPool));
        executor.runUntilIdle();
        EXPECT_EQ(count.get(), scenario.activeAtEnd);
    }
}

TEST(ThumbnailSlots, ACancelledCallerGetsNoSlot) {
    ManualExecutor executor;
    ThumbnailSlots slotPool(executor, 1, true);
    std::vector<std::string> admitted, refused;
    auto task = spawn(executor, acquireInto(slotPool, false, false, "x", admitted, refused));
    // Cancelled before the executor is stepped; acquire() still answers, with false, which puts
    // "x" in the refused list.
    task.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(refused, std::vector<std::string>{"x"});
    // With a limit of 1, a slot kept by the cancelled caller would make this answer false.
    auto asked = spawn(executor, ifAvailable(slotPool));
    executor.runUntilIdle();
    EXPECT_TRUE(asked.get()) << "the cancelled caller took nothing";
}

// Real threads: many callers acquire, hold and release; never more than the
// limit hold a slot at once, and every caller is admitted once.
TEST(ThumbnailSlots, NeverMoreHoldersThanTheLimit) {
    ThreadPool pool(4, "slotPool-test");
    ThumbnailSlots slotPool(pool.lane(Lane::userInitiated), 3, true);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    // The coroutines use the captures through this lambda object, so it has to live until every
    // task has finished.
    auto worker = [&](int i) -> Task<void> {
        // Mixes the kinds of caller: 5 is completing, 3 is a prefetch, 15 is both and 1 is
        // neither.
        const bool got = co_await slotPool.acquire(i % 5 == 0, i % 3 == 0);
        EXPECT_TRUE(got);
        const int now = ++holding;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: if now is 2 and
        // another thread has just stored 3, the loop ends and 3 stays.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Suspends while holding the slot, giving other workers a chance to overlap with this one.
        co_await this_task::yield();
        // Must come before release(), or the next holder could be counted while this one still is,
        // showing 4 with a limit of 3.
        --holding;
        slotPool.release();
        ++done;
    };
    std::vector<SharedTask<void>> tasks;
    for (int i = 0; i < 200; ++i) {
        tasks.push_back(spawn(pool.lane(Lane::utility), worker(i)));
    }
    for (auto& task : tasks) {
        task.blockingWait();
    }
    EXPECT_EQ(done.load(), 200);
    EXPECT_LE(most.load(), 3);
}

} // namespace thumbnail_slots_test
using namespace thumbnail_slots_test;
