/*
 * Drives the tab overview of a real window with key presses and mouse clicks, then checks what
 * they did to the window store: its tab list, the active tab, the tabOverviewVisible flag and the
 * tabs' editing flags. The fixture opens the overview by setting that flag, and a closed overview
 * shows as a null from overview(). Flag and widgets meet only through queued work, so open, key
 * and type settle the loop before they return, and results that take longer are awaited with
 * settleUntil.
 */
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/WindowShell/ProjectTabBar.h"
#include "ZorvikApp/WindowShell/TabOverviewView.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace tab_overview_view_test {

using namespace zorvik::test;

// A window whose tabs are the library and three photos (IMG_0001.JPG to
// IMG_0003.JPG, the last one active), with its tab bar shown.
struct OverviewFixture : WindowHarness {
    OverviewFixture() {
        for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
            // Tabs are added one at a time, each awaited by the size it must bring. This fixes the
            // order the tests index by: 0 is the library, 1 to 3 are the photos by number.
            const std::size_t before = window->tabs->size();
            (void)window->newTab(photoNamed(*harness.store, name));
            settleUntil(harness, [&] { return window->tabs->size() == before + 1; });
        }
        bar = new ProjectTabBar(window, harness.preferences, std::nullopt, &view);
        bar->setGeometry(0, 0, 800, ProjectTabBar::height);
        view.resize(800, 300);
        view.show();
        settleViews(harness);
    }
    // The bar goes before the window it was built on, since the base class resets the window after
    // this body. Settling here lets work queued by the bar's end run while both the view and the
    // window still exist.
    ~OverviewFixture() {
        delete bar;
        settleViews(harness);
    }
    TabOverviewView* open() {
        // Only the store's flag is set; the bar builds the popover in answer to it while the views
        // settle. The result is null if it did not, so callers assert on it first.
        window->tabOverviewVisible = true;
        settleViews(harness);
        return overview();
    }
    TabOverviewView* overview() const {
        TabOverviewPopover* popover = bar->overviewPopover();
        return popover == nullptr ? nullptr : popover->overview();
    }
    const TabID& tabAt(std::size_t index) const { return window->tabs->at(index)->id(); }
    // Keys go to the search field, not to the list, so the arrows, Return and Escape are tested on
    // the path they take while the user types. The overview must be open.
    void key(Qt::Key key) {
        QTest::keyClick(overview()->searchField(), key);
        settleViews(harness);
    }
    void type(const char* text) {
        QTest::keyClicks(overview()->searchField(), text);
        settleViews(harness);
    }
    // Looks at every tab, because an editing flag left behind on a tab that is no longer active
    // would otherwise go unnoticed.
    bool anyEditing() const {
        for (const auto& tab : window->tabs.value()) {
            if (tab->editingText.value()) {
                return true;
            }
        }
        return false;
    }

    QWidget view;
    ProjectTabBar* bar = nullptr;
};

TEST(TabOverview, ArrowsStopAtTheEndsAndTypingKeepsOrMovesTheHighlight) {
    OverviewFixture fixture;
    ASSERT_EQ(fixture.window->tabs->size(), 4U);
    TabOverviewView* overview = fixture.open();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->searchField()->hasFocus());
    EXPECT_EQ(overview->searchField()->placeholderText().toStdString(), "搜索标签");
    EXPECT_EQ(overview->selected(), fixture.tabAt(0))
        << "the window's first tab, not the active one";
    // Rows and their buttons carry the tab's id in their object name, so a test can reach the row
    // of one particular tab.
    auto* firstRow =
        child<QWidget>(*overview, QStringLiteral("tabs.row.") +
                                      QString::fromStdString(fixture.tabAt(0).description()));
    ASSERT_NE(firstRow, nullptr);
    EXPECT_TRUE(firstRow->property("highlighted").toBool());
    EXPECT_TRUE(fixture.window->activeTab().editingText.value());
    // Only the active tab's row carries the checkmark.
    EXPECT_EQ(overview->findChildren<QLabel*>(QStringLiteral("tabs.result.active")).size(), 1);

    fixture.key(Qt::Key_Up);
    EXPECT_EQ(overview->selected(), fixture.tabAt(0));
    // Five presses are two more than the three needed from index 0 to 3. A list that wrapped would
    // go 1, 2, 3, 0, 1 and end on IMG_0001.JPG.
    for (int press = 0; press < 5; ++press) {
        fixture.key(Qt::Key_Down);
    }
    EXPECT_EQ(overview->selected(), fixture.tabAt(3)) << "no wrapping past the last";

    fixture.type("img_000");
    EXPECT_EQ(overview->matches().size(), 3U) << "letter case is ignored";
    EXPECT_EQ(overview->selected(), fixture.tabAt(3)) << "still matching: the highlight stays";
    // The field now holds "img_0001", which drops the highlighted IMG_0003.JPG and leaves index 1
    // as the only match.
    fixture.type("1");
    EXPECT_EQ(overview->matches().size(), 1U);
    EXPECT_EQ(overview->selected(), fixture.tabAt(1)) << "dropped: back to the first match";

    fixture.key(Qt::Key_Return);
    settleUntil(fixture.harness,
                [&] { return fixture.window->session().activeTabID == fixture.tabAt(1); });
    EXPECT_FALSE(fixture.window->tabOverviewVisible.value());
    EXPECT_EQ(fixture.overview(), nullptr);
    EXPECT_FALSE(fixture.anyEditing());
}

