#pragma once

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <atomic>
#include <cassert>
#include <concepts>
#include <coroutine>
#include <exception>
#include <stop_token>
#include <utility>
#include <variant>

// Task<T>: the one coroutine type of the core.
//
// - Lazy: calling a coroutine that returns Task<T> runs nothing; its body
//   starts when the task is awaited (`co_await std::move(task)`, or
//   `co_await f()`) or spawned (SharedTask.h). A task is awaited at most once.
// - Every running task has a current executor: its code runs only there,
//   between awaits. An awaited child starts inline on its parent's executor
//   and inherits the parent's stop token. When the child ends, its parent
//   resumes inline if both are on the same executor, else the parent is
//   posted back to its own executor. So `co_await otherActor.method()` hops
//   onto the other actor's strand (the method's `co_await onStrand()`) and
//   back, and the caller's code never runs anywhere but its own executor.
// - Every runtime awaitable (runBlocking, sleep, shared tasks, one-shots)
//   resumes the task on its current executor.
// - Cancellation is cooperative: a task's stop token comes from the root that
//   was spawned (a fresh std::stop_source per spawn) and is shared by every
//   awaited child. Runtime waits that can be cancelled (sleep, runBlocking
//   before it starts) throw CancellationError; other code checks
//   `co_await this_task::checkCancellation()` or registers a
//   std::stop_callback on `co_await this_task::stopToken()`.
// - Errors thrown in a task are rethrown to its awaiter.
//
// A Task can only be awaited from another Task (or the runtime's roots).
//
// Compiler trap (g++ 12): a temporary made inside a co_await expression may
// be destroyed twice: a lambda whose captures own memory, or an aggregate
// built with braces (`co_await f(Agg{...})`, `co_await run([s = std::string()]
// {...})`). Build such values in a named local first, then co_await. Values
// returned by a function call are not affected.
namespace zorvik {

template <class T = void>
class Task;

namespace detail {

// What every task-like coroutine of the runtime carries. Fields are touched
// only by the coroutine itself or while it is suspended (no locks needed).
class TaskPromiseBase {
public:
    Executor* executor() const noexcept { return executor_; }
    void setExecutor(Executor* executor) noexcept { executor_ = executor; }
    const std::stop_token& stopToken() const noexcept { return stopToken_; }
    void setStopToken(std::stop_token token) noexcept { stopToken_ = std::move(token); }

    std::suspend_always initial_suspend() const noexcept { return {}; }

    // Starts `child` on behalf of this coroutine (`self`). Returns true when
    // this coroutine must stay suspended (the child will resume it), false
    // when the child has already finished and this coroutine continues now.
    //
    // The child runs inline until it finishes or first suspends. Whichever
    // comes second, this call or the child's finish(), resumes the parent;
    // so a loop of awaits that finish at once never deepens the stack, even
    // where the compiler does not turn symmetric transfer into a tail call
    // (as under ThreadSanitizer).
    bool start(TaskPromiseBase& child, std::coroutine_handle<> childHandle,
               std::coroutine_handle<> self) {
        child.executor_ = executor_;
        child.stopToken_ = stopToken_;
        child.continuation_ = self;
        child.parent_ = this;
        childHandle.resume();
        return !child.arrived_.exchange(true, std::memory_order_acq_rel);
    }

