#pragma once

#include <exception>
#include <stop_token>

namespace zorvik {

// The one error a cancelled task reports. It is deliberately not a
// ProjectError or any other domain error: callers tell "the user no longer
// wants this" apart from "this failed" by catching this type first, and it is
// never shown as a message or reported as an unhandled failure.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override;
};

// True when `error` holds a CancellationError.
bool isCancellation(const std::exception_ptr& error) noexcept;

// Throws CancellationError when `token` has been asked to stop.
inline void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace zorvik
