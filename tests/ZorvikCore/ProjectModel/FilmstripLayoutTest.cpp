/*
 * Tests the geometry of a horizontal strip of items and of the viewport that scrolls over it. A
 * layout is built from group IDs, aspect ratios and an optional maximum side; from these follow
 * widths, start positions and a signature, which the queries for ranges, anchors and centring
 * build on. The tests take an anchor from one layout and restore it in the same or a changed one,
 * to show that the scroll position survives. The viewport tests then wrap a layout and check that
 * its answers are the layout's, shifted by the leading space and limited to the scrollable range.
 */
#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"
#include "ZorvikCore/ProjectModel/BrowserFilmstripViewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace zorvik {
namespace filmstrip_layout_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The IDs are random, so tests compare against this vector and not against literal IDs. An ID
// drawn separately stands for a group the strip does not hold.
std::vector<GroupID> makeGroups(std::size_t count) {
    std::vector<GroupID> groups;
    for (std::size_t i = 0; i < count; ++i) {
        groups.push_back(GroupID::random());
    }
    return groups;
}

// Reference for the binary search: the first item whose end lies beyond x,
// found by walking the whole strip; the last item when none does.
std::int64_t itemAtByWalking(const BrowserFilmstripLayout& layout, double x) {
    for (std::int64_t i = 0; i < layout.count(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        // The comparison is strict, so an x exactly on an item's end belongs to the next item, and
        // so does the gap between them. With item 0 ending at 104, x = 104 and x = 106 both give
        // item 1.
        if (x < layout.starts()[at] + layout.widths()[at]) {
            return i;
        }
    }
    // An empty strip would give -1 here, so callers need a layout with at least one item.
    return layout.count() - 1;
}

// SHA-256 of no bytes.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(FilmstripLayout, EmptyStripAnswersNothing) {
    const BrowserFilmstripLayout fixed({}, {}, std::nullopt);
    // With no items, what remains is the 4 points of padding at each end.
    EXPECT_EQ(fixed.contentWidth(), 8);
    EXPECT_EQ(fixed.layoutSignature(), "filmstrip:" + emptyDigest);
    EXPECT_EQ(fixed.visibleRange(0, 500), IndexRange{});
    EXPECT_EQ(fixed.viewportRange(0, 500), IndexRange{});
    EXPECT_EQ(fixed.anchor(120), GridAnchor{}) << "the empty anchor, empty signature included";
    GridAnchor saved;
    saved.groupID = GroupID::random();
    saved.fallbackIndex = 3;
    saved.offsetPoints = 40;
    EXPECT_EQ(fixed.restoredOffset(saved), 0);
    EXPECT_EQ(fixed.centeredOffset(saved.groupID, 300), 0);

    // Mode and side stay in the signature even when there are no widths to hash, so empty strips
    // of different modes remain distinguishable.
    EXPECT_EQ(BrowserFilmstripLayout({}, {}, 512.0).layoutSignature(),
              "filmstrip-size:512.0:" + emptyDigest);
}