    // Where control goes when this (child) task has finished.
    std::coroutine_handle<> finish() noexcept {
        Executor* target = parent_->executor_;
        const Executor* current = executor_;
        std::coroutine_handle<> next = continuation_;
        if (!arrived_.exchange(true, std::memory_order_acq_rel)) {
            // The parent's start() has not returned yet; it continues the
            // parent (on the parent's own thread) and may destroy this frame
            // at any moment now.
            return std::noop_coroutine();
        }
        if (target == current) {
            return next;
        }
        // After post() the parent may already run (and destroy this frame)
        // on another thread: touch nothing of this frame from here on.
        target->post(Job(next));
        return std::noop_coroutine();
    }

private:
    Executor* executor_ = nullptr;
    std::stop_token stopToken_;
    std::coroutine_handle<> continuation_;
    TaskPromiseBase* parent_ = nullptr;
    std::atomic<bool> arrived_{false};
};

template <class P>
concept RuntimePromise = std::derived_from<P, TaskPromiseBase>;

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <RuntimePromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
        return self.promise().finish();
    }
    void await_resume() const noexcept {}
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }

    template <class U>
    requires std::convertible_to<U&&, T>
    void return_value(U&& value) { result_.template emplace<1>(std::forward<U>(value)); }

    T takeResult() {
        if (result_.index() == 2) {
            std::rethrow_exception(std::get<2>(result_));
        }
        assert(result_.index() == 1);
        return std::move(std::get<1>(result_));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error_ = std::current_exception(); }
    void return_void() const noexcept {}

    void takeResult() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
};

} // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() noexcept = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { destroy(); }

    // False for a default-constructed or moved-from task.
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

    class Awaiter {
    public:
        explicit Awaiter(std::coroutine_handle<promise_type> child) noexcept : child_(child) {}
        bool await_ready() const noexcept { return false; }
        template <detail::RuntimePromise P>
        bool await_suspend(std::coroutine_handle<P> parent) {
            return parent.promise().start(child_.promise(), child_, parent);
        }
        T await_resume() { return child_.promise().takeResult(); }

    private:
        std::coroutine_handle<promise_type> child_;
    };

    // REQUIRES: not empty, not awaited before.
    Awaiter operator co_await() && noexcept {
        assert(handle_ && !handle_.done());
        return Awaiter(handle_);
    }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    void destroy() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }

    std::coroutine_handle<promise_type> handle_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// `co_await resumeOn(executor)`: the rest of the task (and the tasks it
// awaits) runs on `executor`; when the task ends its awaiter is posted back
// to its own executor. Continues without suspending when already there.
class ResumeOn {
public:
    explicit ResumeOn(Executor& target) noexcept : target_(target) {}
    bool await_ready() const noexcept { return false; }
    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        self.promise().setExecutor(&target_);
        if (target_.isCurrent()) {
            return false;
        }
        target_.post(Job(self));
        return true;
    }
    void await_resume() const noexcept {}

private:
    Executor& target_;
};

inline ResumeOn resumeOn(Executor& target) noexcept {
    return ResumeOn(target);
}

// Facts about the running task, read with `co_await`; none of them suspends
// except yield().
namespace this_task {

struct StopTokenAwaiter {
    std::stop_token token;
    bool await_ready() const noexcept { return false; }
    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        token = self.promise().stopToken();
        return false;
    }
    std::stop_token await_resume() noexcept { return std::move(token); }
};

struct ExecutorAwaiter {
    Executor* executor = nullptr;
    bool await_ready() const noexcept { return false; }
    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        executor = self.promise().executor();
        return false;
    }
    Executor& await_resume() const noexcept { return *executor; }
};

struct CancellationCheck {
    bool stopped = false;
    bool await_ready() const noexcept { return false; }
    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        stopped = self.promise().stopToken().stop_requested();
        return false;
    }
    void await_resume() const {
        if (stopped) {
            throw CancellationError();
        }
    }
};

struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    template <detail::RuntimePromise P>
    void await_suspend(std::coroutine_handle<P> self) {
        self.promise().executor()->post(Job(self));
    }
    void await_resume() const noexcept {}
};

// The stop token of the running task (shared with the task that spawned it
// and with every task it awaits).
inline StopTokenAwaiter stopToken() noexcept {
    return {};
}

// The executor the running task is on now.
inline ExecutorAwaiter executor() noexcept {
    return {};
}

// Throws CancellationError when the running task has been asked to stop.
inline CancellationCheck checkCancellation() noexcept {
    return {};
}

// Re-queues the running task at the back of its executor, letting work that
// is already queued there run first.
inline YieldAwaiter yield() noexcept {
    return {};
}

} // namespace this_task

} // namespace zorvik
