/*
 * Floods one BoundedTaskScheduler with 600 randomly built clients and checks its promises from
 * inside the work it runs. Each client coroutine asks the scheduler for its keys and trees; the
 * operation then signs in to a shared Ledger, yields a few times and signs out. The Ledger
 * compares a newcomer with those already signed in, so an overlap is counted at the moment it
 * happens. Clients turn refusal and cancellation into text, which the test tallies once all tasks
 * have ended.
 */
#include "SchedulingTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using test::scopeAt;

struct Held {
    std::set<std::string> keys;
    std::vector<FileTreeAccess> trees;
};

// What the running operations hold right now, as they themselves see it.
class Ledger {
public:
    // Records the resources; counts a violation when a running operation
    // holds a conflicting one or too many run at once.
    void enter(const Held& held, std::size_t limit) {
        // One lock covers both the comparison and the sign-in, so of two operations entering
        // together the later one sees the earlier.
        std::lock_guard lock(mutex_);
        for (const Held* other : running_) {
            const bool sharedKey =
                std::any_of(held.keys.begin(), held.keys.end(),
                            [&](const auto& k) { return other->keys.contains(k); });
            bool sharedTree = false;
            // Sharing a tree is not enough to count: two reads of /a do not conflict, while a
            // write of /a/b against a read of /a does.
            for (const auto& a : held.trees) {
                for (const auto& b : other->trees) {
                    sharedTree = sharedTree || a.conflicts(b);
                }
            }
            // Adds at most one per running operation, even when a key and a tree both clash.
            violations_ += (sharedKey || sharedTree) ? 1 : 0;
        }
        running_.push_back(&held);
        // The newcomer is already in the list, so with a limit of 4 the fifth simultaneous entry
        // is the first to count.
        violations_ += running_.size() > limit ? 1 : 0;
        peak_ = std::max(peak_, running_.size());
    }
    void leave(const Held& held) {
        std::lock_guard lock(mutex_);
        // Matches by address, so another operation with equal keys and trees stays signed in.
        std::erase(running_, &held);
    }
    int violations() const {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    std::size_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    // Not owned: each pointer refers to the Held in a client's coroutine frame and must stay valid
    // until leave.
    std::vector<const Held*> running_;
    int violations_ = 0;
    std::size_t peak_ = 0;
};

// Takes held by value so that it lives in this coroutine's frame; the operation and the ledger
// only refer to it. The scheduler and ledger must outlive the task.
Task<std::string> client(BoundedTaskScheduler& scheduler, Ledger& ledger, Held held,
                         WorkPriority priority, int turns) {
    RequestContext context{
        ProjectID::random(), std::nullopt, TaskID::random(), RequestID::random(), 0, std::nullopt};
    try {
        co_return co_await scheduler.run(
            context, held.keys, held.trees, priority,
            [&ledger, &held, &scheduler, turns]() -> Task<std::string> {
                ledger.enter(held, static_cast<std::size_t>(scheduler.maximumConcurrent()));
                // Yielding while signed in gives other operations a chance to overlap; with 0
                // turns the operation enters and leaves without suspending.
                for (int i = 0; i < turns; ++i) {
                    co_await this_task::yield();
                }
                ledger.leave(held);
                co_return "done";
            });
    } catch (const ProjectError& error) {
        co_return error.message();
    } catch (const CancellationError&) {
        co_return "cancelled";
    }
}

// Many clients on many threads, with random keys, trees, priorities and
// cancellations: no two conflicting operations ever run at once, the running
// bound holds, every call ends, and the scheduler ends empty.
TEST(BoundedTaskSchedulerStress, ConflictingWorkNeverOverlapsUnderConcurrency) {
    ThreadPool actors(2, "stress-actors");
    ThreadPool clients(4, "stress-clients");
    BoundedTaskScheduler scheduler(actors.lane(Lane::userInitiated), 4, 48);
    Ledger ledger;

    const std::vector<FileTreeScope> scopes = {scopeAt({"a"}), scopeAt({"a", "b"}),
                                               scopeAt({"a", "c"}), scopeAt({"x"}),
                                               FileTreeScope::all()};
    // The fixed seed repeats the same requests on each run, though thread timing still varies.
    std::mt19937 random(20240611);
    constexpr int kClients = 600;
    std::vector<SharedTask<std::string>> tasks;
    for (int i = 0; i < kClients; ++i) {
        Held held;
        const int keyCount = 1 + static_cast<int>(random() % 2);
        for (int k = 0; k < keyCount; ++k) {
            // Two equal draws collapse in the set, leaving one key.
            held.keys.insert("key-" + std::to_string(random() % 8));
        }
        const int treeCount = static_cast<int>(random() % 3);
        for (int t = 0; t < treeCount; ++t) {
            // "all" is rare, or it would serialise everything.
            const std::size_t which = random() % 20 == 0 ? 4 : random() % 4;
            held.trees.emplace_back(scopes[which], random() % 3 == 0 ? FileTreeAccessMode::write
                                                                     : FileTreeAccessMode::read);
        }
        const auto priority =
            random() % 4 == 0 ? WorkPriority::foreground : WorkPriority::background;
        tasks.push_back(
            spawn(clients.lane(Lane::utility), client(scheduler, ledger, std::move(held), priority,
                                                      static_cast<int>(random() % 4))));
        if (i % 7 == 3) {
            // The victim is any task spawned so far, including the newest, and may already have
            // finished.
            tasks[static_cast<std::size_t>(random() % tasks.size())].cancel();
        }
        if (i % 50 == 0) {
            std::this_thread::yield();
        }
    }
    std::map<std::string, int> outcomes;
    for (auto& task : tasks) {
        task.blockingWait();
        ++outcomes[task.get()];
    }
    EXPECT_EQ(ledger.violations(), 0);
    EXPECT_LE(ledger.peak(), 4u);
    EXPECT_GT(outcomes["done"], 0);
    int total = 0;
    for (const auto& [outcome, count] : outcomes) {
        EXPECT_TRUE(outcome == "done" || outcome == "cancelled" || outcome == "Task queue is full")
            << outcome;
        total += count;
    }
    EXPECT_EQ(total, kClients);
    // Taken after the last client has ended, so an entry still listed would be work the scheduler
    // failed to let go.
    const SchedulerSnapshot left = syncWait(scheduler.snapshot());
    EXPECT_TRUE(left.active.empty());
    EXPECT_TRUE(left.waiting.empty());
}

} // namespace
} // namespace zorvik
