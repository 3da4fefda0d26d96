/*
 * Installs a reporter that appends each message to a mutex-guarded list and puts the previous
 * reporter back on destruction, so nested captures must end in reverse order.
 */
#pragma once

#include "ZorvikCore/Runtime/UnhandledError.h"

#include <mutex>
#include <string>
#include <vector>

namespace zorvik::testing {

// Collects what the runtime reports as unhandled while it is alive.
class ErrorCapture {
public:
    ErrorCapture() {
        previous_ = setUnhandledErrorReporter([this](std::string_view message) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message);
        });
    }
    ~ErrorCapture() { setUnhandledErrorReporter(std::move(previous_)); }
    // The installed lambda holds this, so the object must keep its address until the destructor
    // runs.
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    UnhandledErrorReporter previous_;
};

} // namespace zorvik::testing
