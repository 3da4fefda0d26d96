#pragma once

#include "native/core/image/owned_image.h"

#include <cstdint>

// Shared by the two orientation paths (orient_rgb.cpp, orient_rgb_neon.cpp).
namespace zorvik::orient_detail {

inline constexpr const char* kInvalidMessage = "invalid RGB image or EXIF orientation";

struct Source {
    std::uint32_t x;
    std::uint32_t y;
};

bool isValid(const OwnedImage& image, std::uint16_t orientation);

// The tightly packed output, sides swapped for orientations 5-8.
OwnedImage makeOutput(const OwnedImage& image, std::uint16_t orientation);

// The source pixel of output pixel (x, y); width and height are the source's.
Source sourceOf(std::uint16_t orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height);

} // namespace zorvik::orient_detail
