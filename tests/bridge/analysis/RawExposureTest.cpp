#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zorvik::RawExposureView;

std::array<char, 4> pattern(const char* letters) {
    return {letters[0], letters[1], letters[2], letters[3]};
}

RawExposureView viewOf(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                       std::uint32_t height, const char* letters = "RGGB") {
    RawExposureView view;
    view.data = samples.data();
    view.sampleCount = samples.size();
    view.width = width;
    view.height = height;
    view.stride = width;
    view.cropWidth = width;
    view.cropHeight = height;
    view.pattern = pattern(letters);
    view.blackLevel = 100;
    view.whiteLevel = 1100;
    view.uniformBlack = true;
    return view;
}

TEST(RawExposure, ThresholdsPerChannel) {
    // Red photosites (even row, even column) carry, in order: black, 1 %
    // above black (near black), just above that, 99 % (near white), white,
    // above white.
    const std::uint16_t redValues[] = {50, 110, 111, 1090, 1100, 1200};
    std::vector<std::uint16_t> samples(12 * 2, 600);
    for (int i = 0; i < 6; ++i) {
        samples[2 * i] = redValues[i];
    }
    auto evidence = zorvik::analyzeRawExposure(viewOf(samples, 12, 2));
    ASSERT_TRUE(evidence.ok()) << evidence.error();
    EXPECT_EQ(evidence->red.samples, 6);
    EXPECT_FLOAT_EQ(evidence->red.nearBlack, 2.0f / 6);
    EXPECT_FLOAT_EQ(evidence->red.nearWhite, 3.0f / 6);
    EXPECT_FLOAT_EQ(evidence->red.atWhite, 2.0f / 6);
    EXPECT_EQ(evidence->red.p99Signal, 1.0f); // the sixth of six is in bin 255
    EXPECT_EQ(evidence->green.samples, 12);
    EXPECT_EQ(evidence->green.nearBlack, 0.0f);
    EXPECT_FLOAT_EQ(evidence->green.p99Signal, float(500 * 255 / 1000) / 255.0f);
    EXPECT_EQ(evidence->blue.samples, 6);
    EXPECT_EQ(evidence->pixelCount, 24);
    EXPECT_EQ(evidence->blackLevel, 100u);
    EXPECT_EQ(evidence->whiteLevel, 1100u);
}

TEST(RawExposure, P99UsesTheExactIntegerThreshold) {
    // 200 green samples: 198 dark, 2 bright. ceiling(200 * 0.99) = 198, so
    // the 99th percentile is the dark bin.
    std::vector<std::uint16_t> samples(20 * 20, 100);
    int bright = 0;
    for (std::uint32_t y = 0; y < 20 && bright < 2; ++y) {
        samples[y * 20 + (y % 2 == 0 ? 1 : 0)] = 1100;
        ++bright;
    }
    auto evidence = zorvik::analyzeRawExposure(viewOf(samples, 20, 20));
    ASSERT_TRUE(evidence.ok());
    EXPECT_EQ(evidence->green.samples, 200);
    EXPECT_EQ(evidence->green.p99Signal, 0.0f);
}

TEST(RawExposure, CropOneSampleWideMeasuresTwoColours) {
    std::vector<std::uint16_t> samples(8 * 8, 700);
    RawExposureView view = viewOf(samples, 8, 8);
    view.cropLeft = 2;
    view.cropTop = 1;
    view.cropWidth = 1;
    view.cropHeight = 5;
    auto evidence = zorvik::analyzeRawExposure(view);
    ASSERT_TRUE(evidence.ok());
    EXPECT_EQ(evidence->red.samples, 2);   // rows 2, 4
    EXPECT_EQ(evidence->green.samples, 3); // rows 1, 3, 5
    EXPECT_EQ(evidence->blue.samples, 0);
    EXPECT_EQ(evidence->blue.p99Signal, 0.0f);
    EXPECT_EQ(evidence->pixelCount, 5);
}

