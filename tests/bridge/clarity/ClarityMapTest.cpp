/*
 * Checks how defocus heads, stored as half-float logits, become clarity maps. clarityPlan and
 * fullClarityPlan choose 512-pixel tiles; ClarityMerge adds one head per tile with Hann weights,
 * and finish turns the sums into a map with a view count for each cell. composeClarity then
 * feathers a local map into the overview, and ComposedClaritySampler gives the same values on
 * demand without building the whole map. Expected values come from a separate formula in double
 * precision or from geometry worked out by hand.
 */
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"

#include "native/analysis/focus/native/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace clarity_map_test {

using namespace zorvik::rawaf;
using zorvik::focus::floatToHalf;
using zorvik::focus::halfToFloat;

// The expected strings are compared exactly, so a change of wording in an error breaks these
// tests. An exception that is not a std::runtime_error is not caught here.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Lists the origins along one axis of a plan ordered row by row. For x it stops when y changes,
// and for y it keeps the tiles in the first column. Each number is followed by a space, so the
// expected strings end in one.
std::string axisText(const TilePlan& tiles, bool xAxis) {
    std::string text;
    for (const TileOrigin& o : tiles) {
        const int v = xAxis ? o.x : o.y;
        if (xAxis && o.y != tiles.front().y) {
            break; // first row only
        }
        if (!xAxis && o.x != tiles.front().x) {
            continue;
        }
        text += std::to_string(v) + " ";
    }
    return text;
}

DefocusHead uniformHead(float logit) {
    return DefocusHead(kDefocusValues, floatToHalf(logit));
}

// A fixed seed repeats the same head on every run. Expected values are computed from the head
// itself, so the tests don't depend on the particular numbers drawn.
DefocusHead randomHead(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> logit(-6.0f, 6.0f);
    DefocusHead head(kDefocusValues);
    for (auto& v : head) {
        v = floatToHalf(logit(random));
    }
    return head;
}

// A high logit means low clarity: 0 gives 0.5, 2 gives about 0.12 and -2 about 0.88.
double clarityOf(std::uint16_t h) {
    return 1.0 - 1.0 / (std::exp(-double{halfToFloat(h)}) + 1.0);
}

TEST(ClarityPlan, LocalAndFullPlans) {
    EXPECT_EQ(clarityPlan({255.5, 255.5}, 512, 512).size(), 1u);
    EXPECT_EQ(fullClarityPlan(512, 512).size(), 1u);

    // 6000 x 4000: spans 5488 and 3488, step 256, 16 tiles over 1280 px.
    const TilePlan big = clarityPlan({3000, 2000}, 6000, 4000);
    ASSERT_EQ(big.size(), 16u);
    // The four tiles cover 3 * 256 + 512 = 1280 pixels centred on the point: 3000 - 640 = 2360
    // across and 2000 - 640 = 1360 down.
    EXPECT_EQ(axisText(big, true), "2360 2616 2872 3128 ");
    EXPECT_EQ(axisText(big, false), "1360 1616 1872 2128 ");
    ClarityMerge merge(big, 0, 0);
    EXPECT_EQ(merge.right - merge.left, 1280);
    EXPECT_EQ(merge.bottom - merge.top, 1280);
    EXPECT_EQ(merge.columns, 640);
    EXPECT_EQ(merge.rows, 640);

    // 600 wide: span 88, step 4 x 7 = 28.
    EXPECT_EQ(axisText(clarityPlan({300, 300}, 600, 600), true), "0 28 56 84 ");
    // Clamped at the far edge: first = span - 3 step.
    EXPECT_EQ(axisText(clarityPlan({5999, 3999}, 6000, 4000), true), "4720 4976 5232 5488 ");
    // 516 wide (4 px of span): a single origin on that axis, 4 tiles.
    EXPECT_EQ(clarityPlan({515, 300}, 516, 600).size(), 4u);

    struct Case {
        int width;
        const char* origins;
    };
    // Origins advance by 256 and the last one is set so that its tile reaches the edge: 1000 - 512
    // = 488. For 1001 the remainder 489 goes up to the next multiple of 4, 492, so that tile ends
    // 3 pixels past the photo.
    for (const Case c : {Case{512, "0 "}, Case{516, "0 4 "}, Case{768, "0 256 "},
                         Case{1000, "0 256 488 "}, Case{1001, "0 256 492 "}}) {
        EXPECT_EQ(axisText(fullClarityPlan(c.width, 512), true), c.origins) << c.width;
    }
    EXPECT_EQ(message([] { clarityPlan({10, 10}, 511, 600); }), "Invalid native AF plan");
    EXPECT_EQ(message([] { fullClarityPlan(600, 400); }), "Invalid native AF plan");
}

