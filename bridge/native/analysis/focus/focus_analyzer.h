#pragma once

#include "native/core/image/image_view.h"
#include "native/core/result.h"

#include <cstdint>

namespace zorvik {

enum class PreviewFocusVerdict : std::int32_t {
    Indeterminate = 0, // too small, too flat, or too few edges
    High = 1,
    Medium = 2,
    Low = 3,
};

// The preview focus score: normalised Sobel gradient and Laplacian energy of
// the preview's luma, measured on every pixel off the border.
struct PreviewFocus {
    float score = 0;           // 0.7 gradient + 0.3 Laplacian, clamped to 0..1
    float gradientEnergy = 0;  // mean (gx^2 + gy^2) / (2 * 1020^2)
    float laplacianEnergy = 0; // mean lap^2 / 1020^2
    float edgeFraction = 0;    // share with max(|gx|, |gy|) >= 64
    std::uint8_t contrast = 0; // luma at 95 % minus luma at 5 %
    std::uint64_t samples = 0; // (width - 2) * (height - 2), or 0
    PreviewFocusVerdict verdict = PreviewFocusVerdict::Indeterminate;
};

// Accepts Rgb8 and Gray8 and trusts that stride * height bytes are readable.
// A preview under 16 pixels on a side, or with contrast under 16, measures
// nothing (samples 0, Indeterminate). Failures: "focus: empty image", "focus:
// unsupported pixel format", "focus: invalid dimensions or stride".
// Reentrant.
Result<PreviewFocus> analyzePreviewFocus(const ImageView& view);

} // namespace zorvik
