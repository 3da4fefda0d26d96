#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

// Holds a one-thread pool's only worker so the test can queue work behind it.
class BlockedWorker {
public:
    explicit BlockedWorker(ThreadPool& pool) {
        pool.lane(Lane::userInitiated).post([this, hold = hold_.get_future().share()] {
            started_.set_value();
            hold.wait();
        });
        started_.get_future().wait();
    }
    void release() { hold_.set_value(); }

private:
    std::promise<void> started_;
    std::promise<void> hold_;
};

// Urgent lanes go first; a lane passed over kStarvationLimit times while it
// had work is served next, so background work still moves.
TEST(ThreadPool, LanesRunByUrgencyWithoutStarvingBackgroundWork) {
    struct Case {
        const char* name;
        std::vector<std::pair<Lane, std::string>> queued;
        std::vector<std::string> expected;
    };
    std::vector<std::pair<Lane, std::string>> flood = {{Lane::background, "B"}};
    std::vector<std::string> floodOrder;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "U" + numberText::integer(i);
        flood.emplace_back(Lane::userInitiated, name);
        floodOrder.push_back(name);
    }
    floodOrder.insert(floodOrder.begin() + ThreadPool::kStarvationLimit, "B");

    const Case cases[] = {
        {"urgency",
         {{Lane::background, "B1"},
          {Lane::utility, "T1"},
          {Lane::background, "B2"},
          {Lane::userInitiated, "U1"},
          {Lane::utility, "T2"},
          {Lane::userInitiated, "U2"}},
         {"U1", "U2", "T1", "T2", "B1", "B2"}},
        {"starvation limit", flood, floodOrder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::string> ran;
        {
            ThreadPool pool(1, "test-lanes");
            BlockedWorker blocked(pool);
            for (const auto& [lane, name] : c.queued) {
                pool.lane(lane).post([&mutex, &ran, name = name] {
                    std::lock_guard lock(mutex);
                    ran.push_back(name);
                });
            }
            blocked.release();
        } // the destructor runs everything queued
        EXPECT_EQ(ran, c.expected);
    }
}

Task<std::vector<std::thread::id>> blockingRoundTrip(ThreadPool& pool) {
    std::vector<std::thread::id> threads;
    threads.push_back(std::this_thread::get_id());
    threads.push_back(
        co_await pool.runBlocking(Lane::utility, [] { return std::this_thread::get_id(); }));
    threads.push_back(std::this_thread::get_id());
    co_return threads;
}

// Blocking work runs on the pool; the task comes back to its own executor.
TEST(ThreadPool, RunBlockingResumesOnTheAwaitingExecutor) {
    ThreadPool pool(2, "test-pool");
    const auto threads = syncWait(blockingRoundTrip(pool));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
}

Task<std::string> failingBlocking(ThreadPool& pool) {
    try {
        co_await pool.runBlocking(Lane::background,
                                  []() -> int { throw std::runtime_error("EIO"); });
    } catch (const std::runtime_error& e) {
        co_return e.what();
    }
    co_return "no error";
}

TEST(ThreadPool, RunBlockingRethrowsInTheTask) {
    ThreadPool pool(1, "test-pool");
    EXPECT_EQ(syncWait(failingBlocking(pool)), "EIO");
}

TEST(ThreadPool, DestructorRunsEveryQueuedJob) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(3, "test-pool");
        for (int i = 0; i < 300; ++i) {
            pool.lane(static_cast<Lane>(i % 3)).post([&ran] { ran.fetch_add(1); });
        }
    }
    EXPECT_EQ(ran.load(), 300);
}

// Jobs posted at once from many threads, and from jobs while the pool shuts
// down, each run exactly once: every wake-up a post gives finds its job, and
// the workers end only once everything posted has run.
TEST(ThreadPool, EveryJobPostedFromManyThreadsRunsOnce) {
    constexpr int kPosters = 6;
    constexpr int kJobsEach = 2000;
    std::vector<std::atomic<int>> runs(kPosters * kJobsEach * 2);
    {
        ThreadPool pool(3, "test-pool");
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&pool, &runs, p] {
                for (int i = 0; i < kJobsEach; ++i) {
                    const auto at = static_cast<std::size_t>((p * kJobsEach + i) * 2);
                    Executor& lane = pool.lane(static_cast<Lane>(i % 3));
                    lane.post([&runs, &lane, at] {
                        runs[at].fetch_add(1);
                        // A job posting another, also while the pool ends.
                        lane.post([&runs, at] { runs[at + 1].fetch_add(1); });
                    });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
    }
    int wrong = 0;
    for (std::size_t at = 0; at < runs.size(); ++at) {
        if (runs[at].load() != 1) {
            ADD_FAILURE() << "job " << at << " ran " << runs[at].load() << " times";
            if (++wrong == 5) {
                break;
            }
        }
    }
}

} // namespace
} // namespace zorvik
