// The filmstrip's bookkeeping over a real project's tab: placement, wheel,
// geometry reports, clicks, the user's hold, boundaries and the strip's
// items, with the prefetcher on a fake clock.

#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Library/FilmstripScrollState.h"
#include "ZorvikApp/Library/FilmstripSelectionTracking.h"

#include "ZorvikCore/Runtime/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {
namespace filmstrip_scroll_state_test {

using app::FilmstripScrollState;
using app::FilmstripSelectionTracking;
using app::LibraryPresentation;
using app::ViewportThumbnailPrefetch;
using Phase = TabSuspensionState::Phase;

// Ten 92-point squares, 8 apart with 4 at both ends: 1000 points of strip.
constexpr double side = 92;
// With 1000 points of content the largest offset is 1000 - 400 = 600.
constexpr double width = 400;

// Joins a project's tab to a prefetcher on a fake clock. Its requests are noted and finish at
// once, so prefetching never holds up a test.
class FilmstripOverProject : public TabOverProject {
public:
    FilmstripOverProject()
        : prefetch(harness.runtime.main, clock, [this](AssetReadRequest request) {
              prefetched.push_back(request.path);
              return nothing();
          }) {}

    static Task<void> nothing() { co_return; }

    // Holds the tab for the length of the test, since the state returned by strip() is built on a
    // plain reference to it.
    std::shared_ptr<TabStore> tab = nullptr;
    FakeClock clock;
    std::vector<std::string> prefetched;
    // Declared after the clock and the list it uses, so both are there when it is built and
    // outlive it.
    ViewportThumbnailPrefetch prefetch;

