/*
 * Checks the arithmetic behind tab widths, zoom, thumbnail sizes and prefetching with tables of
 * inputs and expected results, without any window or file. NaN, infinite, negative and
 * out-of-range inputs are mixed in, because the functions must answer them with a usable value.
 * The prefetch plan is tested twice: by exact positions in chosen cases, then by a sweep that
 * checks only the rules every plan must keep.
 */
#include "ZorvikCore/ProjectModel/BrowserTabLayout.h"
#include "ZorvikCore/ProjectModel/BrowserZoom.h"
#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"
#include "ZorvikCore/ProjectModel/ThumbnailDemandPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace zorvik {
namespace browser_arithmetic_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The parentheses matter: braces would ask for a list of the elements themselves, not for count
// copies of one value.
std::vector<double> repeated(std::size_t count, double value) {
    return std::vector<double>(count, value);
}

TEST(BrowserTabLayout, Widths) {
    struct Case {
        const char* name;
        std::int64_t count;
        double available;
        std::int64_t active;
        std::vector<double> expected;
    };
    std::vector<double> tenTabs = repeated(10, 93.77777777777777);
    tenTabs[2] = 120;
    std::vector<double> twentyTabs = repeated(20, 72);
    twentyTabs[0] = 120;
    // The active tab's 120 and 4 for each gap come off first, and the other tabs share the rest:
    // with ten tabs (1000 - 120 - 9 * 4) / 9 is about 93.78. The 120 is held back even when no tab
    // is active: (700 - 120 - 5 * 4) / 5 = 112. With twenty tabs the share of about 42 is raised
    // to 72, so the tabs together become wider than the bar.
    const Case cases[] = {
        {"three tabs share the bar, at most 200", 3, 1000, 0, repeated(3, 200)},
        {"the active tab keeps 120", 10, 1000, 2, tenTabs},
        {"others stay at least 72", 20, 1000, 0, twentyTabs},
        {"one tab is at least 72", 1, 50, 0, {72}},
        {"one tab never gets the active width", 1, 100, 0, {100}},
        {"an index outside the list gives no tab 120", 6, 700, 9, repeated(6, 112)},
        {"a negative index too", 6, 700, -1, repeated(6, 112)},
        {"no tabs", 0, 1000, 0, {}},
        {"a negative count", -3, 1000, 0, {}},
        {"no usable width", 2, kNaN, 0, {120, 72}},
        {"a negative width counts as 0", 2, -500, 1, {72, 120}},
        {"an infinite width counts as 0", 3, kInfinity, 5, repeated(3, 72)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserTabLayout::widths(c.count, c.available, c.active), c.expected);
    }
}

TEST(BrowserZoom, ClampAndFit) {
    EXPECT_EQ(BrowserZoom::clamp(0), 0.05);
    EXPECT_EQ(BrowserZoom::clamp(9), 4);
    EXPECT_EQ(BrowserZoom::clamp(0.7), 0.7);
    // What is not finite becomes 1, not the nearest limit, so even minus infinity does not give
    // 0.05.
    EXPECT_EQ(BrowserZoom::clamp(kNaN), 1);
    EXPECT_EQ(BrowserZoom::clamp(-kInfinity), 1);

    // The smaller ratio wins, with the view counted in pixels: 1000 * 2 / 4000 = 0.5 against 1000
    // * 2 / 3000, about 0.67.
    EXPECT_EQ(BrowserZoom::fit(4000, 3000, 1000, 1000, 2), 0.5);
    EXPECT_EQ(BrowserZoom::fit(3000, 4000, 1000, 800, 1), 0.2);
    EXPECT_EQ(BrowserZoom::fit(100, 100, 1000, 1000, 1), 10) << "not clamped";
    // One argument is unusable in each row, and that is enough to give 1.
    const double broken[][5] = {
        {0, 3000, 1000, 1000, 2},         {4000, -1, 1000, 1000, 2},
        {4000, 3000, kInfinity, 1000, 2}, {4000, 3000, 1000, kNaN, 2},
        {4000, 3000, 1000, 1000, 0},      {4000, 3000, 1000, 1000, kInfinity},
    };
    for (const auto& b : broken) {
        EXPECT_EQ(BrowserZoom::fit(b[0], b[1], b[2], b[3], b[4]), 1);
    }
}

