#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"

#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Library/BrowserServices.h"
#include "ZorvikApp/ReviewPanels/FaceAnalysisPanel.h"
#include "ZorvikApp/ReviewPanels/PhotoInspector.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"
#include "ZorvikApp/ViewKit/FloatingShadow.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/TextFit.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zorvik::test {
namespace {

using app::ReviewPhotoCard;
namespace fs = std::filesystem;

app::FaceAnalysisRegion box(double x, double y, double w, double h,
                            std::optional<double> clarity = std::nullopt) {
    app::FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    region.meanClarity = clarity;
    return region;
}

class ReviewCard : public ReviewOverProject {
protected:
    // A card for the tab's photo `name`, shown.
    std::unique_ptr<ReviewPhotoCard> showCard(const std::shared_ptr<app::TabStore>& tab,
                                              const std::string& name) {
        tab->select(photo(name));
        auto card = std::make_unique<ReviewPhotoCard>(services, tab, analysis);
        card->setPhoto(photo(name));
        card->show();
        pump();
        return card;
    }
    void moveTo(const std::shared_ptr<app::TabStore>& tab, ReviewPhotoCard& card,
                const std::string& name) {
        tab->select(photo(name));
        card.setPhoto(photo(name));
    }
};

TEST_F(ReviewCard, ClarityIsShownOnlyForTheCardsOwnRequest) {
    auto tab = makeTab();
    auto card = showCard(tab, "BIG_0001.JPG");
    EXPECT_EQ(scores.asked("BIG_0001.JPG"), 1);
    EXPECT_EQ(card->clarityReadout().valueLabel(), "—");
    scores.answer("BIG_0001.JPG", 0.125);
    pump();
    EXPECT_EQ(card->clarityReadout().valueLabel(), "13");

    // The host gives less room than the contents: it scrolls; another
    // photo starts at the top, without the previous value.
    card->setFixedHeight(120);
    pump();
    QScrollBar* bar = card->scrollArea().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    moveTo(tab, *card, "IMG_0002.JPG");
    EXPECT_EQ(card->clarityReadout().valueLabel(), "—") << "gone at once";
    EXPECT_EQ(bar->value(), 0);
    pump();
    EXPECT_EQ(scores.asked("IMG_0002.JPG"), 1);

    // A late score for the previous photo is never shown.
    scores.answer("BIG_0001.JPG", 0.9);
    pump();
    EXPECT_EQ(card->clarityReadout().valueLabel(), "—");
    scores.answer("IMG_0002.JPG", 1.0);
    pump();
    EXPECT_EQ(card->clarityReadout().valueLabel(), "100");

    // Invalidated scores: cleared and asked again.
    harness.store->modelClarity().invalidate();
    pump();
    EXPECT_EQ(card->clarityReadout().valueLabel(), "—");
    EXPECT_EQ(scores.asked("IMG_0002.JPG"), 2);
    scores.answer("IMG_0002.JPG", 0.5);
    pump();
    EXPECT_EQ(card->clarityReadout().valueLabel(), "50");
}

TEST_F(ReviewCard, LargestFaceZoomsTheTabOnlyForTheShownAnalysis) {
    auto tab = makeTab();
    auto card = showCard(tab, "BIG_0001.JPG");
    const app::Photo big = photo("BIG_0001.JPG");
    tab->updateViewport({1000, 800}, 1);
    tab->recordOriginalSize({3000, 2000}, big);
    EXPECT_FALSE(card->largestFaceButton().isEnabled()) << "no analysis";

    // An analysis without faces, then one of another photo.
    analyse(big, {});
    pump();
    EXPECT_FALSE(card->largestFaceButton().isEnabled());
    EXPECT_EQ(card->facesPanel(), nullptr);
    analyse(photo("IMG_0002.JPG"), {box(0.45, 0.40, 0.10, 0.15, 0.8)});
    pump();
    EXPECT_FALSE(card->largestFaceButton().isEnabled()) << "another photo's analysis";
    EXPECT_EQ(card->largestFaceReadout().valueLabel(), "—");

    // Two faces of equal area: the first is the largest.
    analyse(big, {box(0.05, 0.05, 0.05, 0.05, 0.3), box(0.45, 0.40, 0.10, 0.15, 0.8),
                  box(0.7, 0.7, 0.10, 0.15, 0.1)});
    pump();
    ASSERT_TRUE(card->largestFaceButton().isEnabled());
    EXPECT_EQ(card->largestFaceReadout().valueLabel(), "80");
    QTest::mouseClick(&card->largestFaceButton(), Qt::LeftButton);
    pump();
    // Fit 1/3: the face's height gives zoom 5.2, pan (0, 86.67).
    EXPECT_NEAR(tab->pixelScale(), 5.2 / 3, 1e-9);
    EXPECT_NEAR(tab->pan().height, 86.6666666667, 1e-6);

    // Never past pixel scale 4.
    analyse(big, {box(0.495, 0.495, 0.01, 0.01, 0.5)});
    pump();
    QTest::mouseClick(&card->largestFaceButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab->pixelScale(), 4);
}

// Counts the paint events of a widget and everything inside it.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget& watched) : watched(watched) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            paints += widget == &watched || watched.isAncestorOf(widget) ? 1 : 0;
        }
        return false;
    }
    QWidget& watched;
    int paints = 0;
};

