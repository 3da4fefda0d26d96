#pragma once

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorvik {

namespace detail {

template <class F>
struct BlockingResult {
    using type = std::invoke_result_t<F&>;
};

template <class F>
requires std::is_invocable_v<F&, std::stop_token>
struct BlockingResult<F> {
    using type = std::invoke_result_t<F&, std::stop_token>;
};

} // namespace detail

// `co_await runBlocking(executor, fn)`: runs `fn` on `executor` (normally a
// ThreadPool lane) and resumes the awaiting task on its own executor with
// fn's value, or rethrows what fn threw. The awaiting task's strand is free
// while fn runs; nothing blocks an actor.
//
// `fn` is invoked as fn(stopToken) when it accepts the task's std::stop_token
// (so long work can poll it), else as fn(). When the task is already
// cancelled, fn is not run and CancellationError is thrown. Once fn has
// started it runs to its end, and its value is returned even if stop is
// requested meanwhile; callers that must drop late results check the token
// after the await.
//
// `fn` lives in the awaiting coroutine's frame, so it may capture the task's
// locals by reference.
template <class F>
class [[nodiscard]] BlockingCall {
public:
    using Result = typename detail::BlockingResult<F>::type;

    BlockingCall(Executor& target, F function) : target_(target), function_(std::move(function)) {}
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    bool await_ready() const noexcept { return false; }

    template <detail::RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        if (self.promise().stopToken().stop_requested()) {
            cancelled_ = true;
            return false;
        }
        token_ = self.promise().stopToken();
        Executor* back = self.promise().executor();
        target_.post([this, self, back] {
            run();
            // Last touch of this awaiter: the task may resume at once.
            back->post(Job(self));
        });
        return true;
    }

    Result await_resume() {
        if (cancelled_) {
            throw CancellationError();
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*value_);
        }
    }

private:
    void run() noexcept {
        try {
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
                if constexpr (std::is_void_v<Result>) {
                    function_(token_);
                } else {
                    value_.emplace(function_(token_));
                }
            } else {
                if constexpr (std::is_void_v<Result>) {
                    function_();
                } else {
                    value_.emplace(function_());
                }
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    Executor& target_;
    F function_;
    std::stop_token token_;
    bool cancelled_ = false;
    std::optional<Stored> value_;
    std::exception_ptr error_;
};

template <class F>
BlockingCall<std::decay_t<F>> runBlocking(Executor& target, F&& function) {
    return BlockingCall<std::decay_t<F>>(target, std::forward<F>(function));
}

} // namespace zorvik
