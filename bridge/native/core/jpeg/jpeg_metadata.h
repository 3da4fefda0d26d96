#pragma once

#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/result.h"

#include <cstdint>
#include <string>

namespace zorvik {

// The capture facts of a JPEG.
struct JpegMetadata {
    std::string model;       // EXIF Model; empty when absent
    std::string captureTime; // DateTimeOriginal, else DateTime; else empty
    std::uint32_t width = 0; // from the start-of-frame segment, at least 1
    std::uint32_t height = 0;
    std::uint32_t iso = 0;         // ISOSpeedRatings (first value), else ISOSpeed; else 0
    std::uint16_t orientation = 1; // EXIF orientation 1-8; 1 when absent
    bool hasIccProfile = false;    // an APP2 ICC chunk before the image data
};

// Reads the capture facts of JPEG bytes: the marker structure is checked
// (scanJpegStructure), the size comes from the frame header and the rest from
// the EXIF block, which is read with the bounded EXIF reader. An EXIF block
// that reader refuses counts as absent, as camera software treats a damaged
// block: the picture stays readable, upright as stored.
//
// Failures, after "JPEG metadata: ": "missing JPEG start marker", "input
// exceeds ImageIO length limit", "malformed JPEG marker segment", "missing or
// unsafe pixel dimensions" (no frame, a side of 0, or more than 100,000,000
// pixels), "invalid EXIF orientation" (above 8).
Result<JpegMetadata> inspectJpegMetadata(ByteSpan bytes);

} // namespace zorvik
