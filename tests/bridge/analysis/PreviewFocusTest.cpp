/*
 * Tests the preview focus measure on hand-worked images and against a slow per-pixel copy of it.
 * The tests build pixel vectors, wrap them in views that do not own them, and compare the returned
 * figures, verdict or error text. Step, flat, striped and ramp images have expectations worked out
 * by hand, while random ones go through reference and must match it exactly. A change to the
 * filters, the edge limit, the score weights or the luma formula therefore has to be made here
 * too.
 */
#include "native/analysis/focus/focus_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using zorvik::ImageView;
using zorvik::PixelFormat;
using zorvik::PreviewFocusVerdict;

// The view points into the vector, so the vector must outlive it. The fourth value is the stride,
// equal to the width because rows are packed at one byte per pixel.
ImageView gray(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    return ImageView{pixels.data(), width, height, width, PixelFormat::Gray8};
}

// The measure as written: per pixel, sums in double, in row order.
zorvik::PreviewFocus reference(const std::vector<std::uint8_t>& luma, std::uint32_t width,
                               std::uint32_t height) {
    double gradient = 0;
    double laplacian = 0;
    std::uint64_t edges = 0;
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        return int(luma[y * width + x]);
    };
    // The one-pixel border is skipped, since the filters need neighbours on each side. Adding 1 to
    // y instead of taking 1 from height keeps a height of 0 from wrapping round.
    for (std::uint32_t y = 1; y + 1 < height; ++y) {
        for (std::uint32_t x = 1; x + 1 < width; ++x) {
            const int gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                           (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const int gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                           (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const int lap =
                4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            gradient += double(gx) * gx + double(gy) * gy;
            laplacian += double(lap) * lap;
            // The larger of the two slopes decides, not their combined length, and 64 itself
            // counts: gx 40 with gy 60 is no edge.
            edges += std::max(std::abs(gx), std::abs(gy)) >= 64 ? 1 : 0;
        }
    }
    const double n = double(width - 2) * (height - 2);
    zorvik::PreviewFocus focus;
    // Neither a slope nor the Laplacian can exceed 4 * 255 = 1020 in size, so these divisors keep
    // both energies between 0 and 1.
    focus.gradientEnergy = float(gradient / (n * 2 * 1020 * 1020));
    focus.laplacianEnergy = float(laplacian / (n * 1020 * 1020));
    focus.edgeFraction = float(double(edges) / n);
    // Built from the already rounded floats; building it from the doubles could change the last
    // bit, and the score is compared exactly.
    focus.score =
        std::clamp(0.7f * focus.gradientEnergy + 0.3f * focus.laplacianEnergy, 0.0f, 1.0f);
    return focus;
}

TEST(PreviewFocus, VerticalStepCountsEdgesOnTheTwoColumnsBesideIt) {
    const std::uint32_t size = 32;
    std::vector<std::uint8_t> pixels(size * size, 0);
    for (std::uint32_t y = 0; y < size; ++y) {
        // With bright pixels from column 16 on, interior columns 15 and 16 see gx = 4 * 255 = 1020
        // and the others see 0. Over 30 interior rows that makes 60 edge pixels among 900.
        std::fill(pixels.begin() + y * size + 16, pixels.begin() + (y + 1) * size, 255);
    }
    auto focus = zorvik::analyzePreviewFocus(gray(pixels, size, size));
    ASSERT_TRUE(focus.ok()) << focus.error();
    EXPECT_EQ(focus->samples, 900u);
    EXPECT_EQ(focus->contrast, 255);
    EXPECT_FLOAT_EQ(focus->edgeFraction, 60.0f / 900.0f);
    EXPECT_FLOAT_EQ(focus->gradientEnergy, float(60.0 / 1800.0));
    // The Laplacian is -255 on the dark side of the step and 255 on the bright side; either
    // squares to 65025.
    EXPECT_FLOAT_EQ(focus->laplacianEnergy, float(60.0 * 65025 / (900.0 * 1020 * 1020)));
    EXPECT_EQ(focus->verdict, PreviewFocusVerdict::Medium);
}

TEST(PreviewFocus, SmallOrFlatPreviewsAreIndeterminate) {
    // 15 pixels wide, with contrast: nothing measured, contrast still given.
    std::vector<std::uint8_t> narrow(15 * 20);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        narrow[i] = (i % 2) != 0 ? 200 : 0;
    }
    auto small = zorvik::analyzePreviewFocus(gray(narrow, 15, 20));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->samples, 0u);
    EXPECT_EQ(small->score, 0.0f);
    EXPECT_EQ(small->contrast, 200);
    EXPECT_EQ(small->verdict, PreviewFocusVerdict::Indeterminate);

    // Large enough to measure, yet without contrast the samples are 0 as well, so that figure
    // alone does not mean the image was too small.
    const std::vector<std::uint8_t> flat(64 * 64, 128);
    auto uniform = zorvik::analyzePreviewFocus(gray(flat, 64, 64));
    ASSERT_TRUE(uniform.ok());
    EXPECT_EQ(uniform->contrast, 0);
    EXPECT_EQ(uniform->samples, 0u);
    EXPECT_EQ(uniform->verdict, PreviewFocusVerdict::Indeterminate);
}

