#pragma once

#include "native/analysis/exposure/luma.h"
#include "native/core/image/image_view.h"
#include "native/core/result.h"
#include "native/index/catalog/catalog_types.h"

#include <cstdint>

namespace zorvik {

// The exposure statistics and verdict of a preview, from its luma
// histogram. Fractions are counts / pixelCount, divided in double and stored
// as float; the ranges and risks are reported but take no part in the
// verdict.
struct ExposureAnalysis {
    luma::Histogram histogram{};
    std::uint64_t pixelCount = 0;
    std::uint8_t percentile01 = 0; // 0.1 %
    std::uint8_t percentile1 = 0;
    std::uint8_t median = 0;
    std::uint8_t percentile99 = 0;
    std::uint8_t percentile999 = 0; // 99.9 %
    float darkFraction = 0;         // luma 0..16
    float brightFraction = 0;       // luma 240..255
    float blackClipFraction = 0;    // luma 0..2
    float whiteClipFraction = 0;    // luma 253..255
    float robustRange = 0;          // (p99 - p1) / 255
    float extremeRange = 0;         // (p99.9 - p0.1) / 255
    float underexposureRisk = 0;
    float overexposureRisk = 0;
    ExposureVerdict verdict = ExposureVerdict::Good;
};

// Accepts Rgb8 and Gray8 and trusts that stride * height bytes are readable.
// Failures: "exposure: empty image", "exposure: unsupported pixel format",
// "exposure: invalid dimensions or stride". Reentrant.
Result<ExposureAnalysis> analyzeExposure(const ImageView& view);

} // namespace zorvik
