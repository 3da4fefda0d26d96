/*
 * Checks a Lanczos resize that squeezes an RGB8 image into a square of side 512 or 1024, handed
 * out either row by row to a consumer or as a whole image. Generated photos and noise go through
 * the scalar kernel first, and its bytes are the reference for each vector level the processor
 * supports and for the public entry. Further tests pin the fixed-point weights, the pass-through
 * of images already at the side, the error messages and the order in which they are raised, and
 * what happens when a consumer throws.
 */
#include "native/analysis/focus/native/focus_input.h"

#include "tests/support/JpegFixture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

namespace lanczos_resize_test {

using zorvik::OwnedImage;
using namespace zorvik::rawaf;
using detail::VectorLevel;

// The generated pixels replace the buffer that came with the packed image, so they must be exactly
// 3 * width * height bytes for the image to remain tightly packed.
OwnedImage photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 3) {
    OwnedImage image = OwnedImage::packed(width, height);
    image.pixels =
        zorvik::test::makePhotoPixels(static_cast<int>(width), static_cast<int>(height), seed);
    return image;
}

// Hard black and white noise: the largest overshoots, so clamping at 0 and
// 255 happens all over the image.
OwnedImage noise(std::uint32_t width, std::uint32_t height) {
    OwnedImage image = OwnedImage::packed(width, height);
    // Seeded from the size, so a given size gets the same noise on every run and a mismatch can be
    // reproduced.
    std::mt19937 random(width * 7919u + height);
    for (auto& byte : image.pixels) {
        // Drawn per byte, not per pixel, so the three channels of a pixel vary independently and a
        // mix-up between channels shows.
        byte = (random() & 1) ? 255 : 0;
    }
    return image;
}

// Collects the rows of one kernel into a packed buffer. Each row is copied inside the callback, so
// nothing here depends on the row pointer staying valid after the callback returns.
std::vector<std::uint8_t> resized(const OwnedImage& image, int side, VectorLevel level) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side * 3);
    int expected = 0;
    detail::resizeLanczosRowsAt(image, side, level, [&](const std::uint8_t* row, int y) {
        // Rows must arrive as 0, 1, 2 and so on, each once. The check after the call catches a
        // resize that stops early, which would leave zeros at the end of the buffer.
        EXPECT_EQ(y, expected++);
        std::memcpy(out.data() + static_cast<std::size_t>(y) * side * 3, row,
                    static_cast<std::size_t>(side) * 3);
    });
    EXPECT_EQ(expected, side);
    return out;
}

// Turns the outcome of a call into text that can be compared. Only std::runtime_error is caught;
// an exception of another kind, such as std::invalid_argument, escapes and fails the test.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
    // Both output axes have this length, so the aspect ratio is not kept: 4000x3000 to 512 shrinks
    // by about 7.8 across and 5.9 down.
    int side;
};

// Downscales and upscales on either axis, odd sizes, tap counts that are not
// multiples of the vector width, and one axis already at the side.
const Size kSizes[] = {
    {512, 512, 1024},  {600, 700, 1024},  {513, 517, 512},    {1000, 800, 512},
    {512, 800, 512},   {900, 512, 512},   {2000, 1500, 1024}, {1531, 4007, 512},
    {4000, 3000, 512}, {1024, 700, 1024}, {20000, 512, 512},
};

TEST(LanczosResize, VectorKernelsGiveTheScalarBytes) {
    for (const Size& size : kSizes) {
        std::vector<OwnedImage> images;
        images.push_back(photo(size.width, size.height));
        // Noise is added only up to 4 million pixels: 2000x1500 gets it, 1531x4007 with about 6.1
        // million does not. The product is taken in 64 bits so that it cannot wrap.
        if (std::uint64_t{size.width} * size.height <= 4'000'000) {
            images.push_back(noise(size.width, size.height));
        }
        for (const OwnedImage& image : images) {
            const auto scalar = resized(image, size.side, VectorLevel::Scalar);
            for (VectorLevel level : {VectorLevel::Sse41, VectorLevel::Avx2}) {
                // An unsupported level is skipped rather than failed. Without either level, only
                // the public entry is still compared with the scalar bytes.
                if (!detail::supports(level)) {
                    continue;
                }
                EXPECT_EQ(resized(image, size.side, level), scalar)
                    << size.width << "x" << size.height << " -> " << size.side << " level "
                    << static_cast<int>(level);
            }
            // The public entry with `vectorized` picks one of them.
            EXPECT_EQ(resizeLanczos(image, size.side, true).pixels, scalar);
            EXPECT_EQ(resizeLanczos(image, size.side, false).pixels, scalar);
        }
    }
}

