/*
 * Pins down how a browser tab's state and its photo list change. A test builds a TabSnapshot, a
 * list of photos or a row of places, passes it to the rules and checks the value handed back.
 * Selecting and sorting return an optional, which is empty when the choice is already in force.
 * Saved photo views and collapsed group keys travel inside the snapshot, so a chain of moves works
 * only when each result is the input of the next.
 */
#include "ZorvikApp/Stores/TabBrowseRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tab_browse_rules_test {

using namespace zorvik;
using namespace zorvik::app;
namespace Rules = zorvik::app::TabBrowseRules;

// Both ids are random, so two calls give different tabs. A test that compares before and after
// copies one snapshot instead of calling this twice.
TabSnapshot snapshot() {
    return TabSnapshot(TabID::random(), ProjectID::random());
}

// The folder is recorded only in relativeDirectory and doesn't enter the path: c.jpg in trip still
// gets /photos/c.jpg.
Photo photo(std::string name, std::optional<std::string> group,
            std::optional<std::string> folder = std::nullopt) {
    Photo p = Photo::placeholder("/photos/" + name);
    p.assetGroupID = std::move(group);
    p.relativeDirectory = std::move(folder);
    return p;
}

TEST(TabBrowseRules, OnlyWhatThePresentationHoldsRebuildsIt) {
    struct Case {
        const char* name;
        std::function<void(TabSnapshot&)> change;
        bool rebuilds;
    };
    // Each row changes one aspect of a fresh copy of the same snapshot, so a failure points at
    // that aspect. The true rows affect which photos are listed, their order or their grouping;
    // the false rows affect only how the tab shows them or what is selected.
    const Case cases[] = {
        {"nothing", [](TabSnapshot&) {}, false},
        {"search text", [](TabSnapshot& s) { s.searchText = "dsc"; }, true},
        {"filter", [](TabSnapshot& s) { s.filter = BrowserFilter::undecided; }, true},
        {"sort", [](TabSnapshot& s) { s.sort = BrowserSort::captureTime; }, true},
        {"direction", [](TabSnapshot& s) { s.descending = true; }, true},
        // Absent and true both group, but they are different values.
        {"grouping absent to true", [](TabSnapshot& s) { s.groupedLayout = true; }, true},
        {"group scope", [](TabSnapshot& s) { s.browsingGroupKey = "other"; }, true},
        {"thumbnail size", [](TabSnapshot& s) { s.thumbnailSize = 240; }, false},
        {"selection", [](TabSnapshot& s) { s.groupID = GroupID::random(); }, false},
        {"mode", [](TabSnapshot& s) { s.mode = BrowserMode::detail; }, false},
        {"zoom and pan",
         [](TabSnapshot& s) {
             s.detailZoom = 3;
             s.panXPoints = 12;
         },
         false},
        {"collapsed groups", [](TabSnapshot& s) { s.collapsedGroupKeys = {"other"}; }, false},
        {"overlays", [](TabSnapshot& s) { s.clarityOverlay = true; }, false},
        {"grid anchor", [](TabSnapshot& s) { s.gridAnchor.fallbackIndex = 4; }, false},
    };
    const TabSnapshot before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TabSnapshot after = before;
        c.change(after);
        EXPECT_EQ(Rules::rebuildsPresentation(before, after), c.rebuilds);
    }
}

TEST(TabBrowseRules, SubfolderRuleKeepsOnlyPhotosDirectlyInTheSource) {
    // An absent rule acts like true and keeps all four photos. With false, one folder level is
    // already enough to drop a photo, so both trip and x/y go.
    const std::vector<Photo> photos = {photo("a.jpg", "g1"), photo("b.jpg", "g2", ""),
                                       photo("c.jpg", "g3", "trip"), photo("d.jpg", "g4", "x/y")};
    EXPECT_EQ(Rules::scopedPhotos(photos, std::nullopt), photos);
    EXPECT_EQ(Rules::scopedPhotos(photos, true), photos);
    const auto direct = Rules::scopedPhotos(photos, false);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].path, "/photos/a.jpg");
    EXPECT_EQ(direct[1].path, "/photos/b.jpg");
}