// The card casts a shadow, so a repaint anywhere in it renders the whole card
// again; it refreshes on every change of the project. A refresh that changes
// nothing on it repaints none of it, one that changes a read-out does.
TEST_F(ReviewCard, ARefreshThatChangesNothingOnItRepaintsNothing) {
    auto tab = makeTab();
    const app::Photo big = photo("BIG_0001.JPG");
    tab->select(big);
    QWidget host;
    host.resize(400, 900);
    auto* card = new ReviewPhotoCard(services, tab, analysis, &host);
    card->setGeometry(20, 20, ReviewPhotoCard::cardWidth, 700);
    card->setPhoto(big);
    host.show();
    pump();
    waitFor([this] { return harness.runtime.main.queuedCount() == 0; });
    pump();

    PaintCounter counter(*card);
    for (int i = 0; i < 3; ++i) {
        card->setPhoto(big);
        pump();
    }
    EXPECT_EQ(counter.paints, 0);

    analyse(big, {box(0.45, 0.40, 0.10, 0.15, 0.8)});
    pump();
    EXPECT_EQ(card->largestFaceReadout().valueLabel(), "80");
    EXPECT_GT(counter.paints, 0);
}

// The card's shadow is a sibling painted from an image blurred once per
// size, not an effect on the card: an effect renders the whole card again at
// every repaint inside it (each read-out that fills in as the photo's
// histogram, score and analysis arrive). A repaint of one control repaints
// none of the others; the shadow lies right behind the card, a little larger,
// and goes with it.
TEST_F(ReviewCard, ARepaintInsideTheCardLeavesTheRestOfItAndItsShadowFollowsIt) {
    auto tab = makeTab();
    const app::Photo big = photo("BIG_0001.JPG");
    tab->select(big);
    QWidget host;
    host.resize(400, 900);
    auto* card = new ReviewPhotoCard(services, tab, analysis, &host);
    card->setGeometry(20, 20, ReviewPhotoCard::cardWidth, 700);
    card->setPhoto(big);
    host.show();
    pump();
    waitFor([this] { return harness.runtime.main.queuedCount() == 0; });
    pump();

    PaintCounter others(card->faceBoxes());
    PaintCounter changed(card->moreButton());
    card->moreButton().update();
    pump();
    EXPECT_GT(changed.paints, 0);
    EXPECT_EQ(others.paints, 0);

    // No meta-object of its own: findChildren would take any widget for it.
    const auto shadows = [&host] {
        std::vector<app::FloatingShadow*> found;
        for (QObject* child : host.children()) {
            if (auto* shadow = dynamic_cast<app::FloatingShadow*>(child)) {
                found.push_back(shadow);
            }
        }
        return found;
    };
    ASSERT_EQ(shadows().size(), 1U);
    app::FloatingShadow& shadow = *shadows().front();
    EXPECT_TRUE(shadow.isVisible());
    EXPECT_TRUE(shadow.geometry().contains(card->geometry()));
    EXPECT_NE(shadow.geometry(), card->geometry());
    const QObjectList& order = host.children();
    EXPECT_LT(order.indexOf(&shadow), order.indexOf(card)) << "the shadow is behind the card";
    card->move(40, 60);
    EXPECT_EQ(shadow.geometry().center(), card->geometry().center())
        << "the shadow moves with the card";
    card->hide();
    EXPECT_FALSE(shadow.isVisible());
    delete card;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shadows().empty());
}