TEST(ClarityMerge, ConstructionChecks) {
    EXPECT_EQ(message([] { ClarityMerge(TilePlan{}, 0, 0); }),
              "Clarity merge requires1..16 distinct tiles");
    EXPECT_EQ(message([] {
                  ClarityMerge(TilePlan(17, TileOrigin{0, 0}), 0, 0);
              }),
              "Clarity merge requires1..16 distinct tiles");
    // The first origin is not a multiple of 4, the second is negative, and the third is aligned
    // but too large.
    for (const TileOrigin bad : {TileOrigin{2, 0}, TileOrigin{0, -4}, TileOrigin{100000004, 0}}) {
        EXPECT_EQ(message([&] { ClarityMerge(TilePlan{bad}, 0, 0); }),
                  "Clarity origin alignment/range");
    }
    // 772 + 512 = 1284 is over the limit of 1280, while 768 + 512 below meets it exactly.
    EXPECT_EQ(message([] {
                  ClarityMerge(TilePlan{{0, 0}, {772, 0}}, 0, 0);
              }),
              "Clarity ROI exceeds1280px");
    EXPECT_NO_THROW(ClarityMerge(TilePlan{{0, 0}, {768, 0}}, 0, 0));

    TilePlan full = fullClarityPlan(1000, 800);
    EXPECT_NO_THROW(ClarityMerge(full, 1000, 800));
    // The swapped plan holds the same tiles, so this shows that the order counts too. After
    // pop_back a tile is missing as well.
    std::swap(full[0], full[1]);
    EXPECT_EQ(message([&] { ClarityMerge(full, 1000, 800); }),
              "Full clarity requires the complete native grid");
    full.pop_back();
    EXPECT_EQ(message([&] { ClarityMerge(full, 1000, 800); }),
              "Full clarity requires the complete native grid");
}

TEST(ClarityMerge, SingleTileMapIsOneMinusTheLogistic) {
    const DefocusHead head = randomHead(1);
    for (const bool vectorized : {true, false}) {
        ClarityMerge merge(TilePlan{{0, 0}}, 0, 0);
        merge.add(head, {0, 0}, vectorized);
        const ClarityMap map = merge.finish(800, 600, vectorized);
        EXPECT_EQ(map.columns, 256);
        EXPECT_EQ(map.right, 512);
        // The stride of 97 is odd, so the samples move across the 256 columns instead of staying
        // in a few of them.
        for (std::size_t i = 0; i < kDefocusValues; i += 97) {
            ASSERT_NEAR(map.clarity[i], clarityOf(head[i]), 1e-6) << i;
            ASSERT_EQ(map.views[i], 1);
        }
    }
}

