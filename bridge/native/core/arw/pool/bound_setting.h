#pragma once

// A bound of the RAW worker pool in milliseconds that tests may change
// (setStallLimit, setHangLimit, setIdleBeforeGivingBack,
// setStopPollInterval): what they set holds from the next read, and 0 (or
// less) restores the default. Read without a lock by every waiting call.
// Thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zorvik::libraw_worker {

class BoundSetting {
public:
    explicit constexpr BoundSetting(std::chrono::milliseconds fallback)
        : fallback_(fallback.count()), chosen_(fallback.count()) {}

    std::chrono::milliseconds get() const {
        return std::chrono::milliseconds(chosen_.load(std::memory_order_relaxed));
    }
    void set(std::chrono::milliseconds chosen) {
        chosen_.store(chosen.count() > 0 ? chosen.count() : fallback_, std::memory_order_relaxed);
    }

private:
    std::int64_t fallback_;
    std::atomic<std::int64_t> chosen_;
};

} // namespace zorvik::libraw_worker
