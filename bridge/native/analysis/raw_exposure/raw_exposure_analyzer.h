#pragma once

#include "native/core/result.h"
#include "native/index/catalog/catalog_types.h"

#include <array>
#include <cstdint>

namespace zorvik {

// A borrowed view of RAW sensor data (one 16-bit sample per photosite).
//
// `pattern` gives the filter colour by the parity of the sample's row and
// column counted from `data` (the start of the buffer, margins included):
// index 2 * (row mod 2) + (column mod 2), each 'R', 'G' or 'B'. A pattern that
// a decoder reports relative to the visible area must first be shifted with
// rawPatternAtBufferParity, or every colour is measured on the wrong
// photosites when a margin is odd.
struct RawExposureView {
    const std::uint16_t* data = nullptr;
    std::uint64_t sampleCount = 0; // samples readable from data
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0; // samples from one row start to the next
    std::uint32_t cropLeft = 0;
    std::uint32_t cropTop = 0;
    std::uint32_t cropWidth = 0;
    std::uint32_t cropHeight = 0;
    std::array<char, 4> pattern{};
    std::uint32_t blackLevel = 0;
    std::uint32_t whiteLevel = 0;
    bool uniformBlack = false;
};

// The pattern by buffer parity, given one whose index counts rows and columns
// from the visible area's corner (left, top) in the buffer.
std::array<char, 4> rawPatternAtBufferParity(const std::array<char, 4>& visiblePattern,
                                             std::uint32_t left, std::uint32_t top);

// Per-channel clipping figures over the crop. Failures, checked in this
// order: "raw exposure: empty image or crop", "raw exposure: nonuniform black
// level is unsupported", "raw exposure: invalid black or white level", "raw
// exposure: invalid geometry or allocation", "raw exposure: unsupported CFA
// pattern". Reentrant.
Result<RawExposureEvidence> analyzeRawExposure(const RawExposureView& view);

} // namespace zorvik
