#pragma once

#include "native/core/image/owned_image.h"
#include "native/core/io/file_view.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/result.h"

#include <cstdint>

namespace zorvik {

// Decodes JPEG bytes with libjpeg-turbo at the smallest of TurboJPEG's DCT
// scaling factors whose longer side still reaches `maxDimension`, then
// scales the rest of the way with resizeBilinear (never up). `maxDimension`
// 0 decodes at full size. TurboJPEG reads the header; the pixels come through
// decompressJpegPixels. Before anything is allocated the decode checks the
// file's bounds (checkJpegDecodeBounds: the scan limit, and a picture and
// scans no larger than the file's size allows) and asks `stop`; the library's
// decode is then admitted by the process's DecodeMemoryBudget with the memory
// it is expected to hold, waiting while other decodes hold too much of it
// (and asking `stop` meanwhile), and asks `stop` at every scan and row of
// blocks. No EXIF orientation, no colour management; the result is a tightly
// packed RGB8 image. Each call owns its decompressor, so calls may run on any
// number of threads.
//
// Lossless and non-8-bit JPEGs are refused by name from their frame header
// before the library sees them. Failures, after "JPEG turbo decode: ":
// "missing JPEG start marker", "source dimensions exceed 100 megapixel safety
// limit", "only 8-bit JPEG samples are supported", "lossless JPEG mode is
// unsupported", "unsupported JPEG color space", "unsupported requested
// dimension", "decoded dimensions exceed safety limit", "<progressive
// ><W>x<H> picture needs about <N> MB to decode, more than the decode memory
// limit of <L> MB", "resized dimensions exceed safety limit", "pixel
// allocation failed", and the library steps
// "initialize decoder", "read header", "list scales", "decompress pixels",
// each followed by ": " and the library's text ("decompress pixels: " and
// checkJpegDecodeBounds's refusal for a JPEG beyond its bounds). A stop fails
// with kJpegDecodeCancelled alone.
Result<OwnedImage> decodeJpegTurbo(ByteSpan bytes, std::uint32_t maxDimension,
                                   FileReadCancellation stop = {});

// Scales an RGB8 image to exactly width x height by bilinear interpolation
// with pixel centres aligned, rounding halves away from zero. A width or
// height of 0 gives an empty image. REQUIRES: source meets the OwnedImage
// invariant.
OwnedImage resizeBilinear(const OwnedImage& source, std::uint32_t width, std::uint32_t height);

} // namespace zorvik
