/*
 * Checks the tab bar of a project window: titles, widths, previews, reordering, its buttons and
 * scrolling. Most tests put a real bar over a window store, act on it through clicks or events
 * sent straight to a widget, settle the stores and views, and then read the result from the bar or
 * from the window's tab list. Opening, closing and activating a tab may take several turns of the
 * loop, so these are awaited with `settleUntil` on the state they change. Items are looked up by
 * tab identifier, as positions change when tabs move or close.
 */
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/WindowShell/ProjectTabBar.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace {

using namespace zorvik::test;

// The title depends on the width, the mode and the number of grid tabs. A grid tab gets its
// position only beside another grid tab: at 90, "Library" in position 1 of two becomes "Lib1",
// while a lone grid tab stays "Library".
TEST(ProjectTabBar, CompactTitlesNumberGridTabsAndShortenNarrowDetailTitles) {
    struct Case {
        const char* title;
        double width;
        bool detail;
        std::int64_t gridTabs;
        std::optional<std::int64_t> position;
        bool english;
        const char* expected;
    };
    // Detail titles keep the end of the name's number. "A1234567.NEF" shows its last six digits
    // and the extension at 120, and just the last five digits at 90. A name without digits, such
    // as "portrait.jpg", stays whole, and digits of other scripts count as digits, as the last row
    // shows.
    const Case cases[] = {
        {"Library", 150, false, 2, 1, true, "Library 1"},
        {"图库", 150, false, 2, 3, false, "图库 3"},
        {"Library", 90, false, 2, 1, true, "Lib1"},
        {"图库", 90, false, 2, 3, false, "库3"},
        {"Library", 90, false, 1, 2, true, "Library"},
        {"DSC01234.ARW", 150, true, 0, 1, true, "DSC01234.ARW"},
        {"DSC01234.ARW", 120, true, 0, 1, true, "…01234.ARW"},
        {"DSC01234.ARW", 90, true, 0, 1, true, "01234"},
        {"IMG_0001", 120, true, 0, 1, true, "…0001"},
        {"portrait.jpg", 90, true, 0, 1, true, "portrait.jpg"},
        {"A1234567.NEF", 120, true, 0, 1, false, "…234567.NEF"},
        {"A1234567.NEF", 90, true, 0, 1, false, "34567"},
        {"照片٣٤٥.jpg", 120, true, 0, 1, false, "…٣٤٥.jpg"},
    };
    for (const Case& test : cases) {
        // A failure inside the loop would otherwise not tell which row it came from.
        SCOPED_TRACE(std::string(test.title) + " at " + std::to_string(test.width));
        EXPECT_EQ(ProjectTabBar::compactTitle(test.title, test.width, test.detail, test.gridTabs,
                                              test.position, test.english)
                      .toStdString(),
                  test.expected);
    }
}

// The bar is 600 wide, and the widths expected in the tests hold for that size only.
struct BarFixture : WindowHarness {
    BarFixture() {
        bar = new ProjectTabBar(window, harness.preferences, std::nullopt, &view);
        bar->setGeometry(0, 0, 600, ProjectTabBar::height);
        view.resize(600, 200);
        view.show();
        settleViews(harness);
    }
    // The bar goes first, while the window store it watches is still there; the settling then runs
    // what its removal left queued.
    ~BarFixture() {
        delete bar;
        settleViews(harness);
    }
    // `count` is the total wanted, not the number to add, and nothing happens if that many are
    // open already. Each click is awaited before the next, so the loop never clicks for a tab that
    // is still on its way.
    void openTabs(std::size_t count) {
        while (window->tabs->size() < count) {
            const std::size_t before = window->tabs->size();
            QTest::mouseClick(child<QToolButton>(*bar, QStringLiteral("tab.new")), Qt::LeftButton);
            settleUntil(harness, [&] { return window->tabs->size() == before + 1; });
        }
    }
    const TabID& tabAt(std::size_t index) const { return window->tabs->at(index)->id(); }
    // The identifiers are copied, so an order taken before a move can be compared with the one
    // after it.
    std::vector<TabID> order() const {
        std::vector<TabID> ids;
        for (const auto& tab : window->tabs.value()) {
            ids.push_back(tab->id());
        }
        return ids;
    }
    // The event goes straight to the widget without moving the real pointer. `sendEvent` returns
    // after the handler has run, so a test can check its effect at once.
    void enter(QWidget& widget) {
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(&widget, &event);
    }
    void leave(QWidget& widget) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &event);
    }
    // Sends a real drop of `text` onto the item of `onto`; whether it was
    // accepted.
    bool dropText(const QString& text, const TabID& onto) {
        ProjectTabItem* target = bar->item(onto);
        QMimeData data;
        data.setText(text);
        // A drag enters the item first, as the drag machinery delivers it.
        QDragEnterEvent entering(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton,
                                 Qt::NoModifier);
        QCoreApplication::sendEvent(target, &entering);
        QDropEvent event(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The flag starts as refused, so a true result means that the item itself accepted the
        // drop.
        event.setAccepted(false);
        QCoreApplication::sendEvent(target, &event);
        settleViews(harness);
        return event.isAccepted();
    }

    QWidget view;
    ProjectTabBar* bar = nullptr;
};

