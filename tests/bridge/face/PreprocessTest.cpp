/*
 * Checks how a stored photo becomes three planes of 16-bit network input. The path is canvas,
 * which picks a canvas shape for the upright size, then geometry, which places the resized photo
 * on it, then prepare, which orients, resamples and looks up each byte in a normalisation table.
 * Most tests use a table whose entries reveal the resampled byte and its channel, so the planes
 * can be compared with plain pixel arithmetic, with the upright photo or with OpenCV. The
 * remaining tests cover refused arguments and the fixed-point resampling weights.
 */
#include "native/analysis/face/m4/preprocess.h"

#include "native/analysis/face/m4/preprocess_resample.h"
#include "native/core/image/orient_rgb.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace preprocess_test {

using namespace zorvik::face::m4;
using zorvik::OwnedImage;

// Only std::invalid_argument is caught, so the exception type is part of what is checked: any
// other type escapes and fails the test.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no error";
}

OwnedImage photo(int width, int height, std::uint32_t seed = 3) {
    OwnedImage image =
        OwnedImage::packed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // Replaces the buffer that packed made, so the generated pixels must match the stride and
    // height already set in the image.
    image.pixels = zorvik::test::makePhotoPixels(width, height, seed);
    return image;
}

// Entry v of channel c is v + 1000 c: the planes show the resampled bytes.
std::vector<std::uint16_t> identityTable() {
    std::vector<std::uint16_t> table(kNormalizationValues);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t v = 0; v < 256; ++v) {
            // Channels stay apart because a byte is at most 255: a resampled 114 reads 114, 1114
            // or 2114 depending on its channel, and the largest entry is 2255.
            table[c * 256 + v] = static_cast<std::uint16_t>(v + 1000 * c);
        }
    }
    return table;
}

NormalizationTable view(const std::vector<std::uint16_t>& table) {
    return NormalizationTable(table.data(), kNormalizationValues);
}

// Pre-fills the planes with 0xABCD (43981), which lies above every identityTable entry, so an
// element that prepare failed to write stands out.
std::vector<std::uint16_t> planesFor(const Geometry& g) {
    return std::vector<std::uint16_t>(3 * static_cast<std::size_t>(g.canvas.height) *
                                          static_cast<std::size_t>(g.canvas.width),
                                      0xABCD);
}

// Prepares a stored image with an upright size of width x height.
std::vector<std::uint16_t> prepared(const OwnedImage& stored, int width, int height,
                                    int orientation, ResizeTile tile = {8, 32},
                                    bool vectorized = true,
                                    std::span<const std::uint32_t> colorTable = {}) {
    static const std::vector<std::uint16_t> table = identityTable();
    // The geometry describes the upright photo while the stride belongs to the stored one. For
    // orientations 5 to 8 the stored sides are swapped, so width and height here are not those of
    // the stored image.
    const Geometry g = geometry(width, height, canvas(width, height));
    std::vector<std::uint16_t> planes = planesFor(g);
    prepare(stored.pixels.data(), stored.stride, g, view(table), planes, vectorized, orientation,
            colorTable, tile);
    return planes;
}

