#pragma once

#include "ZorvikApp/Engine/SourceInput.h"

#include <memory>
#include <mutex>
#include <utility>

namespace zorvik::app {

// Hands the frozen photo a request obtained while preparing it over to the
// work it starts, once, so the work need not read the file again, and lets
// the work drop the bytes (up to 512 MiB) as soon as it no longer needs
// them. Shared between the starting request and the work; thread-safe.
class PreparedImageInput {
public:
    explicit PreparedImageInput(std::shared_ptr<const SourceInput> input)
        : input_(std::move(input)) {}

    // The input, the first time; null afterwards (and when there was none).
    std::shared_ptr<const SourceInput> take() {
        std::lock_guard lock(lock_);
        return std::exchange(input_, nullptr);
    }

    // Drops the input if it was not taken: called when the work ends.
    void clear() {
        std::shared_ptr<const SourceInput> dropped;
        std::lock_guard lock(lock_);
        dropped = std::exchange(input_, nullptr);
    }

private:
    std::mutex lock_;
    // Guarded by lock_.
    std::shared_ptr<const SourceInput> input_;
};

} // namespace zorvik::app
