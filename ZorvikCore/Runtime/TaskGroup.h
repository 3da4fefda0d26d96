#pragma once

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// A small group of child tasks whose results are taken in finishing order:
//
//     TaskGroup<Payload> group(pool.lane(Lane::utility), co_await this_task::stopToken());
//     group.start(processMember(a));
//     group.start(processMember(b));
//     while (auto finished = co_await group.next()) {
//         Payload value = finished->get();   // rethrows the child's error
//         ...
//     }
//
// Each child is spawned (fresh stop source) on the group's executor and
// takes the parent's cancellation through a stop callback on the token given
// at construction: a stop of the parent, or cancelAll(), cancels every child
// running or started later. Destroying the group cancels the children that
// still run; they end on their own and their results are dropped, so a
// parent that must not leave work behind awaits drain() first.
//
// Used by one parent task: start(), next() and drain() are not called
// concurrently. Children may finish on any thread.
namespace zorvik {

template <class T>
class TaskGroup {
public:
    // One child's outcome.
    struct Finished {
        std::optional<T> value;
        std::exception_ptr error;

        // The value, or the child's error rethrown.
        T get() && {
            if (error) {
                std::rethrow_exception(error);
            }
            return std::move(*value);
        }
    };

    TaskGroup(Executor& executor, std::stop_token parent)
        : executor_(executor), state_(std::make_shared<State>()),
          parentStop_(std::move(parent), Canceller{state_}) {}
    ~TaskGroup() { cancelAll(); }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `child` on the group's executor; cancelled at once when the group
    // was cancelled before.
    void start(Task<T> child) {
        SharedTask<void> running = spawn(executor_, runChild(state_, std::move(child)));
        std::lock_guard lock(state_->mutex);
        ++state_->running;
        if (state_->cancelled) {
            running.cancel();
        }
        state_->children.push_back(std::move(running));
    }

    // Children started and not yet taken by next().
    std::size_t pending() const {
        std::lock_guard lock(state_->mutex);
        return state_->running + state_->finished.size();
    }

    // The next child to finish, in finishing order; absent when none is left.
    Task<std::optional<Finished>> next() {
        while (true) {
            OneShot<> wake;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->finished.empty()) {
                    Finished first = std::move(state_->finished.front());
                    state_->finished.pop_front();
                    co_return std::optional<Finished>(std::move(first));
                }
                if (state_->running == 0) {
                    co_return std::nullopt;
                }
                state_->waiter = wake;
            }
            co_await wake;
        }
    }

    // Asks every child to stop (those started later too). Any thread.
    void cancelAll() { Canceller{state_}(); }

    // Cancels every child and waits until all have ended, dropping their
    // results and errors.
    //
    // (g++ 12 never starts a coroutine whose only await sits in a loop
    // condition, `while (co_await next())`; keep the await in the body.)
    Task<void> drain() {
        cancelAll();
        while (true) {
            std::optional<Finished> left = co_await next();
            if (!left) {
                break;
            }
        }
    }

private:
    struct State {
        std::mutex mutex;
        // Guarded by mutex.
        std::size_t running = 0;
        bool cancelled = false;
        std::deque<Finished> finished;
        std::optional<OneShot<>> waiter;
        std::vector<SharedTask<void>> children;
    };

    struct Canceller {
        std::shared_ptr<State> state;
        void operator()() const {
            std::vector<SharedTask<void>> children;
            {
                std::lock_guard lock(state->mutex);
                state->cancelled = true;
                children = state->children;
            }
            for (const auto& child : children) {
                child.cancel();
            }
        }
    };

    static Task<void> runChild(std::shared_ptr<State> state, Task<T> child) {
        Finished outcome;
        try {
            outcome.value.emplace(co_await std::move(child));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        std::optional<OneShot<>> waiter;
        {
            std::lock_guard lock(state->mutex);
            --state->running;
            state->finished.push_back(std::move(outcome));
            waiter = std::exchange(state->waiter, std::nullopt);
        }
        if (waiter) {
            waiter->resume();
        }
    }

    Executor& executor_;
    std::shared_ptr<State> state_;
    std::stop_callback<Canceller> parentStop_;
};

} // namespace zorvik
