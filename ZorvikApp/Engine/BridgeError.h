#pragma once

#include <exception>
#include <string>

namespace zorvik::app {

// A failure reported by the native library, or one of the engine binding's
// own texts about it. The description is what the user (or the log) sees:
// the library's message unchanged, or "Memory allocation failed".
//
// A native call stopped through its request is never a BridgeError: it ends
// with zorvik::CancellationError, so callers can tell the two apart.
class BridgeError final : public std::exception {
public:
    enum class Kind { message, noMemory };

    static BridgeError message(std::string text) {
        return BridgeError(Kind::message, std::move(text));
    }
    static BridgeError noMemory() {
        return BridgeError(Kind::noMemory, "Memory allocation failed");
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const BridgeError& a, const BridgeError& b) {
        return a.kind_ == b.kind_ && a.description_ == b.description_;
    }

private:
    BridgeError(Kind kind, std::string description)
        : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

} // namespace zorvik::app
