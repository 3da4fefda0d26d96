#pragma once

#include <cstdint>

namespace zorvik {

// A half-open range of item positions, lowerBound included and upperBound
// excluded, as the browser's geometry hands them to views. 0..<0 means
// "nothing"; n..<n is an empty range positioned at n.
struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool empty() const noexcept { return upperBound <= lowerBound; }
    std::int64_t count() const noexcept { return empty() ? 0 : upperBound - lowerBound; }
    bool contains(std::int64_t position) const noexcept {
        return position >= lowerBound && position < upperBound;
    }

    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

} // namespace zorvik
