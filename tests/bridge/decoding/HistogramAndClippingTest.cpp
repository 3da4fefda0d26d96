/*
 * Checks the exported display histogram against counts worked out by hand for a 2 x 2 picture,
 * then its refusals against exact messages. A second part decodes a synthetic DNG, hands its Bayer
 * samples to the exposure analysis and tells the colours apart by the signal each one reports.
 * Error texts reach the caller through an out pointer that it must release, so the failure paths
 * go through one helper that copies and frees them.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/analysis/raw_exposure/raw_exposure_analyzer.h"
#include "native/core/arw/libraw_adapter.h"
#include "tests/support/RawFixtures.h"

#include <gtest/gtest.h>

#include <array>

namespace zorvik {
namespace histogram_and_clipping_test {

// Takes ownership of the message: the text is copied first, because freeing the buffer ends its
// life. A null pointer, meaning no error, reads as an empty string.
std::string takeError(char* error) {
    std::string text = error == nullptr ? "" : error;
    zorvik_free(error);
    return text;
}

// 2 x 2 pixels of 4 bytes, rows padded to 12 bytes.
const std::array<std::uint8_t, 24> kPixels = {
    255, 0, 0,   99, 0,  255, 0,  99, 0, 0, 0, 0, //
    0,   0, 255, 99, 10, 20,  30, 99, 0, 0, 0, 0,
};

// The bins start at 7 rather than 0, so one run shows two things: the first 1,024 are overwritten
// and not added to, and those behind them stay untouched.
TEST(DisplayHistogramExport, FillsTheFirst1024BinsOnly) {
    std::vector<uint64_t> bins(2048, 7);
    char* error = nullptr;
    // The length is 20, not 24: the last row needs only its 8 pixel bytes, not its padding, so 12
    // + 8 is enough.
    ASSERT_TRUE(zorvik_display_histogram(kPixels.data(), kPixels.size() - 4, 2, 2, 12, nullptr,
                                         bins.data(), bins.size(), &error))
        << takeError(error);
    EXPECT_EQ(error, nullptr);
    // Luma (54 R + 183 G + 19 B + 128) >> 8: red 54, green 182, blue 19, (10,20,30) 19.
    EXPECT_EQ(bins[54], 1u);
    EXPECT_EQ(bins[182], 1u);
    // Two pixels share this bin: blue gives (19 * 255 + 128) >> 8 = 19, and (10, 20, 30) gives
    // (540 + 3660 + 570 + 128) >> 8 = 19.
    EXPECT_EQ(bins[19], 2u);
    EXPECT_EQ(bins[256 + 255], 1u);
    // Four planes of 256 bins follow each other: luma, red, green, blue. Red is 0 in the green and
    // the blue pixel, hence two counts here.
    EXPECT_EQ(bins[256 + 0], 2u);
    EXPECT_EQ(bins[256 + 10], 1u);
    EXPECT_EQ(bins[512 + 20], 1u);
    EXPECT_EQ(bins[768 + 30], 1u);
    EXPECT_EQ(bins[99], 0u); // the fourth byte counts nowhere
    uint64_t total = 0;
    for (int i = 0; i < 1024; ++i) {
        total += bins[static_cast<std::size_t>(i)];
    }
    // Every pixel counts once in each plane: 4 pixels * 4 planes = 16. Counted padding would raise
    // this sum.
    EXPECT_EQ(total, 16u);
    for (std::size_t i = 1024; i < bins.size(); ++i) {
        ASSERT_EQ(bins[i], 7u);
    }
}

TEST(DisplayHistogramExport, FailuresAsMessages) {
    std::vector<uint64_t> bins(1024);
    ZorvikFocusRequest* cancelled = zorvik_focus_request_create();
    // Cancelled before the call that uses it, so the outcome does not depend on timing.
    zorvik_focus_request_cancel(cancelled);
    struct Case {
        const char* name;
        uint64_t* bins;
        uint64_t count;
        uint64_t length;
        ZorvikFocusRequest* request;
        const char* message;
    } const cases[] = {
        {"1023 bins", bins.data(), 1023, 20, nullptr, "histogram: output requires 1024 bins"},
        {"no bins", nullptr, 1024, 20, nullptr, "histogram: output requires 1024 bins"},
        {"cancelled", bins.data(), 1024, 20, cancelled, "histogram: cancelled"},
        {"one byte short", bins.data(), 1024, 19, nullptr,
         "histogram: invalid dimensions, stride or backing length"},
    };
    for (const auto& c : cases) {
        char* error = nullptr;
        EXPECT_FALSE(zorvik_display_histogram(kPixels.data(), c.length, 2, 2, 12, c.request, c.bins,
                                              c.count, &error))
            << c.name;
        EXPECT_EQ(takeError(error), c.message) << c.name;
    }
    // A caller may pass no place for the message; the failure must then still come back as false,
    // without a write through the null pointer.
    EXPECT_FALSE(
        zorvik_display_histogram(nullptr, 0, 0, 0, 0, nullptr, bins.data(), 1024, nullptr));
    zorvik_focus_request_free(cancelled);
}

// The RAW clipping measure fed by the borrowed Bayer view: every colour must
// be measured on its own photosites (red brightest, blue darkest in the
// synthetic DNG), also with margins.
TEST(SyntheticDngClipping, ChannelsAreMeasuredOnTheirOwnPhotosites) {
    // Moving the crop origin by one row or column changes which colour its first photosite has. A
    // pattern applied from the wrong origin would swap the colours and break the order checked
    // below.
    for (const auto& [top, left] : {std::pair{0u, 0u}, std::pair{1u, 1u}, std::pair{1u, 0u}}) {
        test::DngOptions options;
        options.top = top;
        options.left = left;
        const auto file = test::makeSyntheticDng(options);
        // The decoded samples are borrowed, so both the file bytes and the decoded result stay in
        // scope until the analysis has run.
        const auto raw = decodeBorrowedWithLibRaw(FileView{file.data(), file.size()});
        ASSERT_TRUE(raw) << raw.error();
        const auto& bayer = raw->view();
        RawExposureView view;
        view.data = bayer.data;
        view.sampleCount = bayer.count;
        view.width = bayer.rawWidth;
        view.height = bayer.rawHeight;
        view.stride = bayer.stride;
        view.cropLeft = bayer.left;
        view.cropTop = bayer.top;
        view.cropWidth = bayer.width;
        view.cropHeight = bayer.height;
        view.pattern = bayer.cfa; // already by buffer parity
        view.blackLevel = bayer.black;
        view.whiteLevel = bayer.maximum;
        view.uniformBlack = bayer.uniformBlack;
        const auto evidence = analyzeRawExposure(view);
        ASSERT_TRUE(evidence) << evidence.error();
        // Red samples lie in 3200..3704 of 4095, green 1600..1852, blue 300..426.
        EXPECT_GT(evidence->red.p99Signal, 0.85f) << top << "," << left;
        // The top blue sample is 426 / 4095 = 0.104, just under this bound, while the lowest green
        // one is already 1600 / 4095 = 0.39.
        EXPECT_LT(evidence->blue.p99Signal, 0.11f) << top << "," << left;
        EXPECT_GT(evidence->green.p99Signal, evidence->blue.p99Signal);
        EXPECT_LT(evidence->green.p99Signal, evidence->red.p99Signal);
        // Each 2 x 2 Bayer tile holds two green photosites and one red.
        EXPECT_EQ(evidence->green.samples, 2 * evidence->red.samples);
    }
}

} // namespace histogram_and_clipping_test
} // namespace zorvik
