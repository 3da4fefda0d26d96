#pragma once

#include "native/core/image/image_view.h"

#include <cstdint>
#include <vector>

namespace zorvik {

// An owned 8-bit RGB image, the result of every decoder of the library: rows
// top to bottom, each row `width` pixels of three bytes R, G, B.
//
// Invariant every consumer may expect: stride >= 3 * width, height * stride
// does not overflow, and pixels holds at least height * stride bytes. Images
// made by the library's decoders are tightly packed (stride == 3 * width,
// pixels.size() == height * stride); consumers that need that check it.
struct OwnedImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;

    // A tightly packed image of the given size, every byte 0.
    static OwnedImage packed(std::uint32_t width, std::uint32_t height) {
        OwnedImage image;
        image.width = width;
        image.height = height;
        image.stride = std::uint64_t{3} * width;
        image.pixels.resize(static_cast<std::size_t>(image.stride * height));
        return image;
    }

    ImageView view() const {
        return ImageView{pixels.data(), width, height, stride, PixelFormat::Rgb8};
    }
};

} // namespace zorvik