TEST(ProjectTabBar, WidthsFollowTheCountAndFreezeWhileThePointerIsOnTheBar) {
    BarFixture fixture;
    ASSERT_EQ(fixture.window->tabs->size(), 1U);
    EXPECT_EQ(fixture.bar->widths(), std::vector<double>{200});
    ProjectTabItem* only = fixture.bar->item(fixture.tabAt(0));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->shownTitle().toStdString(), "Shoot") << "one tab shows the folder's name";
    EXPECT_TRUE(
        shownIn(fixture.view,
                child<QWidget>(*only, QStringLiteral("tab.close.") +
                                          QString::fromStdString(fixture.tabAt(0).description()))))
        << "the active tab always offers its close button";

    // The new tab is opened by a click and becomes the active one, which is why the last width
    // differs from the others.
    fixture.openTabs(5);
    EXPECT_EQ(fixture.bar->widths(), (std::vector<double>{100, 100, 100, 100, 120}))
        << "the new, active tab keeps 120";
    // The five widths add up to 520; the strip is 16 wider than its tabs.
    EXPECT_EQ(fixture.bar->stripWidth(), 536);
    EXPECT_EQ(fixture.bar->item(fixture.tabAt(4))->width(), 120);
    EXPECT_EQ(fixture.bar->item(fixture.tabAt(0))->width(), 100);

    fixture.openTabs(6);
    const std::vector<double> six = fixture.bar->widths();
    const int sixStrip = fixture.bar->stripWidth();
    // From here on the widths must hold, so that repeated closing does not move the tabs under the
    // pointer.
    fixture.enter(*fixture.bar);
    for (int closed = 0; closed < 3; ++closed) {
        // The first tab is closed each time, so the tabs that were fourth to sixth move to
        // positions 0 to 2.
        const std::size_t before = fixture.window->tabs->size();
        (void)fixture.window->closeTab(fixture.tabAt(0));
        settleUntil(fixture.harness, [&] { return fixture.window->tabs->size() == before - 1; });
    }
    EXPECT_EQ(fixture.bar->widths().size(), six.size()) << "frozen at the count found on entry";
    EXPECT_EQ(fixture.bar->stripWidth(), sixStrip);
    for (std::size_t index = 0; index < 3; ++index) {
        // The survivor now at `index` stood at `index + 3` on entry: the tab now first must still
        // have the width `six[3]`.
        EXPECT_EQ(fixture.bar->item(fixture.tabAt(index))->itemWidth(), six[index + 3])
            << "each remaining tab keeps its width";
    }

    // Leaving ends the freeze, and three tabs share the room again at 176 each.
    fixture.leave(*fixture.bar);
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.bar->widths(), (std::vector<double>{176, 176, 176}));
}

