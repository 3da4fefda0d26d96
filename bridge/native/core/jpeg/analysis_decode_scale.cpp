/*
 * Picks the decode scale by weighing the pixels a JPEG's frame header claims against its file
 * size, stepping down from 7/8 only when the full-size bound is exceeded.
 */
#include "native/core/jpeg/analysis_decode_scale.h"

#include <algorithm>

namespace zorvik {
namespace {

// A side at `eighths` / 8, rounded up as libjpeg's scaled decode rounds it.
std::uint64_t scaled(std::uint64_t side, std::uint64_t eighths) {
    return (side * eighths + 7) / 8;
}

} // namespace

AnalysisDecodeScale analysisDecodeScale(ByteSpan jpeg) {
    const std::optional<JpegFrame> frame = findJpegFrame(jpeg);
    if (!frame || frame->width == 0 || frame->height == 0) {
        return {};
    }
    const std::uint64_t width = frame->width;
    const std::uint64_t height = frame->height;
    const std::uint64_t fileBytes = jpeg.size();
    const std::uint64_t exportPixelsPerByte =
        frame->components == 1 ? kAnalysisGreyExportPixelsPerByte : kAnalysisExportPixelsPerByte;
    if (width * height <= std::max(kAnalysisFreePixels, exportPixelsPerByte * fileBytes)) {
        return {};
    }
    const std::uint64_t allowed = std::max(kAnalysisFreePixels, kAnalysisPixelsPerByte * fileBytes);
    // Capped by the picture's own sides, so with a shorter side of 400 even 7/8 (350) falls below
    // it and full size stays.
    const std::uint64_t keptSide = std::min({width, height, kAnalysisMinimumSide});
    std::uint64_t chosen = 8;
    for (std::uint64_t eighths = 7; eighths >= 1; --eighths) {
        const std::uint64_t w = scaled(width, eighths);
        const std::uint64_t h = scaled(height, eighths);
        if (std::min(w, h) < keptSide) {
            break;
        }
        // Recorded before the pixel test, so the last scale above the minimum side stands even if
        // still over `allowed`. A 10000 x 10000 colour file of 300,000 bytes stops at 4: 25
        // million pixels, under 32 million.
        chosen = eighths;
        if (w * h <= allowed) {
            break;
        }
    }
    if (chosen == 8) {
        return {};
    }
    return {static_cast<std::uint32_t>(chosen),
            static_cast<std::uint32_t>(scaled(std::max(width, height), chosen))};
}

} // namespace zorvik