TEST(ClarityMerge, OverlappingTilesAreHannWeighted) {
    const DefocusHead a = randomHead(2), b = randomHead(3);
    // The two tiles span 768 x 640 pixels, which makes 384 x 320 cells; this is why cell indexes
    // below use a row length of 384.
    ClarityMerge vector(TilePlan{{0, 0}, {256, 128}}, 0, 0);
    ClarityMerge scalar(TilePlan{{0, 0}, {256, 128}}, 0, 0);
    for (ClarityMerge* m : {&vector, &scalar}) {
        m->add(a, {0, 0}, m == &vector);
        m->add(b, {256, 128}, m == &vector);
    }
    const std::vector<double>& w = detail::defocusHannWeights();
    // A plain Hann window would be 0 at its ends. The floor of 0.05 keeps the weight sum above
    // zero for cells that only a tile's border covers.
    EXPECT_EQ(w[0], 0.05);
    EXPECT_NEAR(w[127], 0.5 - 0.5 * std::cos(127 * 2 * M_PI / 255), 1e-15);
    // Merge cell (200, 100) lies in both: head a at (100, 200), head b at
    // (36, 72).
    const std::size_t cell = 100 * 384 + 200;
    // Tile b starts 256 / 2 = 128 cells across and 128 / 2 = 64 down, so merge column 200 is its
    // column 72 and merge row 100 its row 36. A cell's weight is the product of its column and row
    // weights.
    const double wa = w[200] * w[100], wb = w[72] * w[36];
    const double expected =
        1 - (wa * (1 - clarityOf(a[100 * 256 + 200])) + wb * (1 - clarityOf(b[36 * 256 + 72]))) /
                (wa + wb);
    const ClarityMap mv = vector.finish(2000, 2000, true);
    const ClarityMap ms = scalar.finish(2000, 2000, false);
    EXPECT_NEAR(mv.clarity[cell], expected, 1e-6);
    EXPECT_EQ(mv.views[cell], 2);
    EXPECT_EQ(mv.views[0], 1);
    // Only tile b covers the bottom-left corner of the ROI; nothing covers
    // the cells left of it.
    EXPECT_EQ(mv.views[300 * 384 + 10], 0);
    // Row 300 is below tile a's 256 rows, and column 10 is left of tile b's first column, 128. A
    // cell without views gets clarity 0 instead of a division by a zero weight.
    EXPECT_EQ(mv.clarity[300 * 384 + 10], 0.0f);
    for (std::size_t i = 0; i < mv.clarity.size(); i += 31) {
        // Neighbouring floats near 0.5 are about 6e-8 apart, so at such values this tolerance asks
        // both paths for the same float.
        ASSERT_NEAR(mv.clarity[i], ms.clarity[i], 1e-12);
    }
}

TEST(ClarityMerge, AddAndFinishFailures) {
    ClarityMerge merge(TilePlan{{0, 0}, {256, 256}}, 0, 0);
    EXPECT_EQ(message([&] {
                  // Origin 2 would fit by extent but is not a multiple of 4. Origin 260 below is
                  // aligned, but its tile ends at 772, past the region's 768.
                  merge.add(uniformHead(0), {2, 0}, true);
              }),
              "Clarity tile outside ROI");
    EXPECT_EQ(message([&] {
                  merge.add(uniformHead(0), {260, 0}, true);
              }),
              "Clarity tile outside ROI");
    DefocusHead bad = uniformHead(0);
    // 0x7C00 is infinity in half-float format, placed in row 3 so that three good rows come before
    // it.
    bad[3 * 256 + 7] = 0x7C00;
    EXPECT_EQ(message([&] { merge.add(bad, {0, 0}, true); }), "Nonfinite defocus head");
    // The rows before the bad one are already merged.
    EXPECT_EQ(merge.views[2 * merge.columns], 1);
    EXPECT_EQ(merge.views[3 * merge.columns], 0);
    EXPECT_EQ(message([&] { merge.finish(511, 800, true); }), "Invalid clarity image geometry");

    ClarityMerge same(TilePlan{{0, 0}}, 0, 0);
    // The same tile may be added repeatedly, and both paths raise the same counters: 16 views fit
    // and the 17th is refused.
    for (int i = 0; i < 16; ++i) {
        same.add(uniformHead(0), {0, 0}, i % 2 == 0);
    }
    EXPECT_EQ(message([&] {
                  same.add(uniformHead(0), {0, 0}, true);
              }),
              "Clarity cell exceeds16 views");

    // Origins are 0, 256 and 488 across and 0, 256 and 288 down, so the plan has 9 tiles and the
    // loop leaves out the last.
    const TilePlan full = fullClarityPlan(1000, 800);
    ClarityMerge whole(full, 1000, 800);
    for (std::size_t i = 0; i + 1 < full.size(); ++i) {
        whole.add(uniformHead(1), full[i], true);
    }
    // A finish that throws leaves the sums in place, so the missing tile can still be added and
    // the merge finished afterwards.
    EXPECT_EQ(message([&] { whole.finish(1000, 800, true); }), "Incomplete full clarity coverage");
    whole.add(uniformHead(1), full.back(), true);
    // The size given to finish has to equal the one given to the constructor.
    EXPECT_EQ(message([&] { whole.finish(1000, 804, true); }),
              "Full clarity geometry changed during merge");
    const ClarityMap map = whole.finish(1000, 800, true);
    EXPECT_EQ(map.columns, 500);
    EXPECT_EQ(map.rows, 400);
    EXPECT_EQ(map.right, 1000);
    EXPECT_NEAR(map.clarity[12345], clarityOf(floatToHalf(1)), 1e-6);
}

