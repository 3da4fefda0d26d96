#pragma once

// The marker walks over JPEG bytes that the decoders share. They read only
// segment headers and the payloads they need, never the entropy-coded data,
// and never read outside the span. All are pure.

#include "native/core/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvik {

using ByteSpan = std::span<const std::uint8_t>;

// The start-of-frame segment of a JPEG.
struct JpegFrame {
    std::uint8_t marker = 0;    // 0xC0-0xCF except 0xC4, 0xC8, 0xCC
    std::uint8_t precision = 0; // bits per sample
    std::uint16_t height = 0;
    std::uint16_t width = 0;
    std::uint8_t components = 0;

    // Lossless processes: SOF3, SOF7, SOF11, SOF15.
    bool lossless() const { return (marker & 0x03) == 0x03; }
    // Progressive processes: SOF2, SOF6, SOF10, SOF14.
    bool progressive() const { return (marker & 0x03) == 0x02; }
};

bool isStartOfFrameMarker(std::uint8_t code);

// What the structure check of a JPEG found before its image data.
struct JpegStructure {
    // An APP2 "ICC_PROFILE" chunk occurs before the image data.
    bool hasIccProfile = false;
    // The first start-of-frame segment, when one was reached.
    std::optional<JpegFrame> frame;
    // The TIFF bytes of the first APP1 "Exif\0\0" segment (a view into the
    // JPEG); empty when there is none.
    ByteSpan exif;
};

// Walks the segments from just after SOI up to start-of-scan or end-of-image.
// REQUIRES: bytes start with 0xFF 0xD8 (callers check it with their own
// message). Fails with "malformed JPEG marker segment" when a position does
// not hold 0xFF, fill bytes run out, a length is below 2 or runs past the
// data, or the walk runs off the end before the image data. Once an ICC chunk
// has been seen the structure counts as checked: a malformation after it ends
// the walk with what was found so far.
Result<JpegStructure> scanJpegStructure(ByteSpan bytes);

// The first start-of-frame segment, found leniently (any malformation before
// it gives nothing). Used to refuse lossless and non-8-bit JPEGs by name
// before TurboJPEG sees them.
std::optional<JpegFrame> findJpegFrame(ByteSpan bytes);

// Collects the APP2 "ICC_PROFILE" chunks before start-of-scan and assembles
// them in sequence order. An empty result means no profile. Failures:
// "Malformed JPEG markers", "Truncated JPEG marker", "Invalid JPEG marker
// size", "Invalid ICC segmentation", "Missing ICC segment", "ICC profile
// exceeds limit" (above 4,000,000 bytes).
// REQUIRES: bytes start with SOI when they are 6 bytes or longer.
Result<std::vector<std::uint8_t>> assembleIccProfile(ByteSpan bytes);

} // namespace zorvik
