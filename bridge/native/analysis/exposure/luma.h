#pragma once

#include <array>
#include <cstdint>

// Shared by the preview measures: the integer luma of a pixel and the
// percentile of a 256-bin histogram.
namespace zorvik::luma {

using Histogram = std::array<std::uint64_t, 256>;

// (54 R + 183 G + 19 B + 128) >> 8: weights summing to 256, so 0..255.
inline std::uint8_t of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((54u * r + 183u * g + 19u * b + 128u) >> 8);
}

// The smallest bin whose cumulative count reaches the threshold of the
// fraction part / whole (for example 9990 / 10000 for 99.9 %), computed
// exactly in integers as max(1, ceiling(n * part / whole)); 255 when no bin
// reaches it.
inline std::uint8_t percentile(const Histogram& histogram, std::uint64_t count, std::uint64_t part,
                               std::uint64_t whole) {
    std::uint64_t threshold = (count / whole) * part + ((count % whole) * part + whole - 1) / whole;
    if (threshold < 1) {
        threshold = 1;
    }
    std::uint64_t cumulative = 0;
    for (int bin = 0; bin < 256; ++bin) {
        cumulative += histogram[static_cast<std::size_t>(bin)];
        if (cumulative >= threshold) {
            return static_cast<std::uint8_t>(bin);
        }
    }
    return 255;
}

// The sum of bins first..last inclusive.
inline std::uint64_t sum(const Histogram& histogram, int first, int last) {
    std::uint64_t total = 0;
    for (int bin = first; bin <= last; ++bin) {
        total += histogram[static_cast<std::size_t>(bin)];
    }
    return total;
}

} // namespace zorvik::luma
