#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using zorvik::app::CGSize;
using zorvik::app::FaceAnalysisRegion;
using zorvik::app::PhotoRenderGeometry;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

FaceAnalysisRegion box(double x, double y, double w, double h) {
    FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    return region;
}

const CGSize kViewport{1000, 800};
const CGSize kSource{6000, 4000};

// A 6000 x 4000 photo in a 1000 x 800 viewport fits at 1/6 point per pixel:
// the zoomed photo is 1000 × zoom wide and 666.67 × zoom high.
TEST(FaceDetailGeometry, ZoomsAndCentresTheFaceWithinThePhotosEdges) {
    struct Case {
        const char* name;
        FaceAnalysisRegion face;
        double maximumZoom;
        double zoom;
        CGSize pan;
    };
    const Case cases[] = {
        // zoomW 6.5, zoomH 5.2: the face's height is the tighter side; the
        // pan (0, 86.67) lies inside the limits (2100, 1333.33).
        {"tighter side wins", box(0.45, 0.40, 0.10, 0.15), 8, 5.2, {0, 86.6666666667}},
        // The cap is applied after the floor; the photo then exactly fills
        // the viewport's height, so the vertical limit is 0.
        {"cap below the floor", box(0.45, 0.40, 0.10, 0.15), 1.2, 1.2, {0, 0}},
        {"no cap", box(0.45, 0.40, 0.10, 0.15), kInfinity, 5.2, {0, 86.6666666667}},
        {"large face takes the floor", box(0.1, 0.1, 0.8, 0.8), 8, 1.5, {0, 0}},
        // Centring would need 3705 points; the left edge stops it at 3400.
        // The vertical 260 points stay under their limit of 2200.
        {"face at the left edge", box(0, 0.40, 0.05, 0.10), 8, 7.8, {3400, 260}},
        // Both axes clamped at their negative limits.
        {"face at the bottom right", box(0.9, 0.9, 0.1, 0.1), 8, 6.5, {-2750, -1766.6666666667}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto geometry = c.face.detailGeometry(kViewport, kSource, c.maximumZoom);
        ASSERT_TRUE(geometry.has_value());
        EXPECT_EQ(geometry->viewport, kViewport);
        EXPECT_EQ(geometry->image, kSource);
        EXPECT_NEAR(geometry->zoom, c.zoom, 1e-9);
        EXPECT_NEAR(geometry->pan.width, c.pan.width, 1e-6);
        EXPECT_NEAR(geometry->pan.height, c.pan.height, 1e-6);
    }
}

TEST(FaceDetailGeometry, UnusableInputsGiveNoGeometry) {
    struct Case {
        const char* name;
        CGSize viewport;
        CGSize source;
        FaceAnalysisRegion face;
        double maximumZoom;
    };
    const FaceAnalysisRegion face = box(0.45, 0.40, 0.10, 0.15);
    const Case cases[] = {
        {"viewport width 0", {0, 800}, kSource, face, 8},
        {"viewport height negative", {1000, -1}, kSource, face, 8},
        {"viewport width NaN", {kNaN, 800}, kSource, face, 8},
        {"source width 0", kViewport, {0, 4000}, face, 8},
        {"source height NaN", kViewport, {6000, kNaN}, face, 8},
        {"face width 0", kViewport, kSource, box(0.45, 0.40, 0, 0.15), 8},
        {"face height negative", kViewport, kSource, box(0.45, 0.40, 0.1, -0.15), 8},
        {"face height NaN", kViewport, kSource, box(0.45, 0.40, 0.1, kNaN), 8},
        {"maximum zoom 0", kViewport, kSource, face, 0},
        {"maximum zoom NaN", kViewport, kSource, face, kNaN},
        // Infinity passes the positivity test but places nothing: the fit is
        // 0 and the pan would be NaN, which must never reach a tab's state.
        {"source width infinite", kViewport, {kInfinity, 4000}, face, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.face.detailGeometry(c.viewport, c.source, c.maximumZoom), std::nullopt);
    }
}

TEST(PhotoRenderGeometry, EqualityIsNumericFieldByField) {
    const PhotoRenderGeometry a{{100, 80}, {600, 400}, 2, {0, -0.0}};
    PhotoRenderGeometry b = a;
    b.pan.height = 0.0;
    EXPECT_EQ(a, b);
    b.zoom = 2.5;
    EXPECT_NE(a, b);
    PhotoRenderGeometry withNaN = a;
    withNaN.pan.width = kNaN;
    EXPECT_NE(withNaN, withNaN);
}

} // namespace
