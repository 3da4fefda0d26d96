// The decision dock over a real project: ten photos, the real tab and
// project stores, the real database.

#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikApp/ReviewPanels/ReviewDecisionDock.h"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace zorvik::test {
namespace {

using app::ReviewDecisionDock;

class DockOverProject : public TabOverProject {
protected:
    explicit DockOverProject(const std::function<void(ShootProject&)>& prepare = {})
        : TabOverProject(prepare) {}

    std::unique_ptr<ReviewDecisionDock> makeDock(const std::shared_ptr<TabStore>& tab,
                                                 const std::string& language = "en") {
        harness.preferences.setValue(app::UserPreferences::language, language);
        auto dock = std::make_unique<ReviewDecisionDock>(tab, *tab->current(), harness.preferences,
                                                         harness.runtime.main);
        dock->show();
        return dock;
    }
    std::shared_ptr<TabStore> detailTab() {
        auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::detail; });
        tab->updateViewport({1000, 700}, 1);
        return tab;
    }
};

TEST_F(DockOverProject, ButtonsAreEnabledByTheTabAndTheProject) {
    auto tab = detailTab();
    auto dock = makeDock(tab);
    struct Case {
        const char* name;
        std::function<void()> set;
        bool decisions;
    };
    const Case cases[] = {
        {"idle", [] {}, true},
        {"saving", [&] { tab->savingDecision = true; }, true},
        {"busy loading", [&] { store.busy = true; }, false},
        {"busy but scanning",
         [&] {
             store.busy = true;
             store.scanning = true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab->savingDecision = false;
        store.busy = false;
        store.scanning = false;
        c.set();
        dock->refresh();
        EXPECT_EQ(dock->pick()->isEnabled(), c.decisions);
        EXPECT_EQ(dock->skip()->isEnabled(), c.decisions);
        EXPECT_EQ(dock->clear()->isEnabled(), c.decisions);
    }
    tab->savingDecision = false;
    store.busy = false;
    store.scanning = false;

    // Undo follows the project's undo state and the tab's saving.
    dock->refresh();
    EXPECT_FALSE(dock->undo()->isEnabled()) << "nothing to undo";
    decideInProject(PhotoDecision::selected, "IMG_0005.JPG");
    dock->refresh();
    EXPECT_TRUE(dock->undo()->isEnabled());
    // A decision still on its way can be taken back: the undo queues behind it.
    harness.run(store.undoLastDecision());
    dock->refresh();
    EXPECT_FALSE(dock->undo()->isEnabled());
    tab->savingDecision = true;
    dock->refresh();
    EXPECT_TRUE(dock->undo()->isEnabled());
    tab->savingDecision = false;

    // Previous and Next by the position of the current photo.
    struct Step {
        const char* photo;
        bool previous;
        bool next;
    };
    for (const Step s : {Step{"IMG_0001.JPG", false, true}, Step{"IMG_0005.JPG", true, true},
                         Step{"IMG_0010.JPG", true, false}}) {
        tab->select(photoNamed(store, s.photo));
        dock->refresh();
        EXPECT_EQ(dock->previous()->isEnabled(), s.previous) << s.photo;
        EXPECT_EQ(dock->next()->isEnabled(), s.next) << s.photo;
    }
    // Nothing presented: both off.
    TabSnapshot empty = tab->snapshot();
    empty.searchText = "no such photo";
    tab->setSnapshot(empty);
    dock->refresh();
    EXPECT_FALSE(dock->previous()->isEnabled());
    EXPECT_FALSE(dock->next()->isEnabled());
}

TEST_F(DockOverProject, ReadOutSliderPresetsAndFit) {
    auto tab = detailTab();
    auto dock = makeDock(tab);
    struct Case {
        double scale;
        const char* text;
        int slider;
    };
    for (const Case c : {Case{1, "100%", 684}, Case{0.05, "5%", 0}, Case{4, "400%", 1000},
                         Case{1.5625, "156%", 785}}) {
        tab->setPixelScale(c.scale);
        dock->refresh();
        EXPECT_EQ(dock->zoomValue()->text(), QString::fromLatin1(c.text)) << c.scale;
        EXPECT_EQ(dock->slider()->value(), c.slider) << c.scale;
    }

    dock->zoomValue()->click();
    EXPECT_TRUE(dock->zoomOpen());
    // The user moves the slider to the middle: 0.05 × 80^0.5.
    Q_EMIT dock->slider()->sliderMoved(500);
    EXPECT_NEAR(tab->pixelScale(), 0.4472, 1e-4);
    EXPECT_TRUE(dock->zoomOpen()) << "the slider leaves the popover open";
    dock->popover()->findChild<QToolButton*>(QStringLiteral("photo.zoom.in"))->click();
    EXPECT_NEAR(tab->pixelScale(), 0.4472 * 1.25, 1e-4);

    dock->popover()->findChild<QPushButton*>(QStringLiteral("photo.zoom.preset.100"))->click();
    EXPECT_EQ(tab->pixelScale(), 1.0);
    EXPECT_FALSE(dock->zoomOpen());

    // Fit: the six fields, the per-photo views left as they were; a later
    // refresh syncing the slider does not leave fit again.
    tab->setPan({12, -8});
    const auto views = tab->snapshot().photoViews;
    dock->setZoomOpen(true);
    dock->popover()->findChild<QPushButton*>(QStringLiteral("photo.fit"))->click();
    const TabSnapshot fitted = tab->snapshot();
    EXPECT_EQ(fitted.detailFit, std::optional<bool>(true));
    EXPECT_EQ(fitted.detailFill, std::optional<bool>(false));
    EXPECT_EQ(fitted.detailPixelScale, std::nullopt);
    EXPECT_EQ(fitted.detailZoom, 1);
    EXPECT_EQ(fitted.panXPoints, 0);
    EXPECT_EQ(fitted.panYPoints, 0);
    EXPECT_EQ(fitted.photoViews, views);
    EXPECT_FALSE(dock->zoomOpen());
    dock->refresh();
    QApplication::processEvents();
    EXPECT_TRUE(tab->snapshot().fitsDetail());
}

// Beside the photos, a text file named like a RAW, which the catalogue's
// scan finds cannot be decoded.
class DockOverBrokenRaw : public DockOverProject {
protected:
    DockOverBrokenRaw()
        : DockOverProject(
              [](ShootProject& shoot) { shoot.disk.write("Shoot/BROKEN.CR2", "text"); }) {}
};

// A photo that cannot be shown has no scale on screen: the read-out says so
// instead of the fallback 100%; one whose image showed all the same reads
// its scale, as every other photo does.
TEST_F(DockOverBrokenRaw, APhotoThatCannotBeShownReadsNoScale) {
    harness.store->scan(false);
    harness.runUntil([this] { return !harness.store->busy.value(); });
    auto tab = detailTab();
    const Photo broken = photoNamed(store, "BROKEN.CR2");
    ASSERT_TRUE(broken.analysisError) << "the scan found the fault";
    tab->select(broken);
    auto dock = makeDock(tab);
    struct Case {
        const char* what;
        std::string name;
        bool imageShown;
        bool readsScale;
    };
    const Case kCases[] = {
        {"a photo", "IMG_0001.JPG", false, true},
        {"the broken RAW", "BROKEN.CR2", false, false},
        {"a faulty file whose image showed", "BROKEN.CR2", true, true},
    };
    for (const Case& c : kCases) {
        const Photo photo = photoNamed(store, c.name);
        tab->select(photo);
        if (c.imageShown) {
            tab->recordDisplaySize({640, 480}, photo);
        }
        dock->refresh();
        const QString text = dock->zoomValue()->text();
        if (c.readsScale) {
            EXPECT_TRUE(text.endsWith(u'%')) << c.what << ": " << text.toStdString();
        } else {
            EXPECT_EQ(text, QStringLiteral("—")) << c.what;
        }
    }
}

TEST_F(DockOverProject, PickDecidesInTheDatabaseAndAFailingUndoShowsItsText) {
    auto tab = detailTab();
    auto dock = makeDock(tab, "zh-Hans");
    EXPECT_EQ(dock->pick()->text(), QStringLiteral("选入  P"));
    EXPECT_EQ(dock->undo()->toolTip(), QStringLiteral("撤销"));
    harness.preferences.setValue(app::UserPreferences::language, "en");
    dock->refresh();
    EXPECT_EQ(dock->pick()->text(), QStringLiteral("Pick  P"));
    EXPECT_EQ(dock->skip()->text(), QStringLiteral("Skip  X"));
    EXPECT_EQ(dock->clear()->text(), QStringLiteral("Clear  U"));

    dock->pick()->click();
    EXPECT_TRUE(tab->savingDecision.value());
    // The tab takes decisions again once the pick is stored; Undo waits
    // until the project has also read its facts again.
    harness.runUntil(
        [&] { return !tab->savingDecision.value() && store.pendingDecisions.value() == 0; });
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(fileName(tab->current()), "IMG_0002.JPG");

    // The project stops taking decisions before the dock has looked again:
    // the undo it still offers fails, and its text is the project's error.
    dock->refresh();
    ASSERT_TRUE(dock->undo()->isEnabled());
    harness.run(store.suspendForProjectSwitch());
    dock->undo()->click();
    harness.runUntil([&] { return store.error.value().has_value(); });
    EXPECT_EQ(store.error.value(), std::optional<std::string>("Project is closing"));
    store.acceptDecisions();
}

} // namespace
} // namespace zorvik::test
