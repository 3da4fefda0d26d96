/*
 * Checks the search for the focus point, from a coarse distribution over the whole photo down to
 * one fine cell. The tests follow the path of the data: softmax turns a head into probabilities,
 * peaks of the coarse distribution become tile plans, Merge blends the tiles' fine distributions,
 * and select weighs the blend by the coarse prior. Search ties these together and needs a fixed
 * order: construct it, add each planned tile exactly once, then call finish.
 */
#include "native/analysis/focus/native/raw_af_pipeline.h"

#include "native/analysis/focus/native/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace focus_search_test {

using namespace zorvik::rawaf;
using zorvik::focus::floatToHalf;

std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Writes the origins in plan order, so comparing two texts checks the order and the number of
// tiles as well as their positions.
std::string plan(const TilePlan& tiles) {
    std::string text;
    for (const TileOrigin& o : tiles) {
        text += "(" + std::to_string(o.x) + "," + std::to_string(o.y) + ")";
    }
    return text;
}

// An AF head whose logits are 0 except `peak` at the cells listed.
AfHead headWith(std::initializer_list<std::size_t> cells, float peak = 8.0f) {
    // A zero bit pattern is the half float 0, so unlisted cells need no conversion.
    AfHead head(kAfValues, 0);
    for (const std::size_t c : cells) {
        head[c] = floatToHalf(peak);
    }
    return head;
}