TEST(ClarityMerge, LocalCellsPastThePhotoHaveNoData) {
    // 1001 x 1001: the last tile reaches 1004; cells centred at 1002.5 lie
    // outside.
    const TilePlan tiles = clarityPlan({1000, 1000}, 1001, 1001);
    ClarityMerge merge(tiles, 0, 0);
    for (const TileOrigin& t : tiles) {
        merge.add(uniformHead(-2), t, true);
    }
    const ClarityMap map = merge.finish(1001, 1001, true);
    ASSERT_EQ(map.right, 1004);
    const std::size_t lastColumn = static_cast<std::size_t>(map.columns - 1);
    EXPECT_EQ(map.views[lastColumn], 0);
    EXPECT_EQ(map.clarity[lastColumn], 0.0f);
    // The column before it covers pixels 1000 and 1001, with its centre at 1000.5, still inside
    // the photo. Logit -2 gives about 0.88, hence the bound of 0.8.
    EXPECT_GT(map.views[lastColumn - 1], 0);
    EXPECT_GT(map.clarity[lastColumn - 1], 0.8f);
}

TEST(ClarityOverview, ScoreIsTheMeanClarity) {
    EXPECT_EQ(overviewScore(uniformHead(0)), 0.5);
    EXPECT_GT(overviewScore(uniformHead(-20)), 0.999999);
    EXPECT_LT(overviewScore(uniformHead(20)), 1e-6);
    const DefocusHead head = randomHead(5);
    const std::vector<float> clarity = overviewClarity(head);
    // The floats are added in index order into a double, so the score can be compared exactly and
    // not just closely.
    double sum = 0;
    for (std::size_t i = 0; i < kDefocusValues; ++i) {
        EXPECT_EQ(clarity[i], static_cast<float>(clarityOf(head[i])));
        sum += clarity[i];
    }
    EXPECT_EQ(overviewScore(head), sum / 65536);
    DefocusHead bad = uniformHead(0);
    // 0x7E00 is a half-float NaN. In the last position it shows that the check reaches the end of
    // the head.
    bad[65535] = 0x7E00;
    EXPECT_EQ(message([&] { overviewScore(bad); }), "Nonfinite overview defocus");
}

ClarityMap localMap(int left, int top, int columns, int rows, float value, std::uint8_t views) {
    ClarityMap map;
    map.left = left;
    map.top = top;
    map.columns = columns;
    map.rows = rows;
    map.right = left + 2 * columns;
    map.bottom = top + 2 * rows;
    map.clarity.assign(static_cast<std::size_t>(columns * rows), value);
    map.views.assign(map.clarity.size(), views);
    return map;
}

