#pragma once

#include "native/core/image/owned_image.h"
#include "native/core/result.h"

#include <cstdint>

namespace zorvik {

// Applies EXIF orientation 1-8 to an RGB8 image and returns a new upright,
// tightly packed image (orientations 5-8 swap width and height; 1 returns a
// packed copy). The source is only read; both functions are pure and give
// byte-identical results.
//
// Failure (the only one): "invalid RGB image or EXIF orientation" when the
// orientation is not 1-8, a side is not 1-32768, stride < 3 * width,
// height * stride overflows, or the pixels hold fewer than height * stride
// bytes.
//
// orientRgb8 maps pixel by pixel; orientRgb8Neon is the block path (row
// copies, and 8 x 8 block transposes in 64 x 64 tiles for the rotations),
// written as portable code the compiler vectorises for the target.
Result<OwnedImage> orientRgb8(const OwnedImage& image, std::uint16_t orientation);
Result<OwnedImage> orientRgb8Neon(const OwnedImage& image, std::uint16_t orientation);

} // namespace zorvik
