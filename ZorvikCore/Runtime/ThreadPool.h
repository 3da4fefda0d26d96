#pragma once

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorvik {

// How urgent blocking work is: what the user waits for now, work the user
// started and watches progress of, and work nobody waits for.
enum class Lane : unsigned char { userInitiated, utility, background };

// A fixed set of worker threads with three priority lanes. Each lane is an
// Executor; workers take the oldest job of the most urgent non-empty lane,
// except that a lane passed over kStarvationLimit times in a row while it had
// work is served next, so background work still moves under steady load.
//
// The process keeps two pools: one whose threads only run strands (actors),
// never blocking; and one for blocking file, SQLite and decoding work, reached
// through runBlocking(). Workers are named "<name>-<n>" (cut to 15 bytes).
//
// post() on the lanes is thread-safe and never waits for a worker: a job
// goes onto a lock-free inbox and a worker is woken through a futex, so a
// poster (the program's window thread among them) never sleeps on a lock a
// worker holds nor on a condition variable's hand-over while the workers
// wait for a core on a busy machine. The workers share one lock among
// themselves to sort the inbox into the lanes. The destructor runs every job queued
// before or during shutdown, then joins the workers. REQUIRES: no job is
// posted after the destructor has returned, and the destructor is not called
// on a worker.
class ThreadPool {
public:
    static constexpr unsigned kStarvationLimit = 8;

    // REQUIRES: threadCount >= 1.
    explicit ThreadPool(std::size_t threadCount, std::string_view name = "zorvik-pool");
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    Executor& lane(Lane lane) noexcept { return lanes_[index(lane)]; }
    std::size_t threadCount() const noexcept { return threads_.size(); }

    // `co_await pool.runBlocking(Lane::utility, fn)`; see BlockingCall.
    template <class F>
    auto runBlocking(Lane which, F&& function) {
        return zorvik::runBlocking(lane(which), std::forward<F>(function));
    }

private:
    class LaneExecutor final : public Executor {
    public:
        void post(Job job) override { pool->enqueue(which, std::move(job)); }
        ThreadPool* pool = nullptr;
        Lane which = Lane::userInitiated;
    };

    static constexpr std::size_t kLaneCount = 3;
    static constexpr std::size_t index(Lane lane) noexcept {
        return static_cast<std::size_t>(lane);
    }

    // A job posted and not yet sorted into its lane.
    struct Posted {
        Job job;
        Lane lane = Lane::userInitiated;
        Posted* next = nullptr;
    };

    void enqueue(Lane lane, Job job);
    void work(std::size_t number);
    // One wake-up per job posted, and one per worker at shutdown.
    void wakeWorkers(std::uint32_t count);
    void awaitWakeUp();
    // REQUIRES: mutex_ held. Moves the inbox into the lanes, oldest first.
    void sortInbox();
    // REQUIRES: mutex_ held; some lane non-empty.
    Job takeJob();

    // Any thread: pushed by posters, taken whole by a worker.
    std::atomic<Posted*> inbox_{nullptr};
    // Wake-ups not yet taken by a worker, and how many workers sleep on them
    // (a futex word: 32 bits).
    std::atomic<std::uint32_t> wakeUps_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    // Posts that have not yet returned, which the destructor waits out.
    std::atomic<std::uint32_t> postsUnderWay_{0};
    // Workers only, under mutex_.
    std::mutex mutex_;
    std::array<std::deque<Job>, kLaneCount> queues_;
    std::array<unsigned, kLaneCount> passedOver_{};
    // Set at construction.
    std::array<LaneExecutor, kLaneCount> lanes_;
    std::string name_;
    std::vector<std::thread> threads_;
};

} // namespace zorvik