TEST(FacePreprocess, CanvasAndLetterboxTable) {
    struct Case {
        int width, height;
        Shape canvas;
        int resizedWidth, resizedHeight, offsetX, offsetY;
    };
    // Canvas shapes list height first. For 4000 x 3000 the scale is the smaller of 1152 / 4000 and
    // 896 / 3000, which is 0.288. That gives 1152 x 864, and the 32 spare rows are split into 16
    // above and 16 below. An odd remainder rounds down: 800 - 13 = 787 gives an offset of 393.
    const Case cases[] = {
        {6000, 4000, {832, 1248}, 1248, 832, 0, 0},
        {4000, 3000, {896, 1152}, 1152, 864, 0, 16},
        {3000, 4000, {1152, 896}, 864, 1152, 16, 0},
        {1920, 1080, {800, 1280}, 1280, 720, 0, 40},
        {5000, 5000, {1024, 1024}, 1024, 1024, 0, 0},
        // Fits 1152 x 896 and 1088 x 960 at scale 1: the smaller canvas wins.
        {1088, 896, {896, 1152}, 1088, 896, 32, 0},
        {8192, 5464, {832, 1248}, 1247, 832, 0, 0},
        {10000, 100, {800, 1280}, 1280, 13, 0, 393},
        {1, 1, {1024, 1024}, 1024, 1024, 0, 0},
        // The rounded height 0 is raised to 1.
        {100000, 1, {800, 1280}, 1280, 1, 0, 399},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // canvas and geometry are separate calls, and the shape chosen by the first is fed into
        // the second, as callers of prepare do.
        const Shape shape = canvas(c.width, c.height);
        EXPECT_EQ(shape, c.canvas);
        const Geometry g = geometry(c.width, c.height, shape);
        EXPECT_EQ(g.canvas, c.canvas);
        EXPECT_EQ(g.sourceWidth, c.width);
        EXPECT_EQ(g.sourceHeight, c.height);
        EXPECT_EQ(g.resizedWidth, c.resizedWidth);
        EXPECT_EQ(g.resizedHeight, c.resizedHeight);
        EXPECT_EQ(g.offsetX, c.offsetX);
        EXPECT_EQ(g.offsetY, c.offsetY);
    }
}

TEST(FacePreprocess, OnlyTheNineCanvasesAreValid) {
    for (const Shape shape : kShapes) {
        EXPECT_TRUE(validShape(shape));
        // Both directions are accepted, so a portrait photo can use the transposed form of a
        // landscape canvas.
        EXPECT_TRUE(validShape({shape.width, shape.height})) << "transpose";
    }
    EXPECT_TRUE(validShape({800, 1280}));
    EXPECT_TRUE(validShape({1280, 800}));
    EXPECT_FALSE(validShape({1000, 1000}));
    EXPECT_FALSE(validShape({1280, 1280}));
    EXPECT_FALSE(validShape({0, 0}));
    // One pixel off is enough to be refused: shapes must match exactly, not approximately.
    EXPECT_FALSE(validShape({832, 1247}));
}

TEST(FacePreprocess, SizeFailures) {
    EXPECT_EQ(message([] { canvas(0, 10); }), "Invalid source dimensions");
    EXPECT_EQ(message([] { canvas(10, -1); }), "Invalid source dimensions");
    // 100001 is just past the limit; the table test above accepts a width of 100000.
    EXPECT_EQ(message([] {
                  geometry(100001, 10, {800, 1280});
              }),
              "Invalid source/canvas dimensions");
    EXPECT_EQ(message([] { geometry(0, 10, {800, 1280}); }), "Invalid source/canvas dimensions");
    // Here the source size is fine and the canvas is not, yet the text is the same, so the message
    // alone does not tell which argument was refused.
    EXPECT_EQ(message([] {
                  geometry(100, 100, {1280, 1280});
              }),
              "Invalid source/canvas dimensions");
}

