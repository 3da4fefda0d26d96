#pragma once

#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"

#include <cstdint>
#include <span>
#include <vector>

// The clarity of a photo as a translucent cyan mask of at most 2,048 pixels
// a side: the overview clarity everywhere, the finer local map blended in
// around its region's centre and faded out towards its edges (except
// towards photo borders the region touches).
namespace zorvik::rawaf {

struct ClarityDisplay {
    std::int32_t width = 0;  // 1..2,048
    std::int32_t height = 0; // 1..2,048
    // width x height pixels of the bytes 0, v, v, v (v in 0..90), row-major
    // without padding.
    std::vector<std::uint8_t> pixels;
};

// One display pixel per 2 x 2 photo cell, scaled down to 2,048 pixels on the
// long side (never enlarged). Throws std::runtime_error "Clarity display
// geometry", "Invalid display overview" and "Invalid display detail".
// `vectorized` changes only the loop.
ClarityDisplay makeClarityDisplay(std::span<const float> overview, const ClarityMap& detail,
                                  int width, int height, bool vectorized);

} // namespace zorvik::rawaf
