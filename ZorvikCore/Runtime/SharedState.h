#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/UnhandledError.h"

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvik::detail {

// The result slot behind SharedTask and OneShot: set once, read by any number
// of waiters, each resumed on its own executor. Thread-safe.
template <class T>
class SharedState {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    SharedState() = default;
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    ~SharedState() {
        if (error_ && !observed_.load(std::memory_order_relaxed)) {
            reportUnhandledError(error_, "Task failed and nobody awaited it");
        }
    }

    // The first completion wins; later ones are ignored and return false.
    bool setValue(Value value) { return complete(std::move(value), nullptr); }
    bool setError(std::exception_ptr error) { return complete(std::nullopt, std::move(error)); }

    bool isDone() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Posts `job` to `executor` once a result is set (at once if it is).
    void whenDone(Executor& executor, Job job) {
        {
            std::unique_lock lock(mutex_);
            if (!done_) {
                waiters_.emplace_back(&executor, std::move(job));
                return;
            }
        }
        executor.post(std::move(job));
    }

    // For awaiters: false when the result is already there (do not suspend).
    bool addWaiter(Executor* executor, std::coroutine_handle<> waiter) {
        std::lock_guard lock(mutex_);
        if (done_) {
            return false;
        }
        waiters_.emplace_back(executor, Job(waiter));
        return true;
    }

    // REQUIRES: isDone(). Copies the value, or rethrows the error.
    Value result() const {
        std::lock_guard lock(mutex_);
        if (!done_) {
            throw std::logic_error("Task result read before the task finished");
        }
        observed_.store(true, std::memory_order_relaxed);
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }

    // Blocks the calling thread until a result is set.
    void blockingWait() const {
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [this] { return done_; });
    }

    std::stop_source& stopSource() noexcept { return stopSource_; }

private:
    bool complete(std::optional<Value> value, std::exception_ptr error) {
        std::vector<std::pair<Executor*, Job>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (done_) {
                return false;
            }
            done_ = true;
            value_ = std::move(value);
            error_ = std::move(error);
            waiters.swap(waiters_);
            doneChanged_.notify_all();
        }
        for (auto& [executor, job] : waiters) {
            executor->post(std::move(job));
        }
        return true;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable doneChanged_;
    bool done_ = false;
    std::optional<Value> value_;
    std::exception_ptr error_;
    std::vector<std::pair<Executor*, Job>> waiters_;
    mutable std::atomic<bool> observed_{false};
    // Spawned tasks get a fresh one; one-shots have none.
    std::stop_source stopSource_{std::nostopstate};
};

template <class T>
class SharedAwaiter {
public:
    explicit SharedAwaiter(std::shared_ptr<SharedState<T>> state) noexcept
        : state_(std::move(state)) {}
    bool await_ready() const { return state_->isDone(); }
    template <RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        return state_->addWaiter(self.promise().executor(), self);
    }
    T await_resume() const {
        if constexpr (std::is_void_v<T>) {
            state_->result();
        } else {
            return state_->result();
        }
    }

private:
    std::shared_ptr<SharedState<T>> state_;
};

} // namespace zorvik::detail
