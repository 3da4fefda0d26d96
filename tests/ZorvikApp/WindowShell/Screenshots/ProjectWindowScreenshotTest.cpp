// A project window as a user sees it, in both languages, on a real X server
// whose desktop palette is dark: the window root over a real project of four
// photographs with the foreground tab's body as the program assembles it
// (over the test's own image services), drawn on the program's paper with
// its output bar's count in the interface language and the grid's tiles
// showing the photos; then the same window with a photo opened in the
// detail screen.

#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/WindowShell/ProjectWindowFixture.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Library/FilmstripThumbnailButton.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Library/StripThumbnail.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zorvik::app {
namespace project_window_screenshot_test {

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

// The visible child of `root` named `name` that is a `View` (the views have
// no meta-object of their own, so findChild<View*> could not tell them).
template <class View>
View* shown(const QWidget& root, const char* name) {
    for (QWidget* candidate : root.findChildren<QWidget*>(QString::fromLatin1(name))) {
        auto* view = dynamic_cast<View*>(candidate);
        if (view != nullptr && view->isVisible()) {
            return view;
        }
    }
    return nullptr;
}

class ProjectWindowScreenshot : public project_window_fixture::ProjectWindowOverHarness,
                                public ::testing::WithParamInterface<const char*> {
protected:
    ProjectWindowScreenshot() : ProjectWindowOverHarness(4) {}

    void SetUp() override {
        harness.preferences.setValue(UserPreferences::language, GetParam());
        harness.run(harness.store->load());
        makeStores();
        makeWindow();
        window->resize(1200, 760);
        window->show();
    }
};

TEST_P(ProjectWindowScreenshot, TheFrameIsDrawnOnPaperInTheChosenLanguage) {
    const bool english = std::string(GetParam()) == "en";
    // The tiles' previews have arrived before the picture is taken.
    PhotoGridView* grid = nullptr;
    ASSERT_TRUE(test::stepUntil(harness.runtime.main, [&] {
        grid = shown<PhotoGridView>(*window, "library.scroll");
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
    const QImage image = test::takeScreenshot(*window, std::string("project-window-") + GetParam());

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Shoot"));
    const QPoint corner = root->mapTo(window.get(), QPoint(4, root->height() - 4));
    EXPECT_TRUE(test::sameColour(test::pixelAt(image, corner), PhotoUIStyle::paper(), 8))
        << test::pixelAt(image, corner).name().toStdString();
    const auto* picked = window->findChild<QLabel*>(QStringLiteral("output.picked"));
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->text(), english ? QStringLiteral("0 picked") : QStringLiteral("已选 0 张"));
    // The count is drawn, dark on the bar.
    const QRect area(picked->mapTo(window.get(), QPoint(0, 0)), picked->size());
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            darkest = std::min(darkest, test::pixelAt(image, {x, y}).lightness());
        }
    }
    EXPECT_LT(darkest, 120);

    // The body is the grid, inside the window, each tile showing its
    // photo's detail rather than a flat placeholder.
    const QRect shownGrid(grid->mapTo(window.get(), QPoint(0, 0)), grid->size());
    EXPECT_TRUE(window->rect().contains(shownGrid));
    for (const PhotoGridTile* tile : grid->tiles()) {
        const QWidget& photo = tile->image();
        const QRect middle(photo.mapTo(window.get(), QPoint(photo.width() / 4, photo.height() / 4)),
                           QSize(photo.width() / 2, photo.height() / 2));
        ASSERT_TRUE(shownGrid.contains(middle));
        EXPECT_GT(lightnessSpread(image, middle), 8)
            << tile->inputs().photo.path << " shows no photo";
    }

    // The second photo opened: the body becomes the detail screen, its
    // canvas showing the photo under the review card and the dock.
    const auto tab = store->activeTabStore();
    tab->select(test::photoNamed(*harness.store, "IMG_0002.JPG"));
    tab->setShowDetail(true);
    PhotoDetailView* detail = nullptr;
    ASSERT_TRUE(test::stepUntil(harness.runtime.main, [&] {
        detail = shown<PhotoDetailView>(*window, "photo.detail");
        const auto* canvas =
            detail == nullptr ? nullptr : dynamic_cast<DetailPhotoImage*>(detail->canvas());
        const auto* card =
            detail == nullptr ? nullptr : dynamic_cast<ReviewPhotoCard*>(detail->card());
        return canvas != nullptr && canvas->displayedBitmap() && card != nullptr &&
               card->histogram().showsPlot() && detail->dock() != nullptr &&
               detail->filmstrip() != nullptr &&
               std::ranges::all_of(detail->filmstrip()->thumbnails(), [](const auto* button) {
                   return button->content().image().shownBitmap() != nullptr;
               });
    }));
    const QImage picture =
        test::takeScreenshot(*window, std::string("project-window-detail-") + GetParam());
    const QRect viewport(detail->viewportArea()->mapTo(window.get(), QPoint(0, 0)),
                         detail->viewportArea()->size());
    const QRect card(detail->card()->mapTo(window.get(), QPoint(0, 0)), detail->card()->size());
    const QRect dock(detail->dock()->mapTo(window.get(), QPoint(0, 0)), detail->dock()->size());
    EXPECT_TRUE(window->rect().contains(viewport));
    EXPECT_TRUE(viewport.contains(card));
    EXPECT_TRUE(viewport.contains(dock));
    // Left of the card and above the dock: the photo's detail.
    const QRect open(viewport.left() + 20, viewport.top() + 20, card.left() - viewport.left() - 40,
                     dock.top() - viewport.top() - 40);
    EXPECT_GT(lightnessSpread(picture, open), 8) << "the canvas shows no photo";
    const auto* pick = detail->dock()->findChild<QWidget*>(QStringLiteral("decision.select"));
    ASSERT_NE(pick, nullptr);
    const QPoint inPick = pick->mapTo(window.get(), QPoint(5, pick->height() / 2));
    EXPECT_TRUE(test::sameColour(test::pixelAt(picture, inPick), PhotoUIStyle::cobalt(), 6))
        << test::pixelAt(picture, inPick).name().toStdString();
    const auto* back = detail->findChild<QToolButton*>(QStringLiteral("detail.back"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), english ? QStringLiteral("Library") : QStringLiteral("图库"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ProjectWindowScreenshot, ::testing::Values("zh-Hans", "en"));

} // namespace project_window_screenshot_test
} // namespace zorvik::app
