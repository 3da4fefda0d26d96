// The detail screen under Xvfb as the program assembles it, over a real
// project: the real canvas showing the photo's 2048-pixel preview with a face
// bracket, the review card at the top right, the decision dock at the bottom
// and the filmstrip below with its boundary labels; pictured in Chinese, then
// in English after the preference changes on the same screen. The pixels a
// user must see are checked; the pictures are kept for a person to look at.

#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/Screenshot.h"
#include "tests/ZorvikApp/support/TextFit.h"

#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Library/FilmstripThumbnailButton.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/Library/StripThumbnail.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/PhotoCanvas/PhotoAnalysisOverlay.h"
#include "ZorvikApp/PhotoCanvas/PhotoLayerSurface.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {
namespace detail_screen_screenshot_test {

using app::FilmstripThumbnailButton;
using app::PhotoDetailView;
namespace PhotoUIStyle = app::PhotoUIStyle;

QColor over(const QColor& top, double alpha, const QColor& below) {
    const auto mix = [alpha](int a, int b) {
        return static_cast<int>(std::lround(a * alpha + b * (1 - alpha)));
    };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                  mix(top.blue(), below.blue()));
}

// The rectangle of `widget` in the coordinates of `screen`.
QRect placed(const QWidget& widget, const QWidget& screen) {
    return {widget.mapTo(&screen, QPoint(0, 0)), widget.size()};
}

// The mean colour of `area` (picture coordinates) of `image`.
QColor meanColour(const QImage& image, const QRect& area) {
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            red += colour.red();
            green += colour.green();
            blue += colour.blue();
            ++count;
        }
    }
    if (count == 0) {
        return {};
    }
    return QColor(static_cast<int>(std::lround(red / count)),
                  static_cast<int>(std::lround(green / count)),
                  static_cast<int>(std::lround(blue / count)));
}