TEST_F(ReviewCard, SwitchesWriteTheTabAndChipsChooseTheMember) {
    auto tab = makeTab([](TabSnapshot& snapshot) { snapshot.focusOverlay.reset(); });
    // The pair stands in the project as its RAW file.
    auto card = showCard(tab, "PAIR_0001.ARW");
    EXPECT_TRUE(card->focusPoint().isChecked()) << "an unset focus switch shows on";
    EXPECT_TRUE(card->faceBoxes().isChecked());

    QTest::mouseClick(&card->faceBoxes(), Qt::LeftButton);
    QTest::mouseClick(&card->focusPoint(), Qt::LeftButton);
    EXPECT_FALSE(tab->snapshot().faceOverlay);
    EXPECT_EQ(tab->snapshot().focusOverlay, std::optional<bool>(false));
    // Synced from the tab, nothing is sent back.
    int told = 0;
    tab->changed = [&told] {
        ++told;
    };
    tab->setFaceOverlay(true);
    pump();
    EXPECT_TRUE(card->faceBoxes().isChecked());
    EXPECT_EQ(told, 1);

    // One chip per RAW / JPEG member (the sidecar has none), the photo's own
    // selected; pressing the other shows that member.
    ASSERT_EQ(card->chips().size(), 2u);
    auto* raw = child<QPushButton>(*card, "review.member.raw");
    auto* jpeg = child<QPushButton>(*card, "review.member.jpeg");
    ASSERT_TRUE(raw && jpeg);
    EXPECT_EQ(raw->text(), "RAW");
    EXPECT_EQ(jpeg->text(), "JPEG");
    EXPECT_TRUE(raw->isChecked());
    EXPECT_FALSE(jpeg->isChecked());
    QTest::mouseClick(jpeg, Qt::LeftButton);
    EXPECT_FALSE(jpeg->isChecked()) << "the chip follows the tab, not the click";
    pump();
    ASSERT_TRUE(tab->current());
    EXPECT_EQ(std::filesystem::path(tab->current()->path).filename(), "PAIR_0001.JPG");
    card->setPhoto(*tab->current());
    EXPECT_TRUE(jpeg->isChecked());
    EXPECT_FALSE(raw->isChecked());

    // A single photo: one chip, selected.
    moveTo(tab, *card, "IMG_0003.JPG");
    pump();
    ASSERT_EQ(card->chips().size(), 1u);
    EXPECT_TRUE(card->chips()[0]->isChecked());
}