TEST(PreviewFocus, VerdictsFromScoreAndEdges) {
    struct Case {
        const char* name;
        int period; // stripes of this many columns; 0 = one step only
        PreviewFocusVerdict verdict;
    };
    const Case cases[] = {
        {"fine stripes", 2, PreviewFocusVerdict::High},
        {"one step in a wide frame", 0, PreviewFocusVerdict::Indeterminate},
    };
    for (const auto& c : cases) {
        const std::uint32_t width = c.period == 0 ? 200 : 64;
        std::vector<std::uint8_t> pixels(width * 64);
        for (std::uint32_t y = 0; y < 64; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Two-column stripes put unlike pixels at x - 1 and x + 1, so gx is 1020 in size
                // throughout; one-column stripes would cancel to 0. The single step marks 2 of 198
                // interior columns, against 2 of 30 in the step test that gives Medium.
                const bool bright = c.period == 0 ? x >= width / 2 : (x / c.period) % 2 == 1;
                pixels[y * width + x] = bright ? 255 : 0;
            }
        }
        auto focus = zorvik::analyzePreviewFocus(gray(pixels, width, 64));
        ASSERT_TRUE(focus.ok());
        EXPECT_EQ(focus->verdict, c.verdict) << c.name;
    }
    // A gentle ramp has edges nowhere near 64 but low energy: contrast is
    // high, edges few.
    std::vector<std::uint8_t> ramp(256 * 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            // Pixels two columns apart differ by 2 and the filter weights add up to 4, so gx is 8.
            ramp[y * 256 + x] = static_cast<std::uint8_t>(x);
        }
    }
    auto gentle = zorvik::analyzePreviewFocus(gray(ramp, 256, 32));
    ASSERT_TRUE(gentle.ok());
    EXPECT_EQ(gentle->edgeFraction, 0.0f);
    EXPECT_EQ(gentle->verdict, PreviewFocusVerdict::Indeterminate);
}

// The integer-summed, vectorisable loop equals the per-pixel definition
// exactly, on sizes that leave vector tails, for gray and colour input.
TEST(PreviewFocus, EqualsThePerPixelDefinition) {
    std::mt19937 random(11);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {16, 16}, {17, 19}, {33, 40}, {131, 77}};
    for (const auto& [width, height] : sizes) {
        std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
        for (auto& byte : rgb) {
            byte = static_cast<std::uint8_t>(random() % 256);
        }
        std::vector<std::uint8_t> luma(std::size_t{width} * height);
        for (std::size_t i = 0; i < luma.size(); ++i) {
            // The weights add up to 256, so the shift divides by their sum and the 128 rounds to
            // nearest. White gives (255 * 256 + 128) >> 8 = 255, which still fits the byte.
            luma[i] = static_cast<std::uint8_t>(
                (54u * rgb[3 * i] + 183u * rgb[3 * i + 1] + 19u * rgb[3 * i + 2] + 128u) >> 8);
        }
        const auto expected = reference(luma, width, height);
        auto fromRgb = zorvik::analyzePreviewFocus(
            ImageView{rgb.data(), width, height, std::uint64_t{3} * width, PixelFormat::Rgb8});
        auto fromGray = zorvik::analyzePreviewFocus(gray(luma, width, height));
        for (const auto* focus : {&fromRgb, &fromGray}) {
            ASSERT_TRUE(focus->ok());
            // Exact equality is possible because the squares are whole numbers whose sums stay far
            // below 2^53, so doubles add them without rounding in whatever order.
            EXPECT_EQ((*focus)->gradientEnergy, expected.gradientEnergy) << width << "x" << height;
            EXPECT_EQ((*focus)->laplacianEnergy, expected.laplacianEnergy);
            EXPECT_EQ((*focus)->edgeFraction, expected.edgeFraction);
            EXPECT_EQ((*focus)->score, expected.score);
        }
    }
}

TEST(PreviewFocus, RefusesWhatItCannotMeasure) {
    const std::vector<std::uint8_t> pixels(64, 1);
    // Each view breaks one rule. The Rgbx8 one has a fitting stride of 4 * 4 = 16 bytes, so the
    // format alone is refused.
    const std::pair<ImageView, const char*> cases[] = {
        {ImageView{nullptr, 4, 4, 4, PixelFormat::Gray8}, "focus: empty image"},
        {ImageView{pixels.data(), 0, 4, 4, PixelFormat::Gray8}, "focus: empty image"},
        {ImageView{pixels.data(), 4, 4, 16, PixelFormat::Rgbx8}, "focus: unsupported pixel format"},
        {ImageView{pixels.data(), 4, 4, 3, PixelFormat::Gray8},
         "focus: invalid dimensions or stride"},
    };
    for (const auto& [view, message] : cases) {
        EXPECT_EQ(zorvik::analyzePreviewFocus(view).error(), message);
    }
}

} // namespace
