#pragma once

#include "native/core/image/image_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <string>

namespace zorvik {

// Version name stored with every fingerprint made by differenceHash of a
// preview decoded at most 256 pixels on its longer side.
inline constexpr const char* kFingerprintVersion = "dhash64-preview256-v1";

// The 64-bit difference hash of an RGB8 image.
//
// Samples a grid of 8 rows and 9 columns at the centres of equal bands (row r
// at pixel row (2r + 1) * height / 16, column c at (2c + 1) * width / 18),
// each sample one pixel reduced to luma (77 R + 150 G + 29 B + 128) >> 8. Bit
// 63 - (8r + c) is 1 when the sample right of (r, c) is darker than it, so the
// top row fills the most significant byte.
//
// Failures: "dhash: invalid RGB8 image view" (another format, no pixels,
// width below 9, height below 8, a stride under 3 bytes per pixel, or stride
// * height past 64 bits), "dhash: low-information preview" (the samples span
// 11 levels or fewer: an almost uniform picture has no fingerprint). Trusts
// that stride * height bytes are readable. Pure.
Result<std::uint64_t> differenceHash(const ImageView& view);

// 16 lower-case hexadecimal digits with leading zeros.
std::string fingerprintText(std::uint64_t fingerprint);

} // namespace zorvik
