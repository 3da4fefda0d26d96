/*
 * Checks makeClarityDisplay, which turns a coarse overview and a finer detail map into an overlay
 * image of four bytes per pixel. The inputs are mostly constant fields, so the expected opacity
 * can be worked out by hand: the overview fills the picture, and the detail replaces it where it
 * has views, fading out towards its edges. The tests cover output size, opacity, blending on the
 * vectorized and plain paths, and the errors for bad geometry or values.
 */
#include "native/analysis/focus/native/clarity_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace clarity_display_test {

using namespace zorvik::rawaf;

// Only std::runtime_error becomes text; another type of exception escapes and fails the test.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

ClarityMap detailMap(int left, int top, int columns, int rows, float value, std::uint8_t views) {
    ClarityMap map;
    map.left = left;
    map.top = top;
    map.columns = columns;
    map.rows = rows;
    // A cell covers 2 x 2 photo pixels, so 256 columns span 512 pixels.
    map.right = left + 2 * columns;
    map.bottom = top + 2 * rows;
    map.clarity.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), value);
    map.views.assign(map.clarity.size(), views);
    return map;
}

int alphaAt(const ClarityDisplay& d, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) +
                            static_cast<std::size_t>(x)) *
                           4;
    // Checked at each pixel asked for: the first channel is 0 and the next two equal the alpha, as
    // in a colour premultiplied by its opacity.
    EXPECT_EQ(d.pixels[at], 0);
    EXPECT_EQ(d.pixels[at + 1], d.pixels[at + 3]);
    EXPECT_EQ(d.pixels[at + 2], d.pixels[at + 3]);
    return d.pixels[at + 3];
}

TEST(ClarityDisplay, SizeIsLimitedTo2048AndNeverEnlarged) {
    struct Case {
        int width, height, displayWidth, displayHeight;
    };
    const Case cases[] = {
        {6000, 4000, 2048, 1365}, // 3000 x 2000 cells scaled by 2048 / 3000
        {4000, 6000, 1365, 2048}, {1000, 700, 500, 350},
        {4096, 4096, 2048, 2048}, {4097, 513, 2048, 257}, // 2049 x 257 cells: 256.87 rounds to 257
        {10000, 512, 2048, 105},                          // 104.86
    };
    const std::vector<float> overview(kDefocusValues, 0.5f);
    for (const Case& c : cases) {
        // The detail square is 512 pixels on a side, so it fits even the 10000 x 512 photo.
        const ClarityDisplay d = makeClarityDisplay(overview, detailMap(0, 0, 256, 256, 0.5f, 0),
                                                    c.width, c.height, true);
        EXPECT_EQ(d.width, c.displayWidth) << c.width << "x" << c.height;
        EXPECT_EQ(d.height, c.displayHeight) << c.width << "x" << c.height;
        EXPECT_EQ(d.pixels.size(), static_cast<std::size_t>(d.width) * d.height * 4);
    }
}

TEST(ClarityDisplay, OpacityGrowsWithClarityUpTo90) {
    struct Case {
        float clarity;
        int alpha;
    };
    // Alpha is 90 times the clarity, rounded: 0.25 gives 22.5 and so 23, 0.01 gives 0.9 and so 1.
    for (const Case c : {Case{1.0f, 90}, Case{0.5f, 45}, Case{-0.0f, 0}, Case{0.0f, 0},
                         Case{0.25f, 23}, Case{0.01f, 1}}) {
        const std::vector<float> overview(kDefocusValues, c.clarity);
        // The detail has clarity 0.7 but no views. If it showed through, alpha would be 63.
        const ClarityDisplay d =
            makeClarityDisplay(overview, detailMap(0, 0, 256, 256, 0.7f, 0), 1000, 700, false);
        EXPECT_EQ(alphaAt(d, 0, 0), c.alpha) << c.clarity;
        EXPECT_EQ(alphaAt(d, 499, 349), c.alpha) << c.clarity;
    }
}

