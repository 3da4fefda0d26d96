/*
 * Tests the analysis that turns a cropped mosaic of 16-bit sensor samples into per-colour shares
 * near black, near white and at white, plus a 99th percentile. viewOf wraps a sample vector in a
 * valid view, and the tests then change fields of it. Small hand-worked mosaics pin the
 * thresholds, the crop and the pattern shift, and a list of broken views pins the error texts and
 * which check comes first. Last, pseudo-random mosaics are measured by the analyser and by
 * definition, and the figures must be identical.
 */
#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zorvik::RawExposureView;

// Reads exactly four characters, so letters must hold at least that many. They describe a 2x2 tile
// row by row.
std::array<char, 4> pattern(const char* letters) {
    return {letters[0], letters[1], letters[2], letters[3]};
}

// Packed rows, the whole image as crop, and levels that make the range 1000, so 1 % is 10 counts.
// The view borrows samples, which must outlive it and must not be resized while it is in use.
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
        // Row 0 of RGGB has red at the even columns, so value i goes to column 2 * i. What stays
        // at 600 is green or blue.
        samples[2 * i] = redValues[i];
    }
    auto evidence = zorvik::analyzeRawExposure(viewOf(samples, 12, 2));
    ASSERT_TRUE(evidence.ok()) << evidence.error();
    EXPECT_EQ(evidence->red.samples, 6);
    // 50 is below black and counts as 0, and 110 sits on the limit, as 10 * 100 <= 1000. At the
    // other end 1090 sits on its limit, as 990 * 100 >= 1000 * 99. Both limits include their own
    // value.
    EXPECT_FLOAT_EQ(evidence->red.nearBlack, 2.0f / 6);
    EXPECT_FLOAT_EQ(evidence->red.nearWhite, 3.0f / 6);
    EXPECT_FLOAT_EQ(evidence->red.atWhite, 2.0f / 6);
    EXPECT_EQ(evidence->red.p99Signal, 1.0f); // the sixth of six is in bin 255
    EXPECT_EQ(evidence->green.samples, 12);
    EXPECT_EQ(evidence->green.nearBlack, 0.0f);
    // The bin is cut to a whole number before the second division: 500 * 255 / 1000 is 127, not
    // 127.5.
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
        // Green sites in RGGB have a row and column of unlike parity, so column 1 of row 0 and
        // column 0 of row 1 are both green. A third bright one would leave 197 dark samples and
        // move the percentile to the top bin.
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
    // Column 2 is even, so the crop meets red on even rows, green on odd rows and no blue at all.
    // A colour without samples has to give 0 rather than divide by its count.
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
    // The second argument shifts columns, which swaps the letters within each row, and the third
    // shifts rows, which swaps the rows. Parity is what counts: 3 and 5 act like 1 and 1.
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
    // The shift gives BGGR, whose last letter covers odd rows and odd columns. With RGGB passed
    // unshifted, those sites would be counted as blue.
    view.pattern = zorvik::rawPatternAtBufferParity(pattern("RGGB"), 1, 1);
    auto evidence = zorvik::analyzeRawExposure(view);
    ASSERT_TRUE(evidence.ok());
    EXPECT_EQ(evidence->red.atWhite, 1.0f);
    EXPECT_EQ(evidence->green.atWhite, 0.0f);
    EXPECT_EQ(evidence->blue.atWhite, 0.0f);
}

