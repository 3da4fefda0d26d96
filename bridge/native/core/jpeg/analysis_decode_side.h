#pragma once

#include "native/core/jpeg/jpeg_markers.h"

#include <cstdint>

namespace zorvik {

// The optical analyses decode a photo at full size, unless its file is far
// too small for the picture it claims: a file of a few hundred kilobytes
// claiming 100 megapixels (a flat picture, or one made to cost memory) would
// otherwise hold the whole picture as RGB8 (300 MB) beside the coefficients
// a progressive decode keeps (128 bytes a block), and every analysis step
// would walk it.
//
// Such a picture carries no detail a full-size decode could show: every 8 x
// 8 block with any detail costs its file bits, and a camera's file spends
// several bytes on each block (even a black frame's baseline file spends half
// a byte on each). So a picture is decoded at full size up to
// kAnalysisFreePixels whatever its file, and beyond that while its file holds
// a byte for every kAnalysisPixelsPerByte pixels (a 61 MP camera file of 1 MB
// or more); otherwise at the largest of libjpeg's DCT scales (eighths) that
// fits that allowance, but never so small that a side the analyses need
// (kAnalysisMinimumSide) is lost.
inline constexpr std::uint64_t kAnalysisFreePixels = 32'000'000;
inline constexpr std::uint64_t kAnalysisPixelsPerByte = 64;
inline constexpr std::uint64_t kAnalysisMinimumSide = 512;

// The longer side at which the analyses decode `jpeg`, for decodeJpegTurbo's
// `maxDimension`: 0 for full size, else the longer side of the chosen DCT
// scale exactly (so no resampling follows). 0 also for bytes without a
// frame, which the decode then refuses. Pure; reads only the markers up to
// the frame.
std::uint32_t analysisDecodeSide(ByteSpan jpeg);

} // namespace zorvik