// The width of the ink in `area` of the picture: from the first to the last
// column holding a pixel clearly darker than the paper around the text.
int inkWidth(const QImage& image, const QRect& area) {
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (pixelAt(image, {x, y}).lightness() < PhotoUIStyle::paper().lightness() - 90) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The ink a text leaves in `font`, without its bearings.
int textWidth(const QFont& font, const char* text) {
    return QFontMetrics(font).tightBoundingRect(QString::fromUtf8(text)).width();
}

class DetailScreenScreenshot : public ReviewOverProject {
protected:
    ~DetailScreenScreenshot() override {
        // The views first, while the stores and services they read exist;
        // then the full image's slot given back before its service goes.
        screen.reset();
        pump();
        EXPECT_TRUE(
            harness.runUntilWithin([this] { return harness.run(heavy.activeCount()) == 0; }));
    }

    // The detail screen of a window's tab on BIG_0001 of the scanned
    // project, the filmstrip's photos marked as bursts of two, an analysis
    // with one face.
    PhotoDetailView& showScreen() {
        // The catalogue read as the program reads it after opening a folder:
        // the card's camera, capture time and pixel size come from it.
        harness.store->scan(false);
        harness.runUntil([this] { return !harness.store->busy.value(); });
        window = makeWindow();
        tab = window->activeTabStore();
        tab->setShowDetail(true);
        tab->select(photo("BIG_0001.JPG"));
        app::LibraryPresentation presentation = tab->presentation.value();
        for (std::size_t i = 0; i < presentation.visiblePhotos.size(); ++i) {
            presentation.visiblePhotos[i].clusterKind = "burst";
            presentation.visiblePhotos[i].clusterId = std::to_string(i / 2);
        }
        tab->presentation = presentation;
        analyse(photo("BIG_0001.JPG"), {face()});

        app::BrowserServices browser{
            harness.runtime.main,
            harness.clock,
            harness.preferences,
            [this] { return analysis; },
            [](AssetReadRequest) -> Task<void> { co_return; },
            [this] {
                return app::PhotoImage::Services{harness.runtime.main, thumbnails, ledger};
            }};
        auto parts = PhotoDetailView::Parts::program(
            browser, {harness.runtime.main, harness.clock, thumbnails, full, ledger},
            std::make_shared<const app::ReviewPanelServices>(services));
        screen = std::make_unique<PhotoDetailView>(browser, parts, window, tab, analysis);
        screen->resize(1100, 780);
        screen->show();
        return *screen;
    }

    static app::FaceAnalysisRegion face() {
        app::FaceAnalysisRegion region;
        region.x = 0.12;
        region.y = 0.5;
        region.width = 0.12;
        region.height = 0.18;
        region.meanClarity = 0.8;
        region.meanProbability = 0.93;
        return region;
    }

    app::DetailPhotoImage& canvas() const {
        return *dynamic_cast<app::DetailPhotoImage*>(screen->canvas());
    }

    // The face bracket on screen.
    QRect shownBracket() const {
        return canvas()
            .overlay()
            .zoomedTransform()
            .mapRect(canvas().overlay().faceFrame(0))
            .translated(screen->viewportArea()->mapTo(screen.get(), QPoint(0, 0)))
            .toAlignedRect();
    }

    // The photo fills the viewport in `image`: where the canvas's surface
    // says the photo is, the mean colours of an 8 x 6 grid of cells match the
    // file's own, scaled to that rectangle; cells near `covered` are left
    // out.
    void expectPhoto(const QImage& image, const std::vector<QRect>& covered) const {
        const QRect viewport = placed(*screen->viewportArea(), *screen);
        const std::optional<QRectF> drawn = canvas().surface().photoRect();
        ASSERT_TRUE(drawn);
        const QRect photoRect = drawn->translated(viewport.topLeft()).toAlignedRect();
        ASSERT_TRUE(photoRect.contains(viewport)) << "the photo fills the viewport";
        const QImage reference =
            original.scaled(photoRect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        constexpr int columns = 8, rows = 6;
        int compared = 0;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QRect cell(viewport.left() + viewport.width() * column / columns,
                                 viewport.top() + viewport.height() * row / rows,
                                 viewport.width() / columns, viewport.height() / rows);
                const QRect inner = cell.adjusted(3, 3, -3, -3);
                if (std::ranges::any_of(covered, [&inner](const QRect& part) {
                        return inner.intersects(part.adjusted(-16, -16, 16, 16));
                    })) {
                    continue;
                }
                const QColor shown = meanColour(image, inner);
                const QColor expected =
                    meanColour(reference, inner.translated(-photoRect.topLeft()));
                EXPECT_TRUE(sameColour(shown, expected, 10))
                    << "cell " << column << "," << row << " shows " << shown.name().toStdString()
                    << ", the photo has " << expected.name().toStdString();
                ++compared;
            }
        }
        EXPECT_GE(compared, 16);
    }

    // Everything the picture needs has arrived: on the canvas the full image
    // (filling the viewport is past fit), every thumbnail's preview, the
    // card's histogram and capture facts.
    bool ready() const {
        auto* card = dynamic_cast<app::ReviewPhotoCard*>(screen->card());
        if (!canvas().fullHolding() || card == nullptr || !card->histogram().showsPlot() ||
            !card->capture().effectiveCapture()) {
            return false;
        }
        for (const auto* button : screen->filmstrip()->thumbnails()) {
            if (!button->content().image().shownBitmap()) {
                return false;
            }
        }
        return !screen->filmstrip()->thumbnails().empty();
    }

    app::ThumbnailSlots heavy{harness.runtime.main, 1, false};
    app::FullImageService full{
        {harness.runtime.main, blocking.lane(Lane::userInitiated), proofs, gate, heavy},
        app::FullImageService::defaultByteLimit};
    std::shared_ptr<app::WindowStore> window;
    std::shared_ptr<app::TabStore> tab;
    std::unique_ptr<PhotoDetailView> screen;
    // The shown photo's file, decoded on its own.
    QImage original;
};