// A step to a photo of the same kinds of files keeps the chips (made again,
// they were made and destroyed at every step), and each then stands for the
// member of the photo on show: pressing one shows that photo's file, not the
// one of the photo before.
TEST_F(ReviewCard, AKeptChipChoosesTheMemberOfThePhotoOnShow) {
    ArwOptions raw;
    raw.preview = testJpeg(640, 427, 11);
    const auto arw = makeSyntheticArw(raw);
    harness.shoot.disk.write("Shoot/PAIR_0002.ARW", arw.data(), arw.size());
    const auto jpeg = testJpeg(640, 427, 12);
    harness.shoot.disk.write("Shoot/PAIR_0002.JPG", jpeg.data(), jpeg.size());
    harness.store->scan(true);
    harness.runUntil([this] {
        return findPhotoNamed(*harness.store, "PAIR_0002.ARW") && !harness.store->busy.value();
    });

    auto tab = makeTab();
    auto card = showCard(tab, "PAIR_0001.ARW");
    ASSERT_EQ(card->chips().size(), 2u);
    const std::vector<QPushButton*> chips = card->chips();
    moveTo(tab, *card, "PAIR_0002.ARW");
    pump();
    ASSERT_EQ(card->chips().size(), 2u);
    EXPECT_EQ(card->chips(), chips) << "the chips were made again";
    auto* jpegChip = child<QPushButton>(*card, "review.member.jpeg");
    ASSERT_NE(jpegChip, nullptr);
    QTest::mouseClick(jpegChip, Qt::LeftButton);
    pump();
    ASSERT_TRUE(tab->current());
    EXPECT_EQ(std::filesystem::path(tab->current()->path).filename(), "PAIR_0002.JPG");
}

TEST_F(ReviewCard, TextsFollowTheLanguageAndAnUnreadablePhotoAsksNothing) {
    auto tab = makeTab([](TabSnapshot& snapshot) { snapshot.histogramExpanded = false; });
    auto card = showCard(tab, "IMG_0004.JPG");
    EXPECT_FALSE(card->histogram().isVisible()) << "collapsed: the card begins with clarity";
    EXPECT_EQ(card->clarityReadout().title(), "清晰度");
    EXPECT_EQ(card->faceBoxes().text(), "人脸框");
    harness.preferences.setValue("language", Json("en"));
    pump();
    EXPECT_EQ(card->clarityReadout().title(), "Clarity");
    EXPECT_EQ(card->largestFaceButton().toolTip(), "Zoom to the largest face");
    EXPECT_EQ(card->focusPoint().text(), "Focus point");
    harness.preferences.setValue("language", Json("en-GB"));
    pump();
    EXPECT_EQ(card->focusPoint().text(), "对焦点");

    // A photo that cannot be read (its file deleted, and the project told
    // so by its folder watch): no request, no score asked; the switches
    // still work.
    const app::Photo gone = photo("IMG_0005.JPG");
    tab->select(gone);
    std::filesystem::remove(gone.path);
    waitFor([&] { return !harness.store->canRead(gone); });
    card->setPhoto(gone);
    pump();
    EXPECT_FALSE(card->cardRequest());
    EXPECT_EQ(scores.asked("IMG_0005.JPG"), 0);
    EXPECT_EQ(card->clarityReadout().valueLabel(), "—");
    QTest::mouseClick(&card->faceBoxes(), Qt::LeftButton);
    EXPECT_FALSE(tab->snapshot().faceOverlay);
}

TEST_F(ReviewCard, TheDetailsPopoverOpensOnTheScreenBesideItsRightAndBottomEdges) {
    auto tab = makeTab();
    auto card = showCard(tab, "IMG_0004.JPG");
    const QRect screen = card->screen()->availableGeometry();
    // The window at the screen's right edge, then also at its bottom: the
    // popover hung below the button would run off the screen both times.
    for (const int top : {screen.top() + 40, screen.bottom() + 1 - card->height()}) {
        card->move(screen.right() + 1 - card->width(), top);
        pump();
        QTest::mouseClick(&card->moreButton(), Qt::LeftButton);
        pump();
        ASSERT_TRUE(card->more());
        ASSERT_NE(card->inspector(), nullptr);
        // The offscreen platform sets a moved window's contents off by its
        // frame margin, measured on the card; a popup has no frame of its own.
        const int margin = card->geometry().x() - card->frameGeometry().x();
        const QRect popover = card->inspector()->window()->geometry();
        EXPECT_TRUE(screen.adjusted(0, 0, margin, margin).contains(popover))
            << "popover at " << popover.x() << "," << popover.y() << " " << popover.width() << "x"
            << popover.height() << " card top " << top;
        card->setMore(false);
        pump();
    }
}

