#pragma once

#include "native/core/io/file_view.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zorvik {

// Bounds the memory that the JPEG decodes of this process hold at once. A
// progressive JPEG keeps the coefficients of its whole picture while it is
// decoded, however small the requested size: a 1.2 MB file of 10000 x 10000
// pixels takes 600 MB, and a scan decodes one per core. Each decode is
// admitted with the bytes it is expected to need, and waits while the
// decodes already admitted hold too much of the budget; one that needs more
// than the whole budget is refused by its caller.
//
// Thread-safe: admit and the Admission's release may run on any thread.
class DecodeMemoryBudget {
public:
    // The process-wide budget: a quarter of the physical memory. A forked
    // child has its own (fork_generation.h).
    static DecodeMemoryBudget& process();

    explicit DecodeMemoryBudget(std::uint64_t limitBytes) : limit_(limitBytes) {}
    DecodeMemoryBudget(const DecodeMemoryBudget&) = delete;
    DecodeMemoryBudget& operator=(const DecodeMemoryBudget&) = delete;

    // Holds admitted bytes until destroyed (or moved from).
    class Admission {
    public:
        Admission() = default;
        Admission(Admission&& other) noexcept;
        Admission& operator=(Admission&& other) noexcept;
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        ~Admission() { release(); }

    private:
        friend class DecodeMemoryBudget;
        Admission(DecodeMemoryBudget* budget, std::uint64_t bytes)
            : budget_(budget), bytes_(bytes) {}
        void release() noexcept;
        DecodeMemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Blocks until `bytes` fit beside what is admitted, then holds them.
    // REQUIRES: bytes <= limit() (callers refuse larger decodes first).
    Admission admit(std::uint64_t bytes);
    // The same, asking `stop` while it waits (every kStopPoll): nothing once
    // it stops.
    std::optional<Admission> admit(std::uint64_t bytes, FileReadCancellation stop);
    static constexpr std::chrono::milliseconds kStopPoll{10};

    std::uint64_t limit() const;
    // For tests: a smaller budget to show the bound with small files.
    void setLimit(std::uint64_t bytes);
    // Bytes admitted now, and the most ever admitted at once.
    std::uint64_t inUse() const;
    std::uint64_t peak() const;

private:
    void give(std::uint64_t bytes) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_.
    std::uint64_t limit_;
    std::uint64_t inUse_ = 0;
    std::uint64_t peak_ = 0;
};

} // namespace zorvik