TEST(RawExposure, RefusalsInOrder) {
    std::vector<std::uint16_t> samples(4 * 4, 500);
    // Each case starts from a fresh valid view, so nothing but its own change can cause the
    // refusal.
    const auto with = [&](auto change) {
        RawExposureView view = viewOf(samples, 4, 4);
        change(view);
        return view;
    };
    const char* empty = "raw exposure: empty image or crop";
    const char* levels = "raw exposure: invalid black or white level";
    const char* geometry = "raw exposure: invalid geometry or allocation";
    const char* cfa = "raw exposure: unsupported CFA pattern";
    // Two cases aim at sums that wrap. A stride of 2^62 times 4 rows is 2^64, which is 0 in 64
    // bits, and a cropTop of 0xFFFFFFFF plus a cropHeight of 4 is 3 in 32 bits, which would seem
    // to fit.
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
             // Breaking two rules at once shows the order: the black level is checked before the
             // pattern.
             v.pattern = pattern("RRGB");
             v.uniformBlack = false;
         }),
         "raw exposure: nonuniform black level is unsupported"},
    };
    for (const auto& [view, message] : cases) {
        EXPECT_EQ(zorvik::analyzeRawExposure(view).error(), message);
    }
    // RGBG has its greens in one column instead of on a diagonal, yet it is accepted; RRGB and
    // RGGR, with two reds, are not.
    EXPECT_TRUE(
        zorvik::analyzeRawExposure(with([](auto& v) { v.pattern = pattern("RGBG"); })).ok());
    EXPECT_TRUE(zorvik::analyzeRawExposure(with([](auto& v) { v.whiteLevel = 65535; })).ok());
}

namespace raw_exposure_test {

// The measure's definition, one sample at a time, as the oracle of the
// counting the analyser does.
zorvik::RawExposureEvidence definition(const RawExposureView& view) {
    std::array<std::array<std::uint64_t, 256>, 3> histogram{};
    std::array<std::array<std::uint64_t, 4>, 3>
        counts{}; // samples, near black, near white, at white
    const std::uint32_t black = view.blackLevel;
    const std::uint32_t white = view.whiteLevel;
    // White must be above black, as this is a divisor below, and the crop must lie inside the
    // image, as the indexes are not checked. Views the analyser accepts meet both.
    const std::uint32_t range = white - black;
    for (std::uint32_t row = view.cropTop; row < view.cropTop + view.cropHeight; ++row) {
        for (std::uint32_t column = view.cropLeft; column < view.cropLeft + view.cropWidth;
             ++column) {
            const std::uint32_t s = view.data[row * view.stride + column];
            // Parity comes from the position in the buffer, not in the crop, so moving the crop
            // does not change a sample's colour.
            const char letter = view.pattern[2 * (row % 2) + column % 2];
            const int c = letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
            // Below black the unsigned difference would wrap to a huge value, so it is held at 0.
            const std::uint32_t k = s > black ? s - black : 0;
            // A sample above white would land past the last bin, hence the cap.
            ++histogram[c][std::min<std::uint32_t>(k * 255 / range, 255)];
            ++counts[c][0];
            // Multiplying instead of dividing keeps the limits exact: with a range of 1000, k = 10
            // is near black and k = 11 is not.
            counts[c][1] += k * 100 <= range;
            counts[c][2] += k * 100 >= range * 99;
            counts[c][3] += s >= white;
        }
    }
    const auto channel = [&](int c) {
        zorvik::RawChannelEvidence evidence;
        const std::uint64_t n = counts[c][0];
        if (n == 0) {
            return evidence;
        }
        evidence.samples = static_cast<std::int64_t>(n);
        evidence.nearBlack = static_cast<float>(double(counts[c][1]) / double(n));
        evidence.nearWhite = static_cast<float>(double(counts[c][2]) / double(n));
        evidence.atWhite = static_cast<float>(double(counts[c][3]) / double(n));
        // This is 99 % of n rounded up, in whole numbers. For n = 250 it is 2 * 99 + (50 * 99 +
        // 99) / 100 = 198 + 50 = 248.
        const std::uint64_t threshold = (n / 100) * 99 + ((n % 100) * 99 + 99) / 100;
        evidence.p99Signal = 1.0f;
        std::uint64_t cumulative = 0;
        for (int bin = 0; bin < 256; ++bin) {
            cumulative += histogram[c][bin];
            if (cumulative >= threshold) {
                evidence.p99Signal = static_cast<float>(bin) / 255.0f;
                break;
            }
        }
        return evidence;
    };
    zorvik::RawExposureEvidence evidence;
    evidence.red = channel(0);
    evidence.green = channel(1);
    evidence.blue = channel(2);
    evidence.pixelCount = std::int64_t{view.cropWidth} * view.cropHeight;
    evidence.blackLevel = black;
    evidence.whiteLevel = white;
    return evidence;
}

} // namespace raw_exposure_test