// The card at its window's right edge, the window well inside the screen:
// the popover hung below the button is kept over the window, not drawn past
// its edge towards the screen's.
TEST_F(ReviewCard, TheDetailsPopoverStaysOverItsWindow) {
    auto tab = makeTab();
    tab->select(photo("IMG_0004.JPG"));
    QWidget window;
    auto* card = new ReviewPhotoCard(services, tab, analysis, &window);
    card->setPhoto(photo("IMG_0004.JPG"));
    const QRect screen = window.screen()->availableGeometry();
    window.setGeometry(screen.left() + 100, screen.top() + 60, 700, 640);
    card->move(window.width() - card->sizeHint().width(), 0);
    card->resize(card->sizeHint().width(), 600);
    window.show();
    pump();
    ASSERT_LT(window.frameGeometry().right() + 400, screen.right()) << "room on the screen";
    QTest::mouseClick(&card->moreButton(), Qt::LeftButton);
    pump();
    ASSERT_TRUE(card->more());
    ASSERT_NE(card->inspector(), nullptr);
    const QRect popover = card->inspector()->window()->geometry();
    // The offscreen platform sets a shown window's contents off by its frame
    // margin; a popup has no frame of its own.
    const int margin = window.geometry().x() - window.frameGeometry().x();
    EXPECT_TRUE(window.frameGeometry().adjusted(0, 0, margin, margin).contains(popover))
        << "popover at " << popover.x() << "," << popover.y() << " " << popover.width() << "x"
        << popover.height();
    card->setMore(false);
    pump();
}

// The card as the program shows it: made by the detail screen over its
// canvas, placed by the size it asks for within the room the screen has.
class CardOnDetailScreen : public ReviewCard {
protected:
    app::PhotoDetailView& showScreen(const std::string& name, QSize size) {
        window = makeWindow();
        tab = window->activeTabStore();
        tab->setShowDetail(true);
        tab->select(photo(name));
        app::BrowserServices browser{
            harness.runtime.main,
            harness.clock,
            harness.preferences,
            [this] { return analysis; },
            [](AssetReadRequest) -> Task<void> { co_return; },
            [this] {
                return app::PhotoImage::Services{harness.runtime.main, thumbnails, ledger};
            }};
        // The card and the dock as the program makes them; the canvas a
        // stand-in.
        app::PhotoDetailView::Parts parts = app::PhotoDetailView::Parts::program(
            browser, {harness.runtime.main, harness.clock, thumbnails, full, ledger},
            std::make_shared<const app::ReviewPanelServices>(services));
        parts.makeCanvas = [](QWidget* parent) {
            return new QWidget(parent);
        };
        parts.updateCanvas = [](QWidget*, const app::DetailCanvasInputs&) {
        };
        screen = std::make_unique<app::PhotoDetailView>(browser, parts, window, tab, analysis);
        screen->resize(size);
        screen->show();
        pump();
        return *screen;
    }

    ReviewPhotoCard& card() const {
        auto* shown = dynamic_cast<ReviewPhotoCard*>(screen->card());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }

    // The card is exactly as tall as its padded contents and does not scroll.
    void expectFitted(const char* when) {
        pump();
        ReviewPhotoCard& shown = card();
        const QWidget* contents = shown.scrollArea().widget();
        ASSERT_TRUE(shown.contentHeight()) << when;
        EXPECT_EQ(shown.height(), *shown.contentHeight()) << when;
        EXPECT_EQ(contents->height(), shown.height()) << when;
        EXPECT_EQ(shown.scrollArea().verticalScrollBar()->maximum(), 0) << when;
    }