TEST(FacePreprocess, RefusedArgumentsLeavePlanesUntouched) {
    const OwnedImage image = photo(640, 480);
    const std::vector<std::uint16_t> table = identityTable();
    const Geometry good = geometry(640, 480, canvas(640, 480));
    // An empty colour table means that no table is applied. This one is neither empty nor of full
    // length, so it must be refused instead of being read past its end.
    const std::vector<std::uint32_t> shortTable(1000);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint16_t>&)> call;
    };
    // Forwards to prepare with the valid table and the vectorized path fixed, so each case below
    // spoils just one argument.
    auto run = [&](std::vector<std::uint16_t>& planes, const Geometry& g, std::uint64_t stride,
                   const std::uint8_t* pixels, int orientation, ResizeTile tile,
                   std::span<const std::uint32_t> colours) {
        prepare(pixels, stride, g, view(table), planes, true, orientation, colours, tile);
    };
    const std::uint8_t* pixels = image.pixels.data();
    // Still a plausible geometry, but its offset no longer matches what the sizes imply. prepare
    // must detect that, because the offset decides where the planes are written.
    Geometry shifted = good;
    shifted.offsetX += 1;
    Geometry badCanvas = good;
    // Kept out of the case table because an unsupported canvas is reported with a different
    // message.
    badCanvas.canvas = {1000, 1000};
    const Case cases[] = {
        {"planes one short",
         [&](auto& p) {
             // The span hides the last element while the vector keeps its full size, so the whole
             // buffer can still be compared afterwards.
             std::span<std::uint16_t> shorter(p.data(), p.size() - 1);
             prepare(pixels, image.stride, good, view(table), shorter, true, 1, {}, {8, 32});
         }},
        {"colour table of 1000",
         [&](auto& p) {
             run(p, good, image.stride, pixels, 1, {8, 32}, shortTable);
         }},
        {"orientation 0",
         [&](auto& p) {
             run(p, good, image.stride, pixels, 0, {8, 32}, {});
         }},
        {"orientation 9",
         [&](auto& p) {
             run(p, good, image.stride, pixels, 9, {8, 32}, {});
         }},
        {"tile 8 x 16",
         [&](auto& p) {
             run(p, good, image.stride, pixels, 1, {8, 16}, {});
         }},
        {"null pixels",
         [&](auto& p) {
             run(p, good, image.stride, nullptr, 1, {8, 32}, {});
         }},
        {"stride below 3 x width",
         [&](auto& p) {
             // Rows are packed, so the true stride is 3 * 640 = 1920 bytes, and 1919 cannot hold a
             // full row.
             run(p, good, image.stride - 1, pixels, 1, {8, 32}, {});
         }},
        // Enough for the 480 stored columns of a transposed orientation, not
        // for the 640 of orientation 1.
        {"stride of the transposed image",
         [&](auto& p) {
             // 3 * 480 = 1440 bytes would do for orientations 5 to 8, so the stride check has to
             // take the orientation into account.
             run(p, good, 3 * 480, pixels, 1, {8, 32}, {});
         }},
        {"offsetX off by one",
         [&](auto& p) {
             run(p, shifted, image.stride, pixels, 1, {8, 32}, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh planes for each case, so a write made by one case cannot hide in the next.
        std::vector<std::uint16_t> planes = planesFor(good);
        const std::vector<std::uint16_t> before = planes;
        EXPECT_EQ(message([&] { c.call(planes); }), "Invalid image/geometry/input buffer");
        // Equality with the earlier copy shows that all checks come before the first write; a
        // caller may keep using its buffer after a refusal.
        EXPECT_EQ(planes, before);
    }
    std::vector<std::uint16_t> planes = planesFor(good);
    EXPECT_EQ(message([&] {
                  run(planes, badCanvas, image.stride, pixels, 1, {8, 32}, {});
              }),
              "Invalid source/canvas dimensions");
    EXPECT_TRUE(std::all_of(planes.begin(), planes.end(), [](auto v) { return v == 0xABCD; }));
}

TEST(FacePreprocess, CanvasSizedPhotoIsTableLookupsWithoutBorder) {
    std::vector<std::uint16_t> table(kNormalizationValues);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Each entry is distinct and the largest, 0x3C00 + 7 * 767 = 20729, fits in 16 bits. A
        // lookup in the wrong channel or at the wrong byte therefore gives a different value.
        table[i] = static_cast<std::uint16_t>(0x3C00 + 7 * i); // arbitrary patterns
    }
    const OwnedImage image = photo(1280, 800);
    const Geometry g = geometry(1280, 800, canvas(1280, 800));
    // The rest of the test depends on a scale of 1: only then does each output element come from a
    // single source pixel.
    ASSERT_EQ(g.resizedWidth, 1280);
    std::vector<std::uint16_t> planes = planesFor(g);
    prepare(image.pixels.data(), image.stride, g, view(table), planes, true, 1, {}, {8, 32});
    const std::size_t plane = 1280 * 800;
    for (std::size_t i = 0; i < plane; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Source bytes are interleaved by pixel and the output is one plane per channel.
            // Indexing with i * 3 ignores the stride, which is valid because the photo is packed.
            ASSERT_EQ(planes[c * plane + i], table[c * 256 + image.pixels[i * 3 + c]]) << i;
        }
    }
}