// Takes one tab from m1 to m2, back to m1 and on to m2 again, each move starting from the result
// of the one before. The list of saved views holds one, two and again two entries, since leaving a
// photo a second time replaces its entry.
TEST(TabBrowseRules, SelectingSavesTheLeftViewAndRestoresTheNewOne) {
    const GroupID g1 = GroupID::random(), g2 = GroupID::random();
    const MemberID m1 = MemberID::random(), m2 = MemberID::random();
    TabSnapshot start = snapshot();
    start.groupID = g1;
    start.memberID = m1;

    EXPECT_EQ(Rules::selecting(start, g1, m1), std::nullopt) << "already selected";

    // A photo never viewed opens filling the viewport, zoom 1, no pan.
    start.detailZoom = 2;
    // These values all differ from what an unseen photo opens with, so one carried over to the
    // second photo would show below.
    start.detailFit = true;
    start.detailPixelScale = 0.8;
    start.panXPoints = 40;
    start.panYPoints = -10;
    const auto second = Rules::selecting(start, g2, m2);
    // An ASSERT ends the test here, where an EXPECT would go on to dereference an empty optional.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->groupID, g2);
    EXPECT_EQ(second->memberID, m2);
    EXPECT_EQ(second->detailFill, true);
    EXPECT_EQ(second->detailFit, false);
    EXPECT_EQ(second->detailPixelScale, std::nullopt);
    EXPECT_EQ(second->detailZoom, 1);
    EXPECT_EQ(second->panXPoints, 0);
    EXPECT_EQ(second->panYPoints, 0);
    // Left at zoom 2: not fitted although the fit flag was on.
    ASSERT_TRUE(second->photoViews);
    ASSERT_EQ(second->photoViews->size(), 1u);
    const PhotoViewSnapshot& saved = second->photoViews->front();
    EXPECT_EQ(saved.memberID, m1);
    EXPECT_EQ(saved.pixelScale, 0.8);
    // The fill flag was not set on the first photo, and unset is saved as unset, not as false.
    EXPECT_EQ(saved.fill, std::nullopt);
    EXPECT_FALSE(saved.fit);
    EXPECT_EQ(saved.legacyZoom, 2);
    EXPECT_EQ(saved.panX, 40);
    EXPECT_EQ(saved.panY, -10);

    // Returning restores the view; the entry stays until the photo is left
    // again, when a fresh entry replaces it at the end. The second photo was
    // left at zoom 1 in fill mode with fit off: saved as not fitted.
    const auto back = Rules::selecting(*second, g1, m1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->detailPixelScale, 0.8);
    EXPECT_EQ(back->detailFit, false);
    EXPECT_EQ(back->detailZoom, 2);
    EXPECT_EQ(back->panXPoints, 40);
    ASSERT_EQ(back->photoViews->size(), 2u);
    EXPECT_EQ((*back->photoViews)[0].memberID, m1);
    EXPECT_EQ((*back->photoViews)[1].memberID, m2);
    EXPECT_FALSE((*back->photoViews)[1].fit);
    TabSnapshot moved = *back;
    // A pan of 7 differs from the 40 saved on the first departure, so the last check tells the
    // fresh entry for m1 from the old one.
    moved.panXPoints = 7;
    const auto again = Rules::selecting(moved, g2, m2);
    ASSERT_EQ(again->photoViews->size(), 2u);
    EXPECT_EQ((*again->photoViews)[0].memberID, m2);
    EXPECT_EQ((*again->photoViews)[1].memberID, m1);
    EXPECT_EQ((*again->photoViews)[1].panX, 7);
}

