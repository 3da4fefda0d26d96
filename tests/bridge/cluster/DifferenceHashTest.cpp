#include "native/analysis/similarity/dhash.h"

#include "native/core/image/owned_image.h"

#include <gtest/gtest.h>

#include <functional>

namespace zorvik {
namespace {

// An image whose every pixel is grey at the level `level(x, y)`.
OwnedImage grey(std::uint32_t width, std::uint32_t height,
                const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& level) {
    OwnedImage image = OwnedImage::packed(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &image.pixels[(std::size_t{y} * width + x) * 3];
            pixel[0] = pixel[1] = pixel[2] = level(x, y);
        }
    }
    return image;
}

TEST(DifferenceHash, RefusesViewsItCannotSample) {
    const OwnedImage image =
        grey(9, 8, [](auto x, auto) { return static_cast<std::uint8_t>(x * 20); });
    struct Case {
        const char* name;
        ImageView view;
    };
    const ImageView good = image.view();
    ImageView gray = good;
    gray.format = PixelFormat::Gray8;
    ImageView narrow = good;
    narrow.width = 8;
    ImageView low = good;
    low.height = 7;
    ImageView tight = good;
    tight.stride = 26;
    ImageView none = good;
    none.pixels = nullptr;
    ImageView huge = good;
    huge.stride = UINT64_MAX / 4;
    const Case cases[] = {{"gray8", gray},     {"width 8", narrow},
                          {"height 7", low},   {"short stride", tight},
                          {"no pixels", none}, {"stride x height overflows", huge}};
    for (const Case& c : cases) {
        auto hash = differenceHash(c.view);
        ASSERT_FALSE(hash.ok()) << c.name;
        EXPECT_EQ(hash.error(), "dhash: invalid RGB8 image view") << c.name;
    }
    EXPECT_TRUE(differenceHash(good).ok()) << "width 9 and height 8 are enough";
}

TEST(DifferenceHash, PlacesTheTopRowsPairsInTheHighBits) {
    // Columns darken to the right in the top row only: the first 8 pairs set
    // bits 63..56; every other row rises to the right and sets nothing.
    const OwnedImage image = grey(18, 16, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(y < 2 ? 200 - 10 * (x / 2) : 10 + 10 * (x / 2));
    });
    auto hash = differenceHash(image.view());
    ASSERT_TRUE(hash.ok()) << hash.error();
    EXPECT_EQ(*hash, 0xff00000000000000u);
    EXPECT_EQ(fingerprintText(*hash), "ff00000000000000");
    EXPECT_EQ(fingerprintText(0x1234), "0000000000001234");

    // One darker neighbour at (row 2, column 3) → bit 63 - (8 * 2 + 2).
    const OwnedImage single = grey(18, 16, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(y / 2 == 2 && x / 2 == 3 ? 0 : 100);
    });
    hash = differenceHash(single.view());
    ASSERT_TRUE(hash.ok()) << hash.error();
    EXPECT_EQ(*hash, std::uint64_t{1} << (63 - 18));
}

TEST(DifferenceHash, SamplesTheBandCentresInLuma) {
    // Red weighs 77/256 of luma: a red step of 40 between sample columns is
    // a luma step of 12, enough for a fingerprint; pixels off the sampled
    // columns do not count.
    OwnedImage image = OwnedImage::packed(18, 16);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 18; ++x) {
            std::uint8_t* pixel = &image.pixels[(std::size_t{y} * 18 + x) * 3];
            pixel[0] = x == 1 ? 40 : 0;      // column 0 samples x = 1
            pixel[1] = x % 2 == 0 ? 255 : 0; // never sampled
        }
    }
    auto hash = differenceHash(image.view());
    ASSERT_TRUE(hash.ok()) << hash.error();
    EXPECT_EQ(*hash, 0x8080808080808080u);
}

TEST(DifferenceHash, AlmostUniformPicturesHaveNoFingerprint) {
    for (int range : {0, 11, 12}) {
        const OwnedImage image = grey(90, 80, [range](std::uint32_t x, std::uint32_t) {
            return static_cast<std::uint8_t>(100 + (x / 10 == 4 ? range : 0));
        });
        auto hash = differenceHash(image.view());
        if (range <= 11) {
            ASSERT_FALSE(hash.ok()) << range;
            EXPECT_EQ(hash.error(), "dhash: low-information preview") << range;
        } else {
            EXPECT_TRUE(hash.ok()) << hash.error();
        }
    }
}

} // namespace
} // namespace zorvik
