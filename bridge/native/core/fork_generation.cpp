#include "native/core/fork_generation.h"

#include <pthread.h>

#include <cstddef>

namespace zorvik::fork_generation {

namespace {

std::atomic<std::uint64_t> generation{0};

constexpr std::size_t kMostSteps = 8;
std::atomic<void (*)()> steps[kMostSteps];

// Runs in the child alone, right after fork: an atomic increment and the
// steps, nothing that may allocate or lock.
void childStarts() {
    generation.fetch_add(1, std::memory_order_acq_rel);
    for (auto& step : steps) {
        if (void (*const run)() = step.load(std::memory_order_acquire)) {
            run();
        }
    }
}

[[maybe_unused]] const bool counted = ::pthread_atfork(nullptr, nullptr, &childStarts) == 0;

} // namespace

std::uint64_t current() noexcept {
    return generation.load(std::memory_order_acquire);
}

bool atChildStart(void (*step)()) noexcept {
    for (auto& slot : steps) {
        void (*free)() = nullptr;
        if (slot.compare_exchange_strong(free, step, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

} // namespace zorvik::fork_generation
