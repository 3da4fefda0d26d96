#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace zorvik {
namespace grid_layout_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::vector<GroupID> makeGroups(std::size_t count) {
    std::vector<GroupID> groups;
    for (std::size_t i = 0; i < count; ++i) {
        groups.push_back(GroupID::random());
    }
    return groups;
}

BrowserGridSection section(std::string key, std::vector<GroupID> groups, bool showsHeader) {
    return BrowserGridSection{std::move(key), std::move(groups), {}, showsHeader};
}

// The grid's worked example: viewport 1000, size 160 (usable 952, 5 columns,
// tiles 180); a section "a" with header and 7 groups, then a section "b"
// without header and 3 groups. Rows: 56 (groups 0-4), 248 (5-6), 448 (7-9).
struct WorkedExample {
    std::vector<GroupID> groups = makeGroups(10);
    std::vector<BrowserGridSection> sections{
        section("a", {groups.begin(), groups.begin() + 7}, true),
        section("b", {groups.begin() + 7, groups.end()}, false)};
    BrowserGridLayout layout{sections, 1000, 160, {}};
};

TEST(GridLayout, WorkedExample) {
    const WorkedExample example;
    const BrowserGridLayout& layout = example.layout;
    EXPECT_EQ(layout.columns(), 5);
    EXPECT_EQ(layout.imageHeight(), 180);
    EXPECT_EQ(layout.tileHeight(), 180);
    EXPECT_EQ(layout.sectionHeight("a"), 404);
    EXPECT_EQ(layout.sectionHeight("b"), 180);
    EXPECT_EQ(layout.sectionHeight("c"), std::nullopt);
    EXPECT_EQ(layout.contentHeight(), 652);
    EXPECT_EQ(layout.signature(), "desk-v1:952.0:160.0:");

    const auto& rows = layout.photoRows("a");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 0);
    EXPECT_EQ(rows[1].id, 1);
    EXPECT_EQ(rows[0].groups,
              std::vector<GroupID>(example.groups.begin(), example.groups.begin() + 5));
    EXPECT_EQ(rows[1].groups,
              std::vector<GroupID>(example.groups.begin() + 5, example.groups.begin() + 7));
    EXPECT_EQ(rows[1].widths, (std::vector<double>{180, 180}));
    EXPECT_EQ(rows[0].width(), 5 * 180 + 4 * 12);
    EXPECT_EQ(rows[1].width(), 2 * 180 + 12);
    EXPECT_EQ(BrowserGridLayout::PhotoRow{}.width(), 0);
    EXPECT_EQ(layout.photoRows("b").size(), 1u);
    EXPECT_TRUE(layout.photoRows("unknown").empty());

    const BrowserGridLayout collapsedKeys(example.sections, 1000, 160, {"b", "a"});
    // Collapsed keys enter as the digest of "1:a1:b" (from sha256sum).
    EXPECT_EQ(
        collapsedKeys.signature(),
        "desk-v1:952.0:160.0:facdde7abf1eac5b301273ab2e282f79bab0100f058833a7b8bdf9f80741e149");
    // Keys holding the old separator cannot pass for other keys.
    EXPECT_NE(BrowserGridLayout(example.sections, 1000, 160, {"a|b"}).signature(),
              collapsedKeys.signature());
}

