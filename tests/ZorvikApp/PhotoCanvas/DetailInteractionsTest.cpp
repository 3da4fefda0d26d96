// The detail screen's zoom and pan actions over a real project's tab: double
// click about the pointer, wheel and pinch steps, face clicks and viewport
// reports.

#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikApp/Engine/PhotoRenderGeometry.h"
#include "ZorvikApp/PhotoCanvas/PhotoDetailInteractions.h"

#include <gtest/gtest.h>

#include <memory>

namespace zorvik::test {
namespace detail_interactions_test {

using app::CGSize;
using app::FaceAnalysisRegion;
using app::PhotoRenderGeometry;
namespace Interactions = app::PhotoDetailInteractions;

// The photo point (fractions of the image) under a viewport point.
std::pair<double, double> photoPoint(const PhotoRenderGeometry& g, double x, double y) {
    // The smaller ratio lets the whole photo fit. For 3000 by 2000 in 800 by 600 the ratios are
    // 0.2667 and 0.3, so the width decides.
    const double fit =
        std::min(g.viewport.width / g.image.width, g.viewport.height / g.image.height);
    const double drawn = fit * g.zoom;
    // The photo is centred in the viewport and then shifted by the pan, so 0.5 turns an offset
    // from the centre into a fraction from the top left. In that example, at zoom 1 without pan,
    // (650, 120) gives 250 / 800 + 0.5 = 0.8125 and -180 / 533.33 + 0.5 = 0.1625.
    return {(x - g.viewport.width / 2 - g.pan.width) / (g.image.width * drawn) + 0.5,
            (y - g.viewport.height / 2 - g.pan.height) / (g.image.height * drawn) + 0.5};
}

class DetailOverProject : public TabOverProject {
public:
    // Null until show() has run, so each test calls that first.
    std::shared_ptr<TabStore> tab;

    // Puts a tab in detail mode and gives it both sizes that the fit scale is derived from. The
    // tab must have a current photo, since its id is dereferenced here.
    void show(CGSize viewport, CGSize photo, double backing) {
        tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
        Interactions::reportViewport(*tab, viewport, backing);
        tab->recordOriginalSize(photo, *tab->current());
    }

