/*
 * Computes the card's position from the tile and the visible area's size alone, rejecting empty
 * tiles as well.
 */
#include "ZorvikApp/Library/GridHoverPlacement.h"

#include <algorithm>

namespace zorvik::app::GridHoverPlacement {

std::optional<Placement> place(bool showsInfo, const std::optional<Rect>& tile, double width,
                               double height) {
    if (!showsInfo || !tile) {
        return std::nullopt;
    }
    const Rect& r = *tile;
    const double maxX = r.x + r.width;
    const double maxY = r.y + r.height;
    // Intersection with (0, 0, W, H): a tile scrolled wholly out shows no card.
    if (!(r.x < width && maxX > 0 && r.y < height && maxY > 0 && r.width > 0 && r.height > 0)) {
        return std::nullopt;
    }
    // A narrow area shrinks the card: a width of 300 gives 284.
    const double w = std::min(width - 16, cardWidth);
    const double x = width > maxX + w + edge ? maxX + gap : std::max(r.x - w - gap, edge);
    const double midY = r.y + r.height / 2;
    // In an area less than 170 high the upper bound is raised to 85, so the centre stays at 85.
    const double y =
        std::min(std::max(midY, centreInset), std::max(height - centreInset, centreInset));
    return Placement{x, w, y};
}

} // namespace zorvik::app::GridHoverPlacement