TEST(ClarityCompose, LocalMapFeatheredIntoTheOverview) {
    const std::vector<float> overview(kDefocusValues, 0.2f);
    // A 512 x 512 region at the photo's top-left corner.
    const ClarityMap local = localMap(0, 0, 256, 256, 0.9f, 3);
    const ClarityMap out = composeClarity(overview, local, 2000, 1500, true);
    EXPECT_EQ(out.columns, 1000);
    EXPECT_EQ(out.rows, 750);
    auto at = [&](int c, int r) {
        return out.clarity[static_cast<std::size_t>(r * 1000 + c)];
    };
    auto views = [&](int c, int r) {
        return out.views[static_cast<std::size_t>(r * 1000 + c)];
    };
    // Not feathered towards the left and top borders: full weight up to 64
    // px from the right and bottom edges (cells 0..223).
    EXPECT_EQ(at(0, 0), 0.9f);
    // Cell 223 is centred at 446.5, which is 65.5 pixels from the edge at 512. Cell 224 would be
    // 63.5 away and already fading.
    EXPECT_EQ(at(223, 223), 0.9f);
    // The overview counts as one view on top of the local map's 3.
    EXPECT_EQ(views(0, 0), 4);
    // Fading: cell 240 is centred at 480.5, 31.5 px from the edge.
    const float alpha = detail::smoothstep(31.5 / 64);
    EXPECT_FLOAT_EQ(at(240, 10), 0.2f + alpha * (0.9f - 0.2f));
    // Near the corner the weights of both axes multiply, hence alpha squared.
    EXPECT_FLOAT_EQ(at(240, 240), 0.2f + alpha * alpha * (0.9f - 0.2f));
    // Outside the region: the overview alone.
    EXPECT_EQ(at(600, 10), 0.2f);
    EXPECT_EQ(views(600, 10), 1);

    // A region away from the borders fades on all four sides.
    const ClarityMap inner =
        composeClarity(overview, localMap(400, 400, 256, 256, 0.9f, 1), 2000, 1500, false);
    // The region starts at pixel 400, so cell 200 is its first, on the fading edge. Cell 328 = 200
    // + 128 is at the centre, far more than 64 pixels from each side.
    EXPECT_LT(inner.clarity[200 * 1000 + 200], 0.9f);
    EXPECT_EQ(inner.clarity[328 * 1000 + 328], 0.9f);
}

TEST(ClarityCompose, OverviewIsUpsampledBilinearly) {
    // Overview value = column / 255.
    std::vector<float> overview(kDefocusValues);
    for (std::size_t i = 0; i < kDefocusValues; ++i) {
        overview[i] = static_cast<float>(i % 256) / 255.0f;
    }
    const ClarityMap local = localMap(0, 0, 1, 1, 0.0f, 0); // no data
    const ClarityMap out = composeClarity(overview, local, 1024, 512, true);
    // Output column c samples overview column (2c + 1) / 4 - 0.5, clamped.
    EXPECT_EQ(out.clarity[0], 0.0f);
    // For c = 10 the position is 21 / 4 - 0.5 = 4.75. The ends are clamped: c = 0 gives -0.25 and
    // so 0, c = 511 gives 255.25 and so 255.
    EXPECT_FLOAT_EQ(out.clarity[10], (21.0f / 4 - 0.5f) / 255);
    EXPECT_EQ(out.clarity[511], 1.0f);
    EXPECT_EQ(out.views[0], 1);
}

