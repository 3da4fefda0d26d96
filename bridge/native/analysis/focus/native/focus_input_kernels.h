#pragma once

// The instruction-set kernels behind focus_input.h; internal to it.

#include "native/analysis/focus/native/focus_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvik::rawaf::detail {

// The horizontal taps of one axis laid out for the vector kernels, which
// take `block` taps (pixels) per step: each step loads 16 source bytes per
// 4 taps, of which the first 12 are used, so a step may read 4 bytes past
// its pixels. Where the source row leaves room for that, the weights are
// padded with zeros to whole steps (the padded taps read real pixels that
// contribute nothing); otherwise the taps past the last whole step that fits
// are summed per element.
struct BlockTaps {
    std::vector<std::int32_t> first;      // per output pixel
    std::vector<std::int32_t> count;      // real taps per output pixel
    std::vector<std::int32_t> vectorTaps; // taps covered by whole steps
    std::vector<std::size_t> offset;      // start of its weights in `weights`
    std::vector<std::int32_t> weights;    // max(count, vectorTaps) each
};

// `block` taps per vector step; `inSize` is the source row's pixel count.
BlockTaps blockTaps(const std::vector<Taps>& taps, int inSize, int block);

inline constexpr int sse41BlockTaps = 4;
inline constexpr int avx2BlockTaps = 8;

// Each writes taps.first.size() x 3 bytes; equal to the scalar kernel.
void horizontalRowSse41(const std::uint8_t* source, const BlockTaps& taps, std::uint8_t* out);
void horizontalRowAvx2(const std::uint8_t* source, const BlockTaps& taps, std::uint8_t* out);

// Each writes rowBytes bytes; equal to the scalar kernel.
void verticalRowSse41(const std::uint8_t* rows, std::size_t rowBytes, const Taps& taps,
                      std::uint8_t* out);
void verticalRowAvx2(const std::uint8_t* rows, std::size_t rowBytes, const Taps& taps,
                     std::uint8_t* out);

void verticalRow(const std::uint8_t* rows, std::size_t rowBytes, const Taps& taps,
                 std::uint8_t* out, VectorLevel level);

bool cpuHasSse41() noexcept;
bool cpuHasAvx2() noexcept;

// The rounding and clamping of every sum: bias 2^21, arithmetic shift by 22,
// negative to 0, above 255 to 255.
inline std::uint8_t clampSum(std::int32_t sum) noexcept {
    const std::int32_t value = (sum + (1 << 21)) >> 22;
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

} // namespace zorvik::rawaf::detail

namespace zorvik::focus::detail {

// Packs `count` pixels (RGB8) into three planes `planeStride` apart with the
// affine float form (when packing.affineExact) or the exact float form
// otherwise, 16 pixels at a time; returns how many pixels it packed (a
// multiple of 16). REQUIRES: hasF16c() and AVX2.
std::size_t packPixelsAvx2(const std::uint8_t* pixels, std::size_t count, std::size_t planeStride,
                           std::uint16_t* out, const HalfPacking& packing, bool affine);

bool cpuHasPackVectors() noexcept;

} // namespace zorvik::focus::detail
