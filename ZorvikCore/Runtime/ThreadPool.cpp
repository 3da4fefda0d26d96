#include "ZorvikCore/Runtime/ThreadPool.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <linux/futex.h>
#include <memory>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zorvik {

namespace {

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    // Returns at once when the word no longer holds `expected`; a spurious
    // or interrupted return is re-checked by the caller.
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE,
                    expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, std::uint32_t count) {
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE,
                    static_cast<int>(std::min<std::uint32_t>(count, INT_MAX)), nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

} // namespace

ThreadPool::ThreadPool(std::size_t threadCount, std::string_view name) : name_(name) {
    assert(threadCount >= 1);
    for (std::size_t i = 0; i < kLaneCount; ++i) {
        lanes_[i].pool = this;
        lanes_[i].which = static_cast<Lane>(i);
    }
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this, i] { work(i); });
    }
}

ThreadPool::~ThreadPool() {
    // One wake-up per worker beyond the jobs: a worker that finds no job for
    // its wake-up ends, once everything queued before has been taken.
    wakeWorkers(static_cast<std::uint32_t>(threads_.size()));
    for (auto& thread : threads_) {
        thread.join();
    }
    // A poster whose job has run may still be waking workers: the pool
    // outlives its last touch.
    while (postsUnderWay_.load(std::memory_order_acquire) > 0) {
        std::this_thread::yield();
    }
    // A job another thread posted once every worker had ended was never
    // taken: its node is freed, the job dropped unrun.
    Posted* left = inbox_.exchange(nullptr, std::memory_order_acquire);
    while (left != nullptr) {
        delete std::exchange(left, left->next);
    }
}

void ThreadPool::enqueue(Lane lane, Job job) {
    postsUnderWay_.fetch_add(1, std::memory_order_relaxed);
    auto* posted = new Posted{std::move(job), lane, inbox_.load(std::memory_order_relaxed)};
    while (!inbox_.compare_exchange_weak(posted->next, posted, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    wakeWorkers(1);
    postsUnderWay_.fetch_sub(1, std::memory_order_release);
}

void ThreadPool::wakeWorkers(std::uint32_t count) {
    // Sequentially consistent with awaitWakeUp(): either the sleeper sees
    // the wake-up before it sleeps, or this sees the sleeper and wakes it.
    wakeUps_.fetch_add(count, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        futexWake(wakeUps_, count);
    }
}

void ThreadPool::awaitWakeUp() {
    for (;;) {
        std::uint32_t available = wakeUps_.load(std::memory_order_acquire);
        while (available > 0) {
            if (wakeUps_.compare_exchange_weak(available, available - 1,
                                               std::memory_order_acquire)) {
                return;
            }
        }
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (wakeUps_.load(std::memory_order_seq_cst) == 0) {
            futexWait(wakeUps_, 0);
        }
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
}

void ThreadPool::sortInbox() {
    Posted* newestFirst = inbox_.exchange(nullptr, std::memory_order_acquire);
    Posted* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        Posted* next = newestFirst->next;
        newestFirst->next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    while (oldestFirst != nullptr) {
        const std::unique_ptr<Posted> posted(oldestFirst);
        oldestFirst = posted->next;
        queues_[index(posted->lane)].push_back(std::move(posted->job));
    }
}

Job ThreadPool::takeJob() {
    std::size_t chosen = kLaneCount;
    for (std::size_t i = 0; i < kLaneCount; ++i) {
        if (!queues_[i].empty() && passedOver_[i] >= kStarvationLimit) {
            chosen = i;
            break;
        }
    }
    if (chosen == kLaneCount) {
        for (std::size_t i = 0; i < kLaneCount; ++i) {
            if (!queues_[i].empty()) {
                chosen = i;
                break;
            }
        }
    }
    assert(chosen < kLaneCount);
    for (std::size_t i = 0; i < kLaneCount; ++i) {
        if (i == chosen) {
            passedOver_[i] = 0;
        } else if (!queues_[i].empty()) {
            ++passedOver_[i];
        }
    }
    Job job = std::move(queues_[chosen].front());
    queues_[chosen].pop_front();
    return job;
}

void ThreadPool::work(std::size_t number) {
    std::string threadName = name_ + "-" + numberText::integer(number);
    threadName.resize(std::min<std::size_t>(threadName.size(), 15));
    pthread_setname_np(pthread_self(), threadName.c_str());

    for (;;) {
        // Each wake-up stands for one job posted (taken by this worker or
        // by another that sorted it first) or for the end of one worker.
        awaitWakeUp();
        Job job;
        {
            std::lock_guard lock(mutex_);
            sortInbox();
            const bool any = std::ranges::any_of(
                queues_, [](const std::deque<Job>& queue) { return !queue.empty(); });
            if (!any) {
                return; // the destructor's wake-up, nothing left
            }
            job = takeJob();
        }
        runReportingErrors(job, "Job failed on a thread pool");
    }
}

} // namespace zorvik