TEST(FacePreprocess, LetterboxBorderHoldsTheGreyValue) {
    const OwnedImage image = photo(4000, 3000);
    const std::vector<std::uint16_t> planes = prepared(image, 4000, 3000, 1);
    const std::size_t width = 1152, height = 896, plane = width * height;
    for (std::size_t c = 0; c < 3; ++c) {
        // The border goes through the table like any pixel, as byte 114, so its value differs by
        // channel instead of being one constant.
        const std::uint16_t grey = static_cast<std::uint16_t>(114 + 1000 * c);
        for (std::size_t y = 0; y < height; ++y) {
            // The resized photo is 864 rows high at offset 16 and fills rows 16 to 879; the border
            // is rows 0 to 15 and 880 to 895.
            const bool border = y < 16 || y >= 880;
            for (std::size_t x = 0; x < width; x += 37) {
                if (border) {
                    ASSERT_EQ(planes[c * plane + y * width + x], grey) << c << " " << y;
                }
            }
        }
    }
}

TEST(FacePreprocess, HalvingAveragesEachBlockRoundedHalfUp) {
    // 2560 x 1600 halves exactly onto the 1280 x 800 canvas.
    const OwnedImage image = photo(2560, 1600, 9);
    const std::vector<std::uint16_t> planes = prepared(image, 2560, 1600, 1);
    const std::size_t plane = 1280 * 800;
    for (std::size_t y = 0; y < 800; y += 13) {
        for (std::size_t x = 0; x < 1280; x += 7) {
            for (std::size_t c = 0; c < 3; ++c) {
                auto at = [&](std::size_t sx, std::size_t sy) {
                    return image.pixels[sy * image.stride + sx * 3 + c];
                };
                // The bytes are promoted to int, so a sum of up to 1020 does not overflow. Adding
                // 2 before dividing by 4 rounds halves up: 10, 10, 11 and 11 sum to 42, and 44 / 4
                // = 11.
                const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                at(2 * x + 1, 2 * y + 1);
                ASSERT_EQ(planes[c * plane + y * 1280 + x], (sum + 2) / 4 + 1000 * c);
            }
        }
    }
}

// The stored form of an upright image under each EXIF orientation: the image
// that orientRgb8 turns upright again.
OwnedImage storedFor(const OwnedImage& upright, int orientation) {
    // Orientations 6 and 8 are opposite quarter turns and undo each other, while the mirrors, the
    // half turn and both transposes undo themselves. Slot 0 is a filler, because EXIF orientations
    // start at 1.
    static const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
    auto result = zorvik::orientRgb8(upright, static_cast<std::uint16_t>(inverse[orientation]));
    EXPECT_TRUE(result.ok()) << result.error();
    return result.take();
}