TEST(TabOverview, NothingMatchingLeavesReturnIdleAndEscapeCloses) {
    OverviewFixture fixture;
    // A copy taken before the overview opens, to show below that Return changed nothing.
    const TabID active = fixture.window->session().activeTabID;
    TabOverviewView* overview = fixture.open();
    ASSERT_NE(overview, nullptr);
    // Trimmed, the text would match all three photos.
    fixture.type(" IMG");
    EXPECT_TRUE(overview->matches().empty()) << "a leading space takes part in the match";
    EXPECT_EQ(textOf(*overview, QStringLiteral("tabs.none")).toStdString(), "没有匹配标签");
    fixture.key(Qt::Key_Down);
    fixture.key(Qt::Key_Return);
    EXPECT_TRUE(fixture.window->tabOverviewVisible.value());
    EXPECT_EQ(fixture.window->session().activeTabID, active);

    fixture.key(Qt::Key_Escape);
    EXPECT_FALSE(fixture.window->tabOverviewVisible.value());
    EXPECT_EQ(fixture.overview(), nullptr);
    EXPECT_FALSE(fixture.anyEditing());

    // Opened again it starts afresh, in the chosen language.
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    // The earlier pointer belonged to the overview that Escape closed, so it is fetched again.
    overview = fixture.open();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->searchField()->text().isEmpty());
    EXPECT_EQ(overview->searchField()->placeholderText().toStdString(), "Search tabs");
    fixture.type("zzz");
    EXPECT_EQ(textOf(*overview, QStringLiteral("tabs.none")).toStdString(), "No matching tabs");
}

TEST(TabOverview, ARowClosesItsTabAndStaysOpenOrActivatesAndCloses) {
    OverviewFixture fixture;
    TabOverviewView* overview = fixture.open();
    ASSERT_NE(overview, nullptr);
    fixture.key(Qt::Key_Down); // the highlight on IMG_0001.JPG
    // A copy, because index 1 names another tab once this one is closed.
    const TabID closing = fixture.tabAt(1);
    ASSERT_EQ(overview->selected(), closing);
    QTest::mouseClick(
        child<QToolButton>(*overview, QStringLiteral("tabs.result.close.") +
                                          QString::fromStdString(closing.description())),
        Qt::LeftButton);
    settleUntil(fixture.harness, [&] { return fixture.window->tabs->size() == 3; });
    // The same object, not a rebuilt one: the list is updated in place, so the pointer held by the
    // test stays good.
    ASSERT_EQ(fixture.overview(), overview) << "the overview stays open";
    EXPECT_EQ(overview->selected(), fixture.tabAt(0)) << "the highlight falls back to the first";

    // After the close the tabs are the library, IMG_0002.JPG and IMG_0003.JPG, so index 1 is now
    // IMG_0002.JPG.
    const TabID target = fixture.tabAt(1);
    QTest::mouseClick(
        child<QToolButton>(*overview, QStringLiteral("tabs.result.") +
                                          QString::fromStdString(target.description())),
        Qt::LeftButton);
    settleUntil(fixture.harness, [&] { return fixture.window->session().activeTabID == target; });
    EXPECT_EQ(fixture.overview(), nullptr);
    EXPECT_FALSE(fixture.anyEditing());
}

} // namespace tab_overview_view_test
} // namespace zorvik::app
