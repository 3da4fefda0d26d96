/*
 * Checks the exposure verdict and statistics, and the display histogram, on small images whose
 * results can be worked out by hand. Pixel vectors are wrapped in an ImageView that only points at
 * them, passed to analyzeExposure or analyzeDisplayHistogram, and the result is read either as
 * values or as an error text. Random images are checked against percentiles from a sorted copy.
 * CountingProbe stands in for the caller's cancellation check and shows how often the histogram
 * asks.
 */
#include "native/analysis/exposure/display_histogram.h"
#include "native/analysis/exposure/exposure_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using zorvik::ExposureVerdict;
using zorvik::ImageView;
using zorvik::PixelFormat;

// The height follows from the size, so 100 bytes at width 1 give 100 rows. The width must not be
// zero and should divide the size. The view points into the vector, which must outlive it.
ImageView gray(const std::vector<std::uint8_t>& pixels, std::uint32_t width) {
    return ImageView{pixels.data(), width, static_cast<std::uint32_t>(pixels.size() / width), width,
                     PixelFormat::Gray8};
}

// `counts` pixels of each luma value, in one row.
std::vector<std::uint8_t> lumas(std::initializer_list<std::pair<int, int>> counts) {
    std::vector<std::uint8_t> pixels;
    for (const auto& [value, count] : counts) {
        pixels.insert(pixels.end(), static_cast<std::size_t>(count),
                      static_cast<std::uint8_t>(value));
    }
    return pixels;
}

TEST(Exposure, VerdictBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> pixels;
        ExposureVerdict verdict;
    };
    // The cases sit in pairs on either side of a limit. Clipping of 50 in 100 is Bad and 49 in 100
    // is Suspect; 5 in 100 is Suspect and 49 in 1000 is Good, which is why those rows need 1000
    // pixels. Medians of 32 and 223 are already Suspect without clipping, while 33 and 222 are
    // Good. The values 2 and 253 count as clipped, not just 0 and 255.
    const Case cases[] = {
        {"all black", lumas({{0, 100}}), ExposureVerdict::Bad},
        {"all white", lumas({{255, 100}}), ExposureVerdict::Bad},
        {"half clipped black", lumas({{2, 50}, {200, 50}}), ExposureVerdict::Bad},
        {"49 % clipped black", lumas({{2, 49}, {200, 51}}), ExposureVerdict::Suspect},
        {"half clipped white, median 240", lumas({{240, 50}, {253, 50}}), ExposureVerdict::Bad},
        {"5 % black clip, median 128", lumas({{1, 5}, {128, 95}}), ExposureVerdict::Suspect},
        {"4.9 % black clip, median 128", lumas({{2, 49}, {128, 951}}), ExposureVerdict::Good},
        {"5 % white clip", lumas({{128, 95}, {253, 5}}), ExposureVerdict::Suspect},
        {"4.9 % white clip", lumas({{128, 951}, {255, 49}}), ExposureVerdict::Good},
        {"median 32", lumas({{32, 100}}), ExposureVerdict::Suspect},
        {"median 33", lumas({{33, 100}}), ExposureVerdict::Good},
        {"median 223", lumas({{223, 100}}), ExposureVerdict::Suspect},
        {"median 222", lumas({{222, 100}}), ExposureVerdict::Good},
    };
    for (const auto& c : cases) {
        auto analysis = zorvik::analyzeExposure(gray(c.pixels, 1));
        ASSERT_TRUE(analysis.ok()) << c.name;
        EXPECT_EQ(analysis->verdict, c.verdict) << c.name;
    }
}

TEST(Exposure, AllBlackStatistics) {
    const std::vector<std::uint8_t> black(10 * 10 * 3, 0);
    auto a = zorvik::analyzeExposure(ImageView{black.data(), 10, 10, 30, PixelFormat::Rgb8});
    ASSERT_TRUE(a.ok());
    // Pixels are counted, not bytes: the 300 bytes make 100 pixels.
    EXPECT_EQ(a->pixelCount, 100u);
    EXPECT_EQ(a->median, 0);
    // 100 of 100 pixels divides to exactly 1, so comparing floats for equality holds here.
    EXPECT_EQ(a->blackClipFraction, 1.0f);
    EXPECT_EQ(a->darkFraction, 1.0f);
    EXPECT_EQ(a->underexposureRisk, 1.0f);
    EXPECT_EQ(a->overexposureRisk, 0.0f);
    EXPECT_EQ(a->histogram[0], 100u);
}

