/*
 * Exercises a task queue whose submit() takes a callable and a flag choosing the critical or the
 * prepare lane, and hands back a future. Tests that depend on timing first park a worker on a
 * closed gate, so the tasks behind it stay queued until the test has set up its case. Opening the
 * gate lets the backlog run, while a shutdown with the gate still closed shows what happens to
 * queued tasks and blocked submitters. Gates and captured locals are declared after the queue and
 * so are destroyed before it, which is why tests open the gate and collect the futures before
 * leaving scope.
 */
#include "native/core/engine/cpu_queue.h"
#include "native/optical/trace_log.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorvik::rawaf::CpuQueue;
using namespace std::chrono_literals;

// A task that holds its worker until opened.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Stays true once set, so a task that reaches wait() after open() passes straight through
    // instead of missing the notification.
    bool open_ = false;
};

// Holds one worker: returns once the gate task runs on it.
std::future<std::size_t> occupy(CpuQueue& queue, Gate& gate, bool critical) {
    // Shared ownership keeps the lambda copyable, since a promise can only be moved, and keeps the
    // promise alive for the task after this function returns.
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    auto done = queue.submit(
        [&gate, started](std::size_t worker) {
            started->set_value();
            gate.wait();
            return worker;
        },
        critical);
    // Without this wait the gate task could still be queued when the caller goes on, and would
    // then count as waiting or be discarded by a shutdown.
    running.wait();
    return done;
}

TEST(CpuQueue, ResultsAndWorkerIndexComeBackThroughFutures) {
    CpuQueue queue(3);
    std::vector<std::future<std::size_t>> futures;
    for (int i = 0; i < 40; ++i) {
        futures.push_back(queue.submit([](std::size_t worker) { return worker; }, i % 2 == 0));
    }
    for (auto& future : futures) {
        EXPECT_LT(future.get(), 3u);
    }
    auto text = queue.submit([](std::size_t) { return std::string("packed"); }, true);
    EXPECT_EQ(text.get(), "packed");
}

TEST(CpuQueue, LoneWorkerServesBothLanes) {
    CpuQueue queue(1);
    // A prepare task must run on worker 0 here; if that worker took critical work only, get()
    // would never return.
    EXPECT_EQ(queue.submit([](std::size_t worker) { return worker; }, false).get(), 0u);
}

// With more than one worker, worker 0 never takes prepare work.
TEST(CpuQueue, CriticalWorkerNeverRunsPrepareTasks) {
    for (std::size_t workers : {2u, 4u}) {
        CpuQueue queue(workers);
        std::vector<std::future<std::size_t>> prepares;
        std::vector<std::future<std::size_t>> criticals;
        for (int i = 0; i < 64; ++i) {
            prepares.push_back(queue.submit(
                [](std::size_t worker) {
                    // The short sleep lets prepare work pile up, giving an idle worker 0 the
                    // chance to take some wrongly.
                    std::this_thread::sleep_for(50us);
                    return worker;
                },
                false));
            if (i % 4 == 0) {
                criticals.push_back(queue.submit([](std::size_t w) { return w; }, true));
            }
        }
        for (auto& future : prepares) {
            EXPECT_NE(future.get(), 0u) << workers << " workers";
        }
        for (auto& future : criticals) {
            // Critical tasks have no reserved worker, so any index below the count is right: 0 or
            // 1 with two workers, 0 to 3 with four.
            EXPECT_LT(future.get(), workers);
        }
    }
}

// A critical task submitted after prepare tasks starts before them, and each
// lane keeps its submission order.
TEST(CpuQueue, CriticalLaneGoesFirst) {
    CpuQueue queue(1);
    Gate gate;
    auto holder = occupy(queue, gate, false);
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        // The name is copied because record's parameter is gone by the time the task runs; mutex
        // and order are captured by reference and outlive the tasks through the get() calls below.
        return [&, name](std::size_t) {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    std::vector<std::future<void>> futures;
    futures.push_back(queue.submit(record("p1"), false));
    futures.push_back(queue.submit(record("p2"), false));
    futures.push_back(queue.submit(record("c1"), true));
    futures.push_back(queue.submit(record("p3"), false));
    futures.push_back(queue.submit(record("c2"), true));
    // The lone worker is held until all five tasks are queued, so the order comes from the lanes
    // alone: c1 and c2 overtake p1 and p2, though submitted after them.
    gate.open();
    for (auto& future : futures) {
        future.get();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "p1", "p2", "p3"}));
    EXPECT_EQ(holder.get(), 0u);
}