// Items put in and taken out of a laid-out strip (a folder change puts in
// or takes out a photo of tens of thousands): the edited layout is the one
// built from the edited groups and ratios, in both modes, every query the
// views make included; a group listed twice keeps its first position.
TEST(FilmstripLayout, EditedEqualsALayoutBuiltAnew) {
    using Edit = BrowserFilmstripLayout::ItemEdit;
    // An erase carries no group or ratio; only the position counts.
    const auto out = [](std::int64_t at) {
        return Edit{Edit::Kind::erase, at, std::nullopt, 0};
    };
    const auto in = [](std::int64_t at, const GroupID& group, double ratio) {
        return Edit{Edit::Kind::insert, at, group, ratio};
    };
    const std::vector<GroupID> groups = makeGroups(6);
    const std::vector<double> ratios{1.0, 1.5, 0.5, kNaN, 2.0, 1.0};
    const GroupID added = GroupID::random();
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        // The groups and ratios afterwards, by index into `groups` (-1: `added`).
        std::vector<int> after;
        std::vector<double> afterRatios;
    };
    // Edits of one case apply in order, each position counting in the strip the previous edit
    // left. In "a group listed twice", inserting group 4 at 1 gives 0, 4, 1, 2, 3, 4, 5, and
    // erasing 0 then leaves 4, 1, 2, 3, 4, 5. Inserting at 6 in a strip of six appends, while
    // inserting at 8 or erasing at 6 is out of range.
    const Case kCases[] = {
        {"first taken out", {out(0)}, {1, 2, 3, 4, 5}, {1.5, 0.5, kNaN, 2.0, 1.0}},
        {"middle taken out", {out(2)}, {0, 1, 3, 4, 5}, {1.0, 1.5, kNaN, 2.0, 1.0}},
        {"last taken out", {out(5)}, {0, 1, 2, 3, 4}, {1.0, 1.5, 0.5, kNaN, 2.0}},
        {"put in first",
         {in(0, added, 0.75)},
         {-1, 0, 1, 2, 3, 4, 5},
         {0.75, 1.0, 1.5, 0.5, kNaN, 2.0, 1.0}},
        {"put in the middle",
         {in(3, added, 1.0)},
         {0, 1, 2, -1, 3, 4, 5},
         {1.0, 1.5, 0.5, 1.0, kNaN, 2.0, 1.0}},
        {"put in last",
         {in(6, added, kNaN)},
         {0, 1, 2, 3, 4, 5, -1},
         {1.0, 1.5, 0.5, kNaN, 2.0, 1.0, kNaN}},
        {"taken out and put back",
         {out(4), in(4, groups[4], 2.0)},
         {0, 1, 2, 3, 4, 5},
         {1.0, 1.5, 0.5, kNaN, 2.0, 1.0}},
        {"a group listed twice",
         {in(1, groups[4], 1.0), out(0)},
         {4, 1, 2, 3, 4, 5},
         {1.0, 1.5, 0.5, kNaN, 2.0, 1.0}},
        {"outside the strip ignored",
         {out(6), in(8, added, 1.0), out(-1)},
         {0, 1, 2, 3, 4, 5},
         {1.0, 1.5, 0.5, kNaN, 2.0, 1.0}},
    };
    for (const std::optional<double> side : {std::optional<double>(), std::optional<double>(96)}) {
        // One source layout serves all the cases of a mode, so an edit that changed it would spoil
        // the cases after it.
        const BrowserFilmstripLayout before(groups, ratios, side);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (side ? ", sized" : ", fixed"));
            std::vector<GroupID> afterGroups;
            for (const int i : c.after) {
                afterGroups.push_back(i < 0 ? added : groups[static_cast<std::size_t>(i)]);
            }
            const BrowserFilmstripLayout built(afterGroups, c.afterRatios, side);
            const BrowserFilmstripLayout edited = before.edited(c.edits);
            EXPECT_EQ(edited.groups(), built.groups());
            // Exact equality works although some ratios are NaN, because such a ratio yields the
            // default size and no NaN reaches the widths or heights.
            EXPECT_EQ(edited.widths(), built.widths());
            EXPECT_EQ(edited.heights(), built.heights());
            EXPECT_EQ(edited.starts(), built.starts());
            EXPECT_EQ(edited.contentWidth(), built.contentWidth());
            EXPECT_EQ(edited.layoutSignature(), built.layoutSignature());
            EXPECT_EQ(edited.thumbnailMaximumSide(), built.thumbnailMaximumSide());
            // Asks for the original groups and the added one, so a case also covers groups missing
            // from the edited strip, where both layouts must agree on the answer for an absent
            // group.
            std::vector<GroupID> asked = groups;
            asked.push_back(added);
            for (const GroupID& group : asked) {
                EXPECT_EQ(edited.index(group), built.index(group));
                EXPECT_EQ(edited.centeredOffset(group, 250), built.centeredOffset(group, 250));
            }
            EXPECT_EQ(edited.anchor(130), built.anchor(130));
            // The layout edited is left as it was.
            EXPECT_EQ(before.groups(), groups);
        }
    }
}

