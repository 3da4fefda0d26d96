#include "native/core/fork_generation.h"

#include <pthread.h>

namespace zorvik::fork_generation {

namespace {

std::atomic<std::uint64_t> generation{0};

// Runs in the child alone, right after fork: one atomic increment, nothing
// that may allocate or lock.
void childStarts() {
    generation.fetch_add(1, std::memory_order_acq_rel);
}

[[maybe_unused]] const bool counted = ::pthread_atfork(nullptr, nullptr, &childStarts) == 0;

} // namespace

std::uint64_t current() noexcept {
    return generation.load(std::memory_order_acquire);
}

} // namespace zorvik::fork_generation