    // Evaluates once before handing the state out, because input is ignored until the strip has
    // been evaluated for the tab's current generation.
    FilmstripScrollState strip(std::shared_ptr<TabStore> shown) {
        tab = std::move(shown);
        FilmstripScrollState state(*tab, prefetch);
        state.evaluate(side, width);
        return state;
    }
};

TEST_F(FilmstripOverProject, WheelRestoreAndRecordFollowTheWorkedCase) {
    FilmstripScrollState state = strip(makeTab());
    ASSERT_DOUBLE_EQ(state.viewport().contentWidth(), 1000);
    // Not restoring, no target, measured offset 100: as if the strip had come to rest there.
    state.scroll = {false, std::nullopt, 100};

    // 100 + 40 = 140. The new offset is both returned and kept as the target that later geometry
    // reports are compared with.
    EXPECT_EQ(state.wheel(40), 140);
    EXPECT_TRUE(state.scroll.restoring);
    EXPECT_EQ(state.scroll.restoreTarget, 140);
    EXPECT_FALSE(state.selectionTracking.followsSelection) << "the user browses";
    EXPECT_EQ(state.selectionTracking.browsingAnchor, state.viewport().anchor(140));

    // 120 is still 20 short of the target, so it counts as a step of the strip's own movement;
    // neither the measured offset nor the tab's snapshot may take it over.
    state.geometry(120, width);
    EXPECT_EQ(state.scroll.measuredOffset, 140) << "a report on the way is not the user's";
    EXPECT_FALSE(tab->snapshot().filmstripAnchor);

    // Half a point from the target counts as arrived. What gets recorded is the reported 139.5,
    // not the target of 140.
    state.geometry(139.5, width);
    EXPECT_EQ(state.scroll.measuredOffset, 139.5);
    EXPECT_FALSE(state.scroll.restoring);
    EXPECT_FALSE(state.scroll.restoreTarget);
    EXPECT_EQ(tab->snapshot().filmstripOffsetPoints, 139.5);
    EXPECT_EQ(tab->snapshot().filmstripAnchor, state.viewport().anchor(139.5));

    // 139.5 + 900 is cut to the largest offset, 600.
    EXPECT_EQ(state.wheel(900), 600) << "stops at the end";
    EXPECT_EQ(state.wheel(-5000), 0) << "and at the start";
    // Less than a point while nothing is pending moves without restoring.
    state.geometry(0, width);
    // The report of 0 before this ended the pending scroll. A move of half a point sets up no
    // target, so no arrival has to be waited for.
    EXPECT_EQ(state.wheel(0.5), 0.5);
    EXPECT_FALSE(state.scroll.restoring);
}

// A placement centres the current photo while the strip follows the selection and goes back to the
// user's anchor while they browse. A changed selection switches back to following.
TEST_F(FilmstripOverProject, PlacementFollowsTheSelectionUntilTheUserBrowses) {
    FilmstripScrollState state = strip(makeTab());
    const std::string firstKey = state.placementKey();
    EXPECT_EQ(state.beginPlacement(), 0) << "the first photo at the leading edge";

    // The wheel browses; keyboard navigation then re-centres on the new photo.
    state.geometry(0, width);
    // Turns following off, so the centring below can come only from the changed selection.
    state.wheel(300);
    tab->advance(5);
    state.evaluate(side, width);
    EXPECT_NE(state.placementKey(), firstKey);
    const double centred = state.viewport().centeredOffset(state.selectedGroup());
    EXPECT_GT(centred, 0);
    EXPECT_EQ(state.beginPlacement(), centred);
    EXPECT_TRUE(state.selectionTracking.followsSelection);

    // Browsing again, then a new presentation with the same current photo:
    // back to where the user scrolled, on the new order.
    state.geometry(centred, width);
    state.wheel(-200);
    // Copied before the order changes, to compare the later placement with the place the user
    // really left.
    const GridAnchor browsing = *state.selectionTracking.browsingAnchor;
    TabSnapshot reversed = tab->snapshot();
    reversed.descending = true;
    tab->setSnapshot(reversed);
    state.evaluate(side, width);
    // The selection is unchanged and the user is browsing, so the anchor is looked up in the
    // reversed layout. The group is what carries the position over; the old offset would now lie
    // on other photos.
    const double restored = state.beginPlacement();
    EXPECT_EQ(restored, state.viewport().restoredOffset(browsing));
    // Makes sure that the case can tell restoring from centring; equal offsets would prove
    // nothing.
    EXPECT_NE(restored, state.viewport().centeredOffset(state.selectedGroup()));
    EXPECT_EQ(state.renderedOffset, restored);
}

// Taking hold of the strip differs from the wheel: it drops the pending target and leaves no
// browsing anchor, so later placements depend on what the geometry reports write to the tab.
TEST_F(FilmstripOverProject, HoldingTheStripAbandonsAPendingScrollAndUsesTheRecordedAnchor) {
    FilmstripScrollState state = strip(makeTab());
    tab->advance(9);
    state.evaluate(side, width);
    const double target = state.beginPlacement();
    ASSERT_GT(target, 1);
    ASSERT_EQ(state.scroll.restoreTarget, target);
    // 10 is far from the target, so the report is taken as part of the programmed scroll and is
    // not recorded.
    state.geometry(10, width);
    EXPECT_FALSE(tab->snapshot().filmstripAnchor) << "still on its way";

    state.phase(FilmstripScrollState::Phase::tracking);
    EXPECT_FALSE(state.scroll.restoring);
    EXPECT_FALSE(state.scroll.restoreTarget);
    EXPECT_FALSE(state.selectionTracking.followsSelection);
    EXPECT_FALSE(state.selectionTracking.browsingAnchor);
    // The same kind of report as the 10 before, but with no target pending it is recorded as the
    // user's position.
    state.geometry(50, width);
    EXPECT_EQ(tab->snapshot().filmstripOffsetPoints, 50) << "the user's own position";
    // The next placement restores the tab's recorded anchor.
    TabSnapshot reversed = tab->snapshot();
    reversed.descending = true;
    tab->setSnapshot(reversed);
    state.evaluate(side, width);
    // With following off and no anchor of its own, the state falls back to the one the report of
    // 50 left in the tab.
    EXPECT_EQ(state.beginPlacement(),
              state.viewport().restoredOffset(*tab->snapshot().filmstripAnchor));
}

TEST_F(FilmstripOverProject, AClickSelectsAndCentresTheClickedPhoto) {
    FilmstripScrollState state = strip(makeTab());
    state.geometry(0, width);
    // Puts the strip into browsing, which the click then has to undo.
    state.wheel(200);
    // Items count from 0, so item 6 is the seventh photo.
    const double target = state.click(6);
    EXPECT_EQ(fileName(tab->current()), "IMG_0007.JPG");
    EXPECT_EQ(target, state.viewport().centeredOffset(store.group(*tab->current())));
    EXPECT_TRUE(state.selectionTracking.followsSelection);
    EXPECT_EQ(state.selectionTracking.selection, store.group(*tab->current()));
    EXPECT_EQ(state.scroll.restoreTarget, target);
    EXPECT_EQ(state.renderedOffset, target);
    // The placement the new selection causes confirms the same offset.
    state.evaluate(side, width);
    // The click has already stored the new selection and its target. The placement that follows
    // must reach the same offset, or the strip would move a second time.
    EXPECT_EQ(state.beginPlacement(), target);
}

TEST_F(FilmstripOverProject, AStripOfAnInactiveOrRestoredTabChangesNothing) {
    FilmstripScrollState state = strip(makeTab());
    state.scroll = {false, std::nullopt, 100};
    tab->setForeground(false, 10);
    ASSERT_EQ(tab->lifecycle().phase(), Phase::inactive);
    // An empty optional means the wheel was refused. An offset of 0 would be a value and would not
    // pass here, so refused and moved to the start stay distinct.
    EXPECT_FALSE(state.wheel(40));
    state.geometry(300, width);
    EXPECT_EQ(state.scroll.measuredOffset, 100);
    EXPECT_FALSE(state.fresh());

    // Back in front under a new generation: reactions set up before stay dead
    // until the strip is evaluated again.
    tab->setForeground(true, 20);
    ASSERT_EQ(tab->lifecycle().phase(), Phase::active);
    // Being active again is not enough: the state still belongs to the generation it was evaluated
    // under, so wheel and geometry are refused as before.
    EXPECT_FALSE(state.wheel(40));
    state.geometry(300, width);
    EXPECT_FALSE(tab->snapshot().filmstripAnchor);
    state.evaluate(side, width);
    // 100 + 40: the refused wheel and reports have left the measured offset untouched.
    EXPECT_EQ(state.wheel(40), 140);
}

// Six photos of the project presented with the given kinds and clusters.
LibraryPresentation kindsPresentation(
    const ProjectStore& project,
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>& kinds) {
    // The project must hold at least as many photos as kinds, since they are taken by index. Each
    // photo is a copy, so the project's own list keeps its clusters.
    LibraryPresentation presentation;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        Photo photo = project.photos.value()[i];
        photo.clusterKind = kinds[i].first;
        photo.clusterId = kinds[i].second;
        // The index and the list have to agree: each photo's id maps to its position in
        // visiblePhotos.
        presentation.indexByID.add(photo.id(), static_cast<std::int64_t>(i));
        presentation.visiblePhotos.push_back(photo);
    }
    return presentation;
}

