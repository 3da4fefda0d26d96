/*
 * Checks the packing of RGB bytes into planar FP16 network input. prepareHalfPacking turns a mean
 * and deviation per channel into lookup tables plus an affine form, and the packers then use that
 * result on 512-pixel tiles, whole square images or single rows. The tables serve as the
 * reference: scalar and vectorized output must equal a direct lookup bit for bit. Further tests
 * cover mirroring past the image edges, filling up short batches and the argument checks.
 */
#include "native/analysis/focus/native/focus_input.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace focus_packing_test {

using zorvik::OwnedImage;
using namespace zorvik::focus;

OwnedImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 5) {
    OwnedImage image = OwnedImage::packed(width, height);
    image.pixels =
        zorvik::test::makePhotoPixels(static_cast<int>(width), static_cast<int>(height), seed);
    return image;
}

// Catches only std::runtime_error. An std::invalid_argument, for instance, is a logic_error and
// would escape and fail the test.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// ImageNet's figures and a simple pair, for which the affine form gives the
// table's values, and a steep one for which it does not (so the vector
// kernel must use the exact float form).
const Normalization kImageNet{{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}};
const Normalization kHalves{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
// The tiny deviations stretch the values to thousands, at most about (1 - 0.123) / 1e-4 = 8770,
// which is still well inside the FP16 range, so the table entries stay finite.
const Normalization kSteep{{0.485f, 0.123f, 0.406f}, {1e-4f, 1e-4f, 2e-4f}};

// The expected output for one pixel and channel: the source byte picks the entry in that channel's
// table. Coordinates must already be mirrored into the image.
std::uint16_t tableValue(const HalfPacking& packing, const OwnedImage& image, std::size_t x,
                         std::size_t y, int channel) {
    return packing.table[static_cast<std::size_t>(
        channel)][image.pixels[y * image.stride + x * 3 + static_cast<std::size_t>(channel)]];
}

TEST(FocusPacking, TablesHoldTheNormalisedValues) {
    for (const Normalization& n : {kImageNet, kHalves, kSteep}) {
        const HalfPacking packing = prepareHalfPacking(n);
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v) {
                // Computed in double, so the reference has far less rounding error than the stored
                // FP16 value it judges.
                const double exact = (v / 255.0 - n.mean[c]) / n.std[c];
                const float stored = halfToFloat(packing.table[c][v]);
                // Within half an FP16 step (2^-11 relative) plus float error.
                EXPECT_NEAR(stored, exact, std::abs(exact) * 0x1p-11 + 1e-6) << c << " " << v;
            }
            // scale and offset restate the normalisation as v * scale + offset: (v / 255 - mean) /
            // std equals v / (255 * std) - mean / std.
            EXPECT_FLOAT_EQ(packing.scale[c], 1.0f / (255.0f * n.std[c]));
            EXPECT_FLOAT_EQ(packing.offset[c], -n.mean[c] / n.std[c]);
        }
    }
    // Both forms of the vector kernel are exercised by the tests below.
    EXPECT_TRUE(prepareHalfPacking(kImageNet).affineExact);
    EXPECT_TRUE(prepareHalfPacking(kHalves).affineExact);
    EXPECT_FALSE(prepareHalfPacking(kSteep).affineExact);
}

TEST(FocusPacking, NormalisationBoundsAreChecked) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry spoils one value: a deviation that is zero, negative, infinite or NaN, or a mean
    // that is infinite or NaN.
    for (const Normalization& bad :
         {Normalization{{0, 0, 0}, {1, 0, 1}}, Normalization{{0, 0, 0}, {1, 1, -1}},
          Normalization{{inf, 0, 0}, {1, 1, 1}}, Normalization{{0, nan, 0}, {1, 1, 1}},
          Normalization{{0, 0, 0}, {inf, 1, 1}}, Normalization{{0, 0, 0}, {1, nan, 1}}}) {
        EXPECT_EQ(message([&] { (void)prepareHalfPacking(bad); }), "Focus normalization bounds");
    }
    // Subnormal deviations are accepted.
    EXPECT_EQ(message([&] { (void)prepareHalfPacking({{0, 0, 0}, {1e-40f, 1, 1}}); }), "no error");
}

