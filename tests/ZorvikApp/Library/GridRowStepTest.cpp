// Where Up and Down move the grid's selection, over real layouts: the same
// column a row away, the last tile of a shorter row, across section
// boundaries and past collapsed sections.

#include "ZorvikApp/Library/GridRowStep.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::app {
namespace grid_row_step_test {

std::vector<GroupID> makeGroups(std::size_t count) {
    std::vector<GroupID> groups;
    for (std::size_t i = 0; i < count; ++i) {
        groups.push_back(GroupID::random());
    }
    return groups;
}

TEST(GridRowStep, KeepsTheColumnAcrossSections) {
    const auto groups = makeGroups(12);
    const auto from = [&groups](std::size_t first, std::size_t end) {
        return std::vector<GroupID>(groups.begin() + static_cast<std::ptrdiff_t>(first),
                                    groups.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // Five columns. Rows: 0-4 and 5-6 of "a"; "c" (7-8) collapsed to its
    // header; an empty section; 9-11 of "b".
    const BrowserGridLayout layout({{"a", from(0, 7), {}, true},
                                    {"c", from(7, 9), {}, true},
                                    {"e", {}, {}, true},
                                    {"b", from(9, 12), {}, true}},
                                   1000, 160, {"c"});
    ASSERT_EQ(layout.columns(), 5);
    struct Case {
        const char* name;
        std::size_t group;
        std::vector<bool> downs;
        std::optional<std::size_t> expected;
    };
    const Case kCases[] = {
        {"down to the same column", 0, {true}, 5},
        {"down to a shorter row: its last tile", 3, {true}, 6},
        {"up from a short row", 6, {false}, 1},
        {"down past a collapsed and an empty section", 6, {true}, 10},
        {"down twice through a shorter row: from its last tile", 4, {true, true}, 10},
        {"up past a collapsed section", 11, {false}, 6},
        {"up twice", 11, {false, false}, 1},
        {"nothing above the first row", 2, {false}, std::nullopt},
        {"nothing below the last row", 10, {true}, std::nullopt},
        {"from a collapsed header down: the first column", 8, {true}, 9},
        {"from a collapsed header up: the first column", 7, {false}, 5},
    };
    for (const Case& c : kCases) {
        std::optional<GroupID> at = groups[c.group];
        for (const bool down : c.downs) {
            at = at ? GridRowStep::next(layout, *at, down) : std::nullopt;
        }
        EXPECT_EQ(at, c.expected ? std::optional(groups[*c.expected]) : std::nullopt) << c.name;
    }
    EXPECT_EQ(GridRowStep::next(layout, GroupID::random(), true), std::nullopt)
        << "a group the layout does not hold";
}

// Many collapsed sections between two rows: the reach grows until it finds
// the next row.
TEST(GridRowStep, CrossesManyCollapsedSections) {
    const auto groups = makeGroups(42);
    std::vector<BrowserGridSection> sections{{"first", {groups[0]}, {}, true}};
    std::set<std::string> collapsed;
    for (std::size_t i = 1; i < 41; ++i) {
        const std::string key = "collapsed-" + std::to_string(i);
        sections.push_back({key, {groups[i]}, {}, true});
        collapsed.insert(key);
    }
    sections.push_back({"last", {groups[41]}, {}, true});
    const BrowserGridLayout layout(sections, 1000, 160, collapsed);
    EXPECT_EQ(GridRowStep::next(layout, groups[0], true), groups[41]);
    EXPECT_EQ(GridRowStep::next(layout, groups[41], false), groups[0]);
}

} // namespace grid_row_step_test
} // namespace zorvik::app
