#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Process-wide live and peak counts of the optical resources, reported by
// zorvik_optical_resource_statistics. Lock-free; any thread may update them.
namespace zorvik::optical::resources {

enum class Kind : std::size_t {
    SharedModelOwners = 0,   // one per loaded model object, bytes 0
    Inputs = 1,              // one per model input buffer, bytes = its size
    CachedHeads = 2,         // one per cached model output head, bytes = their size
    RequestHandles = 3,      // one per live focus request, bytes 0
    ActiveAnalysisCalls = 4, // one per analysis or clarity score call in progress
    ResultHandles = 5,       // one per analysis handle, bytes = JSON + mask bytes
};

inline constexpr std::size_t kindCount = 6;

// `peak` and `peakBytes` only ever grow; nothing is ever reset.
struct Counter {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> bytes{0};
    std::atomic<std::int64_t> peak{0};
    std::atomic<std::int64_t> peakBytes{0};
};

// The table, indexed by kind.
Counter& counter(Kind kind) noexcept;

// Raises `peak` to `value` unless it is already at least that high; safe
// against concurrent raises (the peak never goes down).
void raisePeak(std::atomic<std::int64_t>& peak, std::int64_t value) noexcept;

// The accounting of one resource. Starts with the resource, ends (destructor)
// with it, and moves with it, so each resource is counted once. Not copyable;
// a moved-from Lifetime counts nothing.
class Lifetime {
public:
    Lifetime(Kind kind, std::int64_t count, std::int64_t bytes) noexcept;
    ~Lifetime();
    Lifetime(Lifetime&& other) noexcept;
    Lifetime& operator=(Lifetime&& other) noexcept;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // Moves the counted amounts to (count, bytes).
    void update(std::int64_t count, std::int64_t bytes) noexcept;

    Kind kind() const noexcept { return kind_; }
    std::int64_t count() const noexcept { return count_; }
    std::int64_t bytes() const noexcept { return bytes_; }

private:
    void end() noexcept;

    Kind kind_;
    std::int64_t count_;
    std::int64_t bytes_;
};

} // namespace zorvik::optical::resources