// A title stands on the first item of each run and nowhere else. Items 1 and 2 are both bursts,
// but the cluster changes from A to B, so item 2 gets a title of its own; the two singletons share
// one run.
TEST_F(FilmstripOverProject, BoundaryLabelsMarkEachRunOfAGroup) {
    harness.preferences.setValue("language", "en");
    auto shown = makeTab();
    shown->presentation = kindsPresentation(store, {{"burst", "A"},
                                                    {"burst", "A"},
                                                    {"burst", "B"},
                                                    {"singleton", {}},
                                                    {"singleton", {}},
                                                    {std::nullopt, {}}});
    FilmstripScrollState state = strip(shown);
    ASSERT_EQ(state.itemCount(), 6);
    const std::vector<std::optional<std::string_view>> english{"Burst", std::nullopt, "Burst",
                                                               "Other", std::nullopt, "Pending"};
    const std::vector<std::optional<std::string_view>> chinese{"连拍", std::nullopt, "连拍",
                                                               "其他", std::nullopt, "待分组"};
    for (std::int64_t item = 0; item < 6; ++item) {
        EXPECT_EQ(state.boundaryTitle(item, "en"), english[item]) << item;
        EXPECT_EQ(state.boundaryTitle(item, "zh-Hans"), chinese[item]) << item;
    }
    // Six items end at 5, so asking for item 6 gives no title instead of reading past the list.
    EXPECT_FALSE(state.boundaryTitle(6, "en"));

    TabSnapshot flat = tab->snapshot();
    flat.groupedLayout = false;
    tab->setSnapshot(flat);
    // Given again after the snapshot is set, so the kinds are the same as before and only the
    // grouping differs.
    tab->presentation = kindsPresentation(store, {{"burst", "A"},
                                                  {"burst", "A"},
                                                  {"burst", "B"},
                                                  {"singleton", {}},
                                                  {"singleton", {}},
                                                  {std::nullopt, {}}});
    state.evaluate(side, width);
    for (std::int64_t item = 0; item < 6; ++item) {
        EXPECT_FALSE(state.boundaryTitle(item, "en")) << item;
    }
}

