#pragma once

#include "ZorvikCore/Runtime/SharedState.h"

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zorvik {

// A value delivered once, from anywhere, to the tasks that await it: the
// runtime's form of a one-shot continuation. Typical use is an actor that
// parks a request and resumes it later:
//
//     OneShot<> admitted;
//     waiting_.push_back({context, admitted});
//     co_await admitted;                // resumed by resume() or fail()
//
// A copyable handle: copies share one slot. The first resume() or fail()
// wins, later ones return false and change nothing. Awaiting yields a copy of
// the value (or rethrows the error) on the awaiter's executor; awaiting after
// delivery continues at once. Cancelling an awaiter does not end its wait:
// whoever owns the one-shot decides, e.g. fail(std::make_exception_ptr(
// CancellationError())) from a std::stop_callback. All members thread-safe.
template <class T = void>
class OneShot {
public:
    OneShot() : state_(std::make_shared<detail::SharedState<T>>()) {}

    template <class U = T>
    requires(!std::is_void_v<U>) bool resume(U value) const {
        return state_->setValue(std::move(value));
    }

    template <class U = T>
    requires std::is_void_v<U>
    bool resume() const { return state_->setValue({}); }

    // REQUIRES: `error` not null.
    bool fail(std::exception_ptr error) const { return state_->setError(std::move(error)); }

    bool isDone() const { return state_->isDone(); }

    detail::SharedAwaiter<T> operator co_await() const noexcept {
        return detail::SharedAwaiter<T>(state_);
    }

    friend bool operator==(const OneShot& a, const OneShot& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    std::shared_ptr<detail::SharedState<T>> state_;
};

} // namespace zorvik
