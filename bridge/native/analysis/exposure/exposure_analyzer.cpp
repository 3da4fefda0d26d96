/*
 * Builds one luma histogram of a preview and derives the remaining exposure figures from it, so
 * the pixels are read only once. Percentiles come first, since the ranges, the risks and the
 * verdict use them together with the clip fractions. The verdict is set last, from fields that are
 * already filled.
 */
#include "native/analysis/exposure/exposure_analyzer.h"

#include <algorithm>

namespace zorvik {
namespace {

// The total must not be zero; analyzeExposure ensures this by refusing empty images.
float fraction(std::uint64_t count, std::uint64_t total) {
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(total));
}

// The verdict: Bad for a frame clipped at one end with its median there too,
// Suspect for notable clipping or a median near either end, else Good. Float
// comparisons, in this order.
ExposureVerdict verdictOf(const ExposureAnalysis& a) {
    // Both conditions must hold at the same end. A frame with 60 % of its pixels clipped to black
    // but a median of 40 is not Bad; it falls to the next test and becomes Suspect there.
    if ((a.blackClipFraction >= 0.5f && a.median <= 16) ||
        (a.whiteClipFraction >= 0.5f && a.median >= 240)) {
        return ExposureVerdict::Bad;
    }
    if (a.blackClipFraction >= 0.05f || a.whiteClipFraction >= 0.05f || a.median <= 32 ||
        a.median >= 223) {
        return ExposureVerdict::Suspect;
    }
    return ExposureVerdict::Good;
}

} // namespace

Result<ExposureAnalysis> analyzeExposure(const ImageView& view) {
    if (view.pixels == nullptr || view.width == 0 || view.height == 0) {
        return Failure{"exposure: empty image"};
    }
    if (view.format != PixelFormat::Rgb8 && view.format != PixelFormat::Gray8) {
        return Failure{"exposure: unsupported pixel format"};
    }
    const std::uint64_t bytesPerPixel = view.format == PixelFormat::Rgb8 ? 3 : 1;
    std::uint64_t total = 0;
    // The stride must hold a full row, and stride times height must fit in 64 bits, so the row
    // offsets below cannot wrap. The product itself is not used further.
    if (view.stride < bytesPerPixel * view.width ||
        __builtin_mul_overflow(view.stride, std::uint64_t{view.height}, &total)) {
        return Failure{"exposure: invalid dimensions or stride"};
    }

    ExposureAnalysis a;
    for (std::uint32_t y = 0; y < view.height; ++y) {
        const std::uint8_t* row = view.pixels + y * view.stride;
        if (bytesPerPixel == 1) {
            for (std::uint32_t x = 0; x < view.width; ++x) {
                ++a.histogram[row[x]];
            }
        } else {
            for (std::uint32_t x = 0; x < view.width; ++x) {
                const std::uint8_t* p = row + 3 * std::size_t{x};
                ++a.histogram[luma::of(p[0], p[1], p[2])];
            }
        }
    }
    const std::uint64_t n = std::uint64_t{view.width} * view.height;
    a.pixelCount = n;
    // The ranks are given in ten-thousandths, so 10 means 0.1 % and 9990 means 99.9 %.
    a.percentile01 = luma::percentile(a.histogram, n, 10, 10000);
    a.percentile1 = luma::percentile(a.histogram, n, 100, 10000);
    a.median = luma::percentile(a.histogram, n, 5000, 10000);
    a.percentile99 = luma::percentile(a.histogram, n, 9900, 10000);
    a.percentile999 = luma::percentile(a.histogram, n, 9990, 10000);
    a.darkFraction = fraction(luma::sum(a.histogram, 0, 16), n);
    a.brightFraction = fraction(luma::sum(a.histogram, 240, 255), n);
    a.blackClipFraction = fraction(luma::sum(a.histogram, 0, 2), n);
    a.whiteClipFraction = fraction(luma::sum(a.histogram, 253, 255), n);
    a.robustRange = static_cast<float>(a.percentile99 - a.percentile1) / 255.0f;
    a.extremeRange = static_cast<float>(a.percentile999 - a.percentile01) / 255.0f;
    const float median = a.median;
    // Clipping weighs 0.65 and a median below 64 up to 0.35. With 20 % clipped and a median of 32
    // this gives 0.13 + 0.175 = 0.305. The inner max keeps a brighter median from lowering the
    // risk; the other end mirrors this from 191 upwards.
    a.underexposureRisk = std::clamp(
        0.65f * a.blackClipFraction + 0.35f * std::max((64.0f - median) / 64.0f, 0.0f), 0.0f, 1.0f);
    a.overexposureRisk =
        std::clamp(0.65f * a.whiteClipFraction + 0.35f * std::max((median - 191.0f) / 64.0f, 0.0f),
                   0.0f, 1.0f);
    a.verdict = verdictOf(a);
    return a;
}

} // namespace zorvik