// A tile reaching past the right and bottom edges mirrors without repeating
// the edge pixel; the vector kernel gives the table's values.
TEST(FocusPacking, TilesMirrorPastTheEdges) {
    const OwnedImage image = photo(700, 600);
    for (const Normalization& n : {kImageNet, kHalves, kSteep}) {
        const HalfPacking packing = prepareHalfPacking(n);
        // The first origin is the furthest allowed. Starting at 191, a 512-wide tile ends at
        // column 702, three past the last column 699; its rows likewise run to 602 in an image 600
        // high.
        const std::vector<Origin> origins{{700 - 509, 600 - 509}, {0, 0}, {100, 37}};
        for (bool vectorized : {false, true}) {
            std::vector<std::uint16_t> out(3 * tileValues);
            packNormalizedHalf(image, origins, 3, out.data(), packing, vectorized);
            for (std::size_t t = 0; t < origins.size(); ++t) {
                const std::uint16_t* tile = out.data() + t * tileValues;
                // The edge tile is checked on every row because its last three are mirrored; for
                // the inner tiles each seventh row is enough.
                for (std::size_t j = 0; j < 512; j += (t == 0 ? 1 : 7)) {
                    for (std::size_t k = 0; k < 512; ++k) {
                        std::size_t x = origins[t].x + k;
                        std::size_t y = origins[t].y + j;
                        // Reflects about the last column without repeating it: 700 becomes 2 * 700
                        // - 700 - 2 = 698, and 702 becomes 696.
                        x = x < 700 ? x : 2 * 700 - x - 2;
                        y = y < 600 ? y : 2 * 600 - y - 2;
                        for (int c = 0; c < 3; ++c) {
                            ASSERT_EQ(tile[c * tilePlaneValues + j * 512 + k],
                                      tableValue(packing, image, x, y, c))
                                << "tile " << t << " (" << k << "," << j << ") vectorized "
                                << vectorized;
                        }
                    }
                }
            }
            // The last three columns of the edge tile are columns 698, 697, 696.
            const std::uint16_t* edge = out.data();
            // Indices below 512 are the first row of plane 0, which for this tile is source row
            // 600 - 509 = 91.
            EXPECT_EQ(edge[509], tableValue(packing, image, 698, 91, 0));
            EXPECT_EQ(edge[510], tableValue(packing, image, 697, 91, 0));
            EXPECT_EQ(edge[511], tableValue(packing, image, 696, 91, 0));
        }
    }
}

TEST(FocusPacking, ShortBatchesRepeatTheLastTile) {
    const OwnedImage image = photo(640, 560);
    const HalfPacking packing = prepareHalfPacking(kImageNet);
    // The filler makes a tile that was never written differ from a real one.
    std::vector<std::uint16_t> out(4 * tileValues, 0xFFFF);
    packNormalizedHalf(image, {{0, 0}, {120, 40}}, 4, out.data(), packing, true);
    const auto tile = [&](std::size_t t) {
        return std::vector<std::uint16_t>(out.begin() + static_cast<std::ptrdiff_t>(t * tileValues),
                                          out.begin() +
                                              static_cast<std::ptrdiff_t>((t + 1) * tileValues));
    };
    // The two real tiles must differ; otherwise the checks below could not tell which of them was
    // repeated.
    EXPECT_NE(tile(0), tile(1));
    EXPECT_EQ(tile(2), tile(1));
    EXPECT_EQ(tile(3), tile(1));
}

TEST(FocusPacking, BoundsAndOriginsAreChecked) {
    const OwnedImage image = photo(700, 600);
    const HalfPacking packing = prepareHalfPacking(kImageNet);
    // Room for 33 tiles, so the refusal of a batch of 33 comes from the batch limit and not from a
    // lack of memory.
    std::vector<std::uint16_t> out(33 * tileValues);
    const auto pack = [&](std::vector<Origin> origins, int batch, std::uint16_t* target,
                          const OwnedImage& source) {
        return message([&] { packNormalizedHalf(source, origins, batch, target, packing, true); });
    };
    OwnedImage narrow = photo(511, 600);
    // Three origins do not fit a batch of two. Fewer origins than the batch size are allowed, but
    // at least one is required, as the empty list below shows.
    EXPECT_EQ(pack({{0, 0}, {1, 1}, {2, 2}}, 2, out.data(), image), "Focus FP16 pack bounds");
    EXPECT_EQ(pack({{0, 0}}, 33, out.data(), image), "Focus FP16 pack bounds");
    EXPECT_EQ(pack({{0, 0}}, 0, out.data(), image), "Focus FP16 pack bounds");
    EXPECT_EQ(pack({}, 1, out.data(), image), "Focus FP16 pack bounds");
    EXPECT_EQ(pack({{0, 0}}, 1, nullptr, image), "Focus FP16 pack bounds");
    EXPECT_EQ(pack({{0, 0}}, 1, out.data(), narrow), "Focus FP16 pack bounds");
    // One step past the furthest origin: starting at 192 the tile would need column 703, four past
    // the edge, where only three may be mirrored.
    EXPECT_EQ(pack({{700 - 508, 0}}, 1, out.data(), image), "Focus FP16 origin");
    EXPECT_EQ(pack({{0, 600 - 508}}, 1, out.data(), image), "Focus FP16 origin");
    EXPECT_EQ(pack({{-1, 0}}, 1, out.data(), image), "Focus FP16 origin");
    EXPECT_EQ(pack({{700 - 509, 600 - 509}}, 1, out.data(), image), "no error");

    // Tiles before a bad origin are already written.
    std::fill(out.begin(), out.end(), 0xFFFF);
    // Origins are checked one by one while packing, not all beforehand. After this error the
    // output may be partly filled, so a caller must discard it.
    EXPECT_EQ(pack({{0, 0}, {0, -3}}, 2, out.data(), image), "Focus FP16 origin");
    EXPECT_EQ(out[0], tableValue(packing, image, 0, 0, 0));
    EXPECT_EQ(out[tileValues], 0xFFFF);
}

