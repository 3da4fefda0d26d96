#include "ZorvikCore/Runtime/ThreadPool.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <algorithm>
#include <cassert>
#include <pthread.h>

namespace zorvik {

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
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ThreadPool::enqueue(Lane lane, Job job) {
    // Notified under the lock, so a pool shutting down cannot destroy the
    // condition variable under a poster that is still notifying.
    std::lock_guard lock(mutex_);
    queues_[index(lane)].push_back(std::move(job));
    wake_.notify_one();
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

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            if (stopping_) {
                return true;
            }
            for (const auto& queue : queues_) {
                if (!queue.empty()) {
                    return true;
                }
            }
            return false;
        });
        bool any = false;
        for (const auto& queue : queues_) {
            any = any || !queue.empty();
        }
        if (!any) {
            return; // stopping and nothing left
        }
        Job job = takeJob();
        lock.unlock();
        runReportingErrors(job, "Job failed on a thread pool");
        lock.lock();
    }
}

} // namespace zorvik