TEST(Exposure, OnePixelAndRgbLuma) {
    const std::vector<std::uint8_t> one = {77};
    auto a = zorvik::analyzeExposure(gray(one, 1));
    ASSERT_TRUE(a.ok());
    // With one pixel each percentile has rank 1, so they all fall on the same value.
    for (auto p : {a->percentile01, a->percentile1, a->median, a->percentile99, a->percentile999}) {
        EXPECT_EQ(p, 77);
    }
    // Fractions cannot be negative, so a sum of zero means that each of the four is zero.
    EXPECT_EQ(a->darkFraction + a->brightFraction + a->blackClipFraction + a->whiteClipFraction,
              0.0f);
    EXPECT_EQ(a->robustRange, 0.0f);

    // Luma weights 54, 183, 19 of 256, rounded: red 255 gives 54, green 182,
    // blue 19, white 255 (green: 46793 >> 8 = 182). A padded stride is skipped.
    const std::vector<std::uint8_t> rgb = {255, 0, 0,   0,   255, 0,   9, 9,
                                           0,   0, 255, 255, 255, 255, 9, 9};
    auto colours = zorvik::analyzeExposure(ImageView{rgb.data(), 2, 2, 8, PixelFormat::Rgb8});
    ASSERT_TRUE(colours.ok());
    // The sum gets 128 added before the shift by 8: red is 54 * 255 + 128 = 13898, which gives 54.
    // The weights add up to 256, so white stays at 255.
    EXPECT_EQ(colours->histogram[54], 1u);
    EXPECT_EQ(colours->histogram[182], 1u);
    EXPECT_EQ(colours->histogram[19], 1u);
    EXPECT_EQ(colours->histogram[255], 1u);
    // The sorted lumas are 19, 54, 182 and 255. With four pixels the low percentiles take the
    // first and the high ones the last.
    EXPECT_FLOAT_EQ(colours->robustRange, (255 - 19) / 255.0f);
}

// Percentiles against a sorted copy: the value at index ceiling(n p) - 1.
TEST(Exposure, PercentilesMatchASortedReference) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Small sizes make several percentiles share a rank. At 999 pixels the 99.9 % rank is 999, the
    // largest value; at 1000 it is still 999, now the second largest.
    for (std::uint32_t n : {1u, 2u, 7u, 999u, 1000u, 10001u, 23457u}) {
        std::vector<std::uint8_t> pixels(n);
        for (auto& p : pixels) {
            p = static_cast<std::uint8_t>(random() % 256);
        }
        auto a = zorvik::analyzeExposure(gray(pixels, 1));
        ASSERT_TRUE(a.ok());
        std::vector<std::uint8_t> sorted = pixels;
        std::sort(sorted.begin(), sorted.end());
        // The argument counts 10000 as the whole, so 5000 is the median and 10 is 0.1 %. Adding
        // 9999 rounds the division up: for 7 pixels the median is (35000 + 9999) / 10000 = 4, the
        // fourth value, at index 3.
        const auto at = [&](std::uint64_t hundredthsOfPercent) {
            const std::uint64_t rank =
                std::max<std::uint64_t>(1, (std::uint64_t{n} * hundredthsOfPercent + 9999) / 10000);
            return sorted[rank - 1];
        };
        EXPECT_EQ(a->percentile01, at(10)) << n;
        EXPECT_EQ(a->percentile1, at(100)) << n;
        EXPECT_EQ(a->median, at(5000)) << n;
        EXPECT_EQ(a->percentile99, at(9900)) << n;
        EXPECT_EQ(a->percentile999, at(9990)) << n;
    }
}

TEST(Exposure, RefusesWhatItCannotMeasure) {
    const std::vector<std::uint8_t> pixels(64, 128);
    // Each view breaks one rule. The Rgbx8 stride of 16 fits four pixels, so only the format can
    // be refused; 11 is one byte less than a row of four Rgb8 pixels needs. A stride of 2^63 over
    // four rows does not fit in 64 bits.
    const std::pair<ImageView, const char*> cases[] = {
        {ImageView{nullptr, 4, 4, 12, PixelFormat::Rgb8}, "exposure: empty image"},
        {ImageView{pixels.data(), 0, 4, 12, PixelFormat::Rgb8}, "exposure: empty image"},
        {ImageView{pixels.data(), 4, 0, 12, PixelFormat::Rgb8}, "exposure: empty image"},
        {ImageView{pixels.data(), 4, 4, 16, PixelFormat::Rgbx8},
         "exposure: unsupported pixel format"},
        {ImageView{pixels.data(), 4, 4, 16, static_cast<PixelFormat>(2)},
         "exposure: unsupported pixel format"},
        {ImageView{pixels.data(), 4, 4, 11, PixelFormat::Rgb8},
         "exposure: invalid dimensions or stride"},
        {ImageView{pixels.data(), 4, 4, std::uint64_t{1} << 63, PixelFormat::Gray8},
         "exposure: invalid dimensions or stride"},
    };
    for (const auto& [view, message] : cases) {
        EXPECT_EQ(zorvik::analyzeExposure(view).error(), message);
    }
}