TEST(ClarityCompose, Checks) {
    const std::vector<float> overview(kDefocusValues, 0.5f);
    const ClarityMap local = localMap(0, 0, 256, 256, 0.5f, 1);
    auto compose = [&](std::span<const float> o, const ClarityMap& l, int w, int h) {
        return message([&] { composeClarity(o, l, w, h, true); });
    };
    EXPECT_EQ(compose(overview, local, 511, 800), "Local/global clarity geometry");
    EXPECT_EQ(compose(overview, local, 20000, 5001), "Local/global clarity geometry");
    EXPECT_EQ(compose(std::vector<float>(10, 0.5f), local, 800, 800),
              "Local/global clarity geometry");
    ClarityMap odd = local;
    // right moves along with left, so the width still agrees and only the alignment to 4 is wrong.
    odd.left = 2;
    odd.right = 514;
    EXPECT_EQ(compose(overview, odd, 800, 800), "Local/global clarity geometry");
    ClarityMap wrongRight = local;
    wrongRight.right = 510;
    EXPECT_EQ(compose(overview, wrongRight, 800, 800), "Local/global clarity geometry");
    ClarityMap shortViews = local;
    shortViews.views.pop_back();
    EXPECT_EQ(compose(overview, shortViews, 800, 800), "Local/global clarity geometry");
    // The sampler makes the same check in its constructor but reports it with its own message.
    EXPECT_EQ(message([&] { ComposedClaritySampler(overview, shortViews, 800, 800); }),
              "Lazy local/global clarity geometry");

    // NaN compares false with everything, so a check written only as "below 0 or above 1" would
    // let it through.
    for (const float bad : {1.1f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> o = overview;
        o[77] = bad;
        EXPECT_EQ(compose(o, local, 800, 800), "Invalid overview clarity");
        ClarityMap l = local;
        l.clarity[77] = bad;
        EXPECT_EQ(compose(overview, l, 800, 800), "Invalid local clarity");
    }
    std::vector<float> negativeZero = overview;
    // -0.0f compares equal to 0, so it counts as within range.
    negativeZero[3] = -0.0f;
    EXPECT_EQ(compose(negativeZero, local, 800, 800), "no error");
    ClarityMap tooMany = local;
    tooMany.views[5] = 17;
    EXPECT_EQ(compose(overview, tooMany, 800, 800), "Invalid local clarity");
}

TEST(ClarityCompose, LazySamplerGivesTheComposedValues) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> overview(kDefocusValues);
    for (float& v : overview) {
        v = unit(random);
    }
    ClarityMap local = localMap(1200, 840, 400, 300, 0.0f, 2);
    for (std::size_t i = 0; i < local.clarity.size(); ++i) {
        local.clarity[i] = unit(random);
        local.views[i] = static_cast<std::uint8_t>(random() % 3); // some without data
    }
    // Odd sides round up to 1501 x 1001 cells, so the last column and row reach one pixel past the
    // photo.
    const int width = 3001, height = 2001;
    const ClarityMap composed = composeClarity(overview, local, width, height, true);
    const ComposedClaritySampler sampler(overview, local, width, height);
    for (int r = 0; r < composed.rows; r += 3) {
        for (int c = 0; c < composed.columns; c += 3) {
            // Equality is exact: the sampler must give the very float that composeClarity stores,
            // including at feathered cells and cells without data.
            ASSERT_EQ(sampler.value(c, r),
                      composed.clarity[static_cast<std::size_t>(r * composed.columns + c)])
                << c << " " << r;
        }
    }
    EXPECT_EQ(sampler.sample(0, 0), sampler.value(0, 0));
    EXPECT_EQ(sampler.sample(-0.0, 0), sampler.value(0, 0));
    // sample takes photo coordinates, and cell c is centred at 2c + 0.5, so x = 2.5 hits cell 1
    // exactly. x = 1.5 lies halfway between cells 0 and 1 and gives their mean; x = 0 is before
    // the first centre and takes cell 0.
    EXPECT_EQ(sampler.sample(2.5, 0.5), sampler.value(1, 0));
    EXPECT_NEAR(*sampler.sample(1.5, 0.5), (sampler.value(0, 0) + sampler.value(1, 0)) / 2.0, 1e-7);
    // The valid range includes 0 and excludes the width and height. Outside it, or for NaN, sample
    // returns an empty value, whereas value throws for a cell outside the grid.
    EXPECT_FALSE(sampler.sample(width, 10).has_value());
    EXPECT_FALSE(sampler.sample(10, height).has_value());
    EXPECT_FALSE(sampler.sample(-0.01, 10).has_value());
    EXPECT_FALSE(sampler.sample(std::nan(""), 10).has_value());
    EXPECT_TRUE(sampler.sample(width - 0.01, height - 0.01).has_value());
    EXPECT_EQ(message([&] { sampler.value(composed.columns, 0); }), "Lazy clarity grid bounds");
    EXPECT_EQ(message([&] { sampler.value(0, -1); }), "Lazy clarity grid bounds");
}

} // namespace clarity_map_test