// The bar refreshes at every change of any tab, each step through the
// photos among them: the row is rebuilt only when the tabs change, and an
// item's button is set anew only where its text or symbol changed, while
// its accessible name follows the photo on show.
TEST(ProjectTabBar, AStepRestylesOnlyTheItemWhoseTextChanged) {
    // The part after the last slash. Without a slash `find_last_of` gives `npos`, which wraps to 0
    // when 1 is added, so the whole path is returned; no photo gives an empty name.
    const auto fileName = [](const std::optional<Photo>& photo) {
        return photo ? photo->path.substr(photo->path.find_last_of('/') + 1) : std::string();
    };
    BarFixture fixture;
    app::TabStore& tab = fixture.tab();
    const auto photos = tab.presentation->visiblePhotos;
    ASSERT_EQ(photos.size(), 3U);
    tab.select(photos.front());
    tab.setShowDetail(true);
    settleViews(fixture.harness);
    const TabID shown = tab.id();
    ProjectTabItem* only = fixture.bar->item(shown);
    const auto* button = child<QToolButton>(*only, QStringLiteral("tab.activate.") +
                                                       QString::fromStdString(shown.description()));
    // Both counters are read after the switch to detail has settled, so that only the steps below
    // can raise them.
    const std::uint64_t builds = fixture.bar->rowBuilds();
    const std::uint64_t restyles = only->restyles();
    // Three photos allow two steps forward, which leaves the last photo current for the steps back
    // further down.
    for (std::size_t step = 1; step < photos.size(); ++step) {
        tab.advance(1);
        settleViews(fixture.harness);
        EXPECT_EQ(button->accessibleName().toStdString(), fileName(tab.current()));
        EXPECT_EQ(only->shownTitle().toStdString(), "Shoot")
            << "one tab shows the folder's name at every photo";
    }
    EXPECT_EQ(fixture.bar->rowBuilds(), builds) << "the same tab: the row stays";
    EXPECT_EQ(only->restyles(), restyles) << "the same text: the button stays";

    // Beside a second tab a detail tab shows its photo's name: each step
    // sets the new text, and only that item's.
    fixture.openTabs(2);
    EXPECT_EQ(fixture.bar->rowBuilds(), builds + 1);
    (void)fixture.window->activateTab(shown);
    settleUntil(fixture.harness, [&] { return fixture.window->session().activeTabID == shown; });
    // Picks whichever tab is not the detail tab, without relying on where the bar puts a new one.
    ProjectTabItem* other =
        fixture.bar->item(fixture.tabAt(0) == shown ? fixture.tabAt(1) : fixture.tabAt(0));
    // The counts are taken anew, since opening and activating a tab may have changed them.
    const std::uint64_t buildsWithTwo = fixture.bar->rowBuilds();
    const std::uint64_t otherRestyles = other->restyles();
    const std::uint64_t shownRestyles = only->restyles();
    for (int step = 0; step < 2; ++step) {
        tab.advance(-1);
        settleViews(fixture.harness);
        EXPECT_EQ(only->shownTitle().toStdString(), fileName(tab.current()));
    }
    EXPECT_EQ(fileName(tab.current()), fileName(photos.front()));
    // A lower bound is enough here, as a step may set the button more than once; the other item
    // must not change at all.
    EXPECT_GE(only->restyles(), shownRestyles + 2) << "each new name is shown";
    EXPECT_EQ(other->restyles(), otherRestyles) << "the other tab's item stays";
    EXPECT_EQ(fixture.bar->rowBuilds(), buildsWithTwo);
}

// Resting on an item starts a timer of 500 milliseconds, and the preview appears when it runs out.
// Leaving stops the timer or hides the preview directly, so no settling is needed before those
// checks.
TEST(ProjectTabBar, APreviewShowsOnlyAfterHalfASecondOfRestAndGoesWithThePointer) {
    BarFixture fixture;
    fixture.openTabs(2);
    ProjectTabItem* first = fixture.bar->item(fixture.tabAt(0));
    fixture.enter(*first);
    EXPECT_TRUE(first->hoverTimer()->isActive());
    EXPECT_EQ(first->hoverTimer()->interval(), 500);
    EXPECT_FALSE(first->previewShown());

    // Leaving early: no preview, ever.
    fixture.leave(*first);
    EXPECT_FALSE(first->hoverTimer()->isActive());

    QElapsedTimer rest;
    // The clock starts before the pointer enters, so it cannot read less than the rest itself. The
    // limit of 480 leaves 20 milliseconds for coarse timers.
    rest.start();
    fixture.enter(*first);
    ASSERT_TRUE(QTest::qWaitFor([first] { return first->previewShown(); }, 3000));
    EXPECT_GE(rest.elapsed(), 480);
    fixture.leave(*first);
    EXPECT_FALSE(first->previewShown()) << "leaving hides it at once";
}

TEST(ProjectTabBar, DroppingATabOnAnotherReordersAndForeignTextIsRefused) {
    BarFixture fixture;
    fixture.openTabs(4);
    const std::vector<TabID> before = fixture.order();

    // Two kinds of text are refused: one that is no identifier, and a well-formed identifier that
    // no tab of this window has.
    EXPECT_FALSE(fixture.dropText(QStringLiteral("not a tab"), before[0]));
    EXPECT_FALSE(fixture.dropText(QString::fromStdString(TabID::random().description()), before[0]))
        << "a tab of another window";
    EXPECT_EQ(fixture.order(), before);

    // The dragged tab takes the place of the one it is dropped on, and the others move along: 0,
    // 1, 2, 3 becomes 3, 0, 1, 2.
    EXPECT_TRUE(fixture.dropText(QString::fromStdString(before[3].description()), before[0]));
    EXPECT_EQ(fixture.order(), (std::vector<TabID>{before[3], before[0], before[1], before[2]}));

    auto menu = fixture.bar->contextMenu(fixture.tabAt(0));
    // The menu is captured by reference, so after `menu` is assigned again below, the same lambda
    // searches the new one.
    const auto action = [&menu](const char* name) {
        return menu->findChild<QAction*>(QString::fromLatin1(name));
    };
    EXPECT_FALSE(action("tab.move.left")->isEnabled());
    EXPECT_TRUE(action("tab.move.right")->isEnabled());
    EXPECT_EQ(action("tab.close.menu")->text().toStdString(), "关闭标签");
    // Moving right swaps the tab with its neighbour: 3, 0, 1, 2 becomes 0, 3, 1, 2.
    action("tab.move.right")->trigger();
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.order(), (std::vector<TabID>{before[0], before[3], before[1], before[2]}));
    // A menu is made for one tab, so the last tab needs its own to show that it cannot move
    // further right.
    menu = fixture.bar->contextMenu(fixture.tabAt(3));
    EXPECT_FALSE(action("tab.move.right")->isEnabled());
}