// Sensor data of every kind of value (below black, on each threshold, above
// white, the whole 16-bit range) under crops with odd margins and widths
// that leave every remainder of the row loop, must give exactly the figures
// of the per-sample definition.
TEST(RawExposure, EqualsThePerSampleDefinition) {
    struct Case {
        std::uint32_t width, height, stride, left, top, cropWidth, cropHeight;
        std::uint32_t black, white;
        const char* letters;
    };
    // Two cases have a range of 1, where a sample above black is already at white. The 9x9 case
    // takes one even column of RGBG, which holds red and blue but no green.
    const Case cases[] = {
        {64, 48, 64, 0, 0, 64, 48, 512, 16383, "RGGB"},
        {67, 41, 70, 3, 1, 61, 39, 0, 65535, "GBRG"},
        {33, 20, 33, 1, 2, 30, 17, 100, 1100, "BGGR"},
        {40, 40, 41, 5, 7, 31, 30, 2048, 2049, "GRBG"},
        {9, 9, 9, 2, 3, 1, 5, 64, 4095, "RGBG"},
        {50, 30, 52, 1, 1, 46, 26, 65534, 65535, "RGGB"},
    };
    std::uint32_t seed = 12345;
    const auto next = [&] {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each run. The shift
        // drops the low bits, which repeat after short cycles in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> samples(std::size_t{c.stride} * c.height);
        const std::uint32_t range = c.white - c.black;
        // These values stand on both sides of each limit. With black 100 and range 1000 they
        // include 110 and 111 for near black, and 1089 and 1090 for near white.
        const std::uint32_t landmarks[] = {0,
                                           c.black,
                                           c.black + range / 100,
                                           c.black + range / 100 + 1,
                                           c.black + (range * 99 + 99) / 100 - 1,
                                           c.black + (range * 99 + 99) / 100,
                                           c.white - 1,
                                           c.white,
                                           65535};
        for (auto& sample : samples) {
            const std::uint32_t pick = next();
            // pick % 3 chooses the kind of value and pick / 3 the value itself. Using pick for
            // both would tie them: where pick % 3 is 0, pick % 9 can be just 0, 3 or 6, and the
            // other landmarks would not be drawn.
            sample = static_cast<std::uint16_t>(
                pick % 3 == 0   ? std::min<std::uint32_t>(landmarks[pick / 3 % 9], 65535)
                : pick % 3 == 1 ? c.black + pick / 3 % (range + 1)
                                : pick / 3 % 65536);
        }
        RawExposureView view = viewOf(samples, c.width, c.height, c.letters);
        view.stride = c.stride;
        view.cropLeft = c.left;
        view.cropTop = c.top;
        view.cropWidth = c.cropWidth;
        view.cropHeight = c.cropHeight;
        view.blackLevel = c.black;
        view.whiteLevel = c.white;
        const auto measured = zorvik::analyzeRawExposure(view);
        ASSERT_TRUE(measured.ok()) << measured.error();
        const auto expected = raw_exposure_test::definition(view);
        const std::pair<const zorvik::RawChannelEvidence&, const zorvik::RawChannelEvidence&>
            channels[] = {{measured->red, expected.red},
                          {measured->green, expected.green},
                          {measured->blue, expected.blue}};
        for (const auto& [got, want] : channels) {
            SCOPED_TRACE(std::string(c.letters) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height));
            EXPECT_EQ(got.samples, want.samples);
            // The shares come from whole counts on both sides, so they are compared exactly, and
            // one sample on the wrong side of a limit fails the test.
            EXPECT_EQ(got.nearBlack, want.nearBlack);
            EXPECT_EQ(got.nearWhite, want.nearWhite);
            EXPECT_EQ(got.atWhite, want.atWhite);
            EXPECT_EQ(got.p99Signal, want.p99Signal);
        }
        EXPECT_EQ(measured->pixelCount, expected.pixelCount);
    }
}

} // namespace