// Rounded weights may miss the exact sum by up to one unit per tap. For 20000 to 512 that is about
// 234 taps, so at grey 255 the error stays near 59,670, far below the 2,097,152 that make half a
// grey level.
TEST(LanczosResize, UniformGreyStaysTheSameGrey) {
    for (const Size& size : kSizes) {
        for (std::uint8_t grey : {0, 1, 128, 255}) {
            OwnedImage image = OwnedImage::packed(size.width, size.height);
            std::fill(image.pixels.begin(), image.pixels.end(), grey);
            const OwnedImage out = resizeLanczos(image, size.side, true);
            EXPECT_EQ(out.width, static_cast<std::uint32_t>(size.side));
            EXPECT_EQ(out.stride, static_cast<std::uint64_t>(size.side) * 3);
            EXPECT_TRUE(std::all_of(out.pixels.begin(), out.pixels.end(),
                                    [&](std::uint8_t v) { return v == grey; }))
                << size.width << "x" << size.height << " grey " << int(grey);
        }
    }
}

TEST(LanczosResize, ImageAtTheSideIsHandedOverUnchanged) {
    for (std::uint32_t side : {512u, 1024u}) {
        const OwnedImage image = photo(side, side);
        int rows = 0;
        resizeLanczosRows(image, static_cast<int>(side), true, [&](const std::uint8_t* row, int y) {
            // Compares addresses, not contents: with both axes at the side, the consumer must
            // receive pointers into the source image itself, with no copy in between.
            EXPECT_EQ(row, image.pixels.data() + static_cast<std::size_t>(y) * image.stride);
            ++rows;
        });
        EXPECT_EQ(rows, static_cast<int>(side));
    }
}

// Width at the side: the horizontal pass is a copy, so an image whose
// columns are each one colour keeps every row.
TEST(LanczosResize, OnlyTheLongAxisIsFilteredWhenTheOtherIsAtTheSide) {
    OwnedImage image = OwnedImage::packed(512, 800);
    for (std::uint32_t y = 0; y < 800; ++y) {
        for (std::uint32_t x = 0; x < 512 * 3; ++x) {
            // The value depends on x alone, so all rows are equal. Pixels side by side differ by
            // 111 modulo 256 in each channel, so any horizontal smoothing would change the bytes.
            image.pixels[y * 512 * 3 + x] = static_cast<std::uint8_t>((x * 37) % 256);
        }
    }
    const OwnedImage out = resizeLanczos512(image, true);
    for (std::uint32_t y = 0; y < 512; ++y) {
        ASSERT_EQ(0, std::memcmp(out.pixels.data() + y * 1536, image.pixels.data(), 1536)) << y;
    }
}

TEST(LanczosResize, CoefficientsCoverTheSupportAndSumToOne) {
    struct Case {
        int in, out;
        // Taps of an output whose support lies wholly inside the input. For 4000 to 512 the scale
        // is 7.8125, and 6 * 7.8125 = 46.9 gives 47.
        std::size_t interiorTaps;
    };
    // Upscaling: support 1, radius 3, six taps. Downscaling by s: about 6 s.
    const Case cases[] = {
        {600, 1024, 6}, {700, 1024, 6}, {1024, 512, 12}, {4000, 512, 47}, {6000, 1024, 35}};
    for (const Case& c : cases) {
        const auto taps = detail::coefficients(c.in, c.out, true);
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.out));
        for (std::size_t i = 0; i < taps.size(); ++i) {
            const auto& t = taps[i];
            ASSERT_GE(t.first, 0);
            // The window must end inside the input, or the filter would read past the row or
            // column.
            ASSERT_LE(t.first + static_cast<std::int64_t>(t.weights.size()), c.in);
            const std::int64_t sum =
                std::accumulate(t.weights.begin(), t.weights.end(), std::int64_t{0});
            // Each weight is rounded on its own: within half a unit each.
            EXPECT_LE(std::abs(sum - 4'194'304), static_cast<std::int64_t>(t.weights.size()));
            // Windows that touch an edge are cut short and left out here. The others may differ by
            // one tap, depending on where the centre falls between input pixels.
            if (t.first > 0 && t.first + static_cast<std::int64_t>(t.weights.size()) < c.in) {
                EXPECT_NEAR(static_cast<double>(t.weights.size()),
                            static_cast<double>(c.interiorTaps), 1.0)
                    << c.in << "->" << c.out << " at " << i;
            }
            // The byte planes rebuild every weight and are zero-padded to 16.
            ASSERT_EQ(t.low.size() % 16, 0u);
            // The padding is the least that reaches a multiple of 16: 47 weights take 48 bytes per
            // plane, 6 weights take 16.
            ASSERT_GE(t.low.size(), t.weights.size());
            ASSERT_LT(t.low.size() - t.weights.size(), 16u);
            for (std::size_t k = 0; k < t.low.size(); ++k) {
                // Negative weights from the side lobes must be rebuilt too, for instance -1 as 255
                // + 65,280 - 65,536.
                const std::int32_t rebuilt = t.low[k] + 256 * t.middle[k] + 65536 * t.high[k];
                ASSERT_EQ(rebuilt, k < t.weights.size() ? t.weights[k] : 0);
            }
        }
        // The first outputs are cut at 0 and the last at the input size.
        EXPECT_EQ(taps.front().first, 0);
        EXPECT_EQ(taps.back().first + static_cast<std::int64_t>(taps.back().weights.size()), c.in);
    }
    // Without the flag the byte planes stay empty. An output size of zero or less yields no
    // entries instead of an error.
    EXPECT_TRUE(detail::coefficients(600, 1024, false)[3].low.empty());
    EXPECT_TRUE(detail::coefficients(600, 0, true).empty());
    EXPECT_TRUE(detail::coefficients(600, -4, true).empty());
}

