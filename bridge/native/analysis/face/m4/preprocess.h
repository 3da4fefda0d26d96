#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Turning a decoded RGB8 photo of any size into the face detector's input:
// the choice of one of nine canvases of about one megapixel, the letterbox
// that centres the uniformly scaled photo in it, and one pass from the stored
// bytes (any EXIF orientation, optional colour lookup table) through an
// 11-bit fixed-point bilinear resample and the engine's per-channel FP16
// table into the three input planes.
//
// All functions are stateless and reentrant; `prepare` writes only `planes`.
namespace zorvik::face::m4 {

// A canvas size. The model input bound to it is 1 x 3 x height x width.
struct Shape {
    std::int32_t height = 0;
    std::int32_t width = 0;

    friend bool operator==(const Shape&, const Shape&) = default;
};

// The nine canvases, in the order canvas() tries them. Every side is a
// multiple of 32 and each pair appears with its transpose.
inline constexpr std::array<Shape, 9> kShapes{{
    {800, 1280},
    {832, 1248},
    {896, 1152},
    {960, 1088},
    {1024, 1024},
    {1088, 960},
    {1152, 896},
    {1248, 832},
    {1280, 800},
}};

// The letterbox of one upright photo in one canvas. The scaled photo covers
// canvas columns offsetX .. offsetX + resizedWidth - 1 and rows offsetY ..
// offsetY + resizedHeight - 1; the rest is border. The same value maps
// detections back to the photo (postprocess.h).
struct Geometry {
    Shape canvas;
    std::int32_t sourceWidth = 0;  // upright photo, 1..100,000
    std::int32_t sourceHeight = 0; // upright photo, 1..100,000
    std::int32_t resizedWidth = 0;
    std::int32_t resizedHeight = 0;
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// The output block shape of the tiled traversal (256 output pixels each):
// 8 x 32, 16 x 16, 32 x 8, 64 x 4, 128 x 2 or 256 x 1 (columns x rows).
struct ResizeTile {
    std::int32_t columns = 8;
    std::int32_t rows = 32;
};

// The engine's normalisation table: FP16 bit patterns of the model input for
// each byte, channel 0 entries 0..255, then channel 1, then channel 2.
inline constexpr std::size_t kNormalizationValues = 3 * 256;
using NormalizationTable = std::span<const std::uint16_t, kNormalizationValues>;

// A colour lookup table holds exactly this many entries (or none).
inline constexpr std::size_t kColorTableEntries = std::size_t{1} << 24;

// Whether `shape` is one of the nine canvases.
bool validShape(Shape shape) noexcept;

// The canvas on which the upright photo, scaled uniformly to fit, comes out
// largest; among equal scales the smallest canvas, then the earlier one.
// Throws std::invalid_argument "Invalid source dimensions" when a side is
// below 1.
Shape canvas(int width, int height);

// The letterbox of a width x height upright photo in `canvas`. Throws
// std::invalid_argument "Invalid source/canvas dimensions" when a side is
// outside 1..100,000 or the canvas is not valid.
Geometry geometry(int width, int height, Shape canvas);

// Fills the three FP16 planes (3 x canvas.height x canvas.width values,
// planar, row-major) from the stored pixels: border value table[c][114]
// everywhere, the photo resampled into its letterbox.
//
// pixels: 3 bytes per pixel, rows `stride` bytes apart, in the stored
//   orientation (sourceWidth x sourceHeight for orientations 1-4, transposed
//   for 5-8).
// colorTable: empty, or 2^24 entries; entry (b0 << 16 | b1 << 8 | b2)
//   replaces the stored pixel by bytes 0-7, 8-15, 16-23 of the entry.
// vectorized: selects the vector blend; the planes are bit-identical.
//
// Throws, before anything is written: "Invalid source/canvas dimensions"
// (std::invalid_argument) for bad geometry sizes or canvas, "Invalid
// image/geometry/input buffer" (std::invalid_argument) for a bad tile, colour
// table, orientation, null pixels, stride, plane count or an inconsistent
// letterbox.
void prepare(const std::uint8_t* pixels, std::uint64_t stride, const Geometry& geometry,
             NormalizationTable normalization, std::span<std::uint16_t> planes, bool vectorized,
             int orientation, std::span<const std::uint32_t> colorTable, ResizeTile tile);

} // namespace zorvik::face::m4
