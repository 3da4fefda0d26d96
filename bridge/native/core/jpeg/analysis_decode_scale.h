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
// Such a picture carries next to no detail: every 8 x 8 block with any
// detail costs its file bits. The grey files made to cost memory code each
// block in a bit (about 0.13 bytes per 64 pixels), the least a block can
// take; photos take more, even dark ones: libjpeg's standard progression
// codes a black 4:2:0 frame in 0.38 bytes per 64 pixels (a grey one in
// 0.25), and black 45-61 MP frames with a small sharp subject, exported
// progressive with optimised tables, hold 0.43-0.68 (a byte per 94-150
// pixels), a camera's own files several bytes. So a picture is decoded at
// full size up to kAnalysisFreePixels whatever its file, and beyond that
// while its file holds a byte for every kAnalysisExportPixelsPerByte pixels
// (0.2 bytes per 64 pixels: under half the darkest export's). A colour file
// made the same way, none of it subsampled, takes three bits for 64 pixels,
// as many as a black export, and is decoded at full size like one.
//
// A grey (one-component) picture has a third of a colour one's blocks, and
// a progressive grey file whose DC scan is not refined (one scan of whole DC
// differences, as exports with optimised tables write it) can code a block
// in a bit: its dark exports hold 0.162-0.168 bytes per 64 pixels, under
// the colour bound. So a grey picture is decoded at full size while its file
// holds a byte for every kAnalysisGreyExportPixelsPerByte pixels (0.148
// bytes per 64 pixels, 1.19 bits a block): a fifth above the bit a block
// of the files made to cost memory, under the darkest grey export's. Such a grey
// picture at full size costs less memory than the colour files above: its
// decode keeps a third of their coefficients.
//
// A picture beyond both is decoded at the largest of libjpeg's DCT scales
// (eighths) at which its file holds a byte for every kAnalysisPixelsPerByte
// of its pixels (a byte a block) or its pixels are kAnalysisFreePixels at
// most, but never so small that its shorter side falls below
// kAnalysisMinimumSide: a picture whose shorter side is less stays at full
// size.
inline constexpr std::uint64_t kAnalysisFreePixels = 32'000'000;
inline constexpr std::uint64_t kAnalysisExportPixelsPerByte = 320;
inline constexpr std::uint64_t kAnalysisGreyExportPixelsPerByte = 432;
inline constexpr std::uint64_t kAnalysisPixelsPerByte = 64;
inline constexpr std::uint64_t kAnalysisMinimumSide = 512;

// The scale at which the analyses decode a photo.
struct AnalysisDecodeScale {
    // libjpeg's DCT scale in eighths: 8 is full size.
    std::uint32_t eighths = 8;
    // For decodeJpegTurbo's `maxDimension`: 0 for full size, else the longer
    // side at `eighths` exactly (so no resampling follows).
    std::uint32_t side = 0;
};

// The scale for `jpeg`: full size also for bytes without a frame, which the
// decode then refuses. Pure; reads only the markers up to the frame.
AnalysisDecodeScale analysisDecodeScale(ByteSpan jpeg);

} // namespace zorvik
