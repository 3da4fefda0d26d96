#pragma once

#include <cstdint>

namespace zorvik {

// Layout of one pixel of an ImageView. The code 2 is not assigned; each
// operation rejects a code it does not support with its own message.
enum class PixelFormat : std::uint32_t {
    Rgb8 = 0,  // three bytes R, G, B
    Gray8 = 1, // one byte
    Rgbx8 = 3, // four bytes R, G, B and one ignored byte
};

// Non-owning view of pixels that the caller keeps alive. The length of the
// memory behind it is not part of the view; an operation that must check it
// takes it as a separate argument.
struct ImageView {
    const std::uint8_t* pixels = nullptr; // first byte of the top row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0; // bytes from one row start to the next
    PixelFormat format = PixelFormat::Rgb8;
};

} // namespace zorvik
