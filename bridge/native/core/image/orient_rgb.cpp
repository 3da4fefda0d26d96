/*
 * Fills the upright output in row order, asking for each output pixel which source pixel belongs
 * there, so every output byte is written exactly once. Validation comes first, then sizing, then
 * the copy: the index arithmetic relies on sides of at least 1 and on row offsets that fit in 64
 * bits.
 */
#include "native/core/image/orient_rgb.h"

#include "native/core/image/orient_rgb_internal.h"

#include <cstring>
#include <limits>

namespace zorvik {
namespace orient_detail {

bool isValid(const OwnedImage& image, std::uint16_t orientation) {
    constexpr std::uint32_t kMaximumSide = 32768;
    if (orientation < 1 || orientation > 8 || image.width < 1 || image.width > kMaximumSide ||
        image.height < 1 || image.height > kMaximumSide) {
        return false;
    }
    // Dividing instead of multiplying keeps the overflow test from overflowing itself. The height
    // is at least 1 here, so the division is defined, and the product in the size check below is
    // exact.
    if (image.stride < std::uint64_t{3} * image.width ||
        image.stride > std::numeric_limits<std::uint64_t>::max() / image.height) {
        return false;
    }
    return image.pixels.size() >= image.stride * image.height;
}

OwnedImage makeOutput(const OwnedImage& image, std::uint16_t orientation) {
    return orientation >= 5 ? OwnedImage::packed(image.height, image.width)
                            : OwnedImage::packed(image.width, image.height);
}

Source sourceOf(std::uint16_t orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height) {
    // For example, orientation 6 on a 4 x 3 source gives a 3 x 4 output: its pixel (0, 0) comes
    // from source (0, 2), the bottom left corner, and (2, 0) from source (0, 0).
    switch (orientation) {
    case 2:
        return {width - 1 - x, y};
    case 3:
        return {width - 1 - x, height - 1 - y};
    case 4:
        return {x, height - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, height - 1 - x};
    case 7:
        return {width - 1 - y, height - 1 - x};
    case 8:
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

} // namespace orient_detail

Result<OwnedImage> orientRgb8(const OwnedImage& image, std::uint16_t orientation) {
    using namespace orient_detail;
    if (!isValid(image, orientation)) {
        return Failure{kInvalidMessage};
    }
    OwnedImage output = makeOutput(image, orientation);
    for (std::uint32_t y = 0; y < output.height; ++y) {
        std::uint8_t* row = output.pixels.data() + y * output.stride;
        for (std::uint32_t x = 0; x < output.width; ++x) {
            const Source source = sourceOf(orientation, x, y, image.width, image.height);
            std::memcpy(row + std::size_t{3} * x,
                        image.pixels.data() + source.y * image.stride + std::size_t{3} * source.x,
                        3);
        }
    }
    return output;
}

} // namespace zorvik
