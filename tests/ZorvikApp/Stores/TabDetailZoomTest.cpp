/*
 * Checks how the detail screen's zoom is written into a tab snapshot and read back. A requested
 * pixel scale passes through withPixelScale, which returns a changed snapshot, and pixelScale and
 * zoom then read that snapshot against a pair of scales: the fit pixel scale and the fill zoom, a
 * multiple of fit. The later tests compute that pair from photo and viewport sizes, fit first
 * because the fill zoom takes it as input.
 */
#include "ZorvikApp/Stores/TabDetailZoom.h"

#include <gtest/gtest.h>

#include <limits>

namespace tab_detail_zoom_test {

using namespace zorvik;
using namespace zorvik::app;
namespace Zoom = zorvik::app::TabDetailZoom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The identifiers are random because no check here depends on them; the detail fields keep their
// defaults until a test sets them.
TabSnapshot snapshot() {
    return TabSnapshot(TabID::random(), ProjectID::random());
}

TEST(TabDetailZoom, ExplicitPixelScaleIsClampedAndStoredWithItsZoomOverFit) {
    struct Case {
        const char* name;
        double fit;
        double asked;
        double stored;
        double detailZoom;
        double zoomRead;
    };
    // The asked scale is held to 0.05 to 4, with 1 in place of one that is not finite, and the
    // zoom is the stored scale divided by fit. Asking 0.01 at fit 0.5 stores 0.05, which reads as
    // zoom 0.1 while detailZoom stops at 1.
    const Case cases[] = {
        {"not a number", 0.5, kNaN, 1, 2, 2},
        {"infinite", 0.5, kInfinity, 1, 2, 2},
        {"above the largest", 0.5, 10, 4, 8, 8},
        {"below the smallest", 0.5, 0.01, 0.05, 1, 0.1},
        // 16 over fit, stored as 8; the pixel scale itself is kept.
        {"zoom over fit capped at 8", 0.25, 4, 4, 8, 16},
        // 0.5 over fit is stored as 1, while the zoom reads the truth.
        {"zoom over fit floored at 1", 2, 1, 1, 1, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Zoom::Scales scales{c.fit, 1};
        const TabSnapshot next = Zoom::withPixelScale(snapshot(), c.asked, scales);
        EXPECT_EQ(next.detailPixelScale, c.stored);
        EXPECT_EQ(next.detailZoom, c.detailZoom);
        // Both flags must hold false, since fill and fit win over an explicit scale and would hide
        // the one just stored.
        EXPECT_EQ(next.detailFill, false);
        EXPECT_EQ(next.detailFit, false);
        EXPECT_DOUBLE_EQ(Zoom::pixelScale(next, scales), c.stored);
        EXPECT_DOUBLE_EQ(Zoom::zoom(next, scales), c.zoomRead);
    }
}

TEST(TabDetailZoom, PanScalesWithThePixelScaleSoTheCentreStays) {
    TabSnapshot start = snapshot();
    start.detailPixelScale = 0.5;
    start.detailFill = true;
    start.detailFit = true;
    start.panXPoints = 100;
    start.panYPoints = 50;
    // Fill is the effective choice: fit 0.25 × fill 2 = 0.5.
    const TabSnapshot next = Zoom::withPixelScale(start, 1, {0.25, 2});
    // The pan grows by the new pixel scale over the old effective one: 1 / 0.5 = 2, so 100 becomes
    // 200 and 50 becomes 100.
    EXPECT_EQ(next.panXPoints, 200);
    EXPECT_EQ(next.panYPoints, 100);
    EXPECT_EQ(next.detailFill, false);
    EXPECT_EQ(next.detailFit, false);

    // A saved scale that is not a number leaves the pan as it is.
    TabSnapshot damaged = snapshot();
    // A ratio taken from this value would turn the pan into NaN as well, so only the scale is
    // replaced.
    damaged.detailPixelScale = kNaN;
    damaged.panXPoints = 30;
    const TabSnapshot repaired = Zoom::withPixelScale(damaged, 2, {1, 1});
    EXPECT_EQ(repaired.panXPoints, 30);
    EXPECT_EQ(repaired.detailPixelScale, 2);
}

TEST(TabDetailZoom, EffectiveScaleFollowsTheFirstChoiceOfTheSnapshot) {
    const Zoom::Scales scales{0.5, 1.5};
    struct Case {
        const char* name;
        std::optional<bool> fill;
        std::optional<bool> fit;
        std::optional<double> pixelScale;
        double detailZoom;
        double expectedPixelScale;
        double expectedZoom;
    };
    // Each row drops the choice that won before it. Fill gives 0.5 × 1.5 = 0.75; the explicit 3
    // reads as zoom 3 / 0.5 = 6; with no scale, detailZoom 2 gives 0.5 × 2 = 1.
    const Case cases[] = {
        {"fill wins over everything", true, true, 3, 2, 0.75, 1.5},
        {"fit wins over an explicit scale", false, true, 3, 2, 0.5, 1},
        {"explicit scale", false, false, 3, 2, 3, 6},
        {"absent flags count as off", std::nullopt, std::nullopt, 3, 2, 3, 6},
        {"zoom over fit without a scale", false, false, std::nullopt, 2, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TabSnapshot s = snapshot();
        s.detailFill = c.fill;
        s.detailFit = c.fit;
        s.detailPixelScale = c.pixelScale;
        s.detailZoom = c.detailZoom;
        EXPECT_DOUBLE_EQ(Zoom::pixelScale(s, scales), c.expectedPixelScale);
        EXPECT_DOUBLE_EQ(Zoom::zoom(s, scales), c.expectedZoom);
    }
}

TEST(TabDetailZoom, FitAndFillOfAPhotoInItsViewport) {
    // 6000 × 4000 in 1000 × 1000 points at backing 2: fit 1/3, fill 1.5, so
    // filling shows it at pixel scale 0.5.
    const Zoom::PhotoSizes landscape{{6000, 4000}, std::nullopt, std::nullopt};
    const CGSize square{1000, 1000};
    const double fit = Zoom::fitPixelScale(landscape, square, 2);
    EXPECT_DOUBLE_EQ(fit, 1.0 / 3);
    // Fill is the covering scale over the containing one, in points: (1000 / 4000) / (1000 / 6000)
    // = 1.5. The backing factor cancels out.
    const double fill = Zoom::fillZoom(landscape, square, fit);
    EXPECT_DOUBLE_EQ(fill, 1.5);
    TabSnapshot filling = snapshot();
    filling.detailFill = true;
    EXPECT_DOUBLE_EQ(Zoom::pixelScale(filling, {fit, fill}), 0.5);

    // The fill zoom stops where the pixel scale would pass 4: 400 × 100 in
    // 1000 × 1000 fits at 2.5 and would cover at 10.
    const Zoom::PhotoSizes strip{{400, 100}, std::nullopt, std::nullopt};
    const double stripFit = Zoom::fitPixelScale(strip, square, 1);
    EXPECT_DOUBLE_EQ(stripFit, 2.5);
    // Covering would need 10 / 2.5 = 4 times fit, but the limit allows only 4 / 2.5 = 1.6.
    EXPECT_DOUBLE_EQ(Zoom::fillZoom(strip, square, stripFit), 1.6);
}

TEST(TabDetailZoom, CatalogueSizeTurnsToTheDisplayedOrientationButARecordedSizeIsTaken) {
    const CGSize viewport{1000, 500};
    // Displayed upright: fitted as 4000 × 6000, so the height limits.
    const Zoom::PhotoSizes turned{{6000, 4000}, std::nullopt, CGSize{400, 600}};
    EXPECT_DOUBLE_EQ(Zoom::fitPixelScale(turned, viewport, 1), 500.0 / 6000);
    // The recorded original is used as given, whatever is displayed.
    const Zoom::PhotoSizes recorded{{6000, 4000}, CGSize{6000, 4000}, CGSize{400, 600}};
    // Kept as landscape, the height still limits: 500 / 4000 is less than 1000 / 6000.
    EXPECT_DOUBLE_EQ(Zoom::fitPixelScale(recorded, viewport, 1), 500.0 / 4000);
    // Fill measures the displayed image: 400 × 600 covers 1000 × 500 at 3.
    EXPECT_DOUBLE_EQ(Zoom::fillZoom(turned, {1000, 500}, 0.125), 3);
}

TEST(TabDetailZoom, UnusableSizesFallBackToOne) {
    struct Case {
        const char* name;
        Zoom::PhotoSizes sizes;
        CGSize viewport;
        double backing;
    };
    // Each row spoils one input with a zero, a NaN or an infinity, and the answer must be exactly
    // 1 so that no such value reaches later divisions.
    const Case cases[] = {
        {"no catalogue size", {{0, 0}, std::nullopt, std::nullopt}, {1000, 800}, 1},
        {"no viewport yet", {{6000, 4000}, std::nullopt, std::nullopt}, {0, 0}, 1},
        {"viewport not a number", {{6000, 4000}, std::nullopt, std::nullopt}, {kNaN, 800}, 1},
        {"backing not finite", {{6000, 4000}, std::nullopt, std::nullopt}, {1000, 800}, kInfinity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Zoom::fitPixelScale(c.sizes, c.viewport, c.backing), 1);
    }
    EXPECT_EQ(Zoom::fillZoom({{0, 0}, std::nullopt, std::nullopt}, {1000, 800}, 1), 1);
    // One zero side of the viewport is enough for the fallback.
    EXPECT_EQ(Zoom::fillZoom({{6000, 4000}, std::nullopt, std::nullopt}, {0, 800}, 1), 1);
}

} // namespace tab_detail_zoom_test
