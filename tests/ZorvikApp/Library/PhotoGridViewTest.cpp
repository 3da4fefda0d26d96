/*
 * Runs the photo grid, its tiles and their score badges as live widgets and checks what they show
 * and do. The usual path is a GridOverProject, a grid made from it, then a change to the tab, a
 * preference, the scroll bar or the pointer, and a settle of the main loop before headers, tiles
 * and offsets are read back. Time comes from the fixture's clock, so a wait such as the hover
 * card's passes only when a test advances it, and the loop is settled first so that the wait has
 * begun. Widgets belong to the grid, and the tests often fetch them anew after a settle instead of
 * keeping old pointers. A few tests go straight to a tile, the badges or the static text helpers,
 * without a grid.
 */
#include "ZorvikApp/Library/PhotoGridView.h"

#include "ZorvikApp/Library/GridSectionHeader.h"
#include "ZorvikApp/Library/ThumbnailQualityBadges.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "tests/ZorvikApp/Library/GridViewTestSupport.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

namespace photo_grid_view_test {

using namespace zorvik;
using namespace std::chrono_literals;
using app::PhotoGridTile;
using app::PhotoGridView;

// Keeps only the file name, so expectations do not depend on the directory the project was created
// in.
std::string nameOf(const app::Photo& photo) {
    return std::filesystem::path(photo.path).filename().string();
}

// Names come in the order of tiles(). Callers take front() as the first photo on screen, so that
// order matters here; topRow sorts instead.
std::vector<std::string> tileNames(const PhotoGridView& grid) {
    std::vector<std::string> names;
    for (const PhotoGridTile* tile : grid.tiles()) {
        names.push_back(nameOf(tile->inputs().photo));
    }
    return names;
}

// Edits a copy of the whole snapshot and puts it back, so the tab's other state (mode, collapsed
// groups, anchor) goes through unchanged. A grid that already exists has to be settled before it
// is read.
void setSearch(app::TabStore& tab, const std::string& text) {
    TabSnapshot next = tab.snapshot();
    next.searchText = text;
    tab.setSnapshot(next);
}

// Follows one section through a language change, a search, a collapse and its menu. The steps
// build on each other: the search set early is still in force when the menu's actions run.
TEST(PhotoGridView, SectionsHeadersCountsAndCollapsing) {
    test::GridOverProject fixture(12);
    auto grid = fixture.makeGrid();
    ASSERT_EQ(grid->headers().size(), 1u);
    const auto* header = grid->headers().front();
    EXPECT_EQ(header->objectName().toStdString(), "grid.group.pending");
    EXPECT_EQ(header->inputs().title, "待分组");
    EXPECT_EQ(header->inputs().count, "12");
    EXPECT_EQ(tileNames(*grid).size(), 12u);
    EXPECT_EQ(grid->objectName().toStdString(), "library.scroll");
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    fixture.harness.preferences.setValue(app::UserPreferences::language, "en");
    setSearch(*fixture.tab, "IMG_000");
    test::settle(fixture.main());
    // Fetched again after the settle, so the checks do not rely on the grid having kept the same
    // header widget.
    header = grid->headers().front();
    EXPECT_EQ(header->inputs().title, "Awaiting grouping");
    // Shown over total: "IMG_000" matches IMG_0001 to IMG_0009, nine of the twelve. Without a
    // search the two numbers are equal and only one is written, as in "12" above.
    EXPECT_EQ(header->inputs().count, "9 / 12");
    EXPECT_EQ(tileNames(*grid).size(), 9u);

    // Tiles sit where the layout puts them.
    const BrowserGridLayout layout = fixture.tab->gridLayout(grid->viewport()->width());
    // Tiles are square, so the layout's tile height serves as both width and height.
    const PhotoGridTile* first = grid->tiles().front();
    EXPECT_EQ(first->geometry(), QRect(24, 56, static_cast<int>(layout.tileHeight()),
                                       static_cast<int>(layout.tileHeight())));

    // A click on the header collapses the section to its header.
    QTest::mouseClick(grid->headers().front(), Qt::LeftButton);
    test::settle(fixture.main());
    EXPECT_EQ(fixture.tab->snapshot().collapsedGroupKeys, std::vector<std::string>{"pending"});
    EXPECT_TRUE(grid->tiles().empty());
    ASSERT_EQ(grid->headers().size(), 1u);
    EXPECT_TRUE(grid->headers().front()->inputs().collapsed);
    // With only a header left the content fits the viewport, so nothing remains to scroll.
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0);

    // "Browse this group" narrows the tab to the group.
    std::unique_ptr<QMenu> menu(grid->headers().front()->makeContextMenu(nullptr));
    // Actions are looked up by object name, which does not change with the language. The menu is
    // made without a parent, so the unique_ptr is what deletes it.
    auto* browse = menu->findChild<QAction*>(QStringLiteral("grid.group.browse"));
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text().toStdString(), "Browse this group");
    browse->trigger();
    EXPECT_EQ(fixture.tab->snapshot().browsingGroupKey, "pending");

    std::vector<std::pair<std::string, std::string>> opened;
    grid->openGroupInTab = [&](const app::Photo& photo, const std::string& key) {
        opened.emplace_back(nameOf(photo), key);
    };
    // The menu is built anew after the callback is assigned. The callback receives the group's
    // first photo together with the group's key, although the section was collapsed above and had
    // no tiles.
    menu.reset(grid->headers().front()->makeContextMenu(nullptr));
    menu->findChild<QAction*>(QStringLiteral("grid.group.new-tab"))->trigger();
    EXPECT_EQ(opened,
              (std::vector<std::pair<std::string, std::string>>{{"IMG_0001.JPG", "pending"}}));
}

// The names of the tiles in the highest row that reaches into the viewport.
std::vector<std::string> topRow(const PhotoGridView& grid) {
    // Two passes: the first finds the smallest bottom edge below the viewport's top, the second
    // collects the tiles that share it. With bottoms at -20, 150 and 320 the row at 150 is chosen.
    // Tile geometry is relative to the viewport, so rows scrolled off upwards have negative edges.
    std::optional<int> bottom;
    for (const PhotoGridTile* tile : grid.tiles()) {
        const int edge = tile->geometry().bottom();
        if (edge > 0 && (!bottom || edge < *bottom)) {
            bottom = edge;
        }
    }
    std::vector<std::string> names;
    for (const PhotoGridTile* tile : grid.tiles()) {
        // Compares with an optional: if the first pass found no row, no tile matches and the
        // result is empty.
        if (tile->geometry().bottom() == bottom) {
            names.push_back(nameOf(tile->inputs().photo));
        }
    }
    // Sorted so that the result can be compared with a fixed list whatever order the tiles come
    // in.
    std::sort(names.begin(), names.end());
    return names;
}

