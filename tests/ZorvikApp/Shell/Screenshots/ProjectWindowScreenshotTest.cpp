// A project window as a user sees it, in both languages, on a real X server
// whose desktop palette is dark: the window root over a real project of four
// photographs with the foreground tab's body as the program assembles it
// (over the test's own image services), drawn on the program's paper with
// its output bar's count in the interface language and the grid's tiles
// showing the photos.

#include "tests/ZorvikApp/Library/BrowserTestServices.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/ProjectStores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/Library/ForegroundBrowserContent.h"
#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/ProjectStores/ProjectAppStore.h"
#include "ZorvikApp/ProjectStores/ProjectStore.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/PhotoUIStyle.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>

namespace zorvik::app {
namespace project_window_screenshot_test {

Task<std::optional<FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}
Task<std::optional<double>> noScore(AssetReadRequest) {
    co_return std::nullopt;
}
Task<void> nothing() {
    co_return;
}

// The spread of lightness inside `area` of the picture: a photo has detail,
// a placeholder or an empty tile is flat.
double lightnessSpread(const QImage& image, const QRect& area) {
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double value = test::pixelAt(image, {x, y}).lightness();
            sum += value;
            squares += value * value;
            ++count;
        }
    }
    if (count == 0) {
        return 0;
    }
    const double mean = sum / count;
    return std::sqrt(std::max(squares / count - mean * mean, 0.0));
}

class ProjectWindowScreenshot : public ::testing::TestWithParam<const char*> {};

TEST_P(ProjectWindowScreenshot, TheFrameIsDrawnOnPaperInTheChosenLanguage) {
    const bool english = std::string(GetParam()) == "en";
    test::StoreHarness harness(4);
    harness.preferences.setValue(UserPreferences::language, GetParam());
    harness.run(harness.store->load());
    ProjectStoreServices services{
        harness.runtime.runtime, harness.clock, harness.preferences, noFaces, noScore, nothing};
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    auto app = ProjectAppStore::make(services, preloader, std::nullopt, std::nullopt, nothing);
    const WindowID id = WindowID::random();
    auto store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                   std::nullopt, true);
    test::ThumbnailEnvironment thumbnails(harness.runtime.main);
    test::BrowserTestServices body(harness.runtime.main, harness.clock, harness.preferences,
                                   thumbnails);
    {
        ProjectWindow window(id, {harness.runtime.main, [](WindowID) { return nothing(); }, {}});
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        auto* root = new ProjectWindowRoot(
            app, harness.preferences, window,
            {[store](const WindowID&) { return store; },
             harness.runtime.main,
             {},
             {},
             [&body](const std::shared_ptr<WindowStore>& shown,
                     const std::shared_ptr<TabStore>& tab) -> QWidget* {
                 const BrowserServices browser = body.browser();
                 return new ForegroundBrowserContent(browser, body.children(browser), shown, tab);
             },
             body.images()});
        window.setCentralWidget(root);
        window.resize(1200, 760);
        window.show();
        // The tiles' previews have arrived before the picture is taken.
        PhotoGridView* grid = nullptr;
        ASSERT_TRUE(test::stepUntil(harness.runtime.main, [&] {
            grid = window.findChild<PhotoGridView*>(QStringLiteral("library.scroll"));
            if (grid == nullptr || !grid->isVisible() || grid->tiles().size() < 4) {
                return false;
            }
            for (const PhotoGridTile* tile : grid->tiles()) {
                if (!tile->image().shownBitmap()) {
                    return false;
                }
            }
            return true;
        }));
        const QImage image =
            test::takeScreenshot(window, std::string("project-window-") + GetParam());

        EXPECT_EQ(window.windowTitle(), QStringLiteral("Shoot"));
        const QPoint corner = root->mapTo(&window, QPoint(4, root->height() - 4));
        EXPECT_TRUE(test::sameColour(test::pixelAt(image, corner), PhotoUIStyle::paper(), 8))
            << test::pixelAt(image, corner).name().toStdString();
        const auto* picked = window.findChild<QLabel*>(QStringLiteral("output.picked"));
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(picked->text(),
                  english ? QStringLiteral("0 picked") : QStringLiteral("已选 0 张"));
        // The count is drawn, dark on the bar.
        const QRect area(picked->mapTo(&window, QPoint(0, 0)), picked->size());
        int darkest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                darkest = std::min(darkest, test::pixelAt(image, {x, y}).lightness());
            }
        }
        EXPECT_LT(darkest, 120);

        // The body is the grid, inside the window, each tile showing its
        // photo's detail rather than a flat placeholder.
        const QRect shownGrid(grid->mapTo(&window, QPoint(0, 0)), grid->size());
        EXPECT_TRUE(window.rect().contains(shownGrid));
        for (const PhotoGridTile* tile : grid->tiles()) {
            const QWidget& photo = tile->image();
            const QRect middle(photo.mapTo(&window, QPoint(photo.width() / 4, photo.height() / 4)),
                               QSize(photo.width() / 2, photo.height() / 2));
            ASSERT_TRUE(shownGrid.contains(middle));
            EXPECT_GT(lightnessSpread(image, middle), 8)
                << tile->inputs().photo.path << " shows no photo";
        }
    }
    store->closeBrowsers();
    harness.run(store->flush());
}

INSTANTIATE_TEST_SUITE_P(Languages, ProjectWindowScreenshot, ::testing::Values("zh-Hans", "en"));

} // namespace project_window_screenshot_test
} // namespace zorvik::app