// Once a photo is left out of the layout, item numbers and positions in visiblePhotos no longer
// match. Every lookup by item therefore has to go through the group: item 2 is position 3 in the
// list, IMG_0004.
TEST_F(FilmstripOverProject, APhotoWithoutAGroupLeavesEveryOtherThumbnailInItsPlace) {
    auto shown = makeTab();
    LibraryPresentation presentation = kindsPresentation(store, {{"burst", "A"},
                                                                 {"burst", "A"},
                                                                 {"singleton", {}},
                                                                 {"singleton", {}},
                                                                 {"burst", "B"},
                                                                 {"burst", "B"}});
    // The third photo's group identifier does not parse: the layout leaves
    // it out, so the strip holds five items.
    Photo& broken = presentation.visiblePhotos[2];
    broken.assetGroupID = "not-a-group";
    // The index was filled before the photo was changed, so it is rebuilt from the ids the photos
    // have now.
    presentation.indexByID.clear();
    for (std::size_t i = 0; i < presentation.visiblePhotos.size(); ++i) {
        presentation.indexByID.add(presentation.visiblePhotos[i].id(),
                                   static_cast<std::int64_t>(i));
    }
    shown->presentation = presentation;
    FilmstripScrollState state = strip(shown);
    ASSERT_EQ(state.itemCount(), 5);

    const std::vector<std::string> expected{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG",
                                            "IMG_0005.JPG", "IMG_0006.JPG"};
    for (std::int64_t item = 0; item < 5; ++item) {
        EXPECT_EQ(fileName(state.photo(item)), expected[static_cast<std::size_t>(item)]) << item;
    }
    EXPECT_FALSE(state.photo(5)) << "nothing past the last item";
    // The boundaries fall on the photos they belong to.
    EXPECT_EQ(state.boundaryTitle(2, "en"), std::optional<std::string_view>("Other"));
    // The B burst starts at position 4 of the list but at item 3 of the strip; counting by list
    // position would put its title one item late.
    EXPECT_EQ(state.boundaryTitle(3, "en"), std::optional<std::string_view>("Burst"));
    EXPECT_FALSE(state.boundaryTitle(4, "en"));

    // A click on the item after the gap selects that item's photo.
    state.click(3);
    EXPECT_EQ(fileName(tab->current()), "IMG_0005.JPG");
    state.evaluate(side, width);
    EXPECT_EQ(state.currentItem(), 3);

    // Prefetch lists name only photos of the strip, each by its own request.
    state.geometry(0, 100);
    // The list has been collecting since the fixture was built, so this covers earlier reports as
    // well as the last one.
    for (const std::string& path : prefetched) {
        EXPECT_EQ(path.find("IMG_0003"), std::string::npos) << path;
    }
}

TEST_F(FilmstripOverProject, ScrollingPrefetchesAheadAndComingToRestAlsoBehind) {
    FilmstripScrollState state = strip(makeTab());
    state.scroll = {false, std::nullopt, 0};
    // A 100-point viewport shows two items at a time: the first report
    // plans the two after them.
    const auto names = [this] {
        std::vector<std::string> result;
        // Reads the planned list and not the requests already made, so the order can be checked
        // without running the executor.
        for (const AssetReadRequest& request : prefetch.signature()) {
            result.push_back(std::filesystem::path(request.path).filename().string());
        }
        return result;
    };
    state.evaluate(side, 100);
    state.geometry(0, 100);
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_0003.JPG", "IMG_0004.JPG"}));

    // Velocity needs time between two reports, so the clock moves before each of them.
    clock.advance(std::chrono::seconds(1));
    // At 400 with 100 points in view, items 4 and 5 are showing. The move was forwards, so ahead
    // means the higher numbers.
    state.geometry(400, 100);
    clock.advance(std::chrono::seconds(1));
    state.phase(FilmstripScrollState::Phase::idle);
    // The fifth and sixth in view: two ahead, then two behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_0007.JPG", "IMG_0008.JPG", "IMG_0004.JPG",
                                                 "IMG_0003.JPG"}));

    // Leaving the screen also empties the planned list, so nothing of the old plan counts as
    // current.
    state.disappear();
    EXPECT_TRUE(prefetch.signature().empty());
}