// Counts the questions and answers true on the one chosen by cancelOnCall. Counting starts at 1,
// so the default of 0 never cancels. The function is static and gets the probe through the context
// pointer, so the probe must live until the analysis returns.
struct CountingProbe {
    int calls = 0;
    int cancelOnCall = 0;
    static bool ask(void* context) {
        auto& self = *static_cast<CountingProbe*>(context);
        return ++self.calls == self.cancelOnCall;
    }
};

TEST(DisplayHistogram, CountsChannelsAndIgnoresTheFourthByte) {
    // Two rows of two Rgbx8 pixels, stride 10 (two bytes of padding).
    const std::vector<std::uint8_t> pixels = {255, 0, 0,   7, 0,   255, 0,   7, 99, 99, //
                                              0,   0, 255, 7, 255, 255, 255, 7};
    // The last row carries no padding, so the backing is 10 + 4 * 2 = 18 bytes, the smallest
    // length accepted for this view.
    CountingProbe probe;
    auto h = zorvik::analyzeDisplayHistogram(ImageView{pixels.data(), 2, 2, 10, PixelFormat::Rgbx8},
                                             pixels.size(), {&CountingProbe::ask, &probe});
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(probe.calls, 2); // once per row
    // The pixels are red, green, blue and white, so red is 255 in two of them and 0 in the other
    // two.
    EXPECT_EQ(h->red[255], 2u);
    EXPECT_EQ(h->red[0], 2u);
    EXPECT_EQ(h->blue[255], 2u);
    EXPECT_EQ(h->luma[54], 1u);
    EXPECT_EQ(h->luma[182], 1u);
    EXPECT_EQ(h->luma[19], 1u);
    EXPECT_EQ(h->luma[255], 1u);
    // No channel or luma of these four pixels is 7 or 99, so a count there would mean that a byte
    // outside the colours was read.
    for (const auto* channel : {&h->luma, &h->red, &h->green, &h->blue}) {
        EXPECT_EQ((*channel)[7], 0u);  // the ignored byte
        EXPECT_EQ((*channel)[99], 0u); // the padding
    }

    // One byte short of stride * (height - 1) + 4 * width.
    EXPECT_EQ(zorvik::analyzeDisplayHistogram(
                  ImageView{pixels.data(), 2, 2, 10, PixelFormat::Rgbx8}, 17, {})
                  .error(),
              "histogram: invalid dimensions, stride or backing length");
}

TEST(DisplayHistogram, GrayCountsInAllFour) {
    const std::vector<std::uint8_t> pixels = {3, 3, 200};
    auto h = zorvik::analyzeDisplayHistogram(ImageView{pixels.data(), 3, 1, 3, PixelFormat::Gray8},
                                             3, {});
    ASSERT_TRUE(h.ok());
    for (const auto* channel : {&h->luma, &h->red, &h->green, &h->blue}) {
        EXPECT_EQ((*channel)[3], 2u);
        EXPECT_EQ((*channel)[200], 1u);
    }
}

TEST(DisplayHistogram, CancellationAndRefusals) {
    const std::vector<std::uint8_t> pixels(3 * 4 * 4, 1);
    const ImageView view{pixels.data(), 4, 4, 12, PixelFormat::Rgb8};
    // Of the four rows, one run stops at the first question and the other partway through.
    for (int cancelOn : {1, 3}) {
        CountingProbe probe;
        probe.cancelOnCall = cancelOn;
        EXPECT_EQ(
            zorvik::analyzeDisplayHistogram(view, pixels.size(), {&CountingProbe::ask, &probe})
                .error(),
            "histogram: cancelled");
        // The count equals the cancelling call, so no further question follows a true answer.
        EXPECT_EQ(probe.calls, cancelOn);
    }
    // The stride of 2^62 needs 3 * 2^62 bytes before the last row alone, far beyond the 48
    // supplied.
    const std::pair<ImageView, const char*> cases[] = {
        {ImageView{nullptr, 4, 4, 12, PixelFormat::Rgb8}, "histogram: empty image"},
        {ImageView{pixels.data(), 4, 0, 12, PixelFormat::Rgb8}, "histogram: empty image"},
        {ImageView{pixels.data(), 4, 4, 12, static_cast<PixelFormat>(2)},
         "histogram: unsupported pixel format"},
        {ImageView{pixels.data(), 4, 4, 11, PixelFormat::Rgb8},
         "histogram: invalid dimensions, stride or backing length"},
        {ImageView{pixels.data(), 4, 4, std::uint64_t{1} << 62, PixelFormat::Rgb8},
         "histogram: invalid dimensions, stride or backing length"},
    };
    for (const auto& [bad, message] : cases) {
        EXPECT_EQ(zorvik::analyzeDisplayHistogram(bad, pixels.size(), {}).error(), message);
    }
    // 12 * 3 + 3 * 4 = 48 is exactly enough, and an empty probe is accepted.
    EXPECT_TRUE(zorvik::analyzeDisplayHistogram(view, 48, {}).ok());
}

} // namespace
