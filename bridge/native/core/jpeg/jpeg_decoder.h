#pragma once

#include "native/core/image/owned_image.h"
#include "native/core/io/file_view.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/result.h"

#include <cstdint>

namespace zorvik {

// Decodes JPEG bytes to an upright, sRGB, tightly packed RGB8 image whose
// longer side is at most `maxDimension` (0: the source's longer side; never
// scaled up). Steps: DCT-scaled decode and bilinear rest (decodeJpegTurbo),
// conversion of an embedded ICC profile to sRGB, then the EXIF orientation.
// As photo viewers do, a profile that cannot be read or converted leaves the
// pixels as decoded, and an EXIF block the reader refuses counts as absent.
//
// Failures, after "JPEG decode: ": "missing JPEG start marker", "input
// exceeds ImageIO length limit", "missing or invalid pixel dimensions",
// "source dimensions exceed 100 megapixel safety limit", "unsupported
// requested dimension", "decoded dimensions exceed safety or requested
// limit", "pixel allocation failed"; a failed decode passes on the message of
// decodeJpegTurbo, which asks `stop` (its failure kJpegDecodeCancelled comes
// back alone).
Result<OwnedImage> decodeJpeg(ByteSpan bytes, std::uint32_t maxDimension,
                              FileReadCancellation stop = {});

} // namespace zorvik