    // Built afresh from the tab's state on each call, so calls before and after an action can be
    // compared.
    PhotoRenderGeometry geometry(CGSize photo) const {
        return {tab->viewportSize.value(), photo, tab->zoom(), tab->pan()};
    }
};

TEST_F(DetailOverProject, DoubleClickZoomsToActualPixelsAboutThePointerAndBack) {
    const CGSize photo{3000, 2000};
    show({800, 600}, photo, 2);
    // The fit scale counts device pixels, hence the factor 2 for the backing scale: about 0.533.
    ASSERT_NEAR(tab->fitPixelScale(), 2 * 800.0 / 3000, 1e-12);
    const auto before = photoPoint(geometry(photo), 650, 120);

    Interactions::doubleClick(*tab, 650, 120, {800, 600});
    // From 0.533 to 1 is a zoom of 1.875. Holding the photo point under the pointer then takes a
    // pan of (-218.75, 157.5).
    EXPECT_DOUBLE_EQ(tab->pixelScale(), 1);
    const auto after = photoPoint(geometry(photo), 650, 120);
    EXPECT_NEAR(after.first, before.first, 1e-9);
    EXPECT_NEAR(after.second, before.second, 1e-9);
    EXPECT_NE(tab->pan(), (CGSize{0, 0}));

    // Already at actual pixels, so this click returns to the fit; the pointer near the corner must
    // leave no pan behind.
    Interactions::doubleClick(*tab, 10, 10, {800, 600});
    const TabSnapshot fit = tab->snapshot();
    EXPECT_EQ(fit.detailFit, true);
    EXPECT_EQ(fit.detailFill, false);
    EXPECT_FALSE(fit.detailPixelScale);
    EXPECT_EQ(fit.detailZoom, 1);
    EXPECT_EQ(tab->pan(), (CGSize{0, 0}));
    EXPECT_EQ(tab->photoPan().value.value(), (CGSize{0, 0}));
}

TEST_F(DetailOverProject, AtAFitOfExactlyOnePixelADoubleClickResets) {
    // Fit and actual pixels coincide at scale 1 here, so the click could count as either; the
    // reset has to win.
    show({600, 400}, {600, 400}, 1);
    ASSERT_EQ(tab->fitPixelScale(), 1);
    Interactions::doubleClick(*tab, 100, 100, {600, 400});
    EXPECT_EQ(tab->snapshot().detailFit, true);
    EXPECT_EQ(tab->pan(), (CGSize{0, 0}));
    EXPECT_EQ(tab->zoom(), 1);
}

TEST_F(DetailOverProject, WheelAndPinchStepTheScaleWithinItsLimits) {
    show({800, 600}, {3000, 2000}, 1);
    const double fit = tab->fitPixelScale();
    struct Case {
        double start;
        double steps;
        double expected;
    };
    // Each step multiplies or divides by 1.2, and three steps make 1.728. 3.9 * 1.2 = 4.68 is held
    // at 4, while 0.06 / 1.2 comes to 0.05.
    for (const Case& c :
         {Case{1, 1, 1.2}, Case{1, -3, 1 / 1.728}, Case{3.9, 1, 4}, Case{0.06, -1, 0.05}}) {
        tab->setPixelScale(c.start);
        Interactions::wheelZoom(*tab, c.steps);
        EXPECT_NEAR(tab->pixelScale(), c.expected, 1e-12) << c.start << " " << c.steps;
    }
    // A pinch multiplies the current scale by its factor: 0.533 * 1.5 = 0.8, well inside the
    // limits.
    tab->setPixelScale(fit * 2);
    Interactions::pinch(*tab, 1.5);
    EXPECT_NEAR(tab->pixelScale(), fit * 3, 1e-12);
}

TEST_F(DetailOverProject, AFaceClickZoomsOnlyWithTheCurrentPhotosAnalysisShown) {
    show({1000, 800}, {6000, 4000}, 1);
    // The region is in fractions of the photo, with its centre at (0.5, 0.475).
    FaceAnalysisRegion face;
    face.x = 0.45;
    face.y = 0.40;
    face.width = 0.10;
    face.height = 0.15;
    const double before = tab->pixelScale();
    Interactions::faceClick(*tab, face, nullptr);
    EXPECT_EQ(tab->pixelScale(), before) << "no analysis on screen, no face";

    auto analysis = std::make_shared<app::FocusAnalysis>();
    analysis->metadata.imageWidth = 6000;
    analysis->metadata.imageHeight = 4000;
    Interactions::faceClick(*tab, face, analysis);
    // Fit 1/6: the face fills 65 % of the height at zoom 5.2.
    EXPECT_NEAR(tab->pixelScale(), 5.2 / 6, 1e-9);
    // The face's centre lies 0.025 of the height above the middle, which is 100 photo pixels. At
    // 5.2 / 6 that is 86.67, and the photo moves down by as much to centre the face.
    EXPECT_NEAR(tab->pan().height, 86.6666666667, 1e-6);
}

TEST_F(DetailOverProject, AViewportReportIsStoredOnceAndAnUnchangedOneChangesNothing) {
    show({800, 600}, {3000, 2000}, 1);
    // Recording starts after show(), so its first report is not in the list. The reference lets
    // later changes appear in it.
    std::vector<CGSize>& sizes = harness.record(tab->viewportSize);
    const int told = announced;
    Interactions::reportViewport(*tab, {800, 600}, 1);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(announced, told);
    Interactions::reportViewport(*tab, {900, 600}, 1);
    Interactions::reportViewport(*tab, {900, 600}, 1);
    EXPECT_EQ(sizes, (std::vector<CGSize>{{900, 600}}));
    // The size is unchanged, but a new backing scale alone must still be stored.
    Interactions::reportViewport(*tab, {900, 600}, 2);
    EXPECT_EQ(tab->backingScale(), 2);
}

} // namespace detail_interactions_test
} // namespace zorvik::test