TEST(TabBrowseRules, FittedPhotoLeftAtZoomOneIsSavedFitted) {
    // At zoom 1 an unset fit flag counts as on, so both values must be saved as fitted.
    for (const std::optional<bool> fit : {std::optional<bool>(true), std::optional<bool>()}) {
        TabSnapshot s = snapshot();
        s.groupID = GroupID::random();
        s.memberID = MemberID::random();
        s.detailFit = fit;
        s.detailZoom = 1;
        const auto next = Rules::selecting(s, GroupID::random(), MemberID::random());
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->photoViews->front().fit);
    }
}

TEST(TabBrowseRules, ViewStatesKeepTheNewest200) {
    std::vector<MemberID> members;
    TabSnapshot s = snapshot();
    // The first selection leaves no photo and saves nothing. The other 201 save members[0] to
    // members[200] in turn, and the limit of 200 then drops members[0]. members[201] is still
    // selected, so it has no entry yet.
    for (int index = 0; index < 202; ++index) {
        members.push_back(MemberID::random());
        // The fresh ids keep the result from being empty, which the dereference depends on.
        s = *Rules::selecting(s, GroupID::random(), members.back());
    }
    // 201 photos were left: the first of them has gone.
    ASSERT_EQ(s.photoViews->size(), 200u);
    EXPECT_EQ(s.photoViews->front().memberID, members[1]);
    EXPECT_EQ(s.photoViews->back().memberID, members[200]);
}