// ---- Selection tracking, without a tab ------------------------------------

TEST(FilmstripSelectionTracking, AnswersFromOneTableOfStates) {
    std::vector<GroupID> groups;
    for (int i = 0; i < 10; ++i) {
        groups.push_back(GroupID::random());
    }
    const BrowserFilmstripViewport viewport(
        BrowserFilmstripLayout(groups, std::vector<double>(10, 1.0), side), width, false);
    // Recorded at 250, away from the browsing anchor at 420 used below, so each result shows which
    // of the two was used.
    GridAnchor recorded = viewport.anchor(250);

    FilmstripSelectionTracking fresh;
    // With no selection and the strip following, the answer is the start; the recorded anchor is
    // not used, because the user has not browsed.
    EXPECT_EQ(fresh.target(std::nullopt, viewport, recorded), 0);
    EXPECT_TRUE(fresh.followsSelection);
    EXPECT_EQ(fresh.target(groups[6], viewport, std::nullopt), viewport.centeredOffset(groups[6]));
    EXPECT_EQ(fresh.selection, groups[6]);

    // After the wheel the own anchor wins over the one given.
    fresh.followsSelection = false;
    fresh.browsingAnchor = viewport.anchor(420);
    // The selection is still the one stored by the last call, so nothing is centred and the anchor
    // decides.
    EXPECT_EQ(fresh.target(groups[6], viewport, recorded),
              viewport.restoredOffset(viewport.anchor(420)));
    // Another selection re-centres and forgets the wheel.
    EXPECT_EQ(fresh.target(groups[2], viewport, recorded), viewport.centeredOffset(groups[2]));
    EXPECT_FALSE(fresh.browsingAnchor);
    EXPECT_TRUE(fresh.followsSelection);

    // After a drag the given anchor is used; none gives 0.
    fresh.followsSelection = false;
    // Following is off and the wheel's anchor was cleared above, so the anchor passed in is next
    // in line.
    EXPECT_EQ(fresh.target(groups[2], viewport, recorded), viewport.restoredOffset(recorded));
    EXPECT_EQ(fresh.target(groups[2], viewport, std::nullopt), 0);
    // A change to no selection follows again.
    EXPECT_EQ(fresh.target(std::nullopt, viewport, recorded), 0);
    EXPECT_TRUE(fresh.followsSelection);

    // A vanished anchor group: its first neighbour still there, else its index.
    const BrowserFilmstripViewport fewer(BrowserFilmstripLayout({groups.begin() + 3, groups.end()},
                                                                std::vector<double>(7, 1.0), side),
                                         width, false);
    // Its stored selection is empty and the calls below pass none, so the selection does not
    // change and the anchor stays in use.
    FilmstripSelectionTracking browsing;
    browsing.followsSelection = false;
    // Anchored on the third group, which the shorter strip lacks. The first neighbour still there
    // is the fourth group, now item 0.
    GridAnchor lost = viewport.anchor(viewport.itemOffset(2));
    ASSERT_EQ(lost.groupID, groups[2]);
    browsing.browsingAnchor = lost;
    EXPECT_EQ(browsing.target(std::nullopt, fewer, std::nullopt),
              fewer.clampedOffset(fewer.itemOffset(0)));
    // Without neighbours only the index is left. Seven squares make 7 * 92 + 6 * 8 + 8 = 700
    // points, so the largest offset is 300 and item 4, beyond 400, is cut back to it.
    lost.neighbors.clear();
    lost.fallbackIndex = 4;
    browsing.browsingAnchor = lost;
    EXPECT_EQ(browsing.target(std::nullopt, fewer, std::nullopt),
              fewer.clampedOffset(fewer.itemOffset(4)));
}

} // namespace filmstrip_scroll_state_test
} // namespace zorvik::test