TEST(FilmstripLayout, UnusableMaximumSideMeansFixedMode) {
    const auto groups = makeGroups(2);
    const std::optional<double> sides[] = {std::nullopt, 0.0, -5.0, kInfinity, kNaN};
    for (const auto& side : sides) {
        SCOPED_TRACE(side ? *side : -1);
        // One ratio is given for two groups: the first item is 60 × 2 = 120 wide and the second,
        // having no ratio, takes the default 100. These are the widths behind the hashed text
        // below.
        const BrowserFilmstripLayout layout(groups, {2.0}, side);
        EXPECT_EQ(layout.height(), 60);
        EXPECT_FALSE(layout.thumbnailMaximumSide());
        // sha256sum of "120.0:100.0".
        EXPECT_EQ(layout.layoutSignature(),
                  "filmstrip:04b73fce5567aac99a0fc747d497ed3f33e8f08e978c5cbaa239deb736c82584");
        EXPECT_EQ(layout.heights(), (std::vector<double>{60, 60}));
    }
}

TEST(FilmstripLayout, ItemSizesFollowRatioAndMode) {
    struct Case {
        std::optional<double> side;
        // Absent: no ratio given for the item.
        std::optional<double> ratio;
        double width;
        double height;
    };
    // In fixed mode the width is 60 × ratio, held within 12 and 300: ratio 0.1 gives 6, raised to
    // 12, and 10 gives 600, cut to 300. With a maximum side the longer edge gets that side, so 512
    // with ratio 2 gives 512 × 256 and with 0.5 gives 256 × 512. An absent or unusable ratio falls
    // back to 100 × 60, scaled to 512 × 307.2 in the sized mode.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 100, 60},
        {std::nullopt, 0.0, 100, 60},
        {std::nullopt, -1.0, 100, 60},
        {std::nullopt, kInfinity, 100, 60},
        {std::nullopt, kNaN, 100, 60},
        {std::nullopt, 0.1, 12, 60},
        {std::nullopt, 10.0, 300, 60},
        {std::nullopt, 1.5, 90, 60},
        {512.0, std::nullopt, 512, 307.2},
        {512.0, kNaN, 512, 307.2},
        {512.0, 2.0, 512, 256},
        {512.0, 0.5, 256, 512},
        {512.0, 1.0, 512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "side " << c.side.value_or(-1) << " ratio " << c.ratio.value_or(-1));
        std::vector<double> ratios;
        if (c.ratio) {
            ratios.push_back(*c.ratio);
        }
        const BrowserFilmstripLayout layout(makeGroups(1), ratios, c.side);
        EXPECT_EQ(layout.widths(), std::vector<double>{c.width});
        EXPECT_EQ(layout.heights(), std::vector<double>{c.height});
        // The strip's height follows the mode and not the item: an item 256 high still lies in a
        // strip 512 high.
        EXPECT_EQ(layout.height(), c.side.value_or(60));
    }
}