// A pattern reported for the visible area must be shifted by odd margins;
// with the shift, the clipped red photosites are found as red.
TEST(RawExposure, PatternShiftedByTheVisibleAreaMargins) {
    EXPECT_EQ(zorvik::rawPatternAtBufferParity(pattern("RGGB"), 0, 0), pattern("RGGB"));
    EXPECT_EQ(zorvik::rawPatternAtBufferParity(pattern("RGGB"), 1, 0), pattern("GRBG"));
    EXPECT_EQ(zorvik::rawPatternAtBufferParity(pattern("RGGB"), 0, 1), pattern("GBRG"));
    EXPECT_EQ(zorvik::rawPatternAtBufferParity(pattern("RGGB"), 3, 5), pattern("BGGR"));
    EXPECT_EQ(zorvik::rawPatternAtBufferParity(pattern("RGGB"), 2, 4), pattern("RGGB"));

    // Visible area from (1, 1); visible RGGB, so red at odd buffer rows and
    // columns. Red photosites clipped, all others dark.
    const std::uint32_t width = 9, height = 9;
    std::vector<std::uint16_t> samples(width * height, 100);
    for (std::uint32_t y = 1; y < height; y += 2) {
        for (std::uint32_t x = 1; x < width; x += 2) {
            samples[y * width + x] = 1100;
        }
    }
    RawExposureView view = viewOf(samples, width, height);
    view.cropLeft = 1;
    view.cropTop = 1;
    view.cropWidth = 8;
    view.cropHeight = 8;
    view.pattern = zorvik::rawPatternAtBufferParity(pattern("RGGB"), 1, 1);
    auto evidence = zorvik::analyzeRawExposure(view);
    ASSERT_TRUE(evidence.ok());
    EXPECT_EQ(evidence->red.atWhite, 1.0f);
    EXPECT_EQ(evidence->green.atWhite, 0.0f);
    EXPECT_EQ(evidence->blue.atWhite, 0.0f);
}

TEST(RawExposure, RefusalsInOrder) {
    std::vector<std::uint16_t> samples(4 * 4, 500);
    const auto with = [&](auto change) {
        RawExposureView view = viewOf(samples, 4, 4);
        change(view);
        return view;
    };
    const char* empty = "raw exposure: empty image or crop";
    const char* levels = "raw exposure: invalid black or white level";
    const char* geometry = "raw exposure: invalid geometry or allocation";
    const char* cfa = "raw exposure: unsupported CFA pattern";
    const std::pair<RawExposureView, const char*> cases[] = {
        {with([](auto& v) { v.data = nullptr; }), empty},
        {with([](auto& v) { v.cropWidth = 0; }), empty},
        {with([](auto& v) { v.height = 0; }), empty},
        {with([](auto& v) { v.uniformBlack = false; }),
         "raw exposure: nonuniform black level is unsupported"},
        {with([](auto& v) { v.whiteLevel = 65536; }), levels},
        {with([](auto& v) { v.whiteLevel = v.blackLevel; }), levels},
        {with([](auto& v) { v.stride = 3; }), geometry},
        {with([](auto& v) { v.sampleCount = 15; }), geometry},
        {with([](auto& v) { v.stride = std::uint64_t{1} << 62; }), geometry},
        {with([](auto& v) { v.cropLeft = 1; }), geometry},
        {with([](auto& v) { v.cropTop = 0xFFFFFFFFu; }), geometry},
        {with([](auto& v) { v.pattern = pattern("RRGB"); }), cfa},
        {with([](auto& v) { v.pattern = pattern("RGGR"); }), cfa},
        {with([](auto& v) { v.pattern = pattern("RGG?"); }), cfa},
        {with([](auto& v) {
             v.pattern = pattern("RRGB");
             v.uniformBlack = false;
         }),
         "raw exposure: nonuniform black level is unsupported"},
    };
    for (const auto& [view, message] : cases) {
        EXPECT_EQ(zorvik::analyzeRawExposure(view).error(), message);
    }
    EXPECT_TRUE(
        zorvik::analyzeRawExposure(with([](auto& v) { v.pattern = pattern("RGBG"); })).ok());
    EXPECT_TRUE(zorvik::analyzeRawExposure(with([](auto& v) { v.whiteLevel = 65535; })).ok());
}

} // namespace
