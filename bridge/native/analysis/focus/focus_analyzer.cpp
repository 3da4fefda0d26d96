/*
 * Measures how much fine detail an image holds and turns it into a score and a verdict. The pixels
 * are first reduced to a dense luma plane and a histogram, which gives the contrast. Images that
 * are too small or too flat return at that point with only the contrast set. Otherwise filterRow()
 * runs two edge filters over each inner row, and the integer sums are scaled to fractions,
 * weighted into the score and compared with fixed limits.
 */
#include "native/analysis/focus/focus_analyzer.h"

#include "native/analysis/exposure/luma.h"

#include <algorithm>
#include <vector>

namespace zorvik {
namespace {

struct RowSums {
    std::uint64_t gradient = 0;
    std::uint64_t laplacian = 0;
    std::uint64_t edges = 0;
};

// One row of the filters over three dense luma rows. The sums are integers
// (gx^2 + gy^2 is at most 2 * 1020^2 per pixel), accumulated exactly, so the
// result does not depend on the order in which the compiler's vector code
// adds them. Plain fixed-width arithmetic on contiguous rows lets the
// compiler vectorise the loop; the dynamic cost model lets it do so at -O2,
// where its default model refuses loops that need a scalar tail. (The
// attribute is g++'s; clang vectorises such a loop at -O2 by itself.)
#if defined(__GNUC__) && !defined(__clang__)
#define ZORVIK_VECTORISE_TAILED_LOOPS __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define ZORVIK_VECTORISE_TAILED_LOOPS
#endif
ZORVIK_VECTORISE_TAILED_LOOPS RowSums filterRow(const std::uint8_t* top, const std::uint8_t* middle,
                                                const std::uint8_t* bottom, std::uint32_t width) {
    RowSums sums;
    std::uint64_t gradient = 0;
    std::uint64_t laplacian = 0;
    std::uint64_t edges = 0;
    // Skips the first and last column, which lack a neighbour. Writing x + 1 < width instead of x
    // < width - 1 avoids unsigned wrap-around at width 0; a width below 3 yields zero sums.
    for (std::uint32_t x = 1; x + 1 < width; ++x) {
        const std::int32_t gx = (top[x + 1] + 2 * middle[x + 1] + bottom[x + 1]) -
                                (top[x - 1] + 2 * middle[x - 1] + bottom[x - 1]);
        const std::int32_t gy = (bottom[x - 1] + 2 * bottom[x] + bottom[x + 1]) -
                                (top[x - 1] + 2 * top[x] + top[x + 1]);
        // The weights add up to zero, so flat areas and even ramps give 0. The extremes are 4 *
        // 255 = 1020 and -1020.
        const std::int32_t lap = 4 * middle[x] - middle[x - 1] - middle[x + 1] - top[x] - bottom[x];
        gradient += static_cast<std::uint32_t>(gx * gx + gy * gy);
        laplacian += static_cast<std::uint32_t>(lap * lap);
        const std::int32_t ax = gx < 0 ? -gx : gx;
        const std::int32_t ay = gy < 0 ? -gy : gy;
        // A straight vertical step of 16 luma levels gives gx = 4 * 16 = 64 and just counts as an
        // edge.
        edges += (ax >= 64 || ay >= 64) ? 1u : 0u;
    }
    sums.gradient = gradient;
    sums.laplacian = laplacian;
    sums.edges = edges;
    return sums;
}

} // namespace

Result<PreviewFocus> analyzePreviewFocus(const ImageView& view) {
    if (view.pixels == nullptr || view.width == 0 || view.height == 0) {
        return Failure{"focus: empty image"};
    }
    if (view.format != PixelFormat::Rgb8 && view.format != PixelFormat::Gray8) {
        return Failure{"focus: unsupported pixel format"};
    }
    const std::uint64_t bytesPerPixel = view.format == PixelFormat::Rgb8 ? 3 : 1;
    std::uint64_t total = 0;
    // The stride may exceed the row's own bytes, so padded rows are accepted. The product test
    // makes sure that the row offsets y * stride used below cannot wrap.
    if (view.stride < bytesPerPixel * view.width ||
        __builtin_mul_overflow(view.stride, std::uint64_t{view.height}, &total)) {
        return Failure{"focus: invalid dimensions or stride"};
    }

    const std::uint32_t width = view.width;
    const std::uint32_t height = view.height;
    // Rows are packed without padding, so the rows above and below are exactly width bytes away in
    // the filter loop.
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * height);
    luma::Histogram histogram{};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = view.pixels + y * view.stride;
        std::uint8_t* out = plane.data() + static_cast<std::size_t>(y) * width;
        if (bytesPerPixel == 1) {
            std::copy(row, row + width, out);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 3 * std::size_t{x};
                out[x] = luma::of(p[0], p[1], p[2]);
            }
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            ++histogram[out[x]];
        }
    }
    const std::uint64_t n = std::uint64_t{width} * height;
    PreviewFocus focus;
    // Taking the 5 % and 95 % points keeps a few very dark or very bright pixels from making a
    // flat image look contrasty.
    focus.contrast = static_cast<std::uint8_t>(luma::percentile(histogram, n, 95, 100) -
                                               luma::percentile(histogram, n, 5, 100));
    // This return leaves samples at 0 and the verdict at Indeterminate. It also guarantees that
    // width - 2 and height - 2 below are positive and that count is not zero.
    if (width < 16 || height < 16 || focus.contrast < 16) {
        return focus;
    }

    std::uint64_t gradient = 0;
    std::uint64_t laplacian = 0;
    std::uint64_t edges = 0;
    for (std::uint32_t y = 1; y + 1 < height; ++y) {
        const std::uint8_t* middle = plane.data() + static_cast<std::size_t>(y) * width;
        const RowSums sums = filterRow(middle - width, middle, middle + width, width);
        gradient += sums.gradient;
        laplacian += sums.laplacian;
        edges += sums.edges;
    }
    // Only inner pixels were filtered, so the means divide by their number: 1022 * 766 = 782,852
    // for a 1024 x 768 image.
    const std::uint64_t samples = std::uint64_t{width - 2} * (height - 2);
    const double count = static_cast<double>(samples);
    constexpr double kFilterMaximum = 1020.0; // 4 * 255, the largest response of each filter
    // The factor 2 is there because gx and gy each contribute up to 1020 squared, which keeps the
    // mean within 0 to 1.
    focus.gradientEnergy = static_cast<float>(static_cast<double>(gradient) /
                                              (count * 2.0 * kFilterMaximum * kFilterMaximum));
    focus.laplacianEnergy = static_cast<float>(static_cast<double>(laplacian) /
                                               (count * kFilterMaximum * kFilterMaximum));
    focus.edgeFraction = static_cast<float>(static_cast<double>(edges) / count);
    focus.samples = samples;
    focus.score =
        std::clamp(0.7f * focus.gradientEnergy + 0.3f * focus.laplacianEnergy, 0.0f, 1.0f);
    // The edge share is tested first, so an image with under 2 % edge pixels gets no sharpness
    // verdict whatever its score. After that both limits belong to the higher class: 0.06 is High
    // and 0.004 is Medium.
    if (focus.edgeFraction < 0.02f) {
        focus.verdict = PreviewFocusVerdict::Indeterminate;
    } else if (focus.score >= 0.06f) {
        focus.verdict = PreviewFocusVerdict::High;
    } else if (focus.score < 0.004f) {
        focus.verdict = PreviewFocusVerdict::Low;
    } else {
        focus.verdict = PreviewFocusVerdict::Medium;
    }
    return focus;
}

} // namespace zorvik
