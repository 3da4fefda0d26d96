/*
 * Sets the limits on a stream's calls and bytes and carries out the checks that charge leaves out
 * of its fast path. charge enters check at a precomputed call count or past the byte limit; check
 * then throws, or polls for cancellation and sets the next count. Once stopped, the budget stays
 * stopped.
 */
#include "native/core/arw/raw_read_budget.h"

#include <algorithm>

namespace zorvik {

RawReadBudget::Limits RawReadBudget::limitsFor(std::uint64_t fileBytes) {
    // Saturating: a size near the 64-bit limit keeps the largest budget.
    const auto scaled = [fileBytes](std::uint64_t factor) {
        std::uint64_t product = 0;
        return __builtin_mul_overflow(fileBytes, factor, &product) ? UINT64_MAX : product;
    };
    // The call floor holds up to 256 KiB of file, the byte floor up to 4 MiB.
    return Limits{std::max(kCallFloor, scaled(kCallsPerFileByte)),
                  std::max(kByteFloor, scaled(kBytesPerFileByte))};
}

RawReadBudget::RawReadBudget(std::uint64_t fileBytes, FileReadCancellation cancellation)
    : RawReadBudget(limitsFor(fileBytes), cancellation) {}

RawReadBudget::RawReadBudget(Limits limits, FileReadCancellation cancellation)
    : limits_(limits), cancellation_(cancellation), nextCheck_(nextCheckAfter(0)) {}

std::uint64_t RawReadBudget::nextCheckAfter(std::uint64_t calls) const {
    // The next multiple strictly above the count: 1024 leads to 2048, but a limit of 1500 calls
    // brings the check forward to 1501.
    const std::uint64_t poll = calls - calls % kCallsPerPoll + kCallsPerPoll;
    const std::uint64_t over = limits_.calls == UINT64_MAX ? UINT64_MAX : limits_.calls + 1;
    return std::min(poll, over);
}

void RawReadBudget::stop() {
    throw RawReadStop{};
}

void RawReadBudget::check(std::uint64_t bytes) {
    if (exhausted_ || cancelled_) {
        // Not counted: the calls after the stop do no work.
        --calls_;
        bytes_ -= bytes;
        stop();
    }
    if (calls_ > limits_.calls || bytes_ > limits_.bytes) {
        exhausted_ = true;
        // Zero sends every later charge into check, which throws again.
        nextCheck_ = 0;
        stop();
    }
    if (calls_ % kCallsPerPoll == 0) {
        poll();
    }
    nextCheck_ = nextCheckAfter(calls_);
}

void RawReadBudget::poll() {
    if (exhausted_ || cancelled_) {
        stop();
    }
    if (cancellation_.cancelled()) {
        cancelled_ = true;
        nextCheck_ = 0;
        stop();
    }
}

} // namespace zorvik
