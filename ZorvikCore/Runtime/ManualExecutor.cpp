/*
 * Queues jobs under a mutex and runs them, one per runOne() call, on the thread that steps the
 * queue.
 */
#include "ZorvikCore/Runtime/ManualExecutor.h"

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <utility>

namespace zorvik {
namespace {

// Kept per thread, so isCurrent() answers false on other threads even while a job runs here.
thread_local const ManualExecutor* runningExecutor = nullptr;

} // namespace

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::post(Job job) {
    // Notified under the lock: once the job is visible, the runner may finish
    // and destroy this executor, condition variable included.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    posted_.notify_all();
}

bool ManualExecutor::isCurrent() const noexcept {
    return runningExecutor == this;
}

bool ManualExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    // The lock is released by now, so the job may post() here again. Restoring the previous marker
    // keeps an outer executor current after a nested run.
    const ManualExecutor* previous = std::exchange(runningExecutor, this);
    runReportingErrors(job, "Job failed on a manual executor");
    runningExecutor = previous;
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    // Two queued jobs, the first posting one more, give a count of 3.
    while (runOne()) {
        ++count;
    }
    return count;
}

std::size_t ManualExecutor::queuedCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ManualExecutor::waitForWork() const {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return !queue_.empty(); });
}

} // namespace zorvik