// Steps and the move after a decision, over ten shown places; "leaving"
// are the places whose decision, still on its way, takes them out of the
// list: they count as gone already.
TEST(TabBrowseRules, StepsAndTheMoveOnADecisionPassThePhotosLeavingTheList) {
    struct Case {
        const char* name;
        std::size_t count;
        std::vector<std::size_t> leaving;
        // Zero-based, and may itself be among the leaving places.
        std::size_t from;
        // A step of `offset`, or (absent) the move on a decision at `from`.
        std::optional<std::int64_t> offset;
        // Empty when there is nowhere to go. Only decision rows expect that; a step that can't
        // move gives back the place it started from.
        std::optional<std::size_t> expected;
    };
    // Steps are held inside the list: 8 plus 5 gives 9, and 1 minus 5 gives 0. A decision looks
    // ahead first, so from 3 with 3, 4 and 5 leaving it lands on 6. From 8 with 7, 8 and 9 leaving
    // nothing remains ahead, and it goes back to 6. It turns back only if the decided place itself
    // leaves the list.
    const Case cases[] = {
        {"next", 10, {}, 3, 1, 4},
        {"previous", 10, {}, 3, -1, 2},
        {"three on", 10, {}, 3, 3, 6},
        {"no step", 10, {}, 3, 0, 3},
        {"past the end: the last", 10, {}, 8, 5, 9},
        {"past the start: the first", 10, {}, 1, -5, 0},
        {"next, over one leaving", 10, {4}, 3, 1, 5},
        {"previous, over two leaving", 10, {1, 2}, 3, -1, 0},
        {"back onto the first, which is leaving: stays", 10, {0}, 1, -1, 1},
        {"to the end over leaving ones: the last that stays", 10, {8, 9}, 6, 3, 7},
        {"the decided photo itself may be leaving", 10, {3}, 3, 1, 4},
        {"decision: the next one", 10, {}, 3, std::nullopt, 4},
        {"decision on the last, which stays listed: it stays on show",
         10,
         {},
         9,
         std::nullopt,
         std::nullopt},
        {"decision on the last, which leaves the list: the one before",
         10,
         {9},
         9,
         std::nullopt,
         8},
        {"decision on the only one: nowhere", 1, {}, 0, std::nullopt, std::nullopt},
        {"decision: past the next ones leaving", 10, {3, 4, 5}, 3, std::nullopt, 6},
        {"decision near the end, the rest leaving: back", 10, {7, 8, 9}, 8, std::nullopt, 6},
        {"decision, every other leaving: nowhere", 3, {0, 1, 2}, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rules learn which places are leaving only by asking this predicate.
        const auto stays = [&c](std::size_t place) {
            return std::find(c.leaving.begin(), c.leaving.end(), place) == c.leaving.end();
        };
        // Tests whether an offset is present, not its value, so the row with offset 0 still runs
        // as a step.
        if (c.offset) {
            EXPECT_EQ(Rules::stepping(c.count, c.from, *c.offset, stays), c.expected);
        } else {
            EXPECT_EQ(Rules::movingOn(c.count, c.from, stays), c.expected);
        }
    }
}

TEST(TabBrowseRules, PositionsOfGroups) {
    // Positions are zero-based, so a missing group needs the empty optional: 0 is a real place.
    EXPECT_EQ(Rules::positionOfGroup({photo("a.jpg", "g"), photo("b.jpg", "h")}, "h"), 1u);
    EXPECT_EQ(Rules::positionOfGroup({photo("a.jpg", "g")}, "h"), std::nullopt);
    // Photos without a group never match.
    EXPECT_EQ(Rules::positionOfGroup({photo("a.jpg", std::nullopt), photo("b.jpg", "g")}, "g"), 1u);
}

TEST(TabBrowseRules, SortingAndCollapsing) {
    TabSnapshot s = snapshot();
    // A new snapshot is sorted by filename, ascending, so choosing filename changes nothing.
    // Choosing clarity turns the direction to descending, and the return to filename leaves it so.
    EXPECT_EQ(Rules::sorting(s, BrowserSort::filename), std::nullopt);
    const auto clarity = Rules::sorting(s, BrowserSort::clarity);
    ASSERT_TRUE(clarity);
    EXPECT_TRUE(clarity->descending);
    const auto byName = Rules::sorting(*clarity, BrowserSort::filename);
    EXPECT_TRUE(byName->descending) << "name order keeps the direction";

    s.collapsedGroupKeys = {"a", "b"};
    // Toggling removes a key that is present and otherwise appends it, so toggling a twice turns
    // a, b into b, a.
    const TabSnapshot once = Rules::togglingGroup(s, "a");
    EXPECT_EQ(once.collapsedGroupKeys, (std::vector<std::string>{"b"}));
    EXPECT_EQ(Rules::togglingGroup(once, "a").collapsedGroupKeys,
              (std::vector<std::string>{"b", "a"}));
    // A key listed twice goes in one toggle; a copy left behind would keep the group collapsed.
    s.collapsedGroupKeys = {"a", "b", "a"};
    EXPECT_EQ(Rules::togglingGroup(s, "a").collapsedGroupKeys, (std::vector<std::string>{"b"}));
}

TEST(TabBrowseRules, GridLayoutKeysAreEqualExactlyForEqualInputs) {
    const auto key = Rules::gridLayoutKey;
    // Neither the order of the strings nor a repeated one may change the key. Zero and minus zero
    // must agree too: they compare equal although their bits differ.
    EXPECT_EQ(key(7, 1024, 200, {"b", "a"}), key(7, 1024, 200, {"a", "b"}));
    EXPECT_EQ(key(7, 1024, 200, {"a", "a"}), key(7, 1024, 200, {"a"}));
    EXPECT_EQ(key(7, 0.0, 200, {}), key(7, -0.0, 200, {}));
    // Each of these pairs differs in one argument, so none may drop out of the key, and 1024
    // against 1024.5 shows that fractions count.
    EXPECT_NE(key(7, 1024, 200, {}), key(8, 1024, 200, {}));
    EXPECT_NE(key(7, 1024, 200, {}), key(7, 1024.5, 200, {}));
    EXPECT_NE(key(7, 1024, 200, {}), key(7, 1024, 201, {}));
    EXPECT_NE(key(7, 1024, 200, {}), key(7, 1024, 200, {""}));
    // Joining the strings with a bar alone would make these two lists look the same.
    EXPECT_NE(key(7, 1024, 200, {"a|b"}), key(7, 1024, 200, {"a", "b"}));
}

} // namespace tab_browse_rules_test