TEST(ClarityDisplay, DetailShowsAroundItsCentreAndFadesAtItsEdges) {
    // With an overview of 0, all opacity comes from the detail.
    const std::vector<float> overview(kDefocusValues, 0.0f);
    // A 1024 x 1024 detail region touching the photo's left and top borders
    // of a 4000 x 3000 photo (display 2000 x 1500, one pixel per cell).
    const ClarityMap corner = detailMap(0, 0, 512, 512, 1.0f, 1);
    for (const bool vectorized : {true, false}) {
        const ClarityDisplay d = makeClarityDisplay(overview, corner, 4000, 3000, vectorized);
        ASSERT_EQ(d.width, 2000);
        // Full weight throughout the top-left quarter, and out to 0.4 of the
        // half-size past the centre.
        EXPECT_EQ(alphaAt(d, 0, 0), 90);
        // The region is 512 cells wide with its centre at 256, so full weight reaches 256 + 0.4 *
        // 256, about 358, on each axis.
        EXPECT_EQ(alphaAt(d, 255, 255), 90);
        EXPECT_EQ(alphaAt(d, 300, 100), 90);
        // Fading towards the right and bottom edges, gone past them.
        EXPECT_LT(alphaAt(d, 490, 100), 90);
        EXPECT_GT(alphaAt(d, 490, 100), 0);
        // 511 is still the region's last column, but the weight there is too small to give an
        // alpha of 1.
        EXPECT_EQ(alphaAt(d, 511, 100), 0);
        EXPECT_EQ(alphaAt(d, 600, 100), 0);
        // The fades along x and y combine, so a point near the corner is fainter than one near a
        // single edge.
        EXPECT_LT(alphaAt(d, 470, 470), alphaAt(d, 470, 100));
    }
    // A region inside the photo fades on every side.
    const ClarityDisplay inner =
        makeClarityDisplay(overview, detailMap(1000, 1000, 512, 512, 1.0f, 1), 4000, 3000, true);
    // The region starts at photo pixel 1000, which is display column 500, so its centre is at 500
    // + 256 = 756.
    EXPECT_EQ(alphaAt(inner, 756, 756), 90); // centre
    EXPECT_EQ(alphaAt(inner, 501, 756), 0);  // left edge
    EXPECT_LT(alphaAt(inner, 560, 756), 90);
    // Cells without views show the overview.
    ClarityMap holes = corner;
    // Clarity stays 1.0, so only the view counts can hide the detail.
    std::fill(holes.views.begin(), holes.views.end(), 0);
    EXPECT_EQ(alphaAt(makeClarityDisplay(overview, holes, 4000, 3000, true), 10, 10), 0);
}

TEST(ClarityDisplay, Checks) {
    const std::vector<float> overview(kDefocusValues, 0.5f);
    const ClarityMap good = detailMap(0, 0, 256, 256, 0.5f, 1);
    auto display = [&](std::span<const float> o, const ClarityMap& m, int w, int h) {
        return message([&] { makeClarityDisplay(o, m, w, h, true); });
    };
    // A side of 511 is too short, while the size test above accepts 512. The next case, 20000 x
    // 5001, has 100,020,000 pixels and is refused as too large.
    EXPECT_EQ(display(overview, good, 1000, 511), "Clarity display geometry");
    EXPECT_EQ(display(overview, good, 20000, 5001), "Clarity display geometry");
    EXPECT_EQ(display(std::vector<float>(3, 0.5f), good, 1000, 1000), "Clarity display geometry");
    // This map starts exactly at the right border and so lies wholly outside the photo.
    EXPECT_EQ(display(overview, detailMap(1000, 0, 4, 4, 0.5f, 1), 1000, 1000),
              "Clarity display geometry");
    EXPECT_EQ(display(overview, detailMap(-4, 0, 4, 4, 0.5f, 1), 1000, 1000),
              "Clarity display geometry");
    // A local map may reach up to 3 pixels past the edge, not 4.
    EXPECT_EQ(display(overview, detailMap(492, 0, 256, 256, 0.5f, 1), 1001, 1000), "no error");
    EXPECT_EQ(display(overview, detailMap(492, 0, 256, 256, 0.5f, 1), 1000, 1000),
              "Clarity display geometry");
    ClarityMap mismatched = good;
    // right has to equal left + 2 * columns, so 512 here and not 514.
    mismatched.right += 2;
    EXPECT_EQ(display(overview, mismatched, 1000, 1000), "Clarity display geometry");

    std::vector<float> bad = overview;
    // One bad value among many is enough for a refusal; 1.0001 is just above the permitted 1.
    bad[5] = 1.0001f;
    EXPECT_EQ(display(bad, good, 1000, 1000), "Invalid display overview");
    bad[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(display(bad, good, 1000, 1000), "Invalid display overview");
    ClarityMap badDetail = good;
    badDetail.clarity[9] = -0.5f;
    EXPECT_EQ(display(overview, badDetail, 1000, 1000), "Invalid display detail");
    badDetail = good;
    // 17 is one more than the 16 views a ClarityMerge cell can collect.
    badDetail.views[9] = 17;
    EXPECT_EQ(display(overview, badDetail, 1000, 1000), "Invalid display detail");
}

} // namespace clarity_display_test
