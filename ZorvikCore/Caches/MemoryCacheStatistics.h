#pragma once

#include <cstdint>

namespace zorvik {

// A snapshot of a MemoryResourceCache for diagnostics. Counters only grow.
struct MemoryCacheStatistics {
    std::int64_t byteLimit = 0;
    // Sum of the costs of the cached objects.
    std::int64_t residentBytes = 0;
    // Number of cached objects.
    std::int64_t resources = 0;
    // Number of keys bound to them.
    std::int64_t keys = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;
    std::uint64_t rejections = 0;

    friend bool operator==(const MemoryCacheStatistics&, const MemoryCacheStatistics&) = default;
};

} // namespace zorvik
