/*
 * Tests the preview histogram from two sides: whether `make` accepts or refuses a ready set of
 * bins, and whether `calculate` counts an image's pixels correctly. The 1024 bins form four runs
 * of 256, luminance first, then red, green and blue, and each run must add up to width times
 * height. Refusals arrive as a BridgeError whose text is compared, so the wording is part of what
 * is checked. A cancelled request raises CancellationError instead.
 */
#include "ZorvikApp/Images/PreviewHistogram.h"

#include "ZorvikApp/Engine/BridgeError.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "tests/support/JpegFixture.h"

#include <QColorSpace>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>

namespace zorvik {
namespace preview_histogram_test {

using app::BridgeError;
using app::NativeFocusRequest;
using app::PreviewHistogram;
using app::ThumbnailBitmap;
using Bins = std::vector<std::uint64_t>;

// Turns the outcome of `make` into text, so accepted and refused input fit one table: an empty
// string means that nothing was thrown. Only a BridgeError is caught; an exception of another type
// escapes and fails the test.
std::string failure(const std::function<void()>& make) {
    try {
        make();
        return "";
    } catch (const BridgeError& error) {
        return error.description();
    }
}

// Every channel's count in bin 0.
Bins allInFirstBin(std::uint64_t pixels) {
    // For 12 pixels, bins 0, 256, 512 and 768 hold 12 and the rest 0, so each channel is complete.
    // The cases below spoil one or two bins of this.
    Bins bins(1024, 0);
    for (int channel = 0; channel < 4; ++channel) {
        bins[static_cast<std::size_t>(channel) * 256] = pixels;
    }
    return bins;
}

TEST(PreviewHistogram, CountsTable) {
    struct Case {
        const char* name;
        std::function<Bins()> bins;
        std::int64_t width;
        std::int64_t height;
        std::string message;
    };
    // The 2049-wide and the zero-height case have sums that match their pixel counts (2049 and 0),
    // so only the check of the dimensions can refuse them.
    const Case cases[] = {
        {"complete", [] { return allInFirstBin(12); }, 4, 3, ""},
        {"one pixel", [] { return allInFirstBin(1); }, 1, 1, ""},
        {"1023 bins", [] { return Bins(1023, 0); }, 4, 3, "Invalid preview histogram dimensions"},
        {"2049 wide", [] { return allInFirstBin(2049); }, 2049, 1,
         "Invalid preview histogram dimensions"},
        {"no height", [] { return allInFirstBin(0); }, 4, 0,
         "Invalid preview histogram dimensions"},
        {"green one short",
         [] {
             // Green adds up to 11 of 12 pixels. Too few is reported as incomplete, too many as
             // invalid bins.
             Bins b = allInFirstBin(12);
             b[512] = 11;
             return b;
         },
         4, 3, "Incomplete preview histogram"},
        {"one bin above the pixel count",
         [] {
             Bins b = allInFirstBin(12);
             b[256 + 7] = 13;
             return b;
         },
         4, 3, "Invalid preview histogram bins"},
        {"a running sum that passes the count",
         [] {
             // No single bin exceeds 12 here, but blue's sum is 12 + 1 = 13. Comparing the bins
             // one at a time would miss it.
             Bins b = allInFirstBin(12);
             b[768 + 255] = 1;
             return b;
         },
         4, 3, "Invalid preview histogram bins"},
        // Luminance is checked first.
        {"luminance short and blue over",
         [] {
             Bins b = allInFirstBin(12);
             b[0] = 5;
             b[768] = 99;
             return b;
         },
         4, 3, "Incomplete preview histogram"},
        {"a bin of 2^64 - 1",
         [] {
             // In 64 bits, 12 + (2^64 - 1) wraps round to 11. A sum taken without a check would
             // look one pixel short and give the incomplete message instead.
             Bins b = allInFirstBin(12);
             b[1] = ~std::uint64_t{0};
             return b;
         },
         4, 3, "Invalid preview histogram bins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { PreviewHistogram::make(c.bins(), c.width, c.height); }), c.message);
    }
}

// Counts of the pixels as they are, by hand.
Bins directCount(const QImage& rgb) {
    Bins bins(1024, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb pixel = rgb.pixel(x, y);
            const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
            // The weights add up to 256 and the 128 rounds to nearest, so a grey pixel keeps its
            // level: for 200, (200 * 256 + 128) >> 8 = 200. White gives 255, which still lies
            // inside luminance's run.
            ++bins[static_cast<std::size_t>((54 * r + 183 * g + 19 * b + 128) >> 8)];
            ++bins[256 + static_cast<std::size_t>(r)];
            ++bins[512 + static_cast<std::size_t>(g)];
            ++bins[768 + static_cast<std::size_t>(b)];
        }
    }
    return bins;
}

TEST(PreviewHistogram, CountsAFullPreviewInSRGB) {
    const auto request = NativeFocusRequest::make();
    const auto pixels = test::makePhotoPixels(2048, 1365, 3);
    QImage image(pixels.data(), 2048, 1365, 2048 * 3, QImage::Format_RGB888);
    image = image.convertToFormat(QImage::Format_RGB32);
    // Tagged as sRGB, the pixels need no colour conversion, so the bins can be compared with a
    // plain count of the same image.
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    const auto histogram = PreviewHistogram::calculate(ThumbnailBitmap(image), *request);
    EXPECT_EQ(histogram->width(), 2048);
    EXPECT_EQ(histogram->height(), 1365);
    for (std::size_t channel = 0; channel < 4; ++channel) {
        const auto begin = histogram->bins().begin() + static_cast<long>(channel * 256);
        // 2048 * 1365 = 2,795,520: each pixel is counted once in each channel.
        EXPECT_EQ(std::accumulate(begin, begin + 256, std::uint64_t{0}), 2'795'520u);
    }
    EXPECT_EQ(histogram->bins(), directCount(image));

    // A grey preview: every channel, luminance included, is the grey level.
    QImage grey(300, 2, QImage::Format_Grayscale8);
    // The levels start again at x = 256. Level 10 occurs at x = 10 and 266 in both rows, 4 pixels
    // in all; level 255 occurs only at x = 255, so 2 pixels.
    for (int x = 0; x < 300; ++x) {
        grey.setPixel(x, 0, qRgb(x % 256, x % 256, x % 256));
        grey.setPixel(x, 1, qRgb(x % 256, x % 256, x % 256));
    }
    const auto greyHistogram = PreviewHistogram::calculate(ThumbnailBitmap(grey), *request);
    for (std::size_t channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(greyHistogram->bins()[channel * 256 + 10], 4u);
        EXPECT_EQ(greyHistogram->bins()[channel * 256 + 255], 2u);
    }

    // A preview in Display P3 is counted as its sRGB rendering: pure P3 red
    // lies outside sRGB and lands on the red channel's top bin.
    QImage p3(8, 8, QImage::Format_RGB32);
    p3.fill(qRgb(255, 0, 0));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const auto p3Histogram = PreviewHistogram::calculate(ThumbnailBitmap(p3), *request);
    EXPECT_EQ(p3Histogram->bins()[256 + 255], 64u);
    // In sRGB the same red has a negative green part, which is clamped to bin 0.
    EXPECT_EQ(p3Histogram->bins()[512], 64u);
}

TEST(PreviewHistogram, CalculationRefusals) {
    const auto request = NativeFocusRequest::make();
    EXPECT_EQ(failure([&] {
                  PreviewHistogram::calculate(
                      ThumbnailBitmap(QImage(2049, 4, QImage::Format_RGB32)), *request);
              }),
              "Cannot create sRGB histogram preview");
    EXPECT_EQ(failure([&] { PreviewHistogram::calculate(ThumbnailBitmap(QImage()), *request); }),
              "Cannot create sRGB histogram preview");
    // An 8 x 8 image is within the limits, so the cancelled request alone causes the exception.
    const auto cancelled = NativeFocusRequest::make();
    cancelled->cancel();
    EXPECT_THROW(PreviewHistogram::calculate(ThumbnailBitmap(QImage(8, 8, QImage::Format_RGB32)),
                                             *cancelled),
                 CancellationError);
}

} // namespace preview_histogram_test
} // namespace zorvik