TEST(BrowserZoom, SliderPositions) {
    EXPECT_EQ(BrowserZoom::slider(0.05), 0);
    EXPECT_EQ(BrowserZoom::slider(4), 1);
    // The slider is logarithmic: ln(1 / 0.05) / ln(4 / 0.05) = ln 20 / ln 80, about 0.684. Its
    // middle is therefore the geometric mean of the limits, about 0.447, as the check of
    // scale(0.5) below shows.
    EXPECT_EQ(BrowserZoom::slider(1), 0.6836408181204355);
    EXPECT_EQ(BrowserZoom::slider(0.01), 0);
    EXPECT_EQ(BrowserZoom::slider(100), 1);
    EXPECT_EQ(BrowserZoom::slider(kNaN), BrowserZoom::slider(1));

    EXPECT_EQ(BrowserZoom::scale(-1), 0.05);
    EXPECT_EQ(BrowserZoom::scale(kNaN), 0.05);
    EXPECT_EQ(BrowserZoom::scale(2), 4);
    EXPECT_DOUBLE_EQ(BrowserZoom::scale(0.5), 0.05 * std::sqrt(80.0));

    // Steps of 7 percent cover the range evenly on the logarithmic scale, and the tolerance grows
    // with z to match.
    for (double z = 0.05; z <= 4; z *= 1.07) {
        EXPECT_NEAR(BrowserZoom::scale(BrowserZoom::slider(z)), z, z * 1e-12);
    }
}

TEST(FilmstripThumbnailSize, PixelsPointsAndResizing) {
    EXPECT_EQ(FilmstripThumbnailSize::pixels(20), 128);
    EXPECT_EQ(FilmstripThumbnailSize::pixels(900), 512);
    EXPECT_EQ(FilmstripThumbnailSize::pixels(300), 300);
    EXPECT_EQ(FilmstripThumbnailSize::pixels(kNaN), 512);
    EXPECT_EQ(FilmstripThumbnailSize::points(512, 2), 256);
    EXPECT_EQ(FilmstripThumbnailSize::points(300, 0), 300);
    EXPECT_EQ(FilmstripThumbnailSize::points(300, kNaN), 300);

    struct Case {
        double size;
        double translation;
        double scale;
        double expected;
    };
    // The size is limited to 128 to 512 first, then the scaled translation is taken off: 256 - 50
    // * 2 = 156, and 1000 counts as 512, so 512 - 100 = 412. A scale of 0 counts as 1 and a
    // translation that is not finite as 0. A product that overflows to infinity still ends at the
    // limit on its side.
    const Case cases[] = {
        {256, 50, 2, 156},     {256, -400, 2, 512},    {kNaN, 0, 1, 512},
        {256, 50, 0, 206},     {256, kNaN, 2, 256},    {kNaN, kInfinity, 2, 512},
        {256, 1e308, 10, 128}, {256, -1e308, 10, 512}, {256, 500, 1, 128},
        {1000, 100, 1, 412},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " " << c.translation << " " << c.scale);
        EXPECT_EQ(FilmstripThumbnailSize::resized(c.size, c.translation, c.scale), c.expected);
    }
}

// Both ends are included, and it counts down when from is larger: run(19, 8) gives the twelve
// positions 19 to 8. The order matters, because plans are compared as sequences.
std::vector<std::int64_t> run(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) {
        out.push_back(i);
    }
    return out;
}

