#pragma once

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <array>
#include <condition_variable>
#include <cstddef>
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
// post() on the lanes is thread-safe. The destructor runs every job queued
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

    void enqueue(Lane lane, Job job);
    void work(std::size_t number);
    // REQUIRES: mutex_ held; some lane non-empty.
    Job takeJob();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<std::deque<Job>, kLaneCount> queues_;
    std::array<unsigned, kLaneCount> passedOver_{};
    bool stopping_ = false;
    std::array<LaneExecutor, kLaneCount> lanes_;
    std::string name_;
    std::vector<std::thread> threads_;
};

} // namespace zorvik