TEST(SplitPacking, RowsAndWholeImagesFollowTheTables) {
    for (const Normalization& n : {kImageNet, kHalves, kSteep}) {
        const HalfPacking packing = prepareHalfPacking(n);
        // 512 and 1024 are both accepted as whole-image sides; other squares, such as 600, are
        // refused in the shape test below.
        for (std::uint32_t side : {512u, 1024u}) {
            const OwnedImage image = photo(side, side, side);
            const std::size_t plane = static_cast<std::size_t>(side) * side;
            std::vector<std::uint16_t> scalar(3 * plane);
            std::vector<std::uint16_t> vector(3 * plane);
            zorvik::splitfocus::packWhole(image, scalar.data(), packing, false);
            zorvik::splitfocus::packWhole(image, vector.data(), packing, true);
            ASSERT_EQ(vector, scalar);
            for (std::size_t i = 0; i < plane; i += 97) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(scalar[c * plane + i], packing.table[c][image.pixels[3 * i + c]]);
                }
            }
        }
        // A short row with a wider plane stride; vector and table agree.
        const OwnedImage row = photo(512, 512, 9);
        // The counts lie on both sides of 16, and 45 leaves a remainder of 13 after two groups of
        // 16, so full groups and leftover pixels are both exercised.
        for (int count : {1, 15, 16, 17, 45}) {
            std::vector<std::uint16_t> a(3 * 64, 0), b(3 * 64, 0);
            zorvik::splitfocus::packRow(row.pixels.data(), count, 64, a.data(), packing, false);
            zorvik::splitfocus::packRow(row.pixels.data(), count, 64, b.data(), packing, true);
            EXPECT_EQ(a, b) << count;
            // With a plane stride of 64, the second plane starts at 64 and its last pixel is at 64
            // + count - 1. The element after it must stay 0, which shows that the row does not
            // spill into the gap before the next plane.
            EXPECT_EQ(a[64 + count - 1], packing.table[1][row.pixels[3 * (count - 1) + 1]]);
            EXPECT_EQ(a[64 + count], 0);
        }
    }
}

TEST(SplitPacking, ShapesAreChecked) {
    const HalfPacking packing = prepareHalfPacking(kImageNet);
    std::vector<std::uint16_t> out(3 * 1024 * 1024);
    const OwnedImage tall = photo(512, 1024);
    const OwnedImage odd = photo(600, 600);
    const OwnedImage narrow = photo(500, 500);
    EXPECT_EQ(message([&] { zorvik::splitfocus::packWhole(tall, out.data(), packing, true); }),
              "Split whole pack shape");
    EXPECT_EQ(message([&] { zorvik::splitfocus::packWhole(odd, out.data(), packing, true); }),
              "Split whole pack shape");
    EXPECT_EQ(
        message([&] { zorvik::splitfocus::packWhole(photo(512, 512), nullptr, packing, true); }),
        "Split whole pack shape");
    // A 500-pixel square is not an accepted side either, yet it gets the message about the short
    // edge, so that general image check comes before the whole-image shape check.
    EXPECT_EQ(message([&] { zorvik::splitfocus::packWhole(narrow, out.data(), packing, true); }),
              "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP");
    // Exactly 16 pixels of three bytes, enough for the longest row requested below.
    const std::uint8_t pixels[48] = {};
    EXPECT_EQ(
        message([&] { zorvik::splitfocus::packRow(pixels, 0, 16, out.data(), packing, true); }),
        "Split pack row bounds");
    // A plane stride below the pixel count would make the end of one plane overlap the start of
    // the next.
    EXPECT_EQ(
        message([&] { zorvik::splitfocus::packRow(pixels, 16, 15, out.data(), packing, true); }),
        "Split pack row bounds");
    EXPECT_EQ(
        message([&] { zorvik::splitfocus::packRow(nullptr, 16, 16, out.data(), packing, true); }),
        "Split pack row bounds");
    EXPECT_EQ(message([&] { zorvik::splitfocus::packRow(pixels, 16, 16, nullptr, packing, true); }),
              "Split pack row bounds");
}

} // namespace focus_packing_test
