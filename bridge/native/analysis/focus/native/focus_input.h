#pragma once

#include "native/analysis/focus/native/half_float.h"
#include "native/core/image/owned_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Turning a decoded, upright RGB8 photo into focus model inputs: an exact
// integer separable Lanczos-3 resize to a 512 or 1024 pixel square, and the
// packing of 512 x 512 windows into planar FP16 tiles through per-channel
// normalisation tables.
//
// Every path gives the same bits: the vector code (SSE4.1 or AVX2 integer
// lanes, F16C conversions; chosen at run time when `vectorized` is true)
// exists for speed only. All functions are stateless and may run on any
// number of threads at once. Failures throw std::runtime_error with the
// messages quoted below.
namespace zorvik::rawaf {

// Returns when `image` is an analysis image: width and height at least 512,
// at most 100,000,000 pixels, stride exactly 3 x width and pixels exactly
// stride x height bytes. Otherwise throws "RAW AF requires tightly packed
// upright RGB8,short edge>=512,<=100MP".
void validateImage(const OwnedImage& image);

// Receives one output row (side x 3 bytes, valid only during the call) and
// its index.
using RowConsumer = std::function<void(const std::uint8_t* row, int y)>;

// Resizes `image` to side x side (side 512 or 1024) and hands the rows, in
// order 0..side-1, to `consumer`. Checks, in this order: the image
// (validateImage), the side ("Resize side512|1024"), the consumer ("Missing
// resize consumer"). A consumer's exception passes through.
void resizeLanczosRows(const OwnedImage& image, int side, bool vectorized,
                       const RowConsumer& consumer);

// The whole resized image (stride 3 x side). Checks the side before it
// allocates anything.
OwnedImage resizeLanczos(const OwnedImage& image, int side, bool vectorized);
OwnedImage resizeLanczos512(const OwnedImage& image, bool vectorized);

// Whether the 8-bit dot-product horizontal pass is in use: the processor
// must offer the Arm 8-bit integer matrix-multiply feature, and the
// environment variable ZORVIK_LANCZOS_DOT must not be exactly "0" (read at
// every call). This library has no such pass for x86, where the answer is
// always false; the integer vector path runs instead.
bool lanczosDotEnabled();

namespace detail {

// The fixed-point weights of one output pixel along one axis.
struct Taps {
    // First contributing source pixel.
    std::int32_t first = 0;
    // One weight per source pixel from `first` on; 22 fraction bits.
    std::vector<std::int32_t> weights;
    // With byte planes only (else empty): bits 0-7, 8-15 (unsigned) and
    // 16-23 (signed) of each weight, so that w = low + 256 middle + 65536
    // high; each padded with zeros to a multiple of 16 entries.
    std::vector<std::uint8_t> low;
    std::vector<std::uint8_t> middle;
    std::vector<std::int8_t> high;
};

// The Lanczos-3 weights of every output index (empty when outSize <= 0).
// With bytePlanes, a weight outside the signed 24-bit range throws "Lanczos
// coefficient outside signed24".
std::vector<Taps> coefficients(int inSize, int outSize, bool bytePlanes);

// The instruction sets of the integer resize.
enum class VectorLevel { Scalar, Sse41, Avx2 };

// The best level this processor runs.
VectorLevel bestVectorLevel() noexcept;
bool supports(VectorLevel level) noexcept;

// resizeLanczosRows with an explicit instruction set (tests and benchmarks
// compare them). REQUIRES: supports(level).
void resizeLanczosRowsAt(const OwnedImage& image, int side, VectorLevel level,
                         const RowConsumer& consumer);

} // namespace detail

} // namespace zorvik::rawaf

namespace zorvik::focus {

// Per-channel normalisation of a focus model's input, channel order R, G, B.
struct Normalization {
    std::array<float, 3> mean{};
    std::array<float, 3> std{};
};

// What packing needs for one normalisation.
struct HalfPacking {
    Normalization normalization;
    // Entry v of channel c: FP16((float(v) / 255 - mean[c]) / std[c]) in
    // float32 arithmetic, rounded to nearest, ties to even.
    std::array<std::array<std::uint16_t, 256>, 3> table{};
    // 1 / (255 x std[c]) and -mean[c] / std[c].
    std::array<float, 3> scale{};
    std::array<float, 3> offset{};
    // True when FP16(float(v) x scale[c] + offset[c]) (product and sum each
    // rounded to float32) equals the table for every channel and value.
    bool affineExact = false;
};

// Throws "Focus normalization bounds" unless every mean is finite and every
// std is finite and above 0.
HalfPacking prepareHalfPacking(const Normalization& normalization);

// One tile origin: the source column and row of the tile's top-left pixel.
struct Origin {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

inline constexpr int tileSide = 512;
inline constexpr std::size_t tilePlaneValues = 512 * 512;      // 262,144
inline constexpr std::size_t tileValues = 3 * tilePlaneValues; // 786,432

// Packs the 512 x 512 window at each origin of `image` into planar FP16 tile
// t of `out` (batch x 786,432 values). A window may reach up to 3 pixels
// past the right or bottom edge; those indices are mirrored (size -> size -
// 2, size + 1 -> size - 3). When there are fewer origins than `batch`, the
// last tile is copied into the remaining slots.
// Throws "Focus FP16 pack bounds" unless image is an analysis image, batch
// is 1..32, 1 <= origins <= batch and out is given; "Focus FP16 origin"
// unless 0 <= x, 0 <= y, x + 508 < width and y + 508 < height, checked per
// tile just before it is packed (earlier tiles are already written then).
void packNormalizedHalf(const OwnedImage& image, const std::vector<Origin>& origins, int batch,
                        std::uint16_t* out, const HalfPacking& packing, bool vectorized);

} // namespace zorvik::focus

namespace zorvik::splitfocus {

// out[k], out[planeStride + k], out[2 planeStride + k] = the R, G, B table
// values of pixel k. Throws "Split pack row bounds" unless count > 0,
// planeStride >= count and both pointers are given.
void packRow(const std::uint8_t* pixels, int count, int planeStride, std::uint16_t* out,
             const focus::HalfPacking& packing, bool vectorized);

// The whole square image (side 512 or 1024) as one planar FP16 tensor of
// three side x side planes. Throws the validateImage message, then "Split
// whole pack shape" unless out is given and the image is square with side
// 512 or 1024.
void packWhole(const OwnedImage& image, std::uint16_t* out, const focus::HalfPacking& packing,
               bool vectorized);

} // namespace zorvik::splitfocus