TEST(FocusSoftmax, NormalisesWithoutTemperature) {
    const AfDistribution uniform = softmax(AfHead(kAfValues, 0), true);
    // Equal logits share the total evenly among 128 x 128 = 16384 cells.
    for (const double p : uniform) {
        ASSERT_DOUBLE_EQ(p, 1.0 / 16384);
    }
    // One logit of ln(16383) + 0 elsewhere: that cell takes half.
    AfHead head(kAfValues, 0);
    head[77] = floatToHalf(4.0f);
    for (const bool vectorized : {true, false}) {
        const AfDistribution p = softmax(head, vectorized);
        const double e4 = std::exp(static_cast<double>(zorvik::focus::halfToFloat(head[77])));
        // With e^4 of about 54.6, the raised cell takes 54.6 / (54.6 + 16383), or about 0.0033. A
        // temperature other than 1 would change this share.
        EXPECT_NEAR(p[77], e4 / (e4 + 16383), 1e-15);
        EXPECT_NEAR(p[0], 1 / (e4 + 16383), 1e-15);
        double sum = 0;
        for (const double v : p) {
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    // Large logits are shifted by the maximum, so nothing overflows.
    AfHead large(kAfValues, floatToHalf(60000.0f));
    EXPECT_DOUBLE_EQ(softmax(large, false)[5], 1.0 / 16384);
}

TEST(FocusSoftmax, NonfiniteHeadFails) {
    for (const std::uint16_t bad :
         {std::uint16_t{0x7C00}, std::uint16_t{0xFC00}, std::uint16_t{0x7E00}}) {
        AfHead head(kAfValues, 0);
        // The bad value sits in the last cell, so a check that stops early would miss it.
        head[16383] = bad;
        EXPECT_EQ(message([&] { softmax(head, true); }), "Nonfinite AF head");
        EXPECT_EQ(message([&] { softmax(head, false); }), "Nonfinite AF head");
    }
}

TEST(FocusPeaks, FirstLargestAndSecondOutsideTheSquare) {
    // Of two equal maxima the earlier index is returned.
    EXPECT_EQ(peak(std::vector<double>{1, 3, 3, 2}), 1u);
    EXPECT_EQ(message([] { peak(std::vector<double>{}); }), "Empty AF distribution");

    AfDistribution d(kAfValues, 0.0);
    // The excluded square reaches 16 cells from the best peak in each direction, so its corners at
    // 16 rows and 16 columns away still belong to it.
    d[64 * 128 + 64] = 0.5;  // best
    d[64 * 128 + 80] = 0.3;  // 16 columns away: inside the square
    d[48 * 128 + 48] = 0.29; // 16 rows and columns away: inside
    d[47 * 128 + 64] = 0.1;  // 17 rows away: outside
    d[100 * 128 + 10] = 0.1; // a later equal value does not replace it
    EXPECT_EQ(top2Peaks(d), (std::pair<std::size_t, std::size_t>{64 * 128 + 64, 47 * 128 + 64}));

    // With nothing outside the square above zero, the first cell outside it
    // counts.
    AfDistribution single(kAfValues, 0.0);
    single[0] = 1;
    // The best cell is 0, so the square covers columns 0 to 16 of row 0, and column 17 is the
    // first cell outside it.
    EXPECT_EQ(top2Peaks(single).second, 17u);
}

TEST(FocusPeaks, CoarseDistributionChecks) {
    AfDistribution d(kAfValues, 1.0 / 16384);
    // Negative zero is not below zero and passes. The sum is now slightly under 1, so an exact
    // total of 1 is not demanded.
    d[9] = -0.0;
    EXPECT_NO_THROW(top2Peaks(d));
    for (const double bad : {-1e-300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        d[9] = bad;
        EXPECT_EQ(message([&] { top2Peaks(d); }), "Invalid coarse AF distribution");
    }
    EXPECT_EQ(message([] { top2Peaks(AfDistribution(100, 0.0)); }),
              "Invalid coarse AF distribution");
}

TEST(FocusPlan, CoarseCentreAndTilePlans) {
    // Coarse cells are 6000 / 128 = 46.875 by 4000 / 128 = 31.25 pixels. The first centre is
    // therefore 0.5 * 46.875 - 0.5 = 22.9375 across and 15.125 down.
    const PixelPoint corner = coarseCenter(0, 6000, 4000);
    EXPECT_DOUBLE_EQ(corner.x, 22.9375);
    EXPECT_DOUBLE_EQ(corner.y, 15.125);
    const PixelPoint last = coarseCenter(16383, 6000, 4000);
    EXPECT_DOUBLE_EQ(last.x, 5976.0625);
    EXPECT_DOUBLE_EQ(last.y, 3983.875);

    struct Case {
        PixelPoint point;
        int width, height, grid;
        const char* tiles;
    };
    // Tiles are 512 pixels wide and start 256 apart, centred on the point. For x = 3000 a grid of
    // 3 starts at 3000 - 512 = 2488 and a grid of 2 at 3000 - 384 = 2616. Origins are rounded down
    // to a multiple of 4 and clamped to the photo, and equal ones are then merged: 22.9375 gives
    // 0, 0 and 20, which leaves two columns.
    const Case cases[] = {
        {{3000, 2000},
         6000,
         4000,
         3,
         "(2488,1488)(2744,1488)(3000,1488)(2488,1744)(2744,1744)(3000,1744)(2488,2000)(2744,"
         "2000)(3000,2000)"},
        {{3000, 2000}, 6000, 4000, 2, "(2616,1616)(2872,1616)(2616,1872)(2872,1872)"},
        // The coarse corner peak: clamped origins collapse.
        {corner, 6000, 4000, 3, "(0,0)(20,0)(0,12)(20,12)"},
        {{0, 0}, 6000, 4000, 3, "(0,0)"},
        {{255.5, 255.5}, 512, 512, 3, "(0,0)"},
        // 1000 wide: the last origin is 488.
        {{999, 100}, 1000, 600, 3, "(484,0)(488,0)(484,88)(488,88)"},
        // 1001 wide: rounded up to 1004, a tile may reach 3 pixels past.
        {{1000.9, 0}, 1001, 512, 2, "(492,0)"},
        {{-0.5, -0.5}, 800, 800, 3, "(0,0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan(localPlan(c.point, c.width, c.height, c.grid)), c.tiles)
            << c.point.x << "," << c.point.y;
    }
    EXPECT_EQ(plan(ninePlan({3000, 2000}, 6000, 4000)),
              plan(localPlan({3000, 2000}, 6000, 4000, 3)));
}

TEST(FocusPlan, InvalidPlans) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PixelPoint point;
        int width, height, grid;
    };
    // The limits are a side of 512, the area, a grid of 2 or 3, and a point from -0.5 up to but
    // not including the size. Each row breaks one of them, some by the smallest step: -0.51 fails
    // where -0.5 passed above.
    const Case cases[] = {
        {{10, 10}, 511, 1000, 3},     {{10, 10}, 1000, 511, 3},    {{10, 10}, 20000, 5001, 3},
        {{10, 10}, 1000, 1000, 1},    {{10, 10}, 1000, 1000, 4},   {{nan, 10}, 1000, 1000, 3},
        {{-0.51, 10}, 1000, 1000, 3}, {{1000, 10}, 1000, 1000, 2}, {{10, 1000}, 1000, 1000, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message([&] { localPlan(c.point, c.width, c.height, c.grid); }),
                  "Invalid native AF plan")
            << c.width << " " << c.height << " " << c.grid;
    }
}

TEST(FocusMerge, ConstructionChecks) {
    EXPECT_EQ(message([] { Merge(TilePlan{}); }), "AF merge has1..9 tiles");
    EXPECT_EQ(message([] { Merge(TilePlan(10, TileOrigin{0, 0})); }), "AF merge has1..9 tiles");
    // Origins must be non-negative multiples of 4. The last one is a multiple of 4, but adding the
    // tile's 512 pixels gives 2^31, one more than an int can hold.
    for (const TileOrigin bad : {TileOrigin{2, 0}, TileOrigin{-4, 0}, TileOrigin{0, 2147483136}}) {
        EXPECT_EQ(message([&] { Merge(TilePlan{bad}); }), "AF origin alignment");
    }
    // The second tile ends at 516 + 512 = 1028, so the merged area would be 4 pixels too wide.
    EXPECT_EQ(message([] { Merge(TilePlan{{0, 0}, {516, 0}}); }), "AF nine-tile ROI exceeds1024px");
    // This is the widest area allowed: 520 + 512 - 8 = 1024 pixels, or 256 cells of 4 pixels.
    const Merge merge(TilePlan{{8, 4}, {520, 516}});
    EXPECT_EQ(merge.left, 8);
    EXPECT_EQ(merge.top, 4);
    EXPECT_EQ(merge.right, 1032);
    EXPECT_EQ(merge.bottom, 1028);
    EXPECT_EQ(merge.columns, 256);
    EXPECT_EQ(merge.rows, 256);
}

TEST(FocusMerge, HannWeightedMean) {
    const std::vector<double>& w = detail::afHannWeights();
    // A Hann window is zero at its ends. The floor of 0.05 keeps border cells with some weight, so
    // a cell seen just by a tile's edge can still be divided by its weight sum.
    EXPECT_EQ(w[0], 0.05);
    EXPECT_EQ(w[127], 0.05);
    EXPECT_NEAR(w[63], 0.5 - 0.5 * std::cos(63 * 2 * M_PI / 127), 1e-15);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(w[i], w[127 - i], 1e-15);
    }
    // Two tiles overlapping by half: the shared cells hold the weighted mean
    // of the two distributions.
    Merge merge(TilePlan{{0, 0}, {256, 0}});
    AfDistribution a(kAfValues), b(kAfValues);
    for (std::size_t i = 0; i < kAfValues; ++i) {
        // The different periods 97 and 89 keep the two tiles from holding the same pattern, so a
        // swapped or shifted tile would show.
        a[i] = static_cast<double>(i % 97) / 1e5;
        b[i] = static_cast<double>(i % 89) / 1e5;
    }
    merge.add(a, {0, 0}, true);
    merge.add(b, {256, 0}, false);
    EXPECT_EQ(message([&] {
                  merge.add(AfDistribution(100), {0, 0}, true);
              }),
              "AF merge head geometry");
    // The tile would end at 260 + 512 = 772, beyond the area's right edge of 768. The sums checked
    // below also show that the two refused calls left the merge untouched.
    EXPECT_EQ(message([&] { merge.add(a, {260, 0}, true); }), "AF tile outside ROI");
    for (const std::size_t r : {0u, 40u, 127u}) {
        // The area is 768 / 4 = 192 cells wide. Columns 0 and 63 belong to the first tile alone,
        // 64 and 100 to both, and 191 to the second alone.
        for (const std::size_t c : {0u, 63u, 64u, 100u, 191u}) {
            const std::size_t cell = r * 192 + c;
            double sum = 0, weight = 0;
            int views = 0;
            if (c < 128) {
                sum += w[r] * w[c] * a[r * 128 + c];
                weight += w[r] * w[c];
                ++views;
            }
            if (c >= 64) {
                sum += w[r] * w[c - 64] * b[r * 128 + c - 64];
                weight += w[r] * w[c - 64];
                ++views;
            }
            // The merge keeps the weighted sum and the weight apart, so tiles can be added one
            // after another. The mean is formed later, by select.
            EXPECT_NEAR(merge.weightedSum[cell], sum, 1e-18);
            EXPECT_NEAR(merge.weightSum[cell], weight, 1e-15);
            EXPECT_EQ(merge.views[cell], views);
        }
    }
}

TEST(FocusSelect, CoarsePriorDecidesBetweenEqualPeaks) {
    Merge merge(TilePlan{{1000, 1000}});
    // Two equal fine peaks at cells (20, 30) and (100, 90).
    AfDistribution fine(kAfValues, 0.0);
    fine[20 * 128 + 30] = 0.5;
    fine[100 * 128 + 90] = 0.5;
    merge.add(fine, {1000, 1000}, true);
    // The coarse prior is three times higher from x = 1280 (coarse column
    // 40) on.
    AfDistribution coarse(kAfValues);
    for (std::size_t i = 0; i < kAfValues; ++i) {
        // On a 4096-pixel photo a coarse cell is 32 pixels wide. The fine peaks lie at x = 1121.5,
        // coarse column 35, and x = 1361.5, coarse column 42, so they fall on different sides of
        // the step.
        coarse[i] = (i % 128 < 40 ? 1.0 : 3.0) / (2 * 16384);
    }
    std::vector<double> merged;
    const Selection s = select(merge, coarse, 4096, 4096, &merged);
    // A fine cell covers four pixels, and the middle of pixels 0 to 3 is 1.5, hence the added
    // offset.
    EXPECT_EQ(s.x, 1000 + 4 * 90 + 1.5);
    EXPECT_EQ(s.y, 1000 + 4 * 100 + 1.5);
    EXPECT_EQ(s.views, 1);
    // The score is the merged probability times the prior at that place: 0.5 * 3 / 32768, about
    // 4.6e-5.
    EXPECT_NEAR(s.score, 0.5 * 3.0 / 32768, 1e-12);
    ASSERT_EQ(merged.size(), kAfValues);
    // The optional output holds the weighted mean before the prior is applied. With one tile the
    // weights cancel and the fine value comes back.
    EXPECT_DOUBLE_EQ(merged[20 * 128 + 30], 0.5);
    EXPECT_DOUBLE_EQ(merged[5], 0.0);

    // Uniform prior: the earlier of two equal scores wins.
    const Selection first = select(merge, AfDistribution(kAfValues, 1.0 / 16384), 4096, 4096);
    EXPECT_EQ(first.x, 1000 + 4 * 30 + 1.5);
}

TEST(FocusSelect, CellsPastThePhotoEdgeAreNeverSelected) {
    // 1001 wide: the tile at 492 reaches 1004; its last column's centre is
    // 1001.5, outside the photo.
    Merge merge(TilePlan{{492, 0}});
    AfDistribution fine(kAfValues, 1e-6);
    // The larger value goes into the column that must be ignored, so choosing by score alone would
    // pick the wrong cell. The accepted column 126 has its centre at 997.5.
    fine[10 * 128 + 127] = 0.9;
    fine[10 * 128 + 126] = 0.1;
    merge.add(fine, {492, 0}, true);
    const Selection s = select(merge, AfDistribution(kAfValues, 1.0 / 16384), 1001, 600);
    EXPECT_EQ(s.x, 492 + 4 * 126 + 1.5);

    EXPECT_EQ(message([&] { select(merge, AfDistribution(100, 0.0), 1001, 600); }),
              "Coarse AF prior geometry");
    EXPECT_EQ(message([&] { select(merge, AfDistribution(kAfValues, 0.0), 511, 600); }),
              "Coarse AF prior geometry");
    // No tile has been added, so there is no cell with a view to choose from, and the call fails
    // instead of returning a default point.
    const Merge empty(TilePlan{{0, 0}});
    EXPECT_EQ(message([&] { select(empty, AfDistribution(kAfValues, 0.0), 1001, 600); }),
              "No observed AF cell");
}

// Heads of a photo whose focus lies at one pixel: each tile sees a peak in
// the cell holding it.
AfHead tileHead(TileOrigin o, double px, double py) {
    const auto c = static_cast<std::size_t>((px - o.x) / 4);
    const auto r = static_cast<std::size_t>((py - o.y) / 4);
    return headWith({r * 128 + c});
}

TEST(FocusSearch, NineTilesFindTheFocusCell) {
    const double px = 3100, py = 2050;
    AfDistribution coarse(kAfValues, 0.1 / 16384);
    // The coarse column is 3100 / 46.875 = 66.1 and the row 2050 / 31.25 = 65.6, both rounded
    // down.
    coarse[65 * 128 + 66] += 0.9; // the coarse cell of (3100, 2050)
    Search search(coarse, 6000, 4000, SearchStrategy::nineTiles);
    ASSERT_EQ(search.candidates.size(), 1u);
    EXPECT_DOUBLE_EQ(search.candidates[0].center.x, ((66 + 0.5) * 6000) / 128 - 0.5);
    ASSERT_EQ(search.tiles.size(), 9u);
    EXPECT_EQ(plan(search.tiles), plan(search.candidates[0].tiles));
    // Finishing early is refused but does no damage: the same search accepts its tiles afterwards.
    EXPECT_EQ(message([&] { search.finish(); }), "Incomplete AF search");
    // Any order.
    for (auto it = search.tiles.rbegin(); it != search.tiles.rend(); ++it) {
        search.add(tileHead(*it, px, py), *it, true);
    }
    // A tile that was already added and an origin outside the plan, as in the next check, are
    // refused with the same message.
    EXPECT_EQ(message([&] { search.add(AfHead(kAfValues, 0), search.tiles[0], true); }),
              "Unexpected/duplicate AF input tile");
    EXPECT_EQ(message([&] {
                  search.add(AfHead(kAfValues, 0), {4, 4}, true);
              }),
              "Unexpected/duplicate AF input tile");
    // The return value is the index of the winning candidate, whose selection is read next.
    EXPECT_EQ(search.finish(), 0u);
    const Selection& s = search.candidates[0].selection;
    // Origins are multiples of 4, so the cells of overlapping tiles coincide. Pixel 3100 falls in
    // the cell starting at 3100, and 2050 in the one starting at 2048, which gives the centres
    // 3101.5 and 2049.5.
    EXPECT_EQ(s.x, 3101.5);
    EXPECT_EQ(s.y, 2049.5);
    // Tiles start at x 2604, 2860, 3116 and y 1532, 1788, 2044: the focus
    // cell lies in four of them.
    EXPECT_EQ(s.views, 4);
}

TEST(FocusSearch, TwoClosePeaksShareTiles) {
    // Peaks at coarse cells 0 and 17 of row 0 on a 1024 x 1024 photo
    // (centres x 3.5 and 139.5): plans (0,0) and (0,0), (8,0).
    AfDistribution coarse(kAfValues, 0.0);
    coarse[0] = 0.6;
    // Column 17 is the nearest one outside the square around cell 0, so it can be the second peak.
    // With two peaks each candidate gets a grid of 2, and 139.5 - 128 = 11.5 rounds down to the
    // origin 8.
    coarse[17] = 0.4;
    Search search(coarse, 1024, 1024, SearchStrategy::twoPeaks);
    ASSERT_EQ(search.candidates.size(), 2u);
    EXPECT_EQ(plan(search.candidates[0].tiles), "(0,0)");
    EXPECT_EQ(plan(search.candidates[1].tiles), "(0,0)(8,0)");
    // The combined list names the shared tile once, so its head is needed once even though two
    // candidates use it.
    EXPECT_EQ(plan(search.tiles), "(0,0)(8,0)");
    for (const TileOrigin& t : search.tiles) {
        search.add(AfHead(kAfValues, 0), t, false);
    }
    // The shared tile was merged into both candidates.
    EXPECT_EQ(search.merges[0].views[0], 1);
    EXPECT_EQ(search.merges[1].views[0], 1);
    // Cell column 2 starts at pixel 8, where the second tile begins, so both tiles cover it.
    EXPECT_EQ(search.merges[1].views[2], 2);
    EXPECT_EQ(search.finish(), 0u);
}

TEST(FocusSearch, StrategyAndEqualScores) {
    AfDistribution coarse(kAfValues, 1.0 / 16384);
    EXPECT_EQ(message([&] { Search(coarse, 2048, 2048, static_cast<SearchStrategy>(2)); }),
              "Invalid AF search strategy");
    // The distribution is checked first.
    EXPECT_EQ(message([&] {
                  // Both arguments are bad here, and the message tells which check ran first.
                  Search(AfDistribution(3, 0.0), 2048, 2048, static_cast<SearchStrategy>(2));
              }),
              "Invalid coarse AF distribution");
    // A uniform coarse map and uniform heads: both candidates score alike,
    // the first wins.
    Search search(coarse, 4096, 4096, SearchStrategy::twoPeaks);
    for (const TileOrigin& t : search.tiles) {
        search.add(AfHead(kAfValues, 0), t, true);
    }
    EXPECT_EQ(search.finish(), 0u);
    // Equal scores prove that index 0 came from the rule for ties and not from a higher score.
    EXPECT_EQ(search.candidates[0].selection.score, search.candidates[1].selection.score);
}

} // namespace focus_search_test
