/*
 * Runs tasks on a fixed set of threads fed by two first-in, first-out lanes under one mutex.
 * enqueue appends to a lane and wakes the workers; run takes the oldest critical task first, frees
 * a waiting slot and executes the task with the mutex released. shutdown sets stopped_ under the
 * same mutex, so blocked submitters and idle workers see it on waking and give up.
 */
#include "native/core/engine/cpu_queue.h"

#include "native/optical/trace_log.h"

#include <stdexcept>
#include <system_error>

namespace zorvik::rawaf {

namespace {

constexpr const char* stoppedMessage = "RAW AF queue stopped";

} // namespace

CpuQueue::CpuQueue(std::size_t workers) : count_(workers) {
    if (workers < 1 || workers > maxWorkers) {
        throw std::invalid_argument("RAW AF queue needs 1..8 workers");
    }
    try {
        workers_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            workers_.emplace_back([this, i] { run(i); });
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined here.
        shutdown();
        throw;
    }
}

CpuQueue::~CpuQueue() {
    shutdown();
}

const char* CpuQueue::fullThreadName(std::size_t index) noexcept {
    return index == 0 ? "Zorvik AF critical" : "Zorvik AF prepare";
}

const char* CpuQueue::systemThreadName(std::size_t index) noexcept {
    return index == 0 ? "Zorvik AF crit" : "Zorvik AF prep";
}

void CpuQueue::enqueue(Task task, bool critical) {
    {
        std::unique_lock lock(mutex_);
        if (stopped_) {
            throw std::runtime_error(stoppedMessage);
        }
        // Rechecked after each wake: another submitter may have taken the freed slot first.
        while (critical_.size() + prepare_.size() >= maxWaiting) {
            room_.wait(lock);
            if (stopped_) {
                throw std::runtime_error(stoppedMessage);
            }
        }
        (critical ? critical_ : prepare_).push_back(std::move(task));
    }
    // Waking one thread could pick worker 0, which goes back to sleep on a prepare task and leaves
    // it waiting.
    work_.notify_all();
}

void CpuQueue::shutdown() {
    std::deque<Task> discardedCritical;
    std::deque<Task> discardedPrepare;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        discardedCritical.swap(critical_);
        discardedPrepare.swap(prepare_);
        // Taking the threads out under the lock leaves a later call nothing to join.
        workers.swap(workers_);
    }
    // Destroyed outside the lock: a task's captures may run arbitrary code.
    discardedCritical.clear();
    discardedPrepare.clear();
    work_.notify_all();
    room_.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
}

void CpuQueue::run(std::size_t index) {
    // Quality of service: the workers run at the normal priority of the
    // process, which is Linux's equivalent of the user-initiated class.
    trace::setCurrentThreadName(systemThreadName(index), fullThreadName(index));
    const bool criticalOnly = index == 0 && count_ != 1;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_) {
            return;
        }
        Task task;
        if (!critical_.empty()) {
            task = std::move(critical_.front());
            critical_.pop_front();
        } else if (!criticalOnly && !prepare_.empty()) {
            task = std::move(prepare_.front());
            prepare_.pop_front();
        } else {
            work_.wait(lock);
            continue;
        }
        // One task taken frees one slot, so one submitter is enough.
        room_.notify_one();
        lock.unlock();
        task(index);
        // Releases the task's captures while the mutex is still free, not when the next task
        // arrives.
        task = nullptr;
        lock.lock();
    }
}

} // namespace zorvik::rawaf
