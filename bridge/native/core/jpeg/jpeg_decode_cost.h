#pragma once

#include "native/core/jpeg/jpeg_markers.h"

#include <cstdint>

namespace zorvik {

// What decoding a JPEG will walk and hold, read from its markers alone: the
// segments by their lengths, the entropy-coded data only searched for the
// next marker (one pass of memchr, far below a decode's cost). Pure; never
// reads outside the span.
struct JpegDecodeCost {
    // Start-of-scan segments, as a decoder meets them.
    int scans = 0;
    // The 8 x 8 blocks of every component of the first frame, laid out in the
    // frame's MCUs (each component padded to whole MCUs, as a decoder keeps
    // them). A progressive decode holds 128 bytes for each.
    std::uint64_t blocks = 0;
    // The blocks the scans walk: for each scan, the blocks of the components
    // it codes. A decoder walks every one of them once per scan, however few
    // bytes the scan spends on them.
    std::uint64_t scanBlocks = 0;
};

// Counts up to `atMostScans` + 1 scans and stops there, or at the end of the
// image, or at bytes that are not a JPEG's. Scans before the frame, and the
// components a scan names that the frame does not have, count no blocks (the
// decoder refuses them). 0 blocks for bytes without a frame.
JpegDecodeCost jpegDecodeCost(ByteSpan jpeg, int atMostScans);

} // namespace zorvik