// Returns null when the grid has no header for the key at the moment, so callers check before
// using it. The grid owns the header; look it up again after a settle that may change the
// sections.
app::GridSectionHeader* headerOf(const PhotoGridView& grid, const std::string& key) {
    for (app::GridSectionHeader* header : grid.headers()) {
        if (header->inputs().key == key) {
            return header;
        }
    }
    return nullptr;
}

// A cluster's key is built from the full path of one of its photos, so it can only be put together
// once the fixture has its source folder.
std::string clusterKey(const test::GridOverProject& fixture, const std::string& anchor) {
    return "cluster:" + (fixture.harness.shoot.source / anchor).string();
}

// Checks title and count per section, first in Chinese without a search, then in English with one.
// The clustering runs before the grid is made, so the sections exist from the grid's first layout.
TEST(PhotoGridView, TheSectionsOfAClusteredShoot) {
    test::GridOverProject fixture(0, test::clusteredShoot);
    fixture.cluster();
    // Tall enough to have the headers of all four sections at once, which the count below and the
    // lookups by key need.
    auto grid = fixture.makeGrid(1000, 1200);
    struct Case {
        std::string key;
        std::string english;
        std::string chinese;
        std::string count;
        std::string searched;
    };
    const Case kCases[] = {
        {clusterKey(fixture, "BURST_1.JPG"), "Burst · 14:03", "连拍 · 14:03", "3", "1 / 3"},
        {clusterKey(fixture, "SIMILAR_1.JPG"), "Similar photos · 09:15", "近似照片 · 09:15", "3",
         "1 / 3"},
        {"other", "Other photos", "其他照片", "2", "1 / 2"},
        {"pending", "Awaiting grouping", "待分组", "2", "1 / 2"},
    };
    // Checked before the lookups: they would find the four expected sections but not notice a
    // fifth.
    ASSERT_EQ(grid->headers().size(), std::size(kCases));
    for (const Case& c : kCases) {
        const auto* header = headerOf(*grid, c.key);
        ASSERT_NE(header, nullptr) << c.key;
        EXPECT_EQ(header->inputs().title, c.chinese) << c.key;
        EXPECT_EQ(header->inputs().count, c.count) << c.key;
        EXPECT_EQ(header->objectName().toStdString(), "grid.group." + c.key);
    }
    fixture.harness.preferences.setValue(app::UserPreferences::language, "en");
    // One photo per section has "_1" in its name, so each count turns into 1 of its total.
    // Language and search change together and one settle covers both.
    setSearch(*fixture.tab, "_1");
    test::settle(fixture.main());
    for (const Case& c : kCases) {
        const auto* header = headerOf(*grid, c.key);
        ASSERT_NE(header, nullptr) << c.key;
        EXPECT_EQ(header->inputs().title, c.english) << c.key;
        EXPECT_EQ(header->inputs().count, c.searched) << c.key;
    }
}

// The grid keeps its place by what is on top, not by its scroll offset: when a section changes
// height, the same row has to stay first on screen even if the offset must change for it.
TEST(PhotoGridView, CollapsingASectionKeepsTheSamePhotosOnTop) {
    test::GridOverProject fixture(0, test::clusteredShoot);
    fixture.cluster();
    // Only 300 high, so that the sections do not fit together and the burst's row can be scrolled
    // to the top.
    auto grid = fixture.makeGrid(1000, 300);
    const std::string burst = clusterKey(fixture, "BURST_1.JPG");
    const std::string similar = clusterKey(fixture, "SIMILAR_1.JPG");
    const std::vector<std::string> bursts{"BURST_1.JPG", "BURST_2.JPG", "BURST_3.JPG"};

    // The user scrolls the burst's row to the top; the similar photos'
    // header shows below it.
    BrowserGridLayout layout = fixture.tab->gridLayout(grid->viewport()->width());
    std::optional<double> burstRow;
    // The band spans the whole content height, so it lists items off screen too. Headers come as
    // items without a row and are skipped, since the position wanted is that of the photos.
    for (const auto& item : layout.band(0, layout.contentHeight())) {
        if (item.key == burst && item.row) {
            burstRow = item.top;
        }
    }
    ASSERT_TRUE(burstRow);
    // The cast rounds down, so the offset is at most a fraction of a point above the row and never
    // cuts into it.
    grid->verticalScrollBar()->setValue(static_cast<int>(*burstRow));
    test::settle(fixture.main());
    // The starting condition for everything below: if the burst were not on top now, the later
    // comparisons would prove nothing.
    ASSERT_EQ(topRow(*grid), bursts);
    auto* header = headerOf(*grid, similar);
    ASSERT_NE(header, nullptr);

    // A click on that header collapses its section to the header alone.
    QTest::mouseClick(header, Qt::LeftButton);
    test::settle(fixture.main());
    EXPECT_EQ(fixture.tab->snapshot().collapsedGroupKeys, std::vector<std::string>{similar});
    header = headerOf(*grid, similar);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->inputs().collapsed);
    // The layout was taken before the click and still describes the open section, so it is asked
    // for again.
    layout = fixture.tab->gridLayout(grid->viewport()->width());
    EXPECT_EQ(layout.sectionHeight(similar), BrowserGridLayout::headerHeight);
    EXPECT_EQ(topRow(*grid), bursts);

    // Sections above the top collapse and expand (their headers are off
    // screen: through the tab, as the click does) without moving it.
    struct Step {
        const char* name;
        std::string key;
    };
    // Starting from the collapsed list {similar}, the steps give {similar, other}, then {other},
    // then an empty list, which is what the last check expects. Changing the steps means changing
    // that check too.
    for (const Step& step :
         {Step{"other photos collapsed", "other"}, Step{"similar photos expanded", similar},
          Step{"other photos expanded", "other"}}) {
        fixture.tab->toggleGroup(step.key);
        test::settle(fixture.main());
        EXPECT_EQ(topRow(*grid), bursts) << step.name;
        // After the settle the grid must have finished going back to its anchor; a restore still
        // pending could move the rows later.
        EXPECT_FALSE(grid->tracking().restoring()) << step.name;
    }
    EXPECT_TRUE(fixture.tab->snapshot().collapsedGroupKeys.empty());
}

