#include "ZorvikCore/Runtime/Strand.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

// A strand runs its jobs one at a time and in order, whatever threads post.
TEST(Strand, JobsRunAloneAndInPostingOrder) {
    ThreadPool pool(4, "test-pool");
    Strand strand(pool.lane(Lane::utility));
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 500;
    std::vector<int> lastSeen(kPosters, -1); // on the strand only
    bool inside = false;                     // on the strand only
    int overlaps = 0;
    int outOfOrder = 0;
    std::atomic<int> done{0};

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kJobsEach; ++i) {
                strand.post([&, p, i] {
                    overlaps += inside ? 1 : 0;
                    inside = true;
                    outOfOrder += lastSeen[static_cast<std::size_t>(p)] == i - 1 ? 0 : 1;
                    lastSeen[static_cast<std::size_t>(p)] = i;
                    inside = false;
                    done.fetch_add(1);
                });
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    while (done.load() < kPosters * kJobsEach) {
        std::this_thread::yield();
    }
    std::atomic<bool> checked{false};
    strand.post([&] {
        EXPECT_EQ(overlaps, 0);
        EXPECT_EQ(outOfOrder, 0);
        checked = true;
    });
    while (!checked.load()) {
        std::this_thread::yield();
    }
}

class Ledger final : public Actor {
public:
    explicit Ledger(Executor& base) : Actor(base) {}

    // Two separate segments between awaits; each must run alone.
    Task<void> record(int amount) {
        co_await onStrand();
        enter();
        balance_ += amount;
        leave();
        co_await this_task::yield();
        enter();
        ++entries_;
        leave();
    }

    Task<long> balance() {
        return perform([this] { return balance_; });
    }
    Task<int> entries() {
        return perform([this] { return entries_; });
    }
    Task<int> overlaps() {
        return perform([this] { return overlaps_; });
    }

private:
    void enter() {
        assertOnStrand();
        overlaps_ += busy_ ? 1 : 0;
        busy_ = true;
    }
    void leave() { busy_ = false; }

    // on the strand only
    long balance_ = 0;
    int entries_ = 0;
    bool busy_ = false;
    int overlaps_ = 0;
};

Task<void> client(Ledger& ledger, int calls) {
    for (int i = 0; i < calls; ++i) {
        co_await ledger.record(1);
    }
}

// Actor state touched from many tasks on many threads, with no lock: the
// strand alone keeps it consistent (ThreadSanitizer checks the claim).
TEST(Actor, StateIsTouchedOnlyOnItsStrand) {
    ThreadPool actors(4, "test-actors");
    ThreadPool clients(4, "test-clients");
    Ledger ledger(actors.lane(Lane::userInitiated));
    std::vector<SharedTask<void>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(spawn(clients.lane(Lane::utility), client(ledger, 200)));
    }
    for (auto& t : tasks) {
        t.blockingWait();
        t.get();
    }
    EXPECT_EQ(syncWait(ledger.balance()), 8 * 200);
    EXPECT_EQ(syncWait(ledger.entries()), 8 * 200);
    EXPECT_EQ(syncWait(ledger.overlaps()), 0);
}

class Probe final : public Actor {
public:
    Probe(Executor& base, const Strand& callerHome) : Actor(base), callerHome_(callerHome) {}
    Task<std::string> where() {
        co_await onStrand();
        co_return std::string(isOnStrand() ? "on probe" : "off probe") +
            (callerHome_.isCurrent() ? ", on home" : ", off home");
    }

private:
    const Strand& callerHome_; // set at construction
};

Task<std::vector<std::string>> visit(Probe& probe, Strand& home) {
    std::vector<std::string> trace;
    const auto here = [&] {
        return std::string(probe.isOnStrand() ? "on probe" : "off probe") +
               (home.isCurrent() ? ", on home" : ", off home");
    };
    co_await resumeOn(home);
    trace.push_back(here());
    trace.push_back(co_await probe.where());
    trace.push_back(here());
    co_return trace;
}

// Awaiting another actor hops onto its strand and back to the caller's.
TEST(Actor, AwaitingAnotherActorHopsThereAndBack) {
    ThreadPool pool(2, "test-pool");
    Strand home(pool.lane(Lane::utility));
    Probe probe(pool.lane(Lane::utility), home);
    const auto trace = syncWait(visit(probe, home));
    const std::vector<std::string> expected = {"off probe, on home", "on probe, off home",
                                               "off probe, on home"};
    EXPECT_EQ(trace, expected);
}

class Counter final : public Actor {
public:
    explicit Counter(Executor& base) : Actor(base) {}

    // Reads, waits for the gate, then writes: the classic lost update if the
    // actor's state were not re-checked after the await.
    Task<void> slowIncrement(OneShot<> gate, std::vector<std::string>& log) {
        co_await onStrand();
        const int seen = value_;
        log.push_back("slow read " + numberText::integer(seen));
        co_await gate;
        value_ = value_ + 1;
        log.push_back(value_ == seen + 1 ? "slow wrote, no interleaving"
                                         : "slow wrote after interleaving");
    }
    Task<void> increment(std::vector<std::string>& log) {
        co_await onStrand();
        ++value_;
        log.push_back("fast wrote");
    }
    Task<int> value() {
        return perform([this] { return value_; });
    }

private:
    int value_ = 0; // on the strand only
};

// On a manual executor the test decides the interleaving: another operation
// of the actor runs exactly at the await, and the same steps replay the
// same way every time.
TEST(Actor, OperationsInterleaveOnlyAtAwaitsAndTheTestChoosesWhen) {
    ManualExecutor executor;
    Counter counter(executor);
    OneShot<> gate;
    std::vector<std::string> log;

    spawnDetached(executor, counter.slowIncrement(gate, log));
    executor.runUntilIdle();
    spawnDetached(executor, counter.increment(log));
    executor.runUntilIdle();
    gate.resume();
    executor.runUntilIdle();

    const std::vector<std::string> expected = {"slow read 0", "fast wrote",
                                               "slow wrote after interleaving"};
    EXPECT_EQ(log, expected);
    auto value = spawn(executor, counter.value());
    executor.runUntilIdle();
    EXPECT_EQ(value.get(), 2);
}

} // namespace
} // namespace zorvik
