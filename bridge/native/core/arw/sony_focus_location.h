#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zorvik {

// A point in 0..1 coordinates of the upright picture.
struct NormalizedPoint {
    double x = 0;
    double y = 0;
};

// Turns the focus location Sony cameras record ({frame width, frame height,
// x, y} in sensor orientation) into a point of the upright picture, given
// LibRaw's flip value (0, 3, 5 or 6). Nothing when the location is empty or
// outside its frame (x or y 0 included), or for any other flip.
std::optional<NormalizedPoint>
normalizeSonyFocusLocation(const std::array<std::uint16_t, 4>& location, std::int32_t flip);

} // namespace zorvik