TEST(LanczosResize, RefusesWhatIsNotAnAnalysisImage) {
    const std::string imageError =
        "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP";
    OwnedImage narrow = OwnedImage::packed(511, 600);
    OwnedImage padded = OwnedImage::packed(600, 600);
    // The buffer grows along with the stride, so the four padding bytes per row are the only thing
    // wrong with this image.
    padded.stride += 4;
    padded.pixels.resize(padded.stride * 600);
    OwnedImage shortBuffer = OwnedImage::packed(600, 600);
    shortBuffer.pixels.pop_back();
    OwnedImage huge; // 100,000,010 pixels; refused by size, whatever the buffer
    huge.width = 10'000'001;
    huge.height = 10;
    huge.stride = 3ull * huge.width;
    const OwnedImage good = photo(600, 600);
    const auto sink = [](const std::uint8_t*, int) {
    };

    for (const OwnedImage* bad : {&narrow, &padded, &shortBuffer, &huge}) {
        EXPECT_EQ(message([&] { validateImage(*bad); }), imageError);
        EXPECT_EQ(message([&] { resizeLanczosRows(*bad, 512, true, sink); }), imageError);
        // The image is checked before the side.
        EXPECT_EQ(message([&] { resizeLanczosRows(*bad, 768, true, sink); }), imageError);
    }
    // From here the image is valid, so the checks behind the image check can be reached: first the
    // side, then the consumer.
    EXPECT_EQ(message([&] { resizeLanczosRows(good, 768, true, sink); }), "Resize side512|1024");
    EXPECT_EQ(message([&] { (void)resizeLanczos(good, 768, false); }), "Resize side512|1024");
    EXPECT_EQ(message([&] { resizeLanczosRows(good, 512, true, RowConsumer{}); }),
              "Missing resize consumer");
    EXPECT_EQ(message([&] { validateImage(good); }), "no error");
}

TEST(LanczosResize, ConsumerExceptionsPassThrough) {
    const OwnedImage image = photo(700, 600);
    int calls = 0;
    EXPECT_EQ(message([&] {
                  resizeLanczosRows(image, 512, true, [&](const std::uint8_t*, int y) {
                      ++calls;
                      if (y == 3) {
                          throw std::runtime_error("consumer failed");
                      }
                  });
              }),
              "consumer failed");
    // Rows 0 to 3 were delivered and the fourth call threw, so no row may follow once the consumer
    // has failed.
    EXPECT_EQ(calls, 4);
}

// The dot-product pass is an Arm feature; on this processor the variable can
// only switch off what is already off, and the bytes never change.
TEST(LanczosResize, DotProductSwitchChangesNoBytes) {
    const OwnedImage image = photo(1100, 900);
    std::vector<std::uint8_t> unset;
    {
        zorvik::test::ScopedEnvironment environment;
        environment.unset("ZORVIK_LANCZOS_DOT");
        unset = resizeLanczos512(image, true).pixels;
#if defined(__x86_64__)
        EXPECT_FALSE(lanczosDotEnabled());
#endif
    }
    for (const char* value : {"0", "1", "00", ""}) {
        zorvik::test::ScopedEnvironment environment;
        environment.set("ZORVIK_LANCZOS_DOT", value);
        EXPECT_EQ(resizeLanczos512(image, true).pixels, unset) << value;
        // Only "0" has to report the pass as off. For the other values just the bytes are
        // compared.
        if (std::string(value) == "0") {
            EXPECT_FALSE(lanczosDotEnabled());
        }
    }
}

} // namespace lanczos_resize_test
