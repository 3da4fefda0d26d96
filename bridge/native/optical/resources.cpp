/*
 * Keeps one set of atomic counters per resource kind and lets each Lifetime add its amounts on
 * construction and take them back on destruction. A Lifetime remembers what it added, so updates
 * apply only differences. Moves hand over those amounts without touching the counters.
 */
#include "native/optical/resources.h"

#include <array>

namespace zorvik::optical::resources {

namespace {

// Constant-initialized, so a Lifetime built during another file's static initialization already
// finds usable counters.
constinit std::array<Counter, kindCount> counters{};

} // namespace

Counter& counter(Kind kind) noexcept {
    return counters[static_cast<std::size_t>(kind)];
}

void raisePeak(std::atomic<std::int64_t>& peak, std::int64_t value) noexcept {
    std::int64_t seen = peak.load();
    while (seen < value && !peak.compare_exchange_weak(seen, value)) {
        // compare_exchange_weak reloaded `seen`; try again while still lower.
    }
}

Lifetime::Lifetime(Kind kind, std::int64_t count, std::int64_t bytes) noexcept
    : kind_(kind), count_(count), bytes_(bytes) {
    Counter& c = counter(kind_);
    // fetch_add returns the value before the addition, so count is added again: with 2 live and
    // count 1, the peak candidate is 3.
    raisePeak(c.peak, c.live.fetch_add(count, std::memory_order_relaxed) + count);
    raisePeak(c.peakBytes, c.bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

Lifetime::~Lifetime() {
    end();
}

Lifetime::Lifetime(Lifetime&& other) noexcept
    : kind_(other.kind_), count_(other.count_), bytes_(other.bytes_) {
    other.count_ = 0;
    other.bytes_ = 0;
}

Lifetime& Lifetime::operator=(Lifetime&& other) noexcept {
    if (this != &other) {
        // Must run before kind_ changes, since end() subtracts the old amounts from the old kind's
        // counters.
        end();
        kind_ = other.kind_;
        count_ = other.count_;
        bytes_ = other.bytes_;
        other.count_ = 0;
        other.bytes_ = 0;
    }
    return *this;
}

void Lifetime::update(std::int64_t count, std::int64_t bytes) noexcept {
    Counter& c = counter(kind_);
    // Going from 5 to 3 adds -2; a drop cannot set a new peak.
    const std::int64_t countDelta = count - count_;
    const std::int64_t live = c.live.fetch_add(countDelta, std::memory_order_relaxed) + countDelta;
    if (countDelta >= 0) {
        raisePeak(c.peak, live);
    }
    const std::int64_t bytesDelta = bytes - bytes_;
    const std::int64_t total =
        c.bytes.fetch_add(bytesDelta, std::memory_order_relaxed) + bytesDelta;
    if (bytesDelta >= 0) {
        raisePeak(c.peakBytes, total);
    }
    count_ = count;
    bytes_ = bytes;
}

void Lifetime::end() noexcept {
    Counter& c = counter(kind_);
    c.live.fetch_sub(count_, std::memory_order_relaxed);
    c.bytes.fetch_sub(bytes_, std::memory_order_relaxed);
    count_ = 0;
    bytes_ = 0;
}

} // namespace zorvik::optical::resources
