#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace zorvik {

// The failure half of a Result: a message, convertible to a failed Result of
// any value type, so that `return Failure{"database path missing"};` works in
// a function returning Result<Catalog>.
struct Failure {
    std::string message;
};

// The value carried by a Result whose success has no data.
struct Empty {};

// Value-or-message result of every fallible operation inside the native
// library. Success holds a value and an empty message; failure holds no value
// and a short English message (lower case, no final period as a rule;
// messages of lower layers pass through unchanged). A result owns its value
// until the value is taken out; results are meant to be moved.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : message_(std::move(failure.message)) {}

    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(std::string message) { return Result(Failure{std::move(message)}); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // REQUIRES: ok().
    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // REQUIRES: ok(). Moves the value out; the result keeps a moved-from value.
    T take() {
        assert(ok());
        return std::move(*value_);
    }

    // The failure message; empty on success.
    const std::string& error() const { return message_; }

    // Passes this failure on as a failure of another value type.
    // REQUIRES: !ok().
    Failure failure() const {
        assert(!ok());
        return Failure{message_};
    }

private:
    std::optional<T> value_;
    std::string message_;
};

using Status = Result<Empty>;

inline Status success() {
    return Status(Empty{});
}

} // namespace zorvik
