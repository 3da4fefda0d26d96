// The layer surface and the analysis overlay in widget points and pixels.

#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/Stores/PhotoPanState.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace photo_canvas_layers_test {

using namespace zorvik::app;

// Columns from w / 2 on are blue, the rest stay red, so the colour edge marks the photo's
// horizontal centre: at width 400 columns 0 to 199 are red and 200 to 399 blue. A painted pixel's
// colour then tells which half of the photo landed there.
std::shared_ptr<const ThumbnailBitmap> halves(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < h; ++y) {
        for (int x = w / 2; x < w; ++x) {
            image.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    return ThumbnailBitmap::make(image);
}

QPointF centre(const QRectF& r) {
    return r.center();
}

TEST(PhotoLayerSurface, DrawsThePhotoWhereTheGeometryPutsItAndFollowsThePan) {
    PhotoLayerSurface surface;
    surface.resize(800, 600);
    auto pan = std::make_shared<PhotoPanState>(CGSize{30, 20});
    surface.observe(pan);
    // The image is never filled, so its pixels are undefined; this test may look only at
    // rectangles and counters.
    const auto bitmap = ThumbnailBitmap::make(QImage(4000, 3000, QImage::Format_RGB888));
    // 4000 × 3000 fits 800 × 600 at scale 0.2, and zoom 2 doubles that to 1600 × 1200. The centre
    // is the viewport's (400, 300) plus the pan (30, 20), giving (430, 320).
    surface.update(bitmap, {{800, 600}, {4000, 3000}, 2, {30, 20}});
    ASSERT_TRUE(surface.photoRect());
    EXPECT_EQ(surface.photoRect()->size(), QSizeF(1600, 1200));
    EXPECT_EQ(centre(*surface.photoRect()), QPointF(430, 320));
    EXPECT_EQ(surface.conversions(), 1);

    // A pan published by the tab moves it; the same value changes nothing.
    pan->update({-50, 0});
    // A published pan replaces the earlier one instead of adding to it: 400 − 50 and 300 + 0, with
    // nothing left of (30, 20).
    EXPECT_EQ(centre(*surface.photoRect()), QPointF(350, 300));
    const int applied = surface.applications();
    pan->update({-50, 0});
    EXPECT_EQ(surface.applications(), applied);

    // New wrappers of the same pixels and other zooms never convert again.
    for (const double zoom : {1.0, 3.0, 0.5}) {
        // Each pass wraps the same image in a new ThumbnailBitmap, so reuse that compared only
        // wrapper addresses would convert again and fail the count below.
        surface.update(ThumbnailBitmap::make(bitmap->image()),
                       {{800, 600}, {4000, 3000}, zoom, {}});
    }
    EXPECT_EQ(surface.conversions(), 1);

    // Not drawable: hidden, the bitmap kept; the next valid one shows it.
    surface.update(bitmap, {{800, 600}, {4000, 3000}, 0, {}});
    EXPECT_FALSE(surface.photoRect());
    // The zoom is valid here; a NaN in one pan component alone is enough to hide the photo.
    surface.update(bitmap,
                   {{800, 600}, {4000, 3000}, 1, {0, std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_FALSE(surface.photoRect());
    surface.update(bitmap, {{800, 600}, {4000, 3000}, 1, {}});
    // Photo and viewport are both 4:3, so zoom 1 without pan covers the viewport exactly.
    EXPECT_EQ(surface.photoRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(surface.conversions(), 1);

    surface.stop();
    EXPECT_FALSE(surface.photoRect());
    // The test still holds the pan state, so this update really is published; a stopped surface
    // must not regain a geometry from it.
    pan->update({10, 10});
    EXPECT_FALSE(surface.geometry());
}

TEST(PhotoLayerSurface, PaintsThePixelsInRegister) {
    PhotoLayerSurface surface;
    surface.resize(800, 600);
    // Red left half, blue right half; shown 800 × 600, then panned 200 right.
    const auto bitmap = halves(400, 300);
    surface.update(bitmap, {{800, 600}, {400, 300}, 1, {}});
    QImage shown = surface.grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(100, 300)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(700, 300)), QColor(Qt::blue));

    surface.update(bitmap, {{800, 600}, {400, 300}, 2, {200, 0}});
    shown = surface.grab().toImage();
    // The photo spans −200 ... 1400: its middle at x 600.
    EXPECT_EQ(QColor(shown.pixel(590, 300)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(610, 300)), QColor(Qt::blue));
}

std::shared_ptr<const FocusAnalysis> analysisWithFaces(int faces, bool recorded) {
    auto analysis = std::make_shared<FocusAnalysis>();
    QImage mask(400, 200, QImage::Format_ARGB32_Premultiplied);
    mask.fill(QColor(255, 0, 0, 120));
    analysis->bitmap = ThumbnailBitmap::make(mask);
    analysis->faceBitmap = analysis->bitmap;
    analysis->metadata.pointX = 0.5;
    analysis->metadata.pointY = 0.5;
    analysis->metadata.cameraRecorded = recorded;
    for (int i = 0; i < faces; ++i) {
        FaceAnalysisRegion region;
        region.x = 0.25 + 0.1 * i;
        region.y = 0.25;
        region.width = 0.5 - 0.1 * i;
        region.height = 0.5;
        analysis->metadata.regions.push_back(region);
    }
    return analysis;
}

TEST(PhotoAnalysisOverlay, MaskBracketsAndMarkerStayInRegister) {
    PhotoAnalysisOverlay overlay;
    overlay.resize(800, 600);
    auto pan = std::make_shared<PhotoPanState>(CGSize{50, 0});
    overlay.observe(pan);
    // The configuration carries no pan: the overlay takes it from the observed state. The photo
    // fits at 800 × 400, so zoom 2 gives 1600 × 800 around (400 + 50, 300).
    overlay.configure(
        {analysisWithFaces(1, false), {4000, 2000}, {800, 600}, 2, true, true, true, "en", {}});
    EXPECT_EQ(overlay.maskRect().size(), QSizeF(1600, 800));
    EXPECT_EQ(overlay.maskRect().center(), QPointF(450, 300));
    // The focus point at the photo's centre lies at the viewport's centre
    // plus the pan, at every zoom.
    EXPECT_EQ(overlay.focusPoint(), QPointF(450, 300));
    pan->update({-20, 10});
    EXPECT_EQ(overlay.focusPoint(), QPointF(380, 310));

    // The face (0.25, 0.25, 0.5, 0.5) at zoom 1 without pan: 400 × 200 at
    // the centre; the stroke is 1.5 points on screen at every zoom.
    pan->update({0, 0});
    overlay.configure(
        {analysisWithFaces(1, false), {4000, 2000}, {800, 600}, 1, false, true, false, "en", {}});
    // At zoom 1 the photo covers 800 × 400 from (0, 100), so the face starts at (0.25 × 800, 100 +
    // 0.25 × 400).
    EXPECT_EQ(overlay.faceFrame(0), QRectF(200, 200, 400, 200));
    EXPECT_TRUE(overlay.maskRect().isEmpty());
    struct Width {
        double zoom;
        double width;
    };
    // The width is 1.5 divided by the zoom, with the divisor held at 0.01 or more: zoom 4 gives
    // 0.375, while 0.005 gives 1.5 / 0.01 = 150 and not 300.
    for (const Width w : {Width{4, 0.375}, Width{0.005, 150}, Width{1, 1.5}}) {
        overlay.configure({analysisWithFaces(1, false),
                           {4000, 2000},
                           {800, 600},
                           w.zoom,
                           false,
                           true,
                           false,
                           "en",
                           {}});
        EXPECT_DOUBLE_EQ(overlay.bracketWidth(), w.width) << w.zoom;
    }

    // A mask in another format than the focus service's (RGBA byte order) is
    // converted to the paint format once, whatever zoom and pan do, and
    // keeps its colours.
    auto rgba = std::make_shared<FocusAnalysis>(*analysisWithFaces(0, false));
    QImage blue(400, 200, QImage::Format_RGBA8888_Premultiplied);
    blue.fill(QColor(0, 0, 255));
    rgba->bitmap = ThumbnailBitmap::make(blue);
    // Earlier configurations may have converted masks already, so only the difference from this
    // count matters.
    const int converted = overlay.maskConversions();
    for (const double zoom : {1.0, 2.0, 4.0}) {
        overlay.configure({rgba, {4000, 2000}, {800, 600}, zoom, true, false, false, "en", {}});
        pan->update({zoom * 10, 0});
    }
    EXPECT_EQ(overlay.maskConversions(), converted + 1);
    const QImage shown = overlay.grab().toImage();
    // The last pass leaves zoom 4 and pan (40, 0), where the mask still covers this point. Red and
    // blue swapped in the conversion would show red here.
    EXPECT_EQ(QColor(shown.pixel(400, 300)), QColor(0, 0, 255));
}

TEST(PhotoAnalysisOverlay, BracketsAndMarkerAreNamedLabelledAndPressable) {
    PhotoAnalysisOverlay overlay;
    overlay.resize(800, 600);
    overlay.observe(std::make_shared<PhotoPanState>(CGSize{}));
    std::vector<FaceAnalysisRegion> selected;
    const auto select = [&selected](const FaceAnalysisRegion& region) {
        selected.push_back(region);
    };
    const auto analysis = analysisWithFaces(3, true);
    struct Case {
        const char* language;
        const char* label;
        const char* focus;
    };
    for (const Case c : {Case{"en", "Zoom to face ", "Recorded focus"},
                         Case{"zh-Hans", "放大人脸 ", "相机焦点"}}) {
        overlay.configure(
            {analysis, {4000, 2000}, {800, 600}, 1, true, true, true, c.language, select});
        for (int i = 0; i < 3; ++i) {
            // Object names count faces from 0 and spoken labels from 1: photo.face-box.0 is "Zoom
            // to face 1".
            auto* box =
                overlay.findChild<QWidget*>(QStringLiteral("photo.face-box.") + QString::number(i));
            ASSERT_TRUE(box) << i;
            EXPECT_EQ(box->accessibleName(), QString::fromUtf8(c.label) + QString::number(i + 1));
            // Mouse input passes through the brackets, so the accessibility press action below is
            // what triggers the selection.
            EXPECT_TRUE(box->testAttribute(Qt::WA_TransparentForMouseEvents));
        }
        auto* marker = overlay.findChild<QWidget*>(QStringLiteral("analysis.focus-source"));
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->accessibleName(), QString::fromUtf8(c.focus));
    }
    overlay.configure(
        {analysisWithFaces(1, false), {4000, 2000}, {800, 600}, 1, true, true, true, "en", select});
    auto* marker = overlay.findChild<QWidget*>(QStringLiteral("analysis.focus-source"));
    EXPECT_EQ(marker->accessibleName(), QStringLiteral("Estimated focus"));

    // The press action zooms to its face.
    overlay.configure({analysis, {4000, 2000}, {800, 600}, 1, true, true, true, "en", select});
    overlay.show();
    auto* second = overlay.findChild<QWidget*>(QStringLiteral("photo.face-box.1"));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(second);
    ASSERT_TRUE(element);
    ASSERT_TRUE(element->actionInterface());
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(selected.size(), 1u);
    // The regions differ in x and width, so a callback bound to the wrong face would fail here.
    EXPECT_EQ(selected[0], analysis->metadata.regions[1]);

    // Without a face selection the brackets are drawn but offer nothing;
    // with every switch off there is nothing at all.
    overlay.configure({analysis, {4000, 2000}, {800, 600}, 1, true, true, true, "en", {}});
    EXPECT_FALSE(overlay.findChild<QWidget*>(QStringLiteral("photo.face-box.0")));
    overlay.configure({analysis, {4000, 2000}, {800, 600}, 1, false, false, false, "en", select});
    // No event loop runs after configure, so the widgets must be gone at once; one merely
    // scheduled with deleteLater would still be found as a child.
    EXPECT_TRUE(overlay.findChildren<QWidget*>().isEmpty());
}

} // namespace photo_canvas_layers_test