TEST_F(DetailScreenScreenshot, PhotoCardDockAndFilmstripAsAUserSeesThemInBothLanguages) {
    PhotoDetailView& view = showScreen();
    original = QImage(QString::fromStdString(photo("BIG_0001.JPG").path));
    ASSERT_FALSE(original.isNull());
    std::map<std::string, int> backInk;

    for (const std::string language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        const bool english = language == "en";
        harness.preferences.setValue("language", Json(language));
        waitFor([this] { return ready(); });
        scores.answer("BIG_0001.JPG", 0.62);
        pump();
        const QImage image = takeScreenshot(view, "detail-screen-" + language);

        // The header on paper.
        EXPECT_TRUE(sameColour(pixelAt(image, {3, 3}), PhotoUIStyle::paper()))
            << "header " << pixelAt(image, {3, 3}).name().toStdString();

        // The photo on the canvas, filling the viewport as a photo opened
        // in the detail screen does (what the card and the dock cover, and
        // the face bracket, left out).
        const QRect viewport = placed(*view.viewportArea(), view);
        const QRect card = placed(*view.card(), view);
        const QRect dock = placed(*view.dock(), view);
        const QRect bracket = shownBracket();
        expectPhoto(image, {card, dock, bracket});
        // The face bracket's corner is cobalt over the photo.
        const QColor corner = pixelAt(image, {bracket.left() + 6, bracket.top()});
        EXPECT_GT(corner.blue(), corner.red() + 40) << corner.name().toStdString();

        // The card: inside the viewport at its top right, drawn over the
        // photo (which fills the viewport) in the paper it is filled with.
        ASSERT_TRUE(view.card()->isVisible());
        EXPECT_TRUE(viewport.contains(card));
        EXPECT_EQ(card.right(), viewport.right() - 12);
        EXPECT_EQ(card.top(), viewport.top() + 12);
        const QPoint inCard(card.left() + 4, card.center().y());
        EXPECT_TRUE(sameColour(pixelAt(image, inCard), PhotoUIStyle::paper(), 14))
            << "card " << pixelAt(image, inCard).name().toStdString();

        // The dock: inside the viewport at its bottom centre, its Pick
        // button cobalt over the photo.
        auto* decisions = dynamic_cast<app::ReviewDecisionDock*>(view.dock());
        ASSERT_NE(decisions, nullptr);
        ASSERT_TRUE(decisions->isVisible());
        EXPECT_TRUE(viewport.contains(dock));
        EXPECT_EQ(dock.bottom(), viewport.bottom() - 12);
        EXPECT_LE(std::abs(dock.center().x() - viewport.center().x()), 1);
        const QRect pick = placed(*decisions->pick(), view);
        const QPoint inPick(pick.left() + 5, pick.center().y());
        EXPECT_TRUE(sameColour(pixelAt(image, inPick), PhotoUIStyle::cobalt(), 6))
            << "pick " << pixelAt(image, inPick).name().toStdString();
        EXPECT_EQ(decisions->pick()->text().toStdString(), english ? "Pick  P" : "选入  P");

        // Texts in the language: the card's largest-face title is as wide
        // as its text in this language, not the other's.
        const auto& readout =
            dynamic_cast<app::ReviewPhotoCard*>(view.card())->largestFaceReadout();
        QLabel* title = nullptr;
        for (QLabel* label : readout.findChildren<QLabel*>()) {
            title = label->text() == readout.title() ? label : title;
        }
        ASSERT_NE(title, nullptr);
        const int ink = inkWidth(image, placed(*title, view));
        const int expected = textWidth(title->font(), english ? "Largest face" : "最大人脸");
        const int other = textWidth(title->font(), english ? "最大人脸" : "Largest face");
        EXPECT_LE(std::abs(ink - expected), 3) << "drawn " << ink << ", text " << expected;
        EXPECT_LT(std::abs(ink - expected), std::abs(ink - other));
        // Every text of the card, its face rows' wrapped lines among them,
        // shown whole on this server's fonts.
        EXPECT_EQ(describe(cutTexts(*view.card())), "");
        const auto* back = view.findChild<QToolButton*>(QStringLiteral("detail.back"));
        ASSERT_NE(back, nullptr);
        backInk[language] = inkWidth(image, placed(*back, view));

        // The filmstrip: the current thumbnail framed in cobalt, every
        // thumbnail on screen showing its photo, the first burst label on
        // screen on paper at 0.85 in the language.
        const auto thumbnails = view.filmstrip()->thumbnails();
        const FilmstripThumbnailButton* current = nullptr;
        const FilmstripThumbnailButton* labelled = nullptr;
        for (const FilmstripThumbnailButton* button : thumbnails) {
            const QRect shown = placed(*button, view);
            if (!view.rect().contains(shown)) {
                continue;
            }
            current = button->isCurrent() ? button : current;
            labelled = labelled == nullptr && button->boundary() ? button : labelled;
            EXPECT_FALSE(sameColour(meanColour(image, shown.adjusted(6, 6, -6, -6)),
                                    PhotoUIStyle::paper(), 6))
                << "a thumbnail shows its photo";
        }
        ASSERT_NE(current, nullptr);
        const QPoint frame = current->mapTo(&view, QPoint(1, current->height() / 2));
        EXPECT_TRUE(sameColour(pixelAt(image, frame), PhotoUIStyle::cobalt()))
            << "frame " << pixelAt(image, frame).name().toStdString();
        ASSERT_NE(labelled, nullptr);
        const QRect label = labelled->boundaryRect();
        const QPoint inside = labelled->mapTo(&view, QPoint(label.right() - 1, label.bottom() - 1));
        const QPoint below = labelled->mapTo(&view, QPoint(label.right() - 1, label.bottom() + 6));
        EXPECT_TRUE(sameColour(pixelAt(image, inside),
                               over(PhotoUIStyle::paper(), 0.85, pixelAt(image, below)), 3))
            << "label " << pixelAt(image, inside).name().toStdString();
        EXPECT_EQ(*labelled->boundary(), english ? "Burst" : "连拍");
    }
    // The back button's text: "Library" is wider than "图库" by as much as
    // their texts are, the chevron being the same.
    const QFont font = view.findChild<QToolButton*>(QStringLiteral("detail.back"))->font();
    EXPECT_LE(std::abs((backInk["en"] - backInk["zh-Hans"]) -
                       (textWidth(font, "Library") - textWidth(font, "图库"))),
              3)
        << "English " << backInk["en"] << ", Chinese " << backInk["zh-Hans"];

    // The window's information card and filmstrip switched off: the card's
    // place shows the photo, the dock stays, and the viewport reaches the
    // bottom of the screen.
    WindowSessionSnapshot bare = window->session();
    bare.rightSidebar.visible = false;
    bare.filmstripVisible = false;
    window->setSession(bare);
    waitFor([&view, this] {
        const std::optional<QRectF> drawn = canvas().surface().photoRect();
        return view.card() == nullptr && view.filmstrip() == nullptr && drawn &&
               drawn->toAlignedRect().contains(view.viewportArea()->rect());
    });
    const QImage image = takeScreenshot(view, "detail-screen-without-card-and-filmstrip-en");
    const QRect viewport = placed(*view.viewportArea(), view);
    EXPECT_EQ(viewport.bottom(), view.rect().bottom());
    ASSERT_NE(view.dock(), nullptr);
    const QRect dock = placed(*view.dock(), view);
    EXPECT_TRUE(viewport.contains(dock));
    EXPECT_EQ(dock.bottom(), viewport.bottom() - 12);
    expectPhoto(image, {dock, shownBracket()});
}

