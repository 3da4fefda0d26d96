/*
 * Checks the turning and mirroring of RGB8 images by EXIF orientation, done by two functions that
 * must agree: a pixel path and a block path. Numbered test images, with or without row padding,
 * are oriented and compared with a table that names the source position of each output pixel. The
 * table vouches for the pixel path on a small image, and the pixel path then serves as the
 * reference for the block path on larger and odd sizes. Both must also refuse invalid input with
 * the same message.
 */
#include "native/core/image/orient_rgb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using zorvik::OwnedImage;

// Every pixel distinct: R and G carry the column, B and the high bits the row.
OwnedImage numbered(std::uint32_t width, std::uint32_t height, std::uint64_t padding = 0) {
    OwnedImage image;
    image.width = width;
    image.height = height;
    image.stride = std::uint64_t{3} * width + padding;
    // Padding bytes keep the value 0xEE. No pixel byte of the small images has it, so padding
    // copied into an output shows up in the comparison.
    image.pixels.assign(static_cast<std::size_t>(image.stride * height), 0xEE);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + y * image.stride + 3 * x;
            p[0] = static_cast<std::uint8_t>(x);
            // Columns up to 32767 need 7 bits after the shift, which leaves the top bit for the
            // lowest bit of the row. Pixel x = 300, y = 1 becomes 44, 129, 1.
            p[1] = static_cast<std::uint8_t>((x >> 8) | (y << 7));
            p[2] = static_cast<std::uint8_t>(y);
        }
    }
    return image;
}

// Returns the three raw bytes of a pixel. The length is given explicitly because a zero byte would
// otherwise end the string. The position is not checked against the image size.
std::string pixel(const OwnedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = image.pixels.data() + y * image.stride + 3 * x;
    return std::string(reinterpret_cast<const char*>(p), 3);
}

// The mapping of every orientation, as (output x, y) -> source (x, y).
struct MappingCase {
    std::uint16_t orientation;
    // True when output width and height are those of the source exchanged, as for orientations 5
    // to 8.
    bool swaps;
    // The arguments w and h are the source size, not the output size, while x and y are an output
    // position.
    std::uint32_t (*sx)(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
    std::uint32_t (*sy)(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
};

// The lambdas capture nothing, so they convert to the plain function pointers of the struct. Where
// the axes swap, the source column comes from the output y and the source row from the output x.
const MappingCase kMappings[] = {
    {1, false, [](auto x, auto, auto, auto) { return x; },
     [](auto, auto y, auto, auto) {
         return y;
     }},
    {2, false, [](auto x, auto, auto w, auto) { return w - 1 - x; },
     [](auto, auto y, auto, auto) {
         return y;
     }},
    {3, false, [](auto x, auto, auto w, auto) { return w - 1 - x; },
     [](auto, auto y, auto, auto h) {
         return h - 1 - y;
     }},
    {4, false, [](auto x, auto, auto, auto) { return x; },
     [](auto, auto y, auto, auto h) {
         return h - 1 - y;
     }},
    {5, true, [](auto, auto y, auto, auto) { return y; },
     [](auto x, auto, auto, auto) {
         return x;
     }},
    {6, true, [](auto, auto y, auto, auto) { return y; },
     [](auto x, auto, auto, auto h) {
         // Output column 0 shows the bottom source row: with h = 3, x = 0 gives row 2.
         return h - 1 - x;
     }},
    {7, true, [](auto, auto y, auto w, auto) { return w - 1 - y; },
     [](auto x, auto, auto, auto h) {
         // Both axes run backwards here, so for a 5x3 source the output pixel 0,0 comes from 4,2,
         // the opposite corner.
         return h - 1 - x;
     }},
    {8, true, [](auto, auto y, auto w, auto) { return w - 1 - y; },
     [](auto x, auto, auto, auto) {
         return x;
     }},
};

TEST(OrientRgb, AllEightOrientationsFollowTheirMapping) {
    // Width and height differ, so a forgotten swap shows. With 7 padding bytes the stride is 22
    // instead of 15, so code that assumes packed rows reads the wrong pixels.
    const OwnedImage source = numbered(5, 3, 7);
    for (const auto& c : kMappings) {
        auto out = zorvik::orientRgb8(source, c.orientation);
        ASSERT_TRUE(out.ok()) << c.orientation;
        EXPECT_EQ(out->width, c.swaps ? 3u : 5u) << c.orientation;
        EXPECT_EQ(out->height, c.swaps ? 5u : 3u) << c.orientation;
        EXPECT_EQ(out->stride, 3u * out->width);
        EXPECT_EQ(out->pixels.size(), out->stride * out->height);
        for (std::uint32_t y = 0; y < out->height; ++y) {
            for (std::uint32_t x = 0; x < out->width; ++x) {
                EXPECT_EQ(pixel(*out, x, y), pixel(source, c.sx(x, y, 5, 3), c.sy(x, y, 5, 3)))
                    << "orientation " << c.orientation << " at " << x << "," << y;
            }
        }
    }
}

TEST(OrientRgb, RotatingClockwiseReadsColumnZeroFromTheBottomUp) {
    const OwnedImage source = numbered(3, 2);
    auto out = zorvik::orientRgb8(source, 6);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->width, 2u);
    EXPECT_EQ(out->height, 3u);
    // By the mapping for orientation 6, the source row is h - 1 - x = 2 - 1 - 0 = 1, and the
    // column is y = 0.
    EXPECT_EQ(pixel(*out, 0, 0), pixel(source, 0, 1));
    EXPECT_EQ(pixel(*out, 1, 0), pixel(source, 0, 0));
}

TEST(OrientRgb, OrientationOnePacksAPaddedSource) {
    const OwnedImage source = numbered(4, 2, 5);
    for (auto* orient : {&zorvik::orientRgb8, &zorvik::orientRgb8Neon}) {
        auto out = orient(source, 1);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->stride, 12u);
        // Compares whole buffers, so the 17-byte source rows must have shrunk to 12 bytes with no
        // padding left over.
        EXPECT_EQ(out->pixels, numbered(4, 2).pixels);
    }
}