// Title and count are static functions of the group alone, so plain structs are enough and no
// project is needed.
TEST(PhotoGridView, GroupTitlesAndCounts) {
    // Sets just the two fields the titles are made from: the cluster's kind and its capture time.
    auto photo = [](std::optional<std::string> kind, std::string time) {
        app::Photo result;
        result.clusterKind = std::move(kind);
        result.captureTime = std::move(time);
        return result;
    };
    struct Case {
        app::PhotoGroup group;
        std::string english;
        std::string chinese;
        std::string count;
    };
    // Each group is its key, its shown photos and its total. The kind picks the title's words and
    // the time gives hours and minutes: "2024:05:01 14:03:27" becomes 14:03. An empty time drops
    // the time and its separator. "other" and "pending" have fixed titles and ignore the time. A
    // cluster without photos has nothing to take a title from, so it is empty, while its count
    // still reads "0 / 5".
    const Case kCases[] = {
        {{"cluster:1", {photo("burst", "2024:05:01 14:03:27")}, 1},
         "Burst · 14:03",
         "连拍 · 14:03",
         "1"},
        {{"cluster:2", {photo("near_duplicate", "2024:05:01 09:15:00"), photo({}, "")}, 12},
         "Similar photos · 09:15",
         "近似照片 · 09:15",
         "2 / 12"},
        {{"cluster:3", {photo("burst", "")}, 1}, "Burst", "连拍", "1"},
        {{"other", {photo({}, "2024:05:01 14:03:27")}, 1}, "Other photos", "其他照片", "1"},
        {{"pending", {photo({}, "2024:05:01 14:03:27")}, 3},
         "Awaiting grouping",
         "待分组",
         "1 / 3"},
        {{"cluster:4", {}, 5}, "", "", "0 / 5"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(PhotoGridView::groupTitle(c.group, "en"), c.english) << c.group.id;
        // An empty language means none has been chosen, and the titles are then Chinese.
        EXPECT_EQ(PhotoGridView::groupTitle(c.group, ""), c.chinese) << c.group.id;
        EXPECT_EQ(PhotoGridView::groupCount(c.group), c.count) << c.group.id;
    }
}

// The search is set before the grid is made, so the grid opens on its empty state. The panel's
// buttons depend on why it is empty: clearing the search is offered here, showing subfolders is
// not.
TEST(PhotoGridView, EmptyStatesSayWhyAndOfferTheWayOut) {
    test::GridOverProject fixture(4);
    fixture.harness.preferences.setValue(app::UserPreferences::language, "en");
    setSearch(*fixture.tab, "nothing-matches");
    auto grid = fixture.makeGrid();
    QWidget* empty = grid->emptyState();
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->objectName().toStdString(), "library.empty");
    EXPECT_EQ(
        empty->findChild<QLabel*>(QStringLiteral("library.empty.title"))->text().toStdString(),
        "No matching photos");
    // findChild also finds hidden widgets, so all three buttons can be fetched first and their
    // visibility checked afterwards.
    auto* subfolders = empty->findChild<QPushButton*>(QStringLiteral("folder.show-subfolders"));
    auto* clear = empty->findChild<QPushButton*>(QStringLiteral("search.clear"));
    auto* open = empty->findChild<QPushButton*>(QStringLiteral("folder.open.empty"));
    EXPECT_FALSE(subfolders->isVisible());
    ASSERT_TRUE(clear->isVisible());
    EXPECT_EQ(open->text().toStdString(), "Open another folder…");

    int asked = 0;
    // Assigned after the grid was made, so the click has to read the tab's callback when it
    // happens. The counter also shows that one click asks once.
    fixture.tab->newProject = [&] {
        ++asked;
    };
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    // Clearing the search brings back all four photos, and the same panel widget hides itself.
    QTest::mouseClick(clear, Qt::LeftButton);
    test::settle(fixture.main());
    EXPECT_EQ(fixture.tab->snapshot().searchText, "");
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(tileNames(*grid).size(), 4u);
}

// Two reasons for an empty grid without a search, told apart by the title: there are no photos at
// all, or the rules leave out the subfolders that hold them.
TEST(PhotoGridView, AFolderWithoutPhotosAndPhotosOnlyInSubfolders) {
    test::GridOverProject none(0);
    auto grid = none.makeGrid();
    EXPECT_EQ(grid->emptyState()
                  ->findChild<QLabel*>(QStringLiteral("library.empty.title"))
                  ->text()
                  .toStdString(),
              "这个文件夹还没有照片");

    test::GridOverProject nested(0, [](test::ShootProject& shoot) {
        shoot.disk.write("Shoot/Day/IMG_0100.JPG", test::capturedJpeg(3, "2024:05:01 10:00:00"));
    });
    // Changes a copy of the rules and sends it through the store, so the other rules stay as they
    // are. The settling afterwards lets the store work out what the narrower rules hide.
    ProjectRules narrow = nested.harness.store->rules.value();
    narrow.includeSubfolders = false;
    nested.harness.run(nested.harness.store->updateRules(narrow));
    nested.settleAll();
    // Without this the grid would be right to show the other title, and the checks below would
    // fail for a confusing reason.
    ASSERT_TRUE(nested.harness.store->hasHiddenSubfolderPhotos());
    auto hidden = nested.makeGrid();
    QWidget* empty = hidden->emptyState();
    EXPECT_EQ(
        empty->findChild<QLabel*>(QStringLiteral("library.empty.title"))->text().toStdString(),
        "照片位于子文件夹中");
    auto* subfolders = empty->findChild<QPushButton*>(QStringLiteral("folder.show-subfolders"));
    ASSERT_TRUE(subfolders->isVisible());
    QTest::mouseClick(subfolders, Qt::LeftButton);
    // The click only starts the change, so the test waits until the store's rules show it, then
    // settles before it reads the database.
    ASSERT_TRUE(nested.harness.runUntilWithin(
        [&] { return nested.harness.store->rules->includesSubfolders(); }));
    nested.harness.settle();
    // Read from the repository and not from the store, so a change made in memory only would fail
    // here.
    EXPECT_EQ(syncWait(nested.harness.shoot.repository->rules()).includeSubfolders, true)
        << "stored in the database";
}

