#pragma once

#include "native/analysis/exposure/luma.h"
#include "native/core/image/image_view.h"
#include "native/core/result.h"

#include <cstdint>

namespace zorvik {

// A probe asked once per row whether the measure should stop; a null
// callback never cancels.
struct HistogramCancellation {
    bool (*callback)(void* context) = nullptr;
    void* context = nullptr;
};

// Four 256-bin histograms; gray pixels count in all four.
struct DisplayHistogram {
    luma::Histogram luma{};
    luma::Histogram red{};
    luma::Histogram green{};
    luma::Histogram blue{};
};

// The display histogram of foreign pixels (Rgb8, Gray8 or Rgbx8, whose fourth
// byte counts nowhere). `backingLength` is the number of readable bytes from
// view.pixels; the last row needs no padding. Failures: "histogram: empty
// image", "histogram: unsupported pixel format", "histogram: invalid
// dimensions, stride or backing length", "histogram: cancelled". Reentrant.
Result<DisplayHistogram> analyzeDisplayHistogram(const ImageView& view, std::uint64_t backingLength,
                                                 HistogramCancellation cancellation);

} // namespace zorvik