TEST(FacePreprocess, EveryOrientationEqualsThePreRotatedImage) {
    // 1500 x 1100 reduces on both axes, so the transposed orientations take
    // the tiled path; 700 x 900 enlarges and takes the row path.
    for (const auto& [width, height] : {std::pair{1500, 1100}, std::pair{700, 900}}) {
        const OwnedImage upright = photo(width, height, 11);
        // The upright photo at orientation 1 serves as the reference for every other orientation,
        // so this test shows agreement between paths; pixel values are checked against OpenCV
        // further down.
        const std::vector<std::uint16_t> reference = prepared(upright, width, height, 1);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE("orientation " + std::to_string(orientation));
            const OwnedImage stored = storedFor(upright, orientation);
            // Orientation 1 must leave the pixels alone; otherwise the helper itself would distort
            // the comparison.
            ASSERT_EQ(storedFor(stored, 1).pixels, stored.pixels);
            // Every shape covers 256 pixels, from 8 x 32 to 256 x 1. The tile only changes the
            // order of the work, so the output must not depend on it.
            for (const ResizeTile tile :
                 {ResizeTile{8, 32}, ResizeTile{16, 16}, ResizeTile{32, 8}, ResizeTile{64, 4},
                  ResizeTile{128, 2}, ResizeTile{256, 1}}) {
                for (const bool vectorized : {true, false}) {
                    ASSERT_EQ(prepared(stored, width, height, orientation, tile, vectorized),
                              reference)
                        << tile.columns << "x" << tile.rows << " vectorized " << vectorized;
                }
                // Orientations 1 to 4 keep rows as rows, so one tile shape is enough. The break
                // comes after the inner loop, so both the vectorized and the scalar path have run
                // by then.
                if (orientation < 5) {
                    break; // the row path ignores the tile
                }
            }
        }
    }
}

TEST(FacePreprocess, ColourTableIsAppliedToEverySourcePixel) {
    const OwnedImage image = photo(1600, 1000, 4);
    std::vector<std::uint32_t> identity(kColorTableEntries);
    std::vector<std::uint32_t> swapped(kColorTableEntries);
    for (std::uint32_t i = 0; i < kColorTableEntries; ++i) {
        // The index holds the first source byte in its highest position, but the entry holds it in
        // its lowest. Bytes 1, 2, 3 give index 0x010203; the identity entry is 0x030201 and the
        // swapped one 0xFF010203, which reads back as 3, 2, 1.
        const std::uint32_t b0 = i >> 16, b1 = (i >> 8) & 255, b2 = i & 255;
        identity[i] = b0 | (b1 << 8) | (b2 << 16);
        swapped[i] = b2 | (b1 << 8) | (b0 << 16) | 0xFF000000u; // top byte ignored
    }
    EXPECT_EQ(prepared(image, 1600, 1000, 1, {8, 32}, true, identity),
              prepared(image, 1600, 1000, 1));

    OwnedImage bgr = image;
    // Exchanging the first and third byte in the photo must equal doing it through the table.
    // Stepping by 3 through the whole buffer relies on there being no row padding.
    for (std::size_t i = 0; i < bgr.pixels.size(); i += 3) {
        std::swap(bgr.pixels[i], bgr.pixels[i + 2]);
    }
    // Stored 1600 x 1000 at orientation 6: upright 1000 x 1600.
    EXPECT_EQ(prepared(image, 1000, 1600, 6, {16, 16}, true, swapped),
              prepared(bgr, 1000, 1600, 6, {16, 16}, true));
}

