#pragma once

#include "ZorvikCore/Runtime/SharedState.h"
#include "ZorvikCore/Runtime/Task.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

// Starting work that outlives the caller's await:
//
//     SharedTask<Project> opening = spawn(strand, openProject(folder));
//     ... any number of tasks, on any executors:  Project p = co_await opening;
//     opening.cancel();   // asks the spawned task to stop
//
//     spawnDetached(executor, refreshSummaries());   // nobody waits
//
// spawn() never runs anything inline: the task starts when `executor` runs
// the posted start. Each spawn gets a fresh std::stop_source: the spawned
// task does not inherit the spawning task's cancellation (and cancelling it
// does not cancel the spawner). A failure that nobody ever reads (detached
// work, or a handle dropped before awaiting) is reported through
// reportUnhandledError, never silently lost; cancellation is not reported.
namespace zorvik {

template <class T = void>
class SharedTask {
public:
    using Value = typename detail::SharedState<T>::Value;

    // An empty handle; only assignment and operator bool are allowed on it.
    SharedTask() noexcept = default;

    explicit operator bool() const noexcept { return static_cast<bool>(state_); }

    // Awaiting suspends until the task has finished and yields a copy of its
    // value (or rethrows its error), resuming on the awaiter's executor. Any
    // number of tasks may await one SharedTask. Cancelling an awaiter does
    // not end its wait, and does not cancel the shared task: a waiter that
    // must stop early registers a std::stop_callback that calls cancel().
    detail::SharedAwaiter<T> operator co_await() const noexcept {
        return detail::SharedAwaiter<T>(state_);
    }

    bool isDone() const { return state_->isDone(); }

    // Asks the task to stop: requests stop on its stop source. Thread-safe.
    void cancel() const noexcept { state_->stopSource().request_stop(); }

    // The token the spawned task and its awaited children see.
    std::stop_token stopToken() const noexcept { return state_->stopSource().get_token(); }

    // REQUIRES: isDone() (else std::logic_error). The value, or the error
    // rethrown. For tests and code that already knows the task finished.
    T get() const {
        if constexpr (std::is_void_v<T>) {
            state_->result();
        } else {
            return state_->result();
        }
    }

    // Posts `job` to `executor` once the task has finished (at once if it
    // has). For callers that are not tasks, such as an event loop.
    void whenDone(Executor& executor, Job job) const { state_->whenDone(executor, std::move(job)); }

    // Blocks the calling thread until the task has finished. For main() and
    // tests only (see syncWait): never call it on a thread that the task
    // needs, such as an executor's own thread.
    void blockingWait() const { state_->blockingWait(); }

private:
    template <class U>
    friend SharedTask<U> spawn(Executor& executor, Task<U> task);

    explicit SharedTask(std::shared_ptr<detail::SharedState<T>> state) noexcept
        : state_(std::move(state)) {}

    std::shared_ptr<detail::SharedState<T>> state_;
};

namespace detail {

// The coroutine at the bottom of every spawned task: owns its stop token and
// executor, awaits the task, stores the outcome and frees itself.
struct RootTask {
    struct promise_type final : TaskPromiseBase {
        RootTask get_return_object() noexcept {
            return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        // The body catches everything.
        [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T>
RootTask runToCompletion(std::shared_ptr<SharedState<T>> state, Task<T> task) {
    try {
        std::optional<typename SharedState<T>::Value> value;
        {
            // The task's frame (and the parameters it holds) is released
            // before anyone learns that it finished.
            Task<T> owned = std::move(task);
            if constexpr (std::is_void_v<T>) {
                co_await std::move(owned);
                value.emplace();
            } else {
                value.emplace(co_await std::move(owned));
            }
        }
        state->setValue(std::move(*value));
    } catch (...) {
        state->setError(std::current_exception());
    }
}

} // namespace detail

// Starts `task` on `executor` with a fresh stop source. REQUIRES: `task` not
// empty; `executor` outlives the task.
template <class T>
SharedTask<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::SharedState<T>>();
    state->stopSource() = std::stop_source();
    detail::RootTask root = detail::runToCompletion<T>(state, std::move(task));
    root.handle.promise().setExecutor(&executor);
    root.handle.promise().setStopToken(state->stopSource().get_token());
    executor.post(Job(root.handle));
    return SharedTask<T>(std::move(state));
}

// Starts `task` on `executor` with a fresh stop source, and nobody waits for
// it. Its value is dropped; its failure is reported.
template <class T>
void spawnDetached(Executor& executor, Task<T> task) {
    (void)spawn(executor, std::move(task));
}

} // namespace zorvik