TEST(GridLayout, ColumnsAndTileSide) {
    struct Case {
        double viewportWidth;
        double thumbnailSize;
        std::int64_t columns;
        double tile;
        const char* signature;
    };
    const Case cases[] = {
        {0, 160, 1, 1, "desk-v1:1.0:160.0:"},
        {-50, 160, 1, 1, "desk-v1:1.0:160.0:"},
        {kNaN, 160, 1, 1, "desk-v1:1.0:160.0:"},
        {kInfinity, 160, 1, 1, "desk-v1:1.0:160.0:"},
        {1000, 50, 8, 108, "desk-v1:952.0:100.0:"},
        {1000, 1000, 3, 309, "desk-v1:952.0:260.0:"},
        {1000, kNaN, 5, 180, "desk-v1:952.0:160.0:"},
        {1440, 200, 6, 222, "desk-v1:1392.0:200.0:"},
        {1000.5, 160.25, 5, 180, "desk-v1:952.5:160.25:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.viewportWidth << " / " << c.thumbnailSize);
        const BrowserGridLayout layout({}, c.viewportWidth, c.thumbnailSize, {});
        EXPECT_EQ(layout.columns(), c.columns);
        EXPECT_EQ(layout.imageHeight(), c.tile);
        EXPECT_EQ(layout.signature(), c.signature);
    }
}

// Widths far beyond a screen's are written in exponent form, the same way
// every time, so equal layouts keep equal signatures.
TEST(GridLayout, HugeWidthsKeepAFixedSignature) {
    const BrowserGridLayout layout({}, 1e20, 160, {});
    EXPECT_EQ(layout.signature(), "desk-v1:1e+20:160.0:");
    EXPECT_EQ(BrowserGridLayout({}, 1e20, 160, {}).signature(), layout.signature());
}

TEST(GridLayout, NoSections) {
    const BrowserGridLayout layout({}, 1000, 160, {"x"});
    EXPECT_EQ(layout.contentHeight(), 48);
    EXPECT_EQ(layout.visibleRange(0, 800), IndexRange{});
    GridAnchor empty;
    empty.layoutSignature = layout.signature();
    EXPECT_EQ(empty.layoutSignature.size(), std::string("desk-v1:952.0:160.0:").size() + 64);
    EXPECT_EQ(layout.anchor(100), empty);
    GridAnchor saved;
    saved.groupID = GroupID::random();
    saved.fallbackIndex = 4;
    EXPECT_EQ(layout.restoredOffset(saved), 0);
}

TEST(GridLayout, CollapsedAndEmptySections) {
    const auto groups = makeGroups(6);
    const std::vector<BrowserGridSection> sections{
        section("a", {groups[0], groups[1]}, true),
        section("collapsed", {groups[2], groups[3]}, true),
        section("no-header", {groups[4]}, false),
        section("empty-header", {}, true),
        section("empty-plain", {}, false),
        section("last", {groups[5]}, false),
    };
    const BrowserGridLayout layout(sections, 1000, 160, {"collapsed", "no-header", "elsewhere"});
    // a: 24 ... 236 (header, gap, one row at 56); collapsed: 256 ... 280;
    // no-header: row at 300, ends 480; empty-header: 500 ... 524;
    // empty-plain: 544 ... 544; last: row at 564, ends 744.
    EXPECT_EQ(layout.sectionHeight("a"), 212);
    EXPECT_EQ(layout.sectionHeight("collapsed"), 24);
    EXPECT_TRUE(layout.photoRows("collapsed").empty());
    EXPECT_FALSE(layout.displays(groups[2]));
    EXPECT_FALSE(layout.displays(groups[3]));
    EXPECT_TRUE(layout.displays(groups[4])) << "a section without header never collapses";
    EXPECT_EQ(layout.sectionHeight("no-header"), 180);
    EXPECT_EQ(layout.sectionHeight("empty-header"), 24);
    EXPECT_EQ(layout.sectionHeight("empty-plain"), 0);
    EXPECT_TRUE(layout.photoRows("empty-plain").empty());
    EXPECT_EQ(layout.sectionHeight("last"), 180);
    EXPECT_EQ(layout.contentHeight(), 744 + 24);
    // Digest of "9:collapsed9:elsewhere9:no-header" (from sha256sum).
    EXPECT_EQ(
        layout.signature(),
        "desk-v1:952.0:160.0:26debab9533350940700505697524b1734bf379727c8cb8f5d76d9ebca1464ca");

    // The last section's row is at 564: restoring its group shows that row.
    GridAnchor last;
    last.groupID = groups[5];
    EXPECT_EQ(layout.restoredOffset(last), 564);

    // Where each group shows: its row, or the header of its collapsed section.
    using Span = BrowserGridLayout::Span;
    const std::pair<GroupID, std::optional<Span>> spans[] = {
        {groups[1], Span{56, 236}},  {groups[2], Span{256, 280}}, {groups[3], Span{256, 280}},
        {groups[4], Span{300, 480}}, {groups[5], Span{564, 744}}, {GroupID::random(), std::nullopt},
    };
    for (const auto& [group, span] : spans) {
        EXPECT_EQ(layout.span(group), span) << group.description();
    }
}

TEST(GridLayout, VisibleRange) {
    const WorkedExample example;
    const BrowserGridLayout& layout = example.layout;
    struct Case {
        double offset;
        double viewport;
        IndexRange expected;
    };
    const Case cases[] = {
        {0, 100, {0, 5}},
        {-40, 100, {0, 5}},
        {240, 10, {5, 7}},
        {0, 1000, {0, 10}},
        {300, 200, {5, 10}},
        {700, 100, {10, 10}},
        {430, 10, {}}, // wholly in the gap between the
                       // sections
        {kNaN, 100, {}},
        {kInfinity, 100, {}},
        {0, 0, {}},
        {0, -1, {}},
        {0, kInfinity, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.viewport);
        EXPECT_EQ(layout.visibleRange(c.offset, c.viewport), c.expected);
    }

    // Groups of a collapsed section between two visible rows fall inside.
    const auto groups = makeGroups(9);
    const BrowserGridLayout collapsed({section("a", {groups[0]}, false),
                                       section("b", {groups[1], groups[2], groups[3]}, true),
                                       section("c", {groups[4], groups[5]}, false)},
                                      1000, 160, {"b"});
    EXPECT_EQ(collapsed.visibleRange(0, 1000), (IndexRange{0, 6}));
    // Inside b's header band (224 ... 248) and the gap after it, no row.
    EXPECT_EQ(collapsed.visibleRange(210, 40), IndexRange{});
}

TEST(GridLayout, AnchorPicksHeaderOrRow) {
    const WorkedExample example;
    const BrowserGridLayout& layout = example.layout;

    // Above the first row, in the header: the row, negative offset.
    const GridAnchor header = layout.anchor(30);
    EXPECT_EQ(header.groupID, example.groups[0]);
    EXPECT_EQ(header.offsetPoints, -26);
    EXPECT_EQ(header.fallbackIndex, 0);
    EXPECT_EQ(header.neighbors,
              std::vector<GroupID>(example.groups.begin() + 1, example.groups.begin() + 5));
    EXPECT_EQ(header.layoutSignature, layout.signature());

    const GridAnchor second = layout.anchor(300);
    EXPECT_EQ(second.groupID, example.groups[5]);
    EXPECT_EQ(second.offsetPoints, 52);
    EXPECT_EQ(second.neighbors,
              (std::vector<GroupID>{example.groups[6], example.groups[7], example.groups[8],
                                    example.groups[9], example.groups[4], example.groups[3],
                                    example.groups[2], example.groups[1]}));

    // Negative or not finite: the anchor at 0.
    EXPECT_EQ(layout.anchor(-10), layout.anchor(0));
    EXPECT_EQ(layout.anchor(kNaN), layout.anchor(0));
    EXPECT_EQ(layout.anchor(0).offsetPoints, -56);

    // Below every row: the last section's marker.
    const GridAnchor bottom = layout.anchor(640);
    EXPECT_EQ(bottom.groupID, example.groups[7]);
    EXPECT_EQ(bottom.offsetPoints, 640 - 448);
}

TEST(GridLayout, CollapsedHeaderAnchorKeepsItsOffsetOnlyInTheSameGeometry) {
    const auto groups = makeGroups(8);
    const std::vector<BrowserGridSection> sections{
        section("a", {groups[0], groups[1]}, true),
        section("b", {groups[2], groups[3], groups[4]}, true),
        section("c", {groups[5], groups[6], groups[7]}, true),
    };
    // a: 24 ... 236; b (collapsed): 256 ... 280; c: header 300, row 332.
    const BrowserGridLayout layout(sections, 1000, 160, {"b"});
    const GridAnchor inBand = layout.anchor(266);
    EXPECT_EQ(inBand.groupID, groups[2]);
    EXPECT_EQ(inBand.offsetPoints, 10);
    EXPECT_EQ(layout.restoredOffset(inBand), 266);

    GridAnchor otherGeometry = inBand;
    otherGeometry.layoutSignature = "desk-v1:1392.0:200.0:b";
    EXPECT_EQ(layout.restoredOffset(otherGeometry), 256) << "the header's top";

    // A group of the collapsed section goes to the header from any anchor.
    GridAnchor member;
    member.groupID = groups[4];
    member.offsetPoints = 100;
    member.layoutSignature = layout.signature();
    EXPECT_EQ(layout.restoredOffset(member), 256 + 24);
    member.offsetPoints = -5;
    EXPECT_EQ(layout.restoredOffset(member), 256);

    // Expanding b again: the anchor lands on b's first row.
    const BrowserGridLayout expanded(sections, 1000, 160, {});
    EXPECT_EQ(expanded.restoredOffset(inBand), 288 + 10);
}

TEST(GridLayout, RestoringAfterTheLayoutChanged) {
    const WorkedExample example;
    const GridAnchor saved = example.layout.anchor(300); // group 5, offset 52
    const auto& g = example.groups;

    // Group 5 and its first neighbour (6) are gone: neighbour 7 decides.
    const BrowserGridLayout without({section("a", {g[0], g[1], g[2], g[3], g[4]}, true),
                                     section("b", {g[7], g[8], g[9]}, false)},
                                    1000, 160, {});
    EXPECT_EQ(without.restoredOffset(saved), 256 + 52) << "b's row is at 256";

    // No neighbour at all: the group at the clamped fallback index.
    const auto others = makeGroups(12);
    const BrowserGridLayout strangers({section("x", others, false)}, 1000, 160, {});
    // fallbackIndex 5 is the second row (y 216).
    EXPECT_EQ(strangers.restoredOffset(saved), 216 + 52);
    GridAnchor past = saved;
    past.fallbackIndex = 400;
    EXPECT_EQ(strangers.restoredOffset(past), 408 + 52) << "clamped to the last group";
    GridAnchor onlyIndex;
    onlyIndex.fallbackIndex = 5;
    EXPECT_EQ(strangers.restoredOffset(onlyIndex), 216);

    // The group at the fallback index is in a collapsed section: the last row.
    const BrowserGridLayout collapsedTarget(
        {section("x", {others.begin(), others.begin() + 8}, true),
         section("y", {others.begin() + 8, others.end()}, false)},
        1000, 160, {"x"});
    // x: header 24 ... 48; y: row at 68.
    EXPECT_EQ(collapsedTarget.restoredOffset(saved), 68 + 52);

    // Offsets are kept within −56 ... tileHeight of the row, and the result
    // within 0 ... contentHeight − 24.
    GridAnchor far = saved;
    far.offsetPoints = -500;
    EXPECT_EQ(example.layout.restoredOffset(far), 248 - 56);
    far.offsetPoints = kNaN;
    EXPECT_EQ(example.layout.restoredOffset(far), 248 - 56);
    far.offsetPoints = 10000;
    EXPECT_EQ(example.layout.restoredOffset(far), 248 + 180);
    far.groupID = g[9];
    EXPECT_EQ(example.layout.restoredOffset(far), 652 - 24);
    far.groupID = g[0];
    far.offsetPoints = -500;
    EXPECT_EQ(example.layout.restoredOffset(far), 0);

    EXPECT_EQ(example.layout.restoredOffset(GridAnchor{}), 0);
}

// Without collapsed or empty sections the space above any row (top padding,
// header, gaps) is at most 56 points, so an anchor taken anywhere above the
// end of the last row restores to exactly its offset.
TEST(GridLayout, EveryOffsetAboveTheLastRowEndComesBack) {
    const auto groups = makeGroups(40);
    const auto slice = [&groups](std::size_t from, std::size_t to) {
        return std::vector<GroupID>(groups.begin() + static_cast<std::ptrdiff_t>(from),
                                    groups.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const std::vector<BrowserGridSection> sections{
        section("a", slice(0, 7), true),    section("b", slice(7, 12), true),
        section("c", slice(12, 13), false), section("e", slice(13, 25), true),
        section("f", slice(25, 40), false),
    };
    for (const double width : {1000.0, 1440.0, 400.0}) {
        const BrowserGridLayout layout(sections, width, 160, {});
        const double lastRowEnd = layout.contentHeight() - 24;
        for (double y = 0; y < lastRowEnd; y += 0.5) {
            ASSERT_EQ(layout.restoredOffset(layout.anchor(y)), y) << "offset " << y;
        }
    }
}

} // namespace grid_layout_test
} // namespace zorvik

namespace zorvik {
namespace grid_layout_test {

struct BandCase {
    double top;
    double bottom;
    // "<key>@<top>" for a header, "<key>.<row>@<top>" for a row.
    std::vector<std::string> items;
};

std::vector<std::string> describe(const std::vector<BrowserGridLayout::BandItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) {
        std::string text = item.key;
        if (item.row) {
            text += "." + std::to_string(*item.row);
        }
        text += "@" + std::to_string(static_cast<int>(item.top));
        result.push_back(text);
    }
    return result;
}

TEST(GridLayout, BandAnswersTheHeadersAndRowsItCrosses) {
    const WorkedExample example;
    const BandCase kCases[] = {
        {0, 60, {"a@24", "a.0@56"}},
        // The header ends where the band starts and the row starts where it ends.
        {48, 56, {}},
        {236, 450, {"a.1@248", "b.0@448"}},
        {600, 2000, {"b.0@448"}},
        {700, 2000, {}},
        {kNaN, 100, {}},
        {100, kInfinity, {}},
        {100, 100, {}},
    };
    for (const BandCase& c : kCases) {
        EXPECT_EQ(describe(example.layout.band(c.top, c.bottom)), c.items)
            << c.top << " ..< " << c.bottom;
    }
    const auto row = example.layout.band(240, 260);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].groups,
              std::vector<GroupID>(example.groups.begin() + 5, example.groups.begin() + 7));
}

TEST(GridLayout, BandShowsCollapsedAndEmptyHeadersWithoutRows) {
    const auto groups = makeGroups(4);
    const BrowserGridLayout layout({section("a", {groups[0], groups[1]}, true),
                                    section("e", {}, true),
                                    section("c", {groups[2], groups[3]}, true)},
                                   1000, 160, {"a"});
    // a: header 24 (collapsed, ends 48); e: header 68 (ends 92); c: header
    // 112, row 144.
    EXPECT_EQ(describe(layout.band(0, 1000)),
              (std::vector<std::string>{"a@24", "e@68", "c@112", "c.0@144"}));
    EXPECT_EQ(layout.band(0, 1000).back().groups, (std::vector<GroupID>{groups[2], groups[3]}));
}

} // namespace grid_layout_test
} // namespace zorvik