TEST(CpuQueue, SeventeenthWaitingTaskBlocksTheSubmitter) {
    CpuQueue queue(1);
    Gate gate;
    auto holder = occupy(queue, gate, true); // running tasks do not count
    std::vector<std::future<void>> waiting;
    for (std::size_t i = 0; i < CpuQueue::maxWaiting; ++i) {
        // Alternating lanes shows that the limit covers both together: each lane holds only about
        // half of maxWaiting, yet the next submit blocks.
        waiting.push_back(queue.submit([](std::size_t) {}, i % 2 == 0));
    }
    std::atomic<bool> submitted{false};
    std::promise<pid_t> submitterId;
    std::thread submitter([&] {
        submitterId.set_value(zorvik::test::currentThreadId());
        auto queued = queue.submit([](std::size_t) {}, true);
        // Set only after submit() returns, so a false value while the thread sleeps means the call
        // is still blocked.
        submitted = true;
        queued.get();
    });
    // Asleep before its task could be queued: in the wait for room.
    EXPECT_TRUE(zorvik::test::waitUntilAsleep(submitterId.get_future().get()));
    EXPECT_FALSE(submitted.load());
    gate.open();
    submitter.join();
    EXPECT_TRUE(submitted.load());
    for (auto& future : waiting) {
        future.get();
    }
    holder.get();
}

TEST(CpuQueue, ShutdownDiscardsWaitingTasksAndRefusesNewOnes) {
    auto queue = std::make_unique<CpuQueue>(1);
    Gate gate;
    auto holder = occupy(*queue, gate, false);
    std::atomic<int> ran{0};
    auto discarded = queue->submit([&](std::size_t) { ++ran; }, true);

    // Shutdown waits for the running task, which waits for the gate, so calling it on this thread
    // would deadlock.
    std::thread stopper([&] { queue->shutdown(); });
    // The shutdown has begun once it has discarded the waiting task (whose
    // future then holds a broken promise); the running task finishes after
    // that, and the shutdown waits for it.
    discarded.wait();
    // Opening the gate any earlier could let the worker take the waiting task, and ran would
    // become 1.
    gate.open();
    stopper.join();
    EXPECT_EQ(holder.get(), 0u);
    EXPECT_EQ(ran.load(), 0);
    try {
        discarded.get();
        ADD_FAILURE() << "a discarded task reported a result";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
    try {
        (void)queue->submit([](std::size_t) {}, false);
        ADD_FAILURE() << "submit after shutdown succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "RAW AF queue stopped");
    }
    queue->shutdown(); // again: nothing more
    queue.reset();
    EXPECT_EQ(ran.load(), 0);
}

TEST(CpuQueue, ShutdownReleasesASubmitterWaitingForRoom) {
    CpuQueue queue(1);
    Gate gate;
    auto holder = occupy(queue, gate, true);
    // Filling up with prepare tasks alone shows that a critical submit gets no way round the
    // limit.
    for (std::size_t i = 0; i < CpuQueue::maxWaiting; ++i) {
        (void)queue.submit([](std::size_t) {}, false);
    }
    std::promise<std::string> outcome;
    std::promise<pid_t> submitterId;
    std::thread submitter([&] {
        submitterId.set_value(zorvik::test::currentThreadId());
        try {
            (void)queue.submit([](std::size_t) {}, true);
            outcome.set_value("queued");
        } catch (const std::runtime_error& error) {
            outcome.set_value(error.what());
        }
    });
    // Asleep before its task could be queued: in the wait for room.
    EXPECT_TRUE(zorvik::test::waitUntilAsleep(submitterId.get_future().get()));
    std::thread stopper([&] { queue.shutdown(); });
    auto message = outcome.get_future();
    // Read while the gate is still closed, so the submitter was released by the shutdown and not
    // by a task leaving the queue.
    EXPECT_EQ(message.get(), "RAW AF queue stopped");
    gate.open();
    stopper.join();
    submitter.join();
    holder.get();
}

TEST(CpuQueue, ThrowingTaskLeavesTheWorkerRunning) {
    CpuQueue queue(1);
    auto failing = queue.submit(
        [](std::size_t) -> int { throw std::runtime_error("AF merge has0 tiles"); }, false);
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "AF merge has0 tiles");
                // A future gives up its result once, so one get() serves both checks: the message
                // here, the type in the enclosing EXPECT_THROW.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(queue.submit([](std::size_t) { return 7; }, false).get(), 7);
}

TEST(CpuQueue, WorkersCarryTheirNames) {
    CpuQueue queue(2);
    auto names = [](std::size_t) {
        // Linux thread names hold at most 15 characters plus the terminator. "Zorvik AF prepare"
        // has 17, so the system name is the shorter "Zorvik AF prep", while the trace name is kept
        // in full.
        char system[16] = {};
        pthread_getname_np(pthread_self(), system, sizeof system);
        return std::string(system) + "|" + zorvik::trace::currentThreadName();
    };
    EXPECT_EQ(queue.submit(names, false).get(), "Zorvik AF prep|Zorvik AF prepare");
    // Worker 0 is the one that takes a critical task while worker 1 is held.
    Gate gate;
    auto holder = occupy(queue, gate, false);
    EXPECT_EQ(queue.submit(names, true).get(), "Zorvik AF crit|Zorvik AF critical");
    gate.open();
    holder.get();
}

TEST(CpuQueue, WorkerCountIsBounded) {
    EXPECT_THROW(CpuQueue(0), std::invalid_argument);
    EXPECT_THROW(CpuQueue(9), std::invalid_argument);
}

} // namespace