// Opening in a new tab must leave this tab's mode and photo alone, so those clicks come first and
// the plain click, which changes both, comes last.
TEST(PhotoGridView, AClickShowsThePhotoAndCtrlClickOpensANewTab) {
    test::GridOverProject fixture(6);
    auto grid = fixture.makeGrid();
    std::vector<std::string> opened;
    grid->openInTab = [&](const app::Photo& photo) {
        opened.push_back(nameOf(photo));
    };
    // The tiles were made before the callback was assigned, so the grid is refreshed before they
    // are clicked.
    grid->refresh();

    // Tile indices start at 0 and file names at 1, so at(3) is IMG_0004.JPG.
    QTest::mouseClick(grid->tiles().at(3), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(opened, std::vector<std::string>{"IMG_0004.JPG"});
    EXPECT_FALSE(fixture.tab->showDetail()) << "this tab keeps its mode";
    EXPECT_EQ(nameOf(*fixture.tab->current()), "IMG_0001.JPG") << "and its photo";

    std::unique_ptr<QMenu> menu(grid->tiles().at(2)->makeContextMenu(nullptr));
    auto* newTab = menu->findChild<QAction*>(QStringLiteral("photo.open.new-tab"));
    ASSERT_NE(newTab, nullptr);
    EXPECT_EQ(newTab->text().toStdString(), "在新标签页打开");
    newTab->trigger();
    EXPECT_EQ(opened.back(), "IMG_0003.JPG");

    QTest::mouseClick(grid->tiles().at(4), Qt::LeftButton);
    EXPECT_TRUE(fixture.tab->showDetail());
    EXPECT_EQ(nameOf(*fixture.tab->current()), "IMG_0005.JPG");
}

// Walks the hover card through its wait, its place, its closing and the setting that turns it off,
// on one tile throughout.
TEST(PhotoGridView, HoverCardAfterARestAndBesideTheTile) {
    test::GridOverProject fixture(6);
    auto grid = fixture.makeGrid(1000, 600);
    grid->setShowsInfo(true);
    PhotoGridTile* tile = grid->tiles().at(0);

    tile->setHovering(true);
    // Settling before the clock moves lets the hover's wait start. Advanced first, the 300 ms
    // would pass before anything was waiting.
    test::settle(fixture.main());
    fixture.clock.advance(300ms);
    test::settle(fixture.main());
    EXPECT_EQ(grid->hoverCard(), nullptr) << "no card before 0.4 s";
    // The second entry restarts the wait: 600 ms have passed in all by the next check, but only
    // 300 since coming back. The further 100 ms complete the 400.
    tile->setHovering(false);
    tile->setHovering(true);
    test::settle(fixture.main());
    fixture.clock.advance(300ms);
    test::settle(fixture.main());
    EXPECT_EQ(grid->hoverCard(), nullptr) << "coming back starts the 0.4 s again";
    fixture.clock.advance(100ms);
    test::settle(fixture.main());
    QWidget* card = grid->hoverCard();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    // QRect::right() is the last column inside the rectangle (x + width - 1), so 1 is added to
    // reach the tile's outer edge before the gap of 6.
    EXPECT_EQ(card->x(), tile->geometry().right() + 1 + 6) << "6 points right of the tile";
    EXPECT_EQ(card->width(), 320);
    EXPECT_EQ(grid->hovered()->scores, tile->quality()) << "the tile's own state, shared";

    // Clicks under the card reach the grid.
    const QPoint under = card->geometry().center();
    // childAt passes over widgets that are transparent for mouse events, so the card may cover
    // this point and still not be found there.
    EXPECT_NE(grid->viewport()->childAt(under), card);
    for (QWidget* child : card->findChildren<QWidget*>()) {
        EXPECT_TRUE(child->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    tile->setHovering(false);
    // Checked without a settle: the card has to go within the call itself, not on a later turn of
    // the loop.
    EXPECT_EQ(grid->hoverCard(), nullptr) << "gone at once on leaving";

    grid->setShowsInfo(false);
    tile->setHovering(true);
    test::settle(fixture.main());
    fixture.clock.advance(1s);
    test::settle(fixture.main());
    // The tile still offers its hover after the rest; it is the grid that withholds the card. That
    // is why turning the setting on brings the card at once, without another wait.
    EXPECT_TRUE(tile->offersHover());
    EXPECT_EQ(grid->hoverCard(), nullptr) << "none with the information card off";
    grid->setShowsInfo(true);
    EXPECT_NE(grid->hoverCard(), nullptr);
}

// The card is as high as its content at the width the grid gives it, also
// when its wrapped lines grow after it is shown (the capture facts arrive
// later): it was framed once at the height its preferred width needed, and
// lines that wrapped beyond it were cut or squeezed.
TEST(PhotoGridView, TheHoverCardFollowsItsContentsHeightAtItsWidth) {
    test::GridOverProject fixture(6);
    auto grid = fixture.makeGrid(1000, 600);
    QLabel* facts = nullptr;
    // Supplies a card with one wrapping label, and keeps a pointer to the label so that its text
    // can grow later. The card is a child of the parent it is given, so the pointer is valid only
    // while the card exists.
    grid->makeCard = [&facts](const app::HoveredTile&, QWidget* parent) -> QWidget* {
        auto* card = new QWidget(parent);
        auto* column = new QVBoxLayout(card);
        column->addWidget(new QLabel(QStringLiteral("name"), card));
        facts = new QLabel(QStringLiteral("short"), card);
        facts->setWordWrap(true);
        column->addWidget(facts);
        return card;
    };
    grid->setShowsInfo(true);
    PhotoGridTile* tile = grid->tiles().at(0);
    tile->setHovering(true);
    test::settle(fixture.main());
    fixture.clock.advance(400ms);
    test::settle(fixture.main());
    QWidget* card = grid->hoverCard();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(facts, nullptr);
    // Both levels are checked: the card has the height its content needs at 320, and the label
    // inside got enough height for its own wrapped lines. The first alone could hold with a
    // squeezed label.
    const auto framed = [&] {
        return card->width() == 320 && card->height() == card->heightForWidth(320) &&
               facts->height() >= facts->heightForWidth(facts->width());
    };
    EXPECT_TRUE(framed());
    const int centre = card->geometry().center().y();

    facts->setText(QString(QStringLiteral("many words that wrap onto several lines ")).repeated(8));
    // Changing the text makes Qt post layout events; processEvents delivers them, and the settle
    // then runs what they queued on the main loop.
    QApplication::processEvents();
    test::settle(fixture.main());
    EXPECT_TRUE(framed()) << card->height() << " for " << card->heightForWidth(320);
    // Shows that the text did wrap onto more than three lines; otherwise the card might not have
    // had to grow at all.
    EXPECT_GT(facts->height(), 3 * facts->fontMetrics().lineSpacing());
    // One point of tolerance, because a height that changes by an odd number cannot keep its
    // centre exactly in whole points.
    EXPECT_NEAR(card->geometry().center().y(), centre, 1) << "centred where it was";
}

// The grid's keys, and the selected photo always in view: Home and End
// select the first and last photo, the menu's Left and Right step (as
// TabStore::advance), Return, Enter and Space open the selected photo;
// every move of the selection scrolls the grid as little as it must to show
// the photo whole, and a grid made anew shows the selected photo too.
TEST(PhotoGridView, KeysMoveTheSelectionWhichIsAlwaysScrolledIntoView) {
    test::GridOverProject fixture(60);
    auto grid = fixture.makeGrid(1000, 400);
    app::TabStore& tab = *fixture.tab;
    const auto& photos = tab.presentation->visiblePhotos;
    // No tile for the path means the photo's row is not on screen, which counts as out of view.
    // The rectangle test wants the whole tile inside, but lets it touch the viewport's edges.
    const auto selectedTileInView = [&] {
        const std::optional<app::Photo> current = tab.current();
        const PhotoGridTile* shown = current ? grid->tile(current->path) : nullptr;
        return shown != nullptr &&
               grid->viewport()->rect().contains(shown->geometry(), /*proper=*/false);
    };
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(grid.get(), key);
        test::settle(fixture.main());
    };
    // With content that fits the viewport every photo would be in view without scrolling, and the
    // checks below could not fail.
    ASSERT_GT(fixture.tab->gridLayout(grid->viewport()->width()).contentHeight(),
              3 * grid->viewport()->height())
        << "several screens of photos";

    press(Qt::Key_End);
    EXPECT_EQ(tab.current()->id(), photos.back().id());
    EXPECT_TRUE(selectedTileInView()) << "End shows the last photo";
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);

    press(Qt::Key_Home);
    EXPECT_EQ(tab.current()->id(), photos.front().id());
    EXPECT_TRUE(selectedTileInView());
    // Coming from below, the grid stops as soon as the first tile is whole, so the offset need not
    // return to 0. The bound is the space above the first row.
    EXPECT_LE(grid->verticalScrollBar()->value(), BrowserGridLayout::headerHeight +
                                                      BrowserGridLayout::headerSpacing +
                                                      BrowserGridLayout::spacing)
        << "at most the first section's header is out of view";

    // Stepping right row by row: the grid follows one row at a time.
    int previousOffset = 0;
    for (int step = 1; step <= 30; ++step) {
        tab.advance(1);
        test::settle(fixture.main());
        ASSERT_TRUE(selectedTileInView()) << "after step " << step;
        // Steps to the right only go down the grid, so the offset may stay or grow but must not
        // jump back.
        EXPECT_GE(grid->verticalScrollBar()->value(), previousOffset);
        previousOffset = grid->verticalScrollBar()->value();
    }
    EXPECT_GT(previousOffset, 0);
    // Thirty steps through 60 photos end in the middle, so an offset already at the maximum would
    // mean the grid ran ahead of the selection.
    EXPECT_LT(previousOffset, grid->verticalScrollBar()->maximum());
    // One jump of thirty photos back to the first, so the grid also has to follow a move of many
    // rows upwards.
    tab.advance(-30);
    test::settle(fixture.main());
    EXPECT_TRUE(selectedTileInView()) << "and back up";

    // A grid made anew (as when the detail screen goes back to the list)
    // shows the photo selected while no grid was shown.
    grid->hide();
    test::settle(fixture.main());
    // Selected while the old grid is hidden. The new grid is made before the assignment lets go of
    // the old one, so both exist for a moment.
    tab.select(photos.at(45));
    grid = fixture.makeGrid(1000, 400);
    EXPECT_TRUE(selectedTileInView());

    // Return, Enter and Space open the selected photo.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Opening a photo leaves the tab in detail mode. Without going back to the grid for each
        // key, showDetail() would still be true from the key before and the later keys would go
        // untested.
        TabSnapshot back = tab.snapshot();
        back.mode = BrowserMode::grid;
        tab.setSnapshot(back);
        test::settle(fixture.main());
        QTest::keyClick(grid.get(), key);
        EXPECT_TRUE(tab.showDetail()) << key;
        EXPECT_EQ(tab.current()->id(), photos.at(45).id()) << key;
    }
}

