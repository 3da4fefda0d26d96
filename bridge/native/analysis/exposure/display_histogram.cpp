/*
 * Counts how often each 8-bit level occurs in the luma and the three colour channels of a borrowed
 * image. The geometry is proven against the readable length first, so the row loops need no
 * further bounds checks. The caller's cancellation is polled between rows, and a cancelled run
 * returns a failure instead of partial counts.
 */
#include "native/analysis/exposure/display_histogram.h"

#include <limits>

namespace zorvik {

Result<DisplayHistogram> analyzeDisplayHistogram(const ImageView& view, std::uint64_t backingLength,
                                                 HistogramCancellation cancellation) {
    if (view.pixels == nullptr || view.width == 0 || view.height == 0) {
        return Failure{"histogram: empty image"};
    }
    std::uint64_t bytesPerPixel = 0;
    switch (view.format) {
    case PixelFormat::Rgb8:
        bytesPerPixel = 3;
        break;
    case PixelFormat::Gray8:
        bytesPerPixel = 1;
        break;
    case PixelFormat::Rgbx8:
        bytesPerPixel = 4;
        break;
    default:
        return Failure{"histogram: unsupported pixel format"};
    }
    const std::uint64_t rowBytes = bytesPerPixel * view.width;
    std::uint64_t lastRowStart = 0;
    std::uint64_t needed = 0;
    // The last row counts without its padding. Width 100 at 4 bytes gives rows of 400; with stride
    // 416 and height 3 the last row starts at 832, so 1,232 bytes suffice, not 1,248. Checked
    // arithmetic keeps a huge stride from wrapping round to a small sum that would pass.
    if (view.stride < rowBytes ||
        __builtin_mul_overflow(view.stride, std::uint64_t{view.height} - 1, &lastRowStart) ||
        __builtin_add_overflow(lastRowStart, rowBytes, &needed) || needed > backingLength) {
        return Failure{"histogram: invalid dimensions, stride or backing length"};
    }

    DisplayHistogram histogram;
    for (std::uint32_t y = 0; y < view.height; ++y) {
        if (cancellation.callback != nullptr && cancellation.callback(cancellation.context)) {
            return Failure{"histogram: cancelled"};
        }
        const std::uint8_t* row = view.pixels + y * view.stride;
        if (view.format == PixelFormat::Gray8) {
            for (std::uint32_t x = 0; x < view.width; ++x) {
                const std::uint8_t v = row[x];
                ++histogram.luma[v];
                ++histogram.red[v];
                ++histogram.green[v];
                ++histogram.blue[v];
            }
            continue;
        }
        for (std::uint32_t x = 0; x < view.width; ++x) {
            const std::uint8_t* p = row + x * bytesPerPixel;
            ++histogram.red[p[0]];
            ++histogram.green[p[1]];
            ++histogram.blue[p[2]];
            ++histogram.luma[luma::of(p[0], p[1], p[2])];
        }
    }
    return histogram;
}

} // namespace zorvik