    void TearDown() override {
        screen.reset();
        pump();
    }

    // Never asked: the canvas is a stand-in.
    app::ThumbnailSlots heavy{harness.runtime.main, 1, false};
    app::FullImageService full{
        {harness.runtime.main, blocking.lane(Lane::userInitiated), proofs, gate, heavy},
        app::FullImageService::defaultByteLimit};
    std::shared_ptr<app::WindowStore> window;
    std::shared_ptr<app::TabStore> tab;
    std::unique_ptr<app::PhotoDetailView> screen;
};

TEST_F(CardOnDetailScreen, TheCardGrowsAndShrinksWithItsContentsAndScrollsOnlyWithoutRoom) {
    // Room for the faces rows with their wrapped lines in either language.
    showScreen("BIG_0001.JPG", {1100, 1200});
    ASSERT_NE(screen->card(), nullptr);
    waitFor([this] {
        return card().histogram().showsPlot() && card().capture().effectiveCapture().has_value();
    });
    scores.answer("BIG_0001.JPG", 0.5);
    expectFitted("with its histogram, score and capture facts");
    const int plain = card().height();

    // The faces panel arrives with the analysis: the card grows to hold it.
    analyse(photo("BIG_0001.JPG"), {box(0.1, 0.1, 0.1, 0.15, 0.6), box(0.5, 0.4, 0.1, 0.1)});
    pump();
    ASSERT_NE(card().facesPanel(), nullptr);
    expectFitted("with the faces panel");
    const int withFaces = card().height();
    EXPECT_GT(withFaces, plain + 2 * 72);

    // Collapsing the tab's histogram shrinks it, expanding grows it back.
    TabSnapshot collapsed = tab->snapshot();
    collapsed.histogramExpanded = false;
    tab->setSnapshot(collapsed);
    expectFitted("histogram collapsed");
    EXPECT_LT(card().height(), withFaces - 72);
    TabSnapshot expanded = tab->snapshot();
    expanded.histogramExpanded = true;
    tab->setSnapshot(expanded);
    waitFor([this] { return card().histogram().showsPlot(); });
    expectFitted("histogram expanded again");
    EXPECT_EQ(card().height(), withFaces);

    // Other texts, other lines: still fitted.
    harness.preferences.setValue("language", Json("en"));
    expectFitted("in English");

    // Less room than the contents: as tall as the room, and it scrolls.
    screen->resize(1100, 520);
    pump();
    EXPECT_LT(card().height(), *card().contentHeight());
    EXPECT_GT(card().scrollArea().verticalScrollBar()->maximum(), 0);
    screen->resize(1100, 1200);
    expectFitted("room again");
}

// Another picture copied over the photo on show (`cp` keeps its name and
// inode): the canvas showed the new picture, but the card kept the record it
// was made with, whose version the project no longer reads, and showed no
// histogram, "清晰度 —" and the old capture facts until the user stepped
// away and back. The card follows the photo's record: the new file's
// capture facts, histogram and clarity show on the watch's report alone.
TEST_F(CardOnDetailScreen, APictureCopiedOverThePhotoOnShowRefreshesTheCard) {
    showScreen("BIG_0001.JPG", {1100, 1200});
    const auto exposure = [this] {
        for (const app::CaptureReadout::Line& line : card().capture().shown()) {
            if (line.entry == app::CaptureReadout::Entry::exposure) {
                return line.text;
            }
        }
        return std::string();
    };
    waitFor([&] { return card().histogram().showsPlot() && exposure().ends_with("ISO 400"); });
    scores.answer("BIG_0001.JPG", 0.5);
    pump();
    ASSERT_EQ(card().clarityReadout().valueLabel(), "50");
    QWidget* const shown = screen->card();
    const int asked = scores.asked("BIG_0001.JPG");

    ExifBuilder exif;
    exif.addShort(ExifBuilder::Ifd::exif, 0x8827, 200).model("X-T5");
    const std::vector<std::uint8_t> replacement = testJpeg(1200, 800, 31, exif.app1Payload());
    const fs::path file = harness.shoot.source / "BIG_0001.JPG";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(replacement.data()),
                  static_cast<std::streamsize>(replacement.size()));
    }
    const auto replaced = [&] {
        const std::optional<AssetReadRequest> request = card().cardRequest();
        return request &&
               request->version.byteCount == static_cast<std::int64_t>(replacement.size());
    };
    waitFor(
        [&] { return replaced() && card().histogram().showsPlot() && exposure() == "ISO 200"; });
    EXPECT_EQ(screen->card(), shown) << "the same card, brought up to date";
    EXPECT_EQ(card().histogram().state().request.value(), card().cardRequest());
    EXPECT_GT(scores.asked("BIG_0001.JPG"), asked) << "the new file's clarity is asked for";
    scores.answer("BIG_0001.JPG", 0.25);
    pump();
    EXPECT_EQ(card().clarityReadout().valueLabel(), "25");
}