// Up and Down move the selection a row, in its column (the last photo of a
// shorter row), and the grid scrolls to keep it in view; at the first and
// the last row they leave it where it is.
TEST(PhotoGridView, UpAndDownMoveTheSelectionByARowInView) {
    test::GridOverProject fixture(58);
    auto grid = fixture.makeGrid(1000, 400);
    app::TabStore& tab = *fixture.tab;
    const auto& photos = tab.presentation->visiblePhotos;
    // The number of columns depends on the viewport's width, so it is taken from the layout and
    // the expected indices are worked out from it.
    const auto columns =
        static_cast<std::size_t>(tab.gridLayout(grid->viewport()->width()).columns());
    const std::size_t last = photos.size() - 1;
    // Index of the last row's first photo, by whole-number division. With 5 columns, last is 57
    // and 57 / 5 * 5 gives 55, so the last row holds 55 to 57.
    const std::size_t lastRow = last / columns * columns;
    ASSERT_GT(columns, 1u);
    // If the last row were full, stepping down into it would never need the fallback to its last
    // photo. A change of tile size or grid width may call for another number of photos.
    ASSERT_NE(last % columns, columns - 1) << "the last row is shorter";
    ASSERT_GT(fixture.tab->gridLayout(grid->viewport()->width()).contentHeight(),
              3 * grid->viewport()->height())
        << "several screens of photos";

    struct Case {
        const char* name;
        std::size_t start;
        std::vector<Qt::Key> keys;
        std::size_t expected;
    };
    // With 5 columns: End then Up twice goes 57, 52, 47, which is 55 - 10 + 2. Home then Down
    // three times ends at 15. Down from 54, in the last column, has no photo below it and lands on
    // 57.
    const Case kCases[] = {
        {"End, then Up twice",
         0,
         {Qt::Key_End, Qt::Key_Up, Qt::Key_Up},
         lastRow - 2 * columns + last % columns},
        {"Home, then Down three times",
         last,
         {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down},
         3 * columns},
        {"Down from the last column into the shorter last row", lastRow - 1, {Qt::Key_Down}, last},
        {"Up in the first row stays", 1, {Qt::Key_Up}, 1},
        {"Down in the last row stays", last, {Qt::Key_Down}, last},
        {"Down then Up comes back", 2 * columns + 1, {Qt::Key_Down, Qt::Key_Up}, 2 * columns + 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case selects its own start, so the order of the cases does not matter.
        tab.select(photos.at(c.start));
        test::settle(fixture.main());
        // Checked after each key and not only after the last, so a step that loses the photo from
        // view and later regains it still fails.
        for (const Qt::Key key : c.keys) {
            QTest::keyClick(grid.get(), key);
            test::settle(fixture.main());
            const std::optional<app::Photo> current = tab.current();
            ASSERT_TRUE(current);
            const PhotoGridTile* shown = grid->tile(current->path);
            EXPECT_TRUE(shown != nullptr &&
                        grid->viewport()->rect().contains(shown->geometry(), /*proper=*/false))
                << "the selected photo is in view after key " << key;
        }
        EXPECT_EQ(nameOf(*tab.current()), nameOf(photos.at(c.expected)));
    }
}

// Compares two accounts of the preview memory: what the tiles on screen hold and what the ledger
// has on record. They must agree before and after scrolling, and hiding the grid must empty the
// ledger.
TEST(PhotoGridView, ScrollingAwayReleasesTheRowsLeft) {
    test::GridOverProject fixture(40);
    auto grid = fixture.makeGrid(1000, 400);
    // Pictures are identified by the address of their pixels. constBits() is needed for that:
    // bits() may detach the image and give the address of a copy.
    auto heldByTiles = [&] {
        std::set<const void*> held;
        for (const PhotoGridTile* tile : grid->tiles()) {
            if (tile->image().holding()) {
                held.insert(tile->image().holding()->value()->image().constBits());
            }
        }
        return held;
    };
    // Gathers the resources of all holders into one set, and checks on the way that each one is
    // recorded under the grid's role.
    auto ledgerGrid = [&] {
        std::set<const void*> held;
        for (const auto& holder : fixture.thumbnails.ledger->holders()) {
            EXPECT_EQ(holder.role, app::DisplayResourceRole::grid);
            held.insert(holder.resources.begin(), holder.resources.end());
        }
        return held;
    };
    // Previews load asynchronously, so the loop is stepped until every tile has its picture;
    // before that the number of holders would be too low.
    ASSERT_TRUE(test::stepUntil(fixture.main(), [&] {
        for (const PhotoGridTile* tile : grid->tiles()) {
            if (!tile->image().shownBitmap()) {
                return false;
            }
        }
        return true;
    }));
    const std::size_t onScreen = grid->tiles().size();
    EXPECT_EQ(fixture.thumbnails.ledger->holders().size(), onScreen);
    EXPECT_EQ(ledgerGrid(), heldByTiles());

    grid->verticalScrollBar()->setValue(800);
    test::settle(fixture.main());
    EXPECT_EQ(ledgerGrid(), heldByTiles()) << "only tiles on screen hold previews";
    // At most, not equal: tiles that have just come on screen may still be waiting for their
    // pictures and hold nothing yet.
    EXPECT_LE(fixture.thumbnails.ledger->holders().size(), grid->tiles().size());
    const BrowserGridLayout layout = fixture.tab->gridLayout(grid->viewport()->width());
    // The lower bound of the visible range is an index into the tab's visible photos, so it names
    // the photo the first tile must show.
    const auto first = layout.visibleRange(800, grid->viewport()->height()).lowerBound;
    EXPECT_EQ(tileNames(*grid).front(),
              nameOf(fixture.tab->presentation->visiblePhotos.at(static_cast<std::size_t>(first))));

    grid->hide();
    // No settle after hide(): the pictures are released within the call.
    EXPECT_TRUE(fixture.thumbnails.ledger->holders().empty());
}

// The grid's position is a photo, not an offset. Each change below alters offsets or columns, and
// the anchor's photo must be in the top row again afterwards.
TEST(PhotoGridView, TheSamePhotosStayAtTheTopAcrossRelayouts) {
    test::GridOverProject fixture(40);
    auto grid = fixture.makeGrid(1000, 400);
    grid->verticalScrollBar()->setValue(900);
    test::settle(fixture.main());
    const GridAnchor saved = fixture.tab->snapshot().gridAnchor;
    ASSERT_TRUE(saved.groupID) << "the user's position is recorded";
    const std::string top = tileNames(*grid).front();

    // The anchor's photo is in the first row on screen.
    const auto firstRow = [&] {
        const auto tiles = grid->tiles();
        std::vector<std::string> names;
        for (const PhotoGridTile* tile : tiles) {
            if (tile->y() == tiles.front()->y()) {
                names.push_back(nameOf(tile->inputs().photo));
            }
        }
        return names;
    };
    // The index is turned into a name now, against the present list, so later rebuilds of that
    // list cannot change which photo is looked for.
    const std::string anchored = nameOf(
        fixture.tab->presentation->visiblePhotos.at(static_cast<std::size_t>(saved.fallbackIndex)));
    // Looks for the photo anywhere in the first row, because its column moves with the number of
    // columns: index 10 starts a row of five but is third in a row of four.
    auto showsAnchorOnTop = [&] {
        const auto names = firstRow();
        return std::find(names.begin(), names.end(), anchored) != names.end();
    };
    ASSERT_TRUE(showsAnchorOnTop());

    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    // The changes add up: the grid is still 760 wide when the presentation is rebuilt and the
    // thumbnails grow.
    const Change kChanges[] = {
        {"a narrower grid",
         [&] {
             grid->resize(760, 400);
         }},
        {"a rebuilt presentation",
         [&] {
             fixture.tab->rebuildPresentation();
         }},
        {"a larger thumbnail size",
         [&] {
             fixture.tab->setThumbnailSize(240);
         }},
        {"back from the detail view",
         [&] {
             // The scroll bar is set to 0 while the grid is hidden, and that must not count as the
             // user's position; showing the grid again has to go back to the recorded anchor.
             grid->hide();
             test::settle(fixture.main());
             grid->verticalScrollBar()->setValue(0);
             grid->show();
         }},
    };
    for (const Change& change : kChanges) {
        change.apply();
        test::settle(fixture.main());
        EXPECT_TRUE(showsAnchorOnTop()) << change.name << ": " << firstRow().front();
        EXPECT_FALSE(grid->tracking().restoring()) << change.name;
    }
    EXPECT_NE(top, "");
}

// Scores are costly to ask for, so a tile waits 0.16 s on screen before it loads them. The fixture
// counts the calls, which shows both that none are made too early and that none are repeated.
TEST(PhotoGridView, BadgesLoadOnlyForTilesThatStayOnScreen) {
    test::GridOverProject fixture(40);
    auto grid = fixture.makeGrid(1000, 400);
    fixture.harness.preferences.setValue(app::UserPreferences::language, "en");
    test::settle(fixture.main());
    const std::size_t onScreen = grid->tiles().size();

    // Scrolled away within 0.16 s: nothing is asked.
    fixture.clock.advance(100ms);
    // By the check below 200 ms have passed, but no tile stayed for 160: the first ones left after
    // 100, and those at 1200 left after another 100.
    grid->verticalScrollBar()->setValue(1200);
    test::settle(fixture.main());
    fixture.clock.advance(100ms);
    test::settle(fixture.main());
    grid->verticalScrollBar()->setValue(0);
    test::settle(fixture.main());
    EXPECT_EQ(*fixture.scoreCalls, 0);

    // Staying 0.16 s loads every tile on screen once.
    fixture.clock.advance(160ms);
    ASSERT_TRUE(test::stepUntil(fixture.main(),
                                [&] { return *fixture.scoreCalls >= static_cast<int>(onScreen); }));
    test::settle(fixture.main());
    // The wait above ends at the first moment enough calls were made; the exact count after a
    // settle catches any that came on top.
    EXPECT_EQ(*fixture.scoreCalls, static_cast<int>(onScreen));
    PhotoGridTile* tile = grid->tiles().front();
    // A score of 0.875 is 87.5 %, written rounded as 88 %. No face is found, so the second line
    // stays unscored.
    EXPECT_EQ(tile->badges().shownClarity(), 0.875);
    EXPECT_EQ(tile->qualityHelp(), "Whole-image clarity · 88%\nLargest-face clarity · Unscored");
    const std::string path = tile->inputs().photo.path;
    // The mark's object name ends in the photo's path, so this finds the one for this very photo.
    auto* clarity =
        tile->findChild<QWidget*>(QString::fromStdString("photo.quality.clarity." + path));
    ASSERT_NE(clarity, nullptr);
    EXPECT_EQ(clarity->accessibleName().toStdString(), "Whole-image clarity · 88%");

    // Scrolling it away clears its scores at once.
    const auto scores = tile->quality();
    // The score state was fetched before scrolling, so the checks below read the state the photo
    // had used, whatever the tile shows by then.
    grid->verticalScrollBar()->setValue(1200);
    test::settle(fixture.main());
    EXPECT_EQ(scores->request.value(), std::nullopt);
    EXPECT_EQ(scores->clarity.value(), std::nullopt);

    // An epoch change reloads every visible badge.
    const int before = *fixture.scoreCalls;
    // The tiles now on screen have to finish their first load before the scores are made invalid;
    // otherwise those first calls could pass for reloads.
    fixture.clock.advance(200ms);
    ASSERT_TRUE(test::stepUntil(fixture.main(), [&] { return *fixture.scoreCalls > before; }));
    test::settle(fixture.main());
    const int settled = *fixture.scoreCalls;
    fixture.harness.store->modelClarity().invalidate();
    test::settle(fixture.main());
    // The 200 ms are more than the 160 ms wait, so the reload can start whether or not it waits
    // again.
    fixture.clock.advance(200ms);
    ASSERT_TRUE(test::stepUntil(fixture.main(), [&] {
        return *fixture.scoreCalls >= settled + static_cast<int>(grid->tiles().size());
    }));
}

// Works on a single tile made without a grid, bound to the same photo again and again with other
// flags.
TEST(PhotoGridTile, MarksBordersAndHelpFromOneTable) {
    test::GridOverProject fixture(2);
    PhotoGridTile tile(fixture.tab, fixture.services().tiles);
    tile.resize(160, 160);
    const app::Photo photo = fixture.tab->presentation->visiblePhotos.front();
    struct Case {
        std::optional<app::PhotoDecision> decision;
        bool conflict;
        bool current;
        bool hovering;
        std::string mark;
        bool border;
    };
    using app::PhotoDecision;
    // The mark goes by precedence: a selected photo has the check mark even in conflict, a
    // conflict comes before the skipped sign, and no decision without conflict has no mark. The
    // border is separate: it is there when the photo is selected, current or hovered, and a
    // conflict alone does not bring it.
    const Case kCases[] = {
        {PhotoDecision::selected, false, false, false, "checkmark.circle.fill", true},
        {PhotoDecision::selected, true, true, false, "checkmark.circle.fill", true},
        {PhotoDecision::skipped, false, false, false, "nosign", false},
        {PhotoDecision::skipped, false, true, false, "nosign", true},
        {PhotoDecision::skipped, false, false, true, "nosign", true},
        {PhotoDecision::skipped, true, false, false, "exclamationmark.triangle.fill", false},
        {std::nullopt, true, false, false, "exclamationmark.triangle.fill", false},
        {std::nullopt, false, false, false, "", false},
    };
    for (const Case& c : kCases) {
        PhotoGridTile::Inputs inputs;
        inputs.photo = photo;
        inputs.photo.decisionConflict = c.conflict;
        inputs.decision = c.decision;
        inputs.isCurrent = c.current;
        inputs.available = true;
        tile.bind(inputs);
        tile.setHovering(c.hovering);
        EXPECT_EQ(tile.markSymbol(), c.mark);
        EXPECT_EQ(tile.bordered(), c.border);
        // Hovering is set on the tile and is not part of the bound inputs, so it is ended here
        // before the next case.
        tile.setHovering(false);
    }
}

// A score state remembers the request it was loaded for, and the help text uses its values only if
// that is the photo now shown and the photo is available.
TEST(PhotoGridTile, QualityHelpReadsOnlyThisPhotosScores) {
    test::GridOverProject fixture(2);
    const auto& photos = fixture.tab->presentation->visiblePhotos;
    app::ThumbnailQualityState quality(
        fixture.main(),
        [](AssetReadRequest request) {
            return test::fixedScore(std::make_shared<int>(), 0.875, std::move(request));
        },
        [](AssetReadRequest request) { return test::noFaces(std::move(request)); });
    // Loads scores for the first photo only and runs to the end, so the cases below read a
    // finished state.
    fixture.harness.run(quality.load(photos[0].readRequest));

    PhotoGridTile::Inputs inputs;
    inputs.photo = photos[0];
    inputs.available = true;
    struct Case {
        const char* name;
        std::string language;
        std::size_t photo;
        bool available;
        std::string help;
    };
    // The last two cases read the same loaded state as the others. Only the photo or its
    // availability differs, and that alone must turn both lines to unscored.
    const Case kCases[] = {
        {"English", "en", 0, true, "Whole-image clarity · 88%\nLargest-face clarity · Unscored"},
        {"Chinese", "zh-Hans", 0, true, "全图清晰度 · 88%\n最大人脸清晰度 · 无评分"},
        {"empty language", "", 0, true, "全图清晰度 · 88%\n最大人脸清晰度 · 无评分"},
        {"another photo's state", "en", 1, true,
         "Whole-image clarity · Unscored\nLargest-face clarity · Unscored"},
        {"unreadable", "en", 0, false,
         "Whole-image clarity · Unscored\nLargest-face clarity · Unscored"},
    };
    for (const Case& c : kCases) {
        inputs.language = c.language;
        inputs.photo = photos[c.photo];
        inputs.available = c.available;
        EXPECT_EQ(PhotoGridTile::qualityHelp(quality, inputs), c.help) << c.name;
    }
}

TEST(ThumbnailQualityBadges, ValuesAndColours) {
    using app::ThumbnailQualityBadges;
    struct Case {
        std::optional<double> score;
        std::string english;
        std::string chinese;
        QColor colour;
    };
    QColor gray(142, 142, 147);
    gray.setAlphaF(0.5f);
    // The score runs along a third of the colour circle: 0 gives hue 0, red, and 1 gives hue 1/3,
    // green.
    auto hue = [](double h) {
        QColor colour = QColor::fromHsvF(static_cast<float>(h), 0.88f, 0.95f);
        colour.setAlphaF(0.75f);
        return colour;
    };
    // 0.125 is 12.5 %, rounded up to 13 %. A score above 1 is still written out, as 150 %, but
    // gets the grey of a missing score because it has no place on the colour scale.
    const Case kCases[] = {
        {std::nullopt, "Unscored", "无评分", gray}, {0.0, "0%", "0%", hue(0)},
        {0.874, "87%", "87%", hue(0.874 / 3)},      {0.125, "13%", "13%", hue(0.125 / 3)},
        {1.0, "100%", "100%", hue(1.0 / 3)},        {1.5, "150%", "150%", gray},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(ThumbnailQualityBadges::value(c.score, "en"), c.english);
        EXPECT_EQ(ThumbnailQualityBadges::value(c.score, "zh-Hans"), c.chinese);
        EXPECT_EQ(ThumbnailQualityBadges::colour(c.score), c.colour) << c.english;
    }
}

// The badges are drawn once per look and the drawing kept (each step
// through the photos repaints every thumbnail of the filmstrip): what is
// painted is always the colour of the score held now, over the badges'
// shadow, whatever was painted before.
TEST(ThumbnailQualityBadges, WhatIsPaintedFollowsTheScoreHeldNow) {
    using app::ThumbnailQualityBadges;
    test::GridOverProject fixture(2);
    const app::Photo photo = fixture.tab->presentation->visiblePhotos.front();
    // Badges alone, without a tile. Their size must stay as it is set here, because the sample
    // points below are fixed positions counted from the top left corner.
    ThumbnailQualityBadges badges(fixture.main(), fixture.clock);
    badges.resize(160, 160);
    ThumbnailQualityBadges::Inputs inputs;
    inputs.request = photo.readRequest;
    inputs.available = true;
    inputs.language = "en";
    badges.setInputs(inputs);
    // A point inside the square badge and its shadow, clear of the edges,
    // and one inside the round one beside its face symbol.
    const QPoint square(14, 146);
    const QPoint round(29, 146);
    // `colour` over the shadow (black at a quarter) over white.
    const auto over = [](const QColor& colour) {
        // White under black at a quarter leaves 255 * 0.75 = 191.25 in each channel, and the
        // badge's colour is blended over that by its alpha. The unscored grey at one half gives
        // 142 * 0.5 + 95.6 in red, about 167.
        const double shadow = 255 * 0.75;
        const auto channel = [&](int value) {
            return static_cast<int>(
                std::lround(value * colour.alphaF() + shadow * (1 - colour.alphaF())));
        };
        return QColor(channel(colour.red()), channel(colour.green()), channel(colour.blue()));
    };
    // Two steps of tolerance per channel, since painting rounds at each blend while the expected
    // colour is rounded once.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    // No score and 0.875 both come back after other looks were painted, so a kept drawing that is
    // reused for the wrong score shows up here.
    const std::optional<double> scores[] = {std::nullopt, 0.875, 0.1, std::nullopt, 0.875};
    for (const std::optional<double>& score : scores) {
        const std::string name = ThumbnailQualityBadges::value(score, "en");
        auto state = std::make_shared<app::ThumbnailQualityState>(
            fixture.main(),
            [score](AssetReadRequest request) {
                return test::fixedScore(std::make_shared<int>(), score, std::move(request));
            },
            [](AssetReadRequest request) { return test::noFaces(std::move(request)); });
        // The load is run to the end before the badges get the state, so the painting below cannot
        // catch them without their score.
        fixture.harness.run(state->load(photo.readRequest));
        badges.setScores(state);
        QImage painted(badges.size(), QImage::Format_ARGB32_Premultiplied);
        // The badges are translucent, so the image needs a known ground; the expected colours are
        // worked out over white.
        painted.fill(Qt::white);
        // DrawChildren alone leaves out the window background, which would otherwise be painted
        // over the white.
        badges.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor clarity = over(ThumbnailQualityBadges::colour(score));
        // No faces are found in any round, so the round badge has to stay grey while the square
        // one beside it changes.
        const QColor face = over(ThumbnailQualityBadges::colour(std::nullopt));
        EXPECT_TRUE(near(painted.pixelColor(square), clarity))
            << name << ": " << painted.pixelColor(square).name().toStdString() << " instead of "
            << clarity.name().toStdString();
        EXPECT_TRUE(near(painted.pixelColor(round), face))
            << name << ": " << painted.pixelColor(round).name().toStdString() << " instead of "
            << face.name().toStdString();
    }
}

} // namespace photo_grid_view_test