TEST(ProjectTabBar, ButtonsOpenATabAndToggleTheOverviewWithLinuxKeyNames) {
    BarFixture fixture;
    auto* overview = child<QToolButton>(*fixture.bar, QStringLiteral("tabs.overview"));
    EXPECT_EQ(overview->toolTip().toStdString(), "搜索标签 · Ctrl+Shift+A");
    EXPECT_EQ(child<QToolButton>(*fixture.bar, QStringLiteral("tab.new"))->toolTip().toStdString(),
              "新标签 · Ctrl+T");
    QTest::mouseClick(overview, Qt::LeftButton);
    EXPECT_TRUE(fixture.window->tabOverviewVisible.value());
    QTest::mouseClick(overview, Qt::LeftButton);
    EXPECT_FALSE(fixture.window->tabOverviewVisible.value());

    fixture.openTabs(2);
    ProjectTabItem* first = fixture.bar->item(fixture.tabAt(0));
    EXPECT_EQ(first->shownTitle().toStdString(), "图库 1");
    // The second tab is active after `openTabs`, so this click really has to change the active
    // tab.
    QTest::mouseClick(
        child<QToolButton>(*first, QStringLiteral("tab.activate.") +
                                       QString::fromStdString(fixture.tabAt(0).description())),
        Qt::LeftButton);
    settleUntil(fixture.harness,
                [&] { return fixture.window->session().activeTabID == fixture.tabAt(0); });

    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    // The widgets fetched before the language changed are checked again: they are updated in
    // place, not replaced.
    EXPECT_EQ(overview->toolTip().toStdString(), "Search tabs · Ctrl+Shift+A");
    EXPECT_EQ(first->shownTitle().toStdString(), "Library 1");
}

} // namespace
} // namespace zorvik::app

namespace zorvik::app {
namespace {

using namespace zorvik::test;

TEST(ProjectTabBar, TheActiveTabIsScrolledIntoTheMiddleAndANarrowHoveredTabMakesRoomToClose) {
    BarFixture fixture;
    // The bar is made narrower before the tabs open, so that eight of them cannot fit and the
    // strip has to scroll.
    fixture.bar->setGeometry(0, 0, 360, ProjectTabBar::height);
    fixture.openTabs(8);
    settleViews(fixture.harness);
    auto* strip = child<QScrollArea>(*fixture.bar, QStringLiteral("tabs.scroll"));
    ASSERT_NE(strip, nullptr);
    QScrollBar* scroll = strip->horizontalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "eight tabs overflow 360 points";
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "the last tab, as near the middle as it goes";

    (void)fixture.window->activateTab(fixture.tabAt(3));
    settleUntil(fixture.harness,
                [&] { return fixture.window->session().activeTabID == fixture.tabAt(3); });
    ProjectTabItem* fourth = fixture.bar->item(fixture.tabAt(3));
    // The item's centre, less the scrolled distance, is its place in the viewport. Halving whole
    // numbers may be off by one on either side, hence the tolerance of 2.
    EXPECT_NEAR(fourth->x() + fourth->width() / 2 - scroll->value(), strip->viewport()->width() / 2,
                2);

    // A narrow inactive tab: hovering drops its folder symbol for the close
    // button.
    ProjectTabItem* first = fixture.bar->item(fixture.tabAt(0));
    // The exchange of symbol and button concerns narrow tabs, so the test makes sure that this one
    // is narrow.
    ASSERT_LT(first->itemWidth(), 100);
    const QString id = QString::fromStdString(fixture.tabAt(0).description());
    auto* activate = child<QToolButton>(*first, QStringLiteral("tab.activate.") + id);
    auto* close = child<QToolButton>(*first, QStringLiteral("tab.close.") + id);
    fixture.leave(*first); // the pointer may have stopped over it
    EXPECT_FALSE(activate->icon().isNull());
    EXPECT_FALSE(shownIn(fixture.view, close));
    fixture.enter(*first);
    // The symbol goes and the close button comes within the enter event itself. The description
    // stays "Inactive", as hovering does not activate a tab.
    EXPECT_TRUE(activate->icon().isNull());
    EXPECT_TRUE(shownIn(fixture.view, close));
    EXPECT_EQ(activate->accessibleDescription().toStdString(), "Inactive");
    fixture.leave(*first);
    EXPECT_FALSE(activate->icon().isNull());
}

} // namespace
} // namespace zorvik::app
