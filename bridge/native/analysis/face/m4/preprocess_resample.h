#pragma once

#include "native/analysis/face/m4/preprocess.h"

#include <cstdint>
#include <vector>

// The resampling pass of face::m4::prepare, for its own file and tests. Not a
// public interface: prepare validates every argument first.
namespace zorvik::face::m4::detail {

// The two-tap weights of one output column or row, 11 fraction bits.
struct Tap {
    std::int32_t index = 0;   // first source sample
    std::int32_t weight0 = 0; // weight of sample `index`
    std::int32_t weight1 = 0; // weight of sample `index` + 1
};

// Output columns: index clamped to the source, the second weight 0 at the
// edges. Output rows: index unclamped (rows are clamped where read).
std::vector<Tap> columnTaps(int sourceSize, int resizedSize);
std::vector<Tap> rowTaps(int sourceSize, int resizedSize);

// Everything prepare has checked, gathered for the pass.
struct ResampleJob {
    const std::uint8_t* pixels = nullptr;
    std::uint64_t stride = 0;
    Geometry geometry;
    const std::uint16_t* normalization = nullptr; // 768 values
    std::uint16_t* planes = nullptr;              // 3 x canvas values
    bool vectorized = false;
    int orientation = 1;
    const std::uint32_t* colorTable = nullptr; // null or 2^24 entries
    ResizeTile tile;
};

// Writes the letterbox area of the planes (the border is already filled).
void resample(const ResampleJob& job);

} // namespace zorvik::face::m4::detail