// A search that matches nothing leaves the tab without a current photo: the
// screen shows its empty state, titled in the language, instead of canvas
// and filmstrip, under a header of "—" at 0 of 0.
TEST_F(DetailScreenScreenshot, TheEmptyStateIsTitledInBothLanguages) {
    PhotoDetailView& view = showScreen();
    TabSnapshot searched = tab->snapshot();
    searched.searchText = "no photo has this name";
    tab->setSnapshot(searched);
    waitFor([&view] { return view.emptyState()->isVisible(); });

    for (const std::string language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        const bool english = language == "en";
        harness.preferences.setValue("language", Json(language));
        pump();
        const QImage image = takeScreenshot(view, "detail-screen-empty-" + language);

        EXPECT_FALSE(view.viewportArea()->isVisible());
        EXPECT_TRUE(view.filmstrip() == nullptr || !view.filmstrip()->isVisible())
            << "no filmstrip without a photo, although the window's switch is on";
        EXPECT_EQ(view.fileName()->text().toStdString(), "—");
        EXPECT_EQ(view.position()->text().remove(' ').toStdString(), "0/0");
        const QRect empty = placed(*view.emptyState(), view);
        EXPECT_TRUE(view.rect().contains(empty));
        EXPECT_TRUE(
            sameColour(pixelAt(image, empty.topLeft() + QPoint(4, 4)), PhotoUIStyle::paper()));
        const auto* title = view.findChild<QLabel*>(QStringLiteral("detail.empty.title"));
        ASSERT_NE(title, nullptr);
        const int ink = inkWidth(image, placed(*title, view));
        const int expected =
            textWidth(title->font(), english ? "No matching photos" : "没有匹配照片");
        const int other = textWidth(title->font(), english ? "没有匹配照片" : "No matching photos");
        EXPECT_LE(std::abs(ink - expected), 3) << "drawn " << ink << ", text " << expected;
        EXPECT_LT(std::abs(ink - expected), std::abs(ink - other));
    }
}

} // namespace detail_screen_screenshot_test
} // namespace zorvik::test