// A step hands the card and the dock on the screen the next photo. What was
// asked for the photo before and arrives after the step never shows for the
// next one: each row lets one of the earlier photo's facts come late (its
// capture facts and histogram were still being read at the step in every
// row). Pick decides the photo on show, the popovers opened over the photo
// before are closed, and stepping back shows that photo's own facts.
TEST_F(CardOnDetailScreen, AStepShowsTheNextPhotosFactsAndNoneThatComeLateForThePhotoBefore) {
    const std::string before = "BIG_0001.JPG";
    struct Row {
        const char* name;
        // The next photo: each row decides another one.
        std::string next;
        std::function<void()> late;
        std::function<void(ReviewPhotoCard&)> expectNone;
    };
    const std::vector<Row> rows{
        {"its clarity score", "IMG_0003.JPG", [&] { scores.answer(before, 0.9); },
         [](ReviewPhotoCard& card) {
             EXPECT_EQ(card.clarityReadout().valueLabel(), "—");
         }},
        {"its analysis with a face", "IMG_0004.JPG",
         [&] { analyse(photo(before), {box(0.45, 0.40, 0.10, 0.15, 0.8)}); },
         [](ReviewPhotoCard& card) {
             EXPECT_FALSE(card.largestFaceButton().isEnabled());
             EXPECT_EQ(card.largestFaceReadout().valueLabel(), "—");
             EXPECT_EQ(card.facesPanel(), nullptr);
         }},
        {"nothing more", "IMG_0005.JPG", [] {},
         [](ReviewPhotoCard&) {
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        showScreen(before, {1100, 1200});
        QWidget* const shownCard = screen->card();
        auto* const dock = dynamic_cast<app::ReviewDecisionDock*>(screen->dock());
        if (shownCard == nullptr || dock == nullptr) {
            ADD_FAILURE() << "no card or no dock";
            continue;
        }
        card().setMore(true);
        dock->setZoomOpen(true);
        pump();
        EXPECT_NE(card().inspector(), nullptr);
        EXPECT_TRUE(dock->zoomOpen());

        const app::Photo next = photo(row.next);
        tab->select(next);
        pump();
        EXPECT_EQ(screen->card(), shownCard) << "the card was made again";
        EXPECT_EQ(screen->dock(), dock) << "the dock was made again";
        EXPECT_EQ(card().photo()->path, next.path);
        EXPECT_EQ(dock->photo().path, next.path);
        EXPECT_EQ(card().inspector(), nullptr) << "the popover of the photo before stays open";
        EXPECT_FALSE(dock->zoomOpen()) << "the zoom popover of the photo before stays open";
        row.late();
        pump();
        waitFor([&] {
            return card().histogram().showsPlot() && card().capture().effectiveCapture() &&
                   card().histogram().state().request.value() == next.readRequest;
        });
        row.expectNone(card());
        EXPECT_EQ(card().clarityReadout().valueLabel(), "—");
        for (const app::CaptureReadout::Line& line : card().capture().shown()) {
            EXPECT_EQ(line.text.find("ISO 400"), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find("23.5"), std::string::npos) << line.text;
        }
        EXPECT_EQ(card().cardRequest(), next.readRequest);
        scores.answer(row.next, 0.4);
        pump();
        EXPECT_EQ(card().clarityReadout().valueLabel(), "40");

        dock->pick()->click();
        harness.runUntil([&] {
            return !tab->savingDecision.value() && harness.store->pendingDecisions.value() == 0;
        });
        const auto& decisions = harness.store->decisions.value();
        EXPECT_EQ(decisions.count(next.id()), 1u) << "Pick did not decide the photo on show";
        EXPECT_EQ(decisions.count(photo(before).id()), 0u) << "Pick decided the photo before";

        // Back on the photo before: its own facts, asked again.
        tab->select(photo(before));
        pump();
        waitFor([&] {
            return card().capture().effectiveCapture() && card().histogram().showsPlot() &&
                   card().histogram().state().request.value() == photo(before).readRequest;
        });
        scores.answer(before, 0.7);
        pump();
        EXPECT_EQ(card().clarityReadout().valueLabel(), "70");
        bool iso = false;
        for (const app::CaptureReadout::Line& line : card().capture().shown()) {
            iso = iso || line.text.find("ISO 400") != std::string::npos;
        }
        EXPECT_TRUE(iso) << "the photo before's own capture facts";
        EXPECT_EQ(dock->photo().path, photo(before).path);
    }
}

TEST_F(CardOnDetailScreen, EveryTextOfTheCardIsShownWholeInBothLanguages) {
    showScreen("BIG_0001.JPG", {1100, 1300});
    waitFor([this] {
        return card().histogram().showsPlot() && card().capture().effectiveCapture().has_value();
    });
    scores.answer("BIG_0001.JPG", 0.93);
    // The longest lines of a face row: the combined evidence, the soft
    // verdict, a confidence with its value.
    std::vector<app::FaceAnalysisRegion> faces{
        box(0.1, 0.1, 0.1, 0.15, 0.4999), box(0.5, 0.4, 0.1, 0.1, 0.93), box(0.7, 0.6, 0.05, 0.05)};
    faces[0].meanProbability = 0.93;
    faces[0].nativeDetailFraction = 0.5;
    faces[0].containsFocus = true;
    faces[2].nativeDetailFraction = 1;
    analyse(photo("BIG_0001.JPG"), faces);
    pump();
    ASSERT_NE(card().facesPanel(), nullptr);

    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        harness.preferences.setValue("language", Json(language));
        expectFitted(language);
        const app::FaceAnalysisPanel& panel = *card().facesPanel();
        ASSERT_EQ(panel.rows().size(), faces.size()) << "the fitted card shows every row";
        EXPECT_EQ(describe(cutTexts(card())), "");

        // The row grows with its wrapped lines and the next row starts below.
        const QPushButton* first = panel.rows()[0];
        const auto* confidence = first->findChild<QLabel*>("line1");
        ASSERT_NE(confidence, nullptr);
        EXPECT_EQ(confidence->text(), std::string(language) == "en" ? "Detection confidence · 0.93"
                                                                    : "检测置信度 · 0.93");
        EXPECT_GE(first->height(), 72 + 20);
        EXPECT_EQ(panel.rows()[1]->y(), first->geometry().bottom() + 1 + 10);
        const auto* evidence = first->findChild<QLabel*>("line4");
        EXPECT_LE(evidence->mapTo(first, QPoint(0, evidence->height())).y(), first->height() - 10)
            << "the last line ends inside the row's padding";
    }
}

} // namespace
} // namespace zorvik::test
