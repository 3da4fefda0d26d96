#pragma once

#include <optional>

namespace zorvik::app {

// Where the grid's hover card goes: beside the hovered tile, to its right
// when the card fits there with room to spare and otherwise to its left (never
// closer than 8 points to the left edge), its centre at the tile's centre
// kept 85 points inside the top and bottom of the visible area. Pure.
namespace GridHoverPlacement {

// A rectangle in the grid's visible area: origin top-left, y down.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Placement {
    // The card's left edge, its width and the y of its centre.
    double x = 0;
    double width = 0;
    double centreY = 0;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// The card's widest width, its gap to the tile, its least distance to the
// left edge and its centre's least distance to the top and bottom.
inline constexpr double cardWidth = 320;
inline constexpr double gap = 6;
inline constexpr double edge = 8;
inline constexpr double centreInset = 85;

// Absent when the card is off, nothing is hovered, or the tile lies wholly
// outside the visible area W x H.
std::optional<Placement> place(bool showsInfo, const std::optional<Rect>& tile, double width,
                               double height);

} // namespace GridHoverPlacement
} // namespace zorvik::app
