#include "ZorvikApp/ViewKit/PopupPlacement.h"

#include <gtest/gtest.h>

namespace zorvik::test {
namespace popup_placement_test {

namespace PopupPlacement = app::PopupPlacement;

// A 1600 x 1000 screen whose top 30 pixels are a panel.
const QRect kAvailable(0, 30, 1600, 970);

TEST(PopupPlacement, StaysOnTheScreenBesideEveryEdge) {
    struct Case {
        const char* what;
        QRect anchor;
        QSize size;
        int preferredLeft;
        int gap;
        QPoint expected;
    };
    const Case cases[] = {
        {"room below: under the control", {100, 100, 20, 18}, {300, 420}, 100, 0, {100, 118}},
        {"the gap is kept", {100, 100, 20, 18}, {300, 420}, 90, 6, {90, 124}},
        {"at the right edge: moved left just enough",
         {1580, 100, 20, 18},
         {300, 420},
         1580,
         0,
         {1300, 118}},
        {"left of the screen: moved right", {0, 100, 20, 18}, {300, 100}, -140, 0, {0, 118}},
        {"no room below: above the control", {500, 900, 40, 20}, {200, 110}, 500, 6, {500, 784}},
        {"just fits below", {500, 560, 40, 20}, {200, 420}, 500, 0, {500, 580}},
        {"room neither below nor above: as low as it fits",
         {500, 300, 40, 20},
         {200, 800},
         500,
         0,
         {500, 200}},
        {"taller than the screen: its top on the screen",
         {500, 300, 40, 20},
         {200, 2000},
         500,
         0,
         {500, 30}},
        {"wider than the screen: its left edge on the screen",
         {500, 100, 40, 20},
         {2000, 100},
         500,
         0,
         {0, 120}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PopupPlacement::placed(c.anchor, c.size, c.preferredLeft, c.gap, kAvailable),
                  c.expected)
            << c.what;
        const QRect popup(
            PopupPlacement::placed(c.anchor, c.size, c.preferredLeft, c.gap, kAvailable), c.size);
        if (c.size.width() <= kAvailable.width() && c.size.height() <= kAvailable.height()) {
            EXPECT_TRUE(kAvailable.contains(popup)) << c.what;
        }
    }
}

// A popover keeps over its window's columns where it fits between them; it
// hangs as far down the screen as before. Where it is wider than the window,
// or the window is off the screen, the screen's area stands.
TEST(PopupPlacement, WithinTheWindowWhereItFits) {
    const QRect window(200, 100, 800, 600);
    struct Case {
        const char* what;
        QRect window;
        QSize size;
        QRect expected;
    };
    const Case cases[] = {
        {"fits the window: its columns, the screen's height",
         window,
         {300, 420},
         {200, 30, 800, 970}},
        {"taller than the window: the same", window, {300, 700}, {200, 30, 800, 970}},
        {"wider than the window: the screen", window, {900, 420}, kAvailable},
        {"a window partly off the screen's left: the part on it",
         {-200, 100, 800, 600},
         {300, 420},
         {0, 30, 600, 970}},
        {"a window off the screen", {1700, 100, 400, 400}, {300, 420}, kAvailable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PopupPlacement::within(c.window, kAvailable, c.size), c.expected) << c.what;
    }
    // Beside the window's right edge the popover moves left into the window.
    const QRect area = PopupPlacement::within(window, kAvailable, {300, 420});
    EXPECT_EQ(PopupPlacement::placed({960, 120, 22, 18}, {300, 420}, 960, 0, area),
              QPoint(700, 138));
}

} // namespace popup_placement_test
} // namespace zorvik::test
