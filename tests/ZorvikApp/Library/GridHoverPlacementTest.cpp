/*
 * Checks where a hover card lands beside a grid tile by comparing exact results for a table of
 * tiles and area sizes, then the inputs that give no card.
 */
#include "ZorvikApp/Library/GridHoverPlacement.h"

#include <gtest/gtest.h>

namespace grid_hover_placement_test {

using namespace zorvik::app;
using GridHoverPlacement::Placement;
using GridHoverPlacement::Rect;

TEST(GridHoverPlacement, BesideTheTileInsideTheVisibleArea) {
    struct Case {
        const char* name;
        Rect tile;
        double width;
        double height;
        // Left edge, width and vertical centre; nullopt once the tile's edge merely touches the
        // area, as at -200 + 200 = 0.
        std::optional<Placement> placed;
    };
    // On the right, 100 + 200 + 6 = 306. Equality, 672 + 320 + 8 = 1000, already sends the card
    // left, to 372 - 6 - 320 = 46. The centre keeps 85 from both ends, the top winning when 150 -
    // 85 = 65.
    const Case kCases[] = {
        {"room on the right", {100, 200, 200, 200}, 1000, 800, Placement{306, 320, 300}},
        {"right edge at 900: on the left",
         {700, 200, 200, 200},
         1000,
         800,
         Placement{374, 320, 300}},
        {"W exactly maxX + w + 8: on the left",
         {372, 200, 300, 200},
         1000,
         800,
         Placement{46, 320, 300}},
        {"left placement never closer than 8",
         {100, 200, 200, 200},
         600,
         800,
         Placement{8, 320, 300}},
        {"narrow grid: narrower card", {20, 200, 100, 100}, 300, 800, Placement{8, 284, 250}},
        {"centre near the top", {100, -50, 200, 150}, 1000, 800, Placement{306, 320, 85}},
        {"centre near the bottom", {100, 700, 200, 200}, 1000, 800, Placement{306, 320, 715}},
        {"an area 150 high", {100, 100, 200, 40}, 1000, 150, Placement{306, 320, 85}},
        {"scrolled out above", {100, -200, 200, 200}, 1000, 800, std::nullopt},
        {"scrolled out below", {100, 800, 200, 200}, 1000, 800, std::nullopt},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(GridHoverPlacement::place(true, c.tile, c.width, c.height), c.placed) << c.name;
    }
}

TEST(GridHoverPlacement, NothingWithoutTheCardOrAHoveredTile) {
    // This tile and area give a card in the table above, so the flag alone decides.
    EXPECT_EQ(GridHoverPlacement::place(false, Rect{100, 200, 200, 200}, 1000, 800), std::nullopt);
    EXPECT_EQ(GridHoverPlacement::place(true, std::nullopt, 1000, 800), std::nullopt);
}

} // namespace grid_hover_placement_test
