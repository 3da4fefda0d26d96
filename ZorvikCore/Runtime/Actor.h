#pragma once

#include "ZorvikCore/Runtime/Strand.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cassert>
#include <type_traits>

namespace zorvik {

// Base of the core's actors: objects whose state is touched only on their
// own strand. Each public operation is a coroutine whose first statement
// moves it there:
//
//     class Counter final : public Actor {
//     public:
//         explicit Counter(Executor& base) : Actor(base) {}
//         Task<int> increment() {
//             co_await onStrand();
//             co_return ++count_;   // on the strand only
//         }
//         Task<int> value() { return perform([this] { return count_; }); }
//     private:
//         // on the strand only
//         int count_ = 0;
//     };
//
// A caller on another executor hops onto the strand and, when the operation
// ends, back to its own executor. Between two awaits an operation runs
// alone; at an await other operations of the actor may run, so re-check any
// state read before it.
//
// To run part of an operation off the strand (a caller's operation that must
// not hold the actor, say), remember where to go and come back:
//
//     Executor& caller = co_await this_task::executor();  // before onStrand()
//     co_await onStrand();  ...  co_await resumeOn(caller);
//     co_await operation();  co_await onStrand();
//
// Arguments of an operation are copied into its coroutine frame only if
// taken by value: take parameters by value, never by reference or view.
// The actor must outlive every operation that is running or queued.
class Actor {
public:
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    Strand& strand() noexcept { return strand_; }

    // True when called on this actor's strand.
    bool isOnStrand() const noexcept { return strand_.isCurrent(); }

protected:
    explicit Actor(Executor& base) : strand_(base) {}
    ~Actor() = default;

    // `co_await onStrand();` moves the running operation onto this strand.
    ResumeOn onStrand() noexcept { return resumeOn(strand_); }

    // Runs the synchronous `function` on the strand and returns its result:
    // one line for operations that never await.
    template <class F>
    Task<std::invoke_result_t<F&>> perform(F function) {
        co_await onStrand();
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            function();
        } else {
            co_return function();
        }
    }

    void assertOnStrand() const noexcept { assert(isOnStrand()); }

private:
    Strand strand_;
};

} // namespace zorvik
