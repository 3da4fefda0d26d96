/*
 * Turns a focus position in pixels into fractions of the frame, turned to match the flip value;
 * positions on or outside the edges and other flip values give nothing.
 */
#include "native/core/arw/sony_focus_location.h"

namespace zorvik {

std::optional<NormalizedPoint>
normalizeSonyFocusLocation(const std::array<std::uint16_t, 4>& location, std::int32_t flip) {
    const auto [w, h, x, y] = location;
    if (w == 0 || h == 0 || x == 0 || x >= w || y == 0 || y >= h) {
        return std::nullopt;
    }
    // Half a pixel is added to reach its centre: 99 of 200 gives 0.4975.
    const double u = (x + 0.5) / w;
    const double v = (y + 0.5) / h;
    switch (flip) {
    case 0:
        return NormalizedPoint{u, v};
    case 3:
        return NormalizedPoint{1 - u, 1 - v};
    case 5:
        return NormalizedPoint{v, 1 - u};
    case 6:
        return NormalizedPoint{1 - v, u};
    default:
        return std::nullopt;
    }
}

} // namespace zorvik