// OpenCV's INTER_LINEAR on 8-bit images uses the same taps (11 fraction
// bits, clamped columns, rows clamped where read) and the same vertical
// rounding, so the letterboxed area must match it byte for byte.
TEST(FacePreprocess, MatchesOpenCvBilinearAfterTheSameRotation) {
    const std::pair<int, int> sizes[] = {{3000, 2000}, {1333, 999}, {2560, 1600},
                                         {640, 480},   {97, 61},    {1248, 832}};
    for (const auto& [width, height] : sizes) {
        const OwnedImage upright = photo(width, height, 21);
        const Geometry g = geometry(width, height, canvas(width, height));
        // The Mat wraps the photo's memory without copying, so upright must outlive it. The cast
        // is needed because the constructor takes a mutable pointer, and the default step assumes
        // packed rows.
        cv::Mat source(height, width, CV_8UC3, const_cast<std::uint8_t*>(upright.pixels.data()));
        cv::Mat expected;
        // The zero scale factors make OpenCV derive them from the target size, so both sides
        // resize to the same rounded dimensions.
        cv::resize(source, expected, cv::Size(g.resizedWidth, g.resizedHeight), 0, 0,
                   cv::INTER_LINEAR);
        for (const int orientation : {1, 3, 6, 8}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " orientation " +
                         std::to_string(orientation));
            // Store the upright image as the camera would, with OpenCV's
            // own rotation, and let prepare turn it back.
            cv::Mat stored;
            // Orientation 6 asks for a clockwise quarter turn on display, so the stored form is
            // the upright photo turned counterclockwise; 8 is the opposite.
            switch (orientation) {
            case 3:
                cv::rotate(source, stored, cv::ROTATE_180);
                break;
            case 6:
                cv::rotate(source, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
                break;
            case 8:
                cv::rotate(source, stored, cv::ROTATE_90_CLOCKWISE);
                break;
            default:
                stored = source;
            }
            std::vector<std::uint16_t> planes = planesFor(g);
            const std::vector<std::uint16_t> table = identityTable();
            // step[0] is the number of bytes per stored row. After a quarter turn it follows the
            // upright height, not the width.
            prepare(stored.data, stored.step[0], g, view(table), planes, true, orientation, {},
                    {8, 32});
            const std::size_t plane = static_cast<std::size_t>(g.canvas.width) *
                                      static_cast<std::size_t>(g.canvas.height);
            int mismatches = 0;
            for (int y = 0; y < g.resizedHeight; ++y) {
                const std::uint8_t* row = expected.ptr<std::uint8_t>(y);
                for (int x = 0; x < g.resizedWidth; ++x) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        // Skips to the channel's plane, then adds the letterbox offsets, since
                        // expected covers only the resized area and not the border.
                        const std::size_t at = c * plane +
                                               static_cast<std::size_t>(g.offsetY + y) *
                                                   static_cast<std::size_t>(g.canvas.width) +
                                               static_cast<std::size_t>(g.offsetX + x);
                        // Counts differences instead of asserting on each byte, so a failure gives
                        // one line with its extent, not thousands.
                        mismatches += planes[at] != row[x * 3 + static_cast<int>(c)] + 1000 * c;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(FacePreprocess, TapsFollowTheFixedPointRule) {
    // Halving: every column samples two pixels at half weight each.
    for (const auto& tap : zorvik::face::m4::detail::columnTaps(8, 4)) {
        // Output column i samples position (i + 0.5) * 2 - 0.5, which is 0.5, 2.5 and so on. The
        // fraction is one half, and half of the full weight of 2048 is 1024.
        EXPECT_EQ(tap.weight0, 1024);
        EXPECT_EQ(tap.weight1, 1024);
    }
    // Enlarging 2 -> 4: positions -0.25, 0.25, 0.75, 1.25. Columns clamp at
    // both edges (fraction dropped); rows keep index -1 and the fraction.
    const auto columns = zorvik::face::m4::detail::columnTaps(2, 4);
    const auto rows = zorvik::face::m4::detail::rowTaps(2, 4);
    // Weights sum to 2048 and weight1 is the fraction: position 0.25 gives 0.25 * 2048 = 512 for
    // the second sample and 1536 for the first. At -0.25 the floor is -1 with a fraction of 0.75,
    // which rows keep as 512 and 1536 while columns become index 0 at full weight.
    const int expectedColumns[4][3] = {{0, 2048, 0}, {0, 1536, 512}, {0, 512, 1536}, {1, 2048, 0}};
    // Row taps can name rows outside the image: index -1 at the top, and index 1 with a second
    // sample at row 2 at the bottom. Code that reads them must clamp the row number first.
    const int expectedRows[4][3] = {
        {-1, 512, 1536}, {0, 1536, 512}, {0, 512, 1536}, {1, 1536, 512}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(columns[i].index, expectedColumns[i][0]);
        EXPECT_EQ(columns[i].weight0, expectedColumns[i][1]);
        EXPECT_EQ(columns[i].weight1, expectedColumns[i][2]);
        EXPECT_EQ(rows[i].index, expectedRows[i][0]);
        EXPECT_EQ(rows[i].weight0, expectedRows[i][1]);
        EXPECT_EQ(rows[i].weight1, expectedRows[i][2]);
    }
}

} // namespace preprocess_test