TEST(OrientRgb, InvalidImagesAndOrientationsAreRefused) {
    const std::string message = "invalid RGB image or EXIF orientation";
    const OwnedImage good = numbered(4, 3);
    OwnedImage tooWide;
    tooWide.width = 32769;
    tooWide.height = 1;
    tooWide.stride = 3u * 32769;
    // The buffer fits the stated size, so only the width, one above the accepted 32768, can cause
    // the refusal.
    tooWide.pixels.resize(tooWide.stride);
    OwnedImage narrowStride = good;
    narrowStride.stride = 11;
    OwnedImage shortBuffer = good;
    shortBuffer.pixels.pop_back();
    OwnedImage empty;
    OwnedImage overflowing = good;
    overflowing.height = 32768;
    // 2^50 * 32768 is 2^65, which wraps to 0 in 64 bits. A size check on the plain product would
    // accept the 36-byte buffer.
    overflowing.stride = std::uint64_t{1} << 50;

    struct Case {
        const char* name;
        const OwnedImage* image;
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"orientation 0", &good, 0},         {"orientation 9", &good, 9},
        {"width 32769", &tooWide, 1},        {"stride below 3w", &narrowStride, 6},
        {"short buffer", &shortBuffer, 3},   {"empty", &empty, 1},
        {"stride overflow", &overflowing, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(zorvik::orientRgb8(*c.image, c.orientation).error(), message) << c.name;
        EXPECT_EQ(zorvik::orientRgb8Neon(*c.image, c.orientation).error(), message) << c.name;
    }
}

// The block path must equal the pixel path byte for byte, on sizes that are
// and are not multiples of the 8-pixel blocks and 64-pixel tiles.
TEST(OrientRgb, BlockPathEqualsPixelPathOnOddSizes) {
    // 129x131 leaves 1 column and 3 rows after two full tiles, 7x17 is narrower than one block,
    // and 128x64 leaves nothing over.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {13, 11}, {8, 8}, {16, 9}, {7, 17}, {65, 67}, {128, 64}, {129, 131}, {3, 200}};
    for (const auto& [width, height] : sizes) {
        for (std::uint64_t padding : {0u, 5u}) {
            const OwnedImage source = numbered(width, height, padding);
            for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
                auto pixelPath = zorvik::orientRgb8(source, orientation);
                auto blockPath = zorvik::orientRgb8Neon(source, orientation);
                // Both results must hold an image before they are dereferenced below.
                ASSERT_TRUE(pixelPath.ok() && blockPath.ok());
                EXPECT_EQ(blockPath->width, pixelPath->width);
                EXPECT_EQ(blockPath->height, pixelPath->height);
                EXPECT_EQ(blockPath->stride, pixelPath->stride);
                EXPECT_TRUE(blockPath->pixels == pixelPath->pixels)
                    << width << "x" << height << " padding " << padding << " orientation "
                    << orientation;
            }
        }
    }
}

// 32768 is the longest side that must still work, the counterpart of the refused 32769. A single
// row or column also becomes the other when the axes swap, so the limit is tried on both output
// axes.
TEST(OrientRgb, LongestSidesAreAccepted) {
    const OwnedImage row = numbered(32768, 1);
    const OwnedImage column = numbered(1, 32768);
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        for (const OwnedImage* source : {&row, &column}) {
            auto pixelPath = zorvik::orientRgb8(*source, orientation);
            auto blockPath = zorvik::orientRgb8Neon(*source, orientation);
            ASSERT_TRUE(pixelPath.ok() && blockPath.ok()) << orientation;
            EXPECT_TRUE(blockPath->pixels == pixelPath->pixels) << orientation;
        }
    }
}

} // namespace
