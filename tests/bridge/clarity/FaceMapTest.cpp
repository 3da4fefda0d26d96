/*
 * Checks how a 256 x 256 grid of half-float logits becomes probabilities and a list of connected
 * face regions in photo pixels. Helpers paint rectangles of logits into a uniform head, and
 * analyzeFace is then compared with hand-counted cells and boxes. Its last argument switches
 * between two ways of computing, which must agree.
 */
#include "native/analysis/focus/native/split_focus_face.h"

#include "native/analysis/focus/native/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace face_map_test {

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

std::vector<std::uint16_t> head(float logit) {
    return std::vector<std::uint16_t>(65536, floatToHalf(logit));
}

// Paints a rectangle in row-major order. Nothing is clipped, so callers must keep it within the
// 256 rows and columns.
void fill(std::vector<std::uint16_t>& h, int row0, int column0, int rows, int columns,
          float logit) {
    for (int r = row0; r < row0 + rows; ++r) {
        for (int c = column0; c < column0 + columns; ++c) {
            h[static_cast<std::size_t>(r * 256 + c)] = floatToHalf(logit);
        }
    }
}

TEST(FaceMap, UniformHeads) {
    // A logit of -1 is a probability of about 0.27 and gives no region. A logit of 0 is exactly
    // 0.5 and does, so the threshold is inclusive.
    EXPECT_TRUE(analyzeFace(head(-1), 1024, 768, true).regions.empty());
    const FaceMap all = analyzeFace(head(0), 1024, 768, false);
    ASSERT_EQ(all.regions.size(), 1u);
    const FaceRegion& r = all.regions[0];
    EXPECT_EQ(r.cells, 65536);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 1024);
    EXPECT_EQ(r.y1, 768);
    EXPECT_EQ(r.meanProbability, 0.5);
    EXPECT_EQ(all.logits, head(0));
    EXPECT_EQ(all.probabilities.size(), 65536u);
}

TEST(FaceMap, RegionsByEightConnectivityLargestFirst) {
    std::vector<std::uint16_t> h = head(-3);
    fill(h, 10, 10, 2, 3, 2.0f);   // 6 cells, found first
    // This cell touches the block's last cell (11, 12) by a corner, making 6 + 1 = 7 cells.
    fill(h, 12, 13, 1, 1, 2.0f);   // diagonal neighbour: the same region
    fill(h, 100, 200, 3, 3, 1.0f); // 9 cells
    fill(h, 50, 50, 3, 2, 0.0f);   // 6 cells
    fill(h, 250, 250, 1, 1, 4.0f); // 1 cell
    fill(h, 200, 0, 1, 7, 0.5f);   // 7 cells
    // Each cell is 2560 / 256 = 10 pixels wide and 5120 / 256 = 20 high.
    const FaceMap map = analyzeFace(h, 2560, 5120, true);
    ASSERT_EQ(map.regions.size(), 5u);
    EXPECT_EQ(map.regions[0].cells, 9);
    EXPECT_EQ(map.regions[1].cells, 7);
    // Equal sizes keep the order of their first cell in row-major order.
    EXPECT_EQ(map.regions[2].cells, 7);
    EXPECT_EQ(map.regions[1].x0, 10 * 10.0);
    EXPECT_EQ(map.regions[1].y0, 10 * 20.0);
    // The far edge lies past the last cell: column 13 ends at 14 * 10 = 140.
    EXPECT_EQ(map.regions[1].x1, 14 * 10.0);
    EXPECT_EQ(map.regions[1].y1, 13 * 20.0);
    EXPECT_EQ(map.regions[2].y0, 200 * 20.0);
    EXPECT_EQ(map.regions[3].cells, 6);
    EXPECT_EQ(map.regions[3].x0, 500.0);
    EXPECT_EQ(map.regions[4].cells, 1);
    const double p1 = 1 / (std::exp(-1.0) + 1);
    EXPECT_NEAR(map.regions[0].meanProbability, p1, 1e-7);
    EXPECT_NEAR(map.regions[0].x0, 2000, 1e-9);
    EXPECT_NEAR(map.regions[0].x1, 2030, 1e-9);
}

TEST(FaceMap, VectorAndScalarProbabilitiesAgree) {
    std::vector<std::uint16_t> h(65536);
    for (std::size_t i = 0; i < h.size(); ++i) {
        // The logits run from -7.5 to 7.5 in steps of 0.05, covering both sides of the threshold.
        h[i] = floatToHalf(static_cast<float>(static_cast<int>(i % 301) - 150) / 20.0f);
    }
    const FaceMap a = analyzeFace(h, 600, 600, true);
    const FaceMap b = analyzeFace(h, 600, 600, false);
    for (std::size_t i = 0; i < h.size(); ++i) {
        ASSERT_NEAR(a.probabilities[i], b.probabilities[i], 1e-7f);
    }
    ASSERT_EQ(a.regions.size(), b.regions.size());
    for (std::size_t i = 0; i < a.regions.size(); ++i) {
        EXPECT_EQ(a.regions[i].cells, b.regions[i].cells);
    }
}

TEST(FaceMap, Failures) {
    EXPECT_EQ(message([] { analyzeFace(head(0), 511, 800, true); }), "Face geometry");
    EXPECT_EQ(message([] { analyzeFace(head(0), 800, 100, true); }), "Face geometry");
    std::vector<std::uint16_t> bad = head(0);
    // Both bad patterns have all exponent bits set, which a half float uses for infinity and NaN.
    // One such cell fails the whole head.
    bad[40000] = 0x7C00;
    EXPECT_EQ(message([&] { analyzeFace(bad, 800, 800, true); }), "Nonfinite face output");
    bad[40000] = 0xFE00;
    EXPECT_EQ(message([&] { analyzeFace(bad, 800, 800, false); }), "Nonfinite face output");
}

} // namespace face_map_test