TEST(FilmstripLayout, PositionsContentWidthAndSignature) {
    const auto groups = makeGroups(2);
    const BrowserFilmstripLayout layout(groups, {1.5}, std::nullopt);
    EXPECT_EQ(layout.widths(), (std::vector<double>{90, 100}));
    // Starts run from the padding of 4, with gaps of 8: the second item is at 4 + 90 + 8 = 102,
    // and the content ends at 102 + 100 + 4 = 206.
    EXPECT_EQ(layout.starts(), (std::vector<double>{4, 102}));
    EXPECT_EQ(layout.itemOffset(1), 102);
    EXPECT_EQ(layout.contentWidth(), 206);
    // The widths' text is hashed (digests from sha256sum of "90.0:100.0",
    // "170.66666666666666:512.0:512.0" and "1e-05").
    EXPECT_EQ(layout.layoutSignature(),
              "filmstrip:d1829e4ba6caf7a2f334eaa7a0bd979e8a0e2f535b733114f5352910f8a0ea63");

    // The three widths are 512 / 3, the full side for the unusable ratio 0, and 512 for the wide
    // ratio 2.
    const BrowserFilmstripLayout sized(makeGroups(3), {1.0 / 3.0, 0.0, 2.0}, 512.0);
    EXPECT_EQ(
        sized.layoutSignature(),
        "filmstrip-size:512.0:ad3273201d4b987bf2e3858c758bf5228283417459bf5fb61ec3310875557bcb");
    // Sizes needing an exponent are written in one fixed form.
    const BrowserFilmstripLayout tiny(makeGroups(1), {0.5}, 2e-5);
    // The width is 2e-5 × 0.5 = 1e-5, so the lower limit of 12 from the fixed mode does not apply
    // with a maximum side.
    EXPECT_EQ(
        tiny.layoutSignature(),
        "filmstrip-size:2e-05:5a9530d3c6d5faad6ba8afe16fb8e438df23865128370b2ec14ef622bb5f2ec9");

    // Any width or order change shows; the length never grows.
    const BrowserFilmstripLayout swapped(makeGroups(2), {5.0 / 3.0, 1.5}, std::nullopt);
    // The widths here are 100 and 90 against 90 and 100. Both strips are 206 wide, so a signature
    // made from the total alone would miss the change.
    EXPECT_NE(swapped.layoutSignature(), layout.layoutSignature());
    // One ID repeated 100,000 times is enough, since the signature depends on the widths, and a
    // digest has the same length however many are hashed.
    const BrowserFilmstripLayout large(std::vector<GroupID>(100'000, GroupID::random()), {}, 512.0);
    EXPECT_EQ(large.layoutSignature().size(), sized.layoutSignature().size());
}

TEST(FilmstripLayout, IndexFindsTheFirstPosition) {
    const auto groups = makeGroups(3);
    const BrowserFilmstripLayout layout({groups[0], groups[1], groups[0], groups[2]}, {},
                                        std::nullopt);
    // Group 0 is listed at 0 and 2, and the first position wins. The repeated entry still takes up
    // a place, which is why group 2 is found at 3.
    EXPECT_EQ(layout.index(groups[0]), 0);
    EXPECT_EQ(layout.index(groups[2]), 3);
    EXPECT_EQ(layout.index(GroupID::random()), std::nullopt);
}

TEST(FilmstripLayout, RangesMatchAWalkOverTheStrip) {
    // A constant seed repeats the same sequence on each run with the same library, so a failing
    // offset can be reproduced.
    std::mt19937 random(7);
    // Ratios below 0.2 and above 5 reach the width limits of 12 and 300, so the strip mixes
    // limited and unlimited widths.
    std::uniform_real_distribution<double> ratio(0.05, 12);
    std::vector<double> ratios(300);
    for (double& r : ratios) {
        r = ratio(random);
    }
    const BrowserFilmstripLayout layout(makeGroups(300), ratios, std::nullopt);
    // Offsets reach 50 points past both ends to cover scrolling beyond the content.
    std::uniform_real_distribution<double> offset(-50, layout.contentWidth() + 50);
    std::uniform_real_distribution<double> width(0.5, 900);
    for (int i = 0; i < 2000; ++i) {
        const double a = offset(random);
        const double v = width(random);
        const double a1 = std::max(a, 0.0);
        const double v1 = std::max(v, 1.0);
        // The visible range adds one viewport width on each side of the viewport, and its end is
        // exclusive. A negative offset counts as 0 and a width below 1 as 1 before the margins are
        // added.
        const IndexRange visible{
            itemAtByWalking(layout, std::max(a1 - v1, 0.0)),
            std::min(itemAtByWalking(layout, a1 + 2 * v1) + 1, layout.count())};
        ASSERT_EQ(layout.visibleRange(a, v), visible) << "offset " << a << " viewport " << v;
        // The right edge uses the raw offset a, not a1: the part of the viewport left of the strip
        // shows no items. At offset -196 and width 500 the edge is at 304, giving items 0 to 2,
        // where a clamped offset would reach 500 and take in item 4.
        const IndexRange inside{itemAtByWalking(layout, a1),
                                std::min(itemAtByWalking(layout, a + v) + 1, layout.count())};
        ASSERT_EQ(layout.viewportRange(a, v), inside) << "offset " << a << " viewport " << v;
    }
}

TEST(FilmstripLayout, RangesOfAUniformStrip) {
    // 100 items of width 100: item i covers 4 + 108 i ... 104 + 108 i.
    const BrowserFilmstripLayout layout(makeGroups(100), {}, std::nullopt);
    // With margins the span is 864 to 1512. Item 7 ends at 860, before it, so the range starts at
    // 8; item 14 starts at 1516 but is the first to end beyond 1512, so the exclusive end is 15.
    EXPECT_EQ(layout.visibleRange(1080, 216), (IndexRange{8, 15}));
    EXPECT_EQ(layout.viewportRange(1080, 216), (IndexRange{10, 13}));
    EXPECT_EQ(layout.visibleRange(500, 0.5), layout.visibleRange(500, 1));
    // An unusable offset counts as 0 and an unusable width as 1, so this query still names items.
    EXPECT_EQ(layout.visibleRange(kNaN, kInfinity), layout.visibleRange(0, 1));
    // Unlike the visible range, the viewport range is empty for a zero width or a value that is
    // not finite, as nothing is on screen.
    EXPECT_EQ(layout.viewportRange(500, 0), IndexRange{});
    EXPECT_EQ(layout.viewportRange(kInfinity, 100), IndexRange{});
    EXPECT_EQ(layout.viewportRange(500, kNaN), IndexRange{});
    EXPECT_EQ(layout.viewportRange(20000, 100), (IndexRange{99, 100}));
}

TEST(FilmstripLayout, AnchorNamesTheItemAndItsNeighbours) {
    const auto groups = makeGroups(12);
    const BrowserFilmstripLayout layout(groups, {}, std::nullopt);
    // Item 5 starts at 544.
    const GridAnchor middle = layout.anchor(560);
    EXPECT_EQ(middle.groupID, groups[5]);
    // Neighbours are up to four items after the anchor, then up to four before it, nearest first
    // in both directions. Restoring tries them in this order.
    EXPECT_EQ(middle.neighbors, (std::vector<GroupID>{groups[6], groups[7], groups[8], groups[9],
                                                      groups[4], groups[3], groups[2], groups[1]}));
    EXPECT_EQ(middle.fallbackIndex, 5);
    EXPECT_EQ(middle.offsetPoints, 16);
    EXPECT_EQ(middle.layoutSignature, layout.layoutSignature());

    // Offset 120 lies in item 1, so only item 0 is left to list before it. The last item, below,
    // has no followers and lists just the four before it.
    EXPECT_EQ(layout.anchor(120).neighbors,
              (std::vector<GroupID>{groups[2], groups[3], groups[4], groups[5], groups[0]}));
    EXPECT_EQ(layout.anchor(1e9).neighbors,
              (std::vector<GroupID>{groups[10], groups[9], groups[8], groups[7]}));

    // In the gap before item 1 (item 0 ends at 104): item 1, negative offset.
    const GridAnchor gap = layout.anchor(106);
    EXPECT_EQ(gap.groupID, groups[1]);
    EXPECT_EQ(gap.offsetPoints, -6);
    // Beyond the end: the last item.
    EXPECT_EQ(layout.anchor(1e9).groupID, groups[11]);
    // Negative or not a number: the anchor at 0 (item 0, offset −4).
    for (const double x : {-30.0, kNaN, -kInfinity}) {
        EXPECT_EQ(layout.anchor(x), layout.anchor(0));
    }
    EXPECT_EQ(layout.anchor(0).offsetPoints, -4);
}

TEST(FilmstripLayout, RestoringFallsBackToNeighboursThenPosition) {
    const auto groups = makeGroups(12);
    const BrowserFilmstripLayout before(groups, {}, std::nullopt);
    const GridAnchor saved = before.anchor(560 + 16); // item 5, offset 32

    // Item 5 and its first two neighbours (6, 7) are gone; 8 survives.
    std::vector<GroupID> remaining{groups[0], groups[1], groups[8], groups[9]};
    const BrowserFilmstripLayout after(remaining, {}, std::nullopt);
    // Neighbours are tried in the saved order 6, 7, 8, and group 8 is now at position 2. The
    // offset of 32 is carried over to it: 220 + 32 = 252.
    EXPECT_EQ(after.restoredOffset(saved), after.itemOffset(2) + 32);

    // Nothing of the neighbourhood is left: the fallback index, clamped.
    const BrowserFilmstripLayout strangers(makeGroups(3), {}, std::nullopt);
    // The saved index 5 is past the three items, so it becomes 2; a negative index becomes 0.
    EXPECT_EQ(strangers.restoredOffset(saved), strangers.itemOffset(2) + 32);
    GridAnchor below = saved;
    below.fallbackIndex = -4;
    EXPECT_EQ(strangers.restoredOffset(below), strangers.itemOffset(0) + 32);

    // The signature is not compared.
    GridAnchor otherGeometry = saved;
    otherGeometry.layoutSignature = "filmstrip-size:512.0:";
    EXPECT_EQ(before.restoredOffset(otherGeometry), 576);
}

TEST(FilmstripLayout, RestoredOffsetKeepsWithinTheItem) {
    const auto groups = makeGroups(4);
    const BrowserFilmstripLayout layout(groups, {}, std::nullopt);
    struct Case {
        std::int64_t item;
        double offsetPoints;
        double expected;
    };
    // Item 2 starts at 220 and is 100 wide. The offset is held within -12 and the item's width,
    // and NaN takes the lower limit, giving 208.
    const Case cases[] = {
        {2, -100, 220 - 12}, {2, kNaN, 220 - 12}, {2, 1000, 220 + 100},
        {2, kInfinity, 320}, {2, -6, 214},        {0, -12, 0}, // 4 − 12 < 0 gives 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetPoints);
        GridAnchor anchor;
        anchor.groupID = groups[static_cast<std::size_t>(c.item)];
        anchor.offsetPoints = c.offsetPoints;
        EXPECT_EQ(layout.restoredOffset(anchor), c.expected);
    }
    // Every offset on an item or in the gap before it comes back unchanged.
    for (double x = 0; x < layout.contentWidth() - 4; x += 0.5) {
        ASSERT_EQ(layout.restoredOffset(layout.anchor(x)), x);
    }
}

TEST(FilmstripLayout, CenteredOffset) {
    const auto groups = makeGroups(10);
    const BrowserFilmstripLayout layout(groups, {}, std::nullopt);
    // Item 5 starts at 544 and is 100 wide: 544 − (300 − 100) / 2.
    EXPECT_EQ(layout.centeredOffset(groups[5], 300), 444);
    EXPECT_EQ(layout.centeredOffset(groups[0], 300), 0) << "negative gives 0";
    // Centring item 9 would need 976 - 100 = 876, but the furthest scroll is 1080 - 300 = 780.
    EXPECT_EQ(layout.centeredOffset(groups[9], 300), layout.contentWidth() - 300);
    EXPECT_EQ(layout.centeredOffset(std::nullopt, 300), 0);
    EXPECT_EQ(layout.centeredOffset(GroupID::random(), 300), 0);
    EXPECT_EQ(layout.centeredOffset(groups[5], kNaN), 0);
}

TEST(FilmstripViewport, WidthAndCentringSpace) {
    const auto groups = makeGroups(10);
    const BrowserFilmstripLayout layout(groups, {}, std::nullopt); // 1080 wide
    for (const double w : {0.0, -3.0, kNaN, kInfinity}) {
        const BrowserFilmstripViewport viewport(layout, w, true);
        EXPECT_EQ(viewport.width(), 1);
        EXPECT_EQ(viewport.leadingSpace(), 0) << "narrower than the first item + 8";
    }
    // Centring starts to need space once the viewport exceeds the first item's width plus 8, here
    // 108, as the padding of 4 already covers the rest.
    const BrowserFilmstripViewport narrow(layout, 107, true);
    EXPECT_EQ(narrow.leadingSpace(), 0);

    const BrowserFilmstripViewport plain(layout, 500, false);
    EXPECT_EQ(plain.leadingSpace(), 0);
    EXPECT_EQ(plain.contentWidth(), 1080);
    EXPECT_EQ(plain.maximumOffset(), 580);

    const BrowserFilmstripViewport centred(layout, 500, true);
    // Item 0 is centred when (500 - 100) / 2 = 200 points precede it; the strip's own padding
    // supplies 4, which leaves 196.
    EXPECT_EQ(centred.leadingSpace(), 196);
    EXPECT_EQ(centred.contentWidth(), 196 + 1080 + 196);
    EXPECT_EQ(centred.centeredOffset(groups[0]), 0) << "the first item reaches the centre";
    // The last item is at 196 + 976 = 1172, and 1172 - 200 = 972 equals the full scroll range,
    // 1472 - 500.
    EXPECT_EQ(centred.centeredOffset(groups[9]), centred.maximumOffset());
    EXPECT_EQ(centred.itemOffset(1), 196 + 112);

    // Content is never reported narrower than the viewport, so a short strip has a maximum offset
    // of 0 and not a negative one.
    const BrowserFilmstripViewport wide(layout, 5000, false);
    EXPECT_EQ(wide.contentWidth(), 5000);
    EXPECT_EQ(wide.maximumOffset(), 0);
    EXPECT_EQ(BrowserFilmstripViewport(BrowserFilmstripLayout({}, {}, std::nullopt), 500, true)
                  .leadingSpace(),
              0);
}

TEST(FilmstripViewport, OffsetsAreKeptInRange) {
    const auto groups = makeGroups(10);
    const BrowserFilmstripViewport viewport(BrowserFilmstripLayout(groups, {}, std::nullopt), 500,
                                            true);
    EXPECT_EQ(viewport.clampedOffset(kNaN), 0);
    EXPECT_EQ(viewport.clampedOffset(-5), 0);
    EXPECT_EQ(viewport.clampedOffset(1e9), viewport.maximumOffset());
    EXPECT_EQ(viewport.clampedOffset(300), 300);
    EXPECT_EQ(viewport.centeredOffset(std::nullopt), 0);
    EXPECT_EQ(viewport.centeredOffset(GroupID::random()), 0);
}

TEST(FilmstripViewport, QueriesShiftByTheLeadingSpace) {
    const auto groups = makeGroups(10);
    const BrowserFilmstripLayout layout(groups, {}, std::nullopt);
    const BrowserFilmstripViewport viewport(layout, 500, true);
    // Offsets below 196 become negative in the layout's coordinates and must be passed on
    // unclamped, or items further right would wrongly count as in view.
    for (const double x : {0.0, 150.0, 640.0, 1200.0}) {
        EXPECT_EQ(viewport.visibleRange(x), layout.visibleRange(x - 196, 500));
        EXPECT_EQ(viewport.viewportRange(x), layout.viewportRange(x - 196, 500));
    }

    // Inside the leading space: item 0 with a negative offset from its edge.
    const GridAnchor leading = viewport.anchor(50);
    EXPECT_EQ(leading.groupID, groups[0]);
    // Item 0's edge is at 196 + 4 = 200 in the viewport's coordinates.
    EXPECT_EQ(leading.offsetPoints, 50 - 200);
    // The layout's own limit of -12 would turn 50 into 188, so the viewport must restore from the
    // raw offset and limit just the final result to the scroll range.
    EXPECT_EQ(viewport.restoredOffset(leading), 50) << "not limited to -12 here";

    const GridAnchor inside = viewport.anchor(700);
    EXPECT_EQ(inside.groupID, groups[4]); // item 4 at 196 + 436 = 632
    EXPECT_EQ(inside.offsetPoints, 68);
    EXPECT_EQ(viewport.restoredOffset(inside), 700);

    GridAnchor far = inside;
    far.offsetPoints = 1e6;
    // The offset is not cut to the item's width either; the sum is limited to the maximum offset,
    // 972.
    EXPECT_EQ(viewport.restoredOffset(far), viewport.maximumOffset());
    far.offsetPoints = kNaN;
    // NaN makes the whole result 0 here, whereas the layout alone treats it as -12 from the item's
    // start.
    EXPECT_EQ(viewport.restoredOffset(far), 0);
    // With no items there is neither a neighbour nor a fallback index to use, so the position is
    // 0.
    EXPECT_EQ(BrowserFilmstripViewport(BrowserFilmstripLayout({}, {}, std::nullopt), 500, true)
                  .restoredOffset(inside),
              0);
}

} // namespace filmstrip_layout_test
} // namespace zorvik
