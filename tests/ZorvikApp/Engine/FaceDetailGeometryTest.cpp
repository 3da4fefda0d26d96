#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace face_detail_geometry_test {

using zorvik::app::CGPoint;
using zorvik::app::CGRect;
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

// A 6000 x 4000 photo at fit (1/6 point per pixel) in the 1000 x 800
// viewport: drawn 1000 x 666.67, its top edge at y 66.67.
TEST(FaceHitTest, TheSmallestBoxUnderThePointWins) {
    const PhotoRenderGeometry fit{kViewport, kSource, 1, {0, 0}};
    const std::vector<FaceAnalysisRegion> regions = {
        box(0.1, 0.1, 0.4, 0.4),   // 0: outer
        box(0.2, 0.2, 0.1, 0.1),   // 1: nested in 0
        box(0.6, 0.6, 0.2, 0.2),   // 2
        box(0.65, 0.65, 0.2, 0.2), // 3: overlaps 2 with the same area
    };
    // The view point of a normalised photo point at fit.
    const auto at = [](double u, double v) {
        return CGPoint{u * 1000, 66.6666666667 + v * 666.6666666667};
    };
    struct Case {
        const char* name;
        PhotoRenderGeometry geometry;
        CGPoint point;
        int face; // -1: none
    };
    const double infinity = kInfinity;
    const Case cases[] = {
        {"inside the outer box only", fit, at(0.15, 0.45), 0},
        {"nested: the inner box", fit, at(0.25, 0.25), 1},
        {"left and top edges belong to the box",
         fit,
         {200, 66.6666666667 + 0.2 * 666.6666666667},
         1},
        {"equal areas: the first in the list", fit, at(0.7, 0.7), 2},
        {"right edge of 2 is out: only 3", fit, at(0.8, 0.7), 3},
        {"bottom edge of 2 is out: only 3", fit, at(0.7, 0.8), 3},
        {"outside every box", fit, at(0.9, 0.1), -1},
        {"outside the photo", fit, {500, 10}, -1},
        {"x equal to the viewport width", fit, {1000, 400}, -1},
        {"negative y", fit, {500, -1}, -1},
        {"zoom 0", {kViewport, kSource, 0, {0, 0}}, at(0.25, 0.25), -1},
        {"infinite pan", {kViewport, kSource, 1, {infinity, 0}}, at(0.25, 0.25), -1},
        {"NaN image", {kViewport, {kNaN, 4000}, 1, {0, 0}}, at(0.25, 0.25), -1},
        // Zoomed 2x (2000 x 1333.33 points) and panned 250 points right: the
        // photo's centre sits at (750, 400), so (251, 70) is (0.2505, 0.2525).
        {"zoomed and panned", {kViewport, kSource, 2, {250, 0}}, {251, 70}, 1},
        {"zoomed: outside the nested box", {kViewport, kSource, 2, {250, 0}}, {451, 70}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FaceAnalysisRegion* found = c.geometry.face(c.point, regions);
        if (c.face < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, &regions[static_cast<std::size_t>(c.face)]);
        }
    }
    EXPECT_EQ(fit.face(at(0.25, 0.25), {}), nullptr) << "no regions, no face";
}

TEST(FaceSquareCrop, CentredOnTheFaceAndMovedInsideTheBitmap) {
    struct Case {
        const char* name;
        FaceAnalysisRegion face;
        CGSize size;
        CGRect crop;
    };
    const Case cases[] = {
        // Centred it would start above the bitmap; it ends at the right edge.
        {"top right", box(0.85, 0.0, 0.15, 0.10), {2048, 1365}, {1740.8, 0, 307.2, 307.2}},
        {"whole photo", box(0, 0, 1, 1), {3000, 2000}, {500, 0, 2000, 2000}},
        // The taller side (0.3 x 2000 = 600) wins over 0.1 x 3000.
        {"centred", box(0.45, 0.35, 0.1, 0.3), {3000, 2000}, {1200, 700, 600, 600}},
        {"bottom left", box(0, 0.95, 0.02, 0.05), {3000, 2000}, {0, 1900, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CGRect crop = c.face.squareCrop(c.size);
        EXPECT_NEAR(crop.x, c.crop.x, 1e-9);
        EXPECT_NEAR(crop.y, c.crop.y, 1e-9);
        EXPECT_NEAR(crop.width, c.crop.width, 1e-9);
        EXPECT_NEAR(crop.height, c.crop.height, 1e-9);
    }
}

} // namespace face_detail_geometry_test
