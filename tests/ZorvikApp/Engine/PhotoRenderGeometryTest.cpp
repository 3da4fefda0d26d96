/*
 * Checks the arithmetic that fits a bitmap into a viewport, turns a pixel rectangle of it into
 * scale and offset for drawing, and carries zoom and pan over to another viewport or to
 * fullscreen. A geometry is written as viewport, image size, zoom and pan, where zoom 1 means the
 * whole image just fits. Results are optional: input that is empty, not finite or out of range
 * gives nothing instead of unusable numbers.
 */
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace photo_render_geometry_test {

using zorvik::app::CGSize;
using zorvik::app::PhotoRenderGeometry;
using zorvik::app::PixelRect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The full image as a rectangle of x, y, width and height in bitmap pixels.
PixelRect whole(const PhotoRenderGeometry& g) {
    return {0, 0, g.image.width, g.image.height};
}

TEST(PhotoRenderGeometryOperations, UniformsPlaceTheRectangleInDeviceCoordinates) {
    struct Case {
        const char* name;
        PhotoRenderGeometry geometry;
        // Left empty, the case draws the whole image.
        std::optional<PixelRect> rect;
        // Horizontal scale, vertical scale, horizontal offset, vertical offset. Device coordinates
        // run from -1 to 1, so a pan of 10 in a 100-point viewport is 2 × 10 / 100 = 0.2, and the
        // vertical one changes sign because the axis points up. In the half as wide case the image
        // fits at 100 of 200 points, hence 0.5.
        std::array<float, 4> expected;
    };
    const Case cases[] = {
        {"matching aspect", {{100, 100}, {400, 400}, 1, {}}, {}, {1, 1, 0, 0}},
        {"half as wide", {{200, 100}, {400, 400}, 1, {}}, {}, {0.5f, 1, 0, 0}},
        {"pan right and down", {{100, 100}, {400, 400}, 1, {10, 10}}, {}, {1, 1, 0.2f, -0.2f}},
        {"zoom 2", {{100, 100}, {400, 400}, 2, {}}, {}, {2, 2, 0, 0}},
        // The left half at zoom 1: half as wide, centred a quarter to the left.
        {"left half",
         {{100, 100}, {400, 400}, 1, {}},
         PixelRect{0, 0, 200, 400},
         {0.5f, 1, -0.5f, 0}},
        {"tiny zoom", {{100, 100}, {400, 400}, 1e-300, {}}, {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto uniforms = c.geometry.uniforms(c.rect.value_or(whole(c.geometry)));
        ASSERT_TRUE(uniforms);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR((*uniforms)[i], c.expected[i], 1e-6) << i;
        }
    }
}

TEST(PhotoRenderGeometryOperations, NothingForInvalidGeometriesAndRectangles) {
    const PhotoRenderGeometry good{{100, 100}, {400, 400}, 1, {}};
    struct Case {
        const char* name;
        PhotoRenderGeometry geometry;
        PixelRect rect;
    };
    // The rectangle whole(good) is valid for a 400 × 400 image, so cases using it are refused for
    // their geometry alone. In the overflow case the image is drawn 1 point wide in a viewport of
    // 1e-300, a scale of 1e300, far above the largest float of about 3.4e38. Underflow is treated
    // differently: the tiny zoom above still yields zeros.
    const Case cases[] = {
        {"no bitmap yet", {{100, 100}, {0, 0}, 1, {}}, {0, 0, 0, 0}},
        {"zero viewport", {{0, 100}, {400, 400}, 1, {}}, whole(good)},
        {"zoom 0", {{100, 100}, {400, 400}, 0, {}}, whole(good)},
        {"negative zoom", {{100, 100}, {400, 400}, -1, {}}, whole(good)},
        {"NaN zoom", {{100, 100}, {400, 400}, kNaN, {}}, whole(good)},
        {"infinite zoom", {{100, 100}, {400, 400}, kInfinity, {}}, whole(good)},
        {"infinite pan", {{100, 100}, {400, 400}, 1, {kInfinity, 0}}, whole(good)},
        {"one pixel outside", good, {0, 0, 401, 400}},
        {"starts outside", good, {-1, 0, 10, 10}},
        {"empty rectangle", good, {10, 10, 0, 5}},
        {"NaN rectangle", good, {kNaN, 0, 10, 10}},
        {"overflows a float", {{1e-300, 1e-300}, {1, 1}, 1e300, {}}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.geometry.uniforms(c.rect), std::nullopt);
    }
}

TEST(PhotoRenderGeometryOperations, MappedPanScalesByTheDisplayedSizes) {
    // Shown 400 × 200 points wide, then 800 × 400: from the same bitmap, and
    // from the full image of four times as many pixels.
    const PhotoRenderGeometry narrow{{400, 400}, {1000, 500}, 1, {}};
    const PhotoRenderGeometry wide{{800, 400}, {1000, 500}, 1, {}};
    const PhotoRenderGeometry wideFull{{800, 800}, {2000, 1000}, 1, {}};
    // Both targets show the image twice as wide as narrow does, so the pan doubles from (10, -6)
    // to (20, -12). Scaling by zoom or by bitmap size instead would give different answers for the
    // two.
    for (const auto& target : {wide, wideFull}) {
        const auto mapped = narrow.mappedPan({10, -6}, target);
        ASSERT_TRUE(mapped);
        EXPECT_DOUBLE_EQ(mapped->width, 20);
        EXPECT_DOUBLE_EQ(mapped->height, -12);
    }
    EXPECT_EQ(narrow.mappedPan({kNaN, 0}, wide), std::nullopt);
    // A zero pan is no shortcut: both geometries must display something, whichever side is the
    // empty one.
    EXPECT_EQ(narrow.mappedPan({0, 0}, PhotoRenderGeometry{}), std::nullopt);
    EXPECT_EQ(PhotoRenderGeometry{}.mappedPan({0, 0}, wide), std::nullopt);
}

TEST(PhotoRenderGeometryOperations, FullscreenFillsButNeverBeyondOneSourcePixelPerDevicePixel) {
    const CGSize screen{1512, 982};
    const PhotoRenderGeometry preview{{1000, 700}, {2048, 1365}, 1, {}};
    struct Case {
        const char* name;
        PhotoRenderGeometry geometry;
        CGSize source;
        double zoom;
    };
    const Case cases[] = {
        // Source ratio 2.93, actual pixels 1.46, fill 0.738: fills at about 1.03.
        {"preview of a large photo", preview, {6000, 4000}, 1.02623},
        {"portrait source swapped", preview, {4000, 6000}, 1.02623},
        // Actual pixels 0.5, fill 1.89: one photo pixel per device pixel, 0.31.
        {"small photo", {{1000, 700}, {800, 600}, 1, {}}, {800, 600}, 0.30550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The drawn scale is the smaller of fill and actual pixels, and the zoom is that scale
        // divided by the fit. For the preview the fit is 982 / 1365 = 0.7194, so 0.7383 / 0.7194
        // gives 1.026.
        const auto full = c.geometry.fullscreen(screen, c.source, 2, false);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->viewport, screen);
        EXPECT_EQ(full->image, c.geometry.image);
        EXPECT_NEAR(full->zoom, c.zoom, 1e-5);
    }

    // The pan follows the displayed size.
    PhotoRenderGeometry panned = preview;
    // The drawn scale grows from 1000 / 2048 to 1512 / 2048, a factor of 1.512, so this pan should
    // become about (151.2, -75.6).
    panned.pan = {100, -50};
    const auto full = panned.fullscreen(screen, {6000, 4000}, 2, false);
    ASSERT_TRUE(full);
    EXPECT_NEAR(full->pan.width, 100 * full->drawnScale() / panned.drawnScale(), 1e-9);
    EXPECT_NEAR(full->pan.height, -50 * full->drawnScale() / panned.drawnScale(), 1e-9);
}

TEST(PhotoRenderGeometryOperations, FullscreenKeepingTheMagnification) {
    const PhotoRenderGeometry g{{1000, 700}, {2048, 1365}, 3, {40, -20}};
    // Keeping the magnification uses neither the source size nor the backing scale, so an empty
    // size and NaN are accepted here. The pan stays as it is because the displayed size does not
    // change.
    const auto kept = g.fullscreen({1512, 982}, {}, kNaN, true);
    ASSERT_TRUE(kept);
    EXPECT_DOUBLE_EQ(kept->drawnScale(), g.drawnScale());
    EXPECT_EQ(kept->pan, g.pan);

    struct Case {
        const char* name;
        CGSize screen;
        double backing;
        bool keep;
    };
    // The screen has to be valid in both modes, the backing scale only when the magnification is
    // worked out anew.
    const Case refused[] = {
        {"empty screen", {0, 0}, 2, true},
        {"NaN screen", {kNaN, 982}, 2, false},
        {"backing scale 0", {1512, 982}, 0, false},
        {"NaN backing scale", {1512, 982}, kNaN, false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.fullscreen(c.screen, {6000, 4000}, c.backing, c.keep), std::nullopt);
    }
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((PhotoRenderGeometry{{1000, 700}, {0, 0}, 1, {}}.fullscreen({1512, 982}, {6000, 4000},
                                                                          2, false)),
              std::nullopt);
}

} // namespace photo_render_geometry_test
