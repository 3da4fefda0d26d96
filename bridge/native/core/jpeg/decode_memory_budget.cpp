#include "native/core/jpeg/decode_memory_budget.h"

#include "native/core/fork_generation.h"

#include <algorithm>
#include <unistd.h>

namespace zorvik {

namespace {

// A forked child has a budget of its own (the default limit): the parent's
// counts the bytes of decodes that never end in the child.
fork_generation::PerProcess<DecodeMemoryBudget> budgets;

std::uint64_t defaultLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Without an answer, 1 GiB: enough for the largest photo the decoders
    // accept.
    if (pages <= 0 || pageSize <= 0) {
        return std::uint64_t{1} << 30;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
}

} // namespace

DecodeMemoryBudget& DecodeMemoryBudget::process() {
    return budgets.get(defaultLimit());
}

DecodeMemoryBudget::Admission::Admission(Admission&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
    other.bytes_ = 0;
}

DecodeMemoryBudget::Admission&
DecodeMemoryBudget::Admission::operator=(Admission&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

void DecodeMemoryBudget::Admission::release() noexcept {
    if (budget_ != nullptr) {
        budget_->give(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
}

DecodeMemoryBudget::Admission DecodeMemoryBudget::admit(std::uint64_t bytes) {
    return *admit(bytes, FileReadCancellation{});
}

std::optional<DecodeMemoryBudget::Admission> DecodeMemoryBudget::admit(std::uint64_t bytes,
                                                                       FileReadCancellation stop) {
    std::unique_lock lock(mutex_);
    // A decode alone is always admitted, so one larger than a budget lowered
    // meanwhile cannot wait for ever.
    const auto fits = [&] {
        return inUse_ == 0 || bytes <= limit_ - std::min(limit_, inUse_);
    };
    while (!fits()) {
        if (stop.callback == nullptr) {
            released_.wait(lock, fits);
            break;
        }
        if (released_.wait_for(lock, kStopPoll, fits)) {
            break;
        }
        // The probe is the caller's: asked without the lock.
        lock.unlock();
        const bool stopped = stop.cancelled();
        lock.lock();
        if (stopped) {
            return std::nullopt;
        }
    }
    inUse_ += bytes;
    peak_ = std::max(peak_, inUse_);
    return Admission(this, bytes);
}

void DecodeMemoryBudget::give(std::uint64_t bytes) noexcept {
    {
        std::lock_guard lock(mutex_);
        inUse_ -= bytes;
    }
    released_.notify_all();
}

std::uint64_t DecodeMemoryBudget::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void DecodeMemoryBudget::setLimit(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        limit_ = bytes;
    }
    released_.notify_all();
}

std::uint64_t DecodeMemoryBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

std::uint64_t DecodeMemoryBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

} // namespace zorvik