std::vector<std::int64_t> joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ThumbnailDemandPlan, PrefetchFollowsTheScrollDirection) {
    struct Case {
        const char* name;
        IndexRange visible;
        std::int64_t total;
        double velocity;
        bool settled;
        bool pressure;
        IndexRange expectedVisible;
        std::vector<std::int64_t> expectedPrefetch;
    };
    // Ranges exclude their upper end, so 20 to 40 shows 20 positions and prefetching starts at 40.
    // Ahead go as many positions as are visible, at most 12: 40 to 51 here, but only 5 to 9 when
    // five are visible. Two behind follow once settled, nearest first. From a speed of 2 in either
    // direction nothing is fetched.
    const Case cases[] = {
        {"ahead only while moving", {20, 40}, 100, 0.5, false, false, {20, 40}, run(40, 51)},
        {"two behind once settled",
         {20, 40},
         100,
         0.5,
         true,
         false,
         {20, 40},
         joined(run(40, 51), {19, 18})},
        {"backwards", {20, 40}, 100, -0.5, true, false, {20, 40}, joined(run(19, 8), {40, 41})},
        {"at rest counts as forwards", {20, 40}, 100, 0, false, false, {20, 40}, run(40, 51)},
        {"too fast", {20, 40}, 100, 2, true, false, {20, 40}, {}},
        {"too fast backwards", {20, 40}, 100, -2, true, false, {20, 40}, {}},
        {"faster still", {20, 40}, 100, 2.5, false, false, {20, 40}, {}},
        {"no velocity", {20, 40}, 100, kNaN, true, false, {20, 40}, {}},
        {"memory pressure", {20, 40}, 100, 0.5, true, true, {20, 40}, {}},
        {"ahead limited by what is visible", {0, 5}, 100, 1, false, false, {0, 5}, run(5, 9)},
        {"cut at the end", {90, 98}, 100, 1, true, false, {90, 98}, {98, 99, 89, 88}},
        {"cut at the start", {1, 4}, 100, -1, true, false, {1, 4}, {0, 4, 5}},
        {"range beyond the total", {95, 130}, 100, 1, true, false, {95, 100}, {94, 93}},
        {"range starting beyond the total", {150, 160}, 100, 1, true, false, {100, 100}, {}},
        {"nothing visible", {30, 30}, 100, 1, true, false, {30, 30}, {}},
        {"inverted range", {30, 10}, 100, 1, true, false, {30, 30}, {}},
        {"negative lower bound", {-5, 3}, 100, 1, false, false, {0, 3}, {3, 4, 5}},
        {"negative total", {0, 3}, -7, 1, true, false, {0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ThumbnailDemandPlan plan(c.visible, c.total, c.velocity, c.settled, c.pressure);
        EXPECT_EQ(plan.visible, c.expectedVisible);
        EXPECT_EQ(plan.prefetch, c.expectedPrefetch);
    }
}

TEST(ThumbnailDemandPlan, PositionsAreUniqueAndOutsideTheVisibleRange) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t totals[] = {0, 1, 3, 30, kLargest};
    for (const std::int64_t total : totals) {
        for (std::int64_t lo = -2; lo < 32; lo += 3) {
            for (std::int64_t length = 0; length < 20; length += 2) {
                for (const double velocity : {-1.5, -0.1, 0.0, 1.9}) {
                    for (const bool settled : {false, true}) {
                        // Puts the ranges just below the largest integer. The furthest ends at
                        // kLargest - 60 + 31 + 18 = kLargest - 11, so adding 12 positions ahead
                        // without first limiting them to the total would overflow.
                        const std::int64_t base = total == kLargest ? kLargest - 60 : 0;
                        const ThumbnailDemandPlan plan({base + lo, base + lo + length}, total,
                                                       velocity, settled, false);
                        std::set<std::int64_t> seen;
                        for (const std::int64_t position : plan.prefetch) {
                            ASSERT_GE(position, 0);
                            // With a total of 0 no position can pass, so the plan must be empty
                            // there.
                            ASSERT_LT(position, total);
                            ASSERT_FALSE(plan.visible.contains(position));
                            ASSERT_TRUE(seen.insert(position).second) << "repeated " << position;
                        }
                    }
                }
            }
        }
    }
}

} // namespace browser_arithmetic_test
} // namespace zorvik
