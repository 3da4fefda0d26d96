/*
 * Turns a picture into a 64-bit fingerprint that records only where brightness falls between
 * horizontal neighbours, and writes such a fingerprint as text. A view passes the geometry check
 * first, then is sampled, tested for contrast and packed into bits; nothing is kept between calls.
 */
#include "native/analysis/similarity/dhash.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zorvik {

Result<std::uint64_t> differenceHash(const ImageView& view) {
    const std::uint64_t width = view.width;
    const std::uint64_t height = view.height;
    // Dividing stride by 3 avoids multiplying width, which could wrap. The limit on stride keeps
    // the row offsets below within 64 bits, as they stay under stride * height.
    if (view.format != PixelFormat::Rgb8 || view.pixels == nullptr || width < 9 || height < 8 ||
        view.stride / 3 < width ||
        view.stride > std::numeric_limits<std::uint64_t>::max() / height) {
        return Failure{"dhash: invalid RGB8 image view"};
    }
    std::array<std::array<std::uint8_t, 9>, 8> luma{};
    for (std::uint64_t r = 0; r < 8; ++r) {
        const std::uint8_t* row = view.pixels + (2 * r + 1) * height / 16 * view.stride;
        for (std::uint64_t c = 0; c < 9; ++c) {
            const std::uint8_t* pixel = row + (2 * c + 1) * width / 18 * 3;
            // The weights add up to 256, so white gives (255 * 256 + 128) >> 8 = 255 and the
            // result fits a byte.
            luma[r][c] = static_cast<std::uint8_t>(
                (77u * pixel[0] + 150u * pixel[1] + 29u * pixel[2] + 128u) >> 8);
        }
    }
    std::uint8_t lowest = 255;
    std::uint8_t highest = 0;
    for (const auto& row : luma) {
        lowest = std::min(lowest, *std::min_element(row.begin(), row.end()));
        highest = std::max(highest, *std::max_element(row.begin(), row.end()));
    }
    if (highest - lowest <= 11) {
        return Failure{"dhash: low-information preview"};
    }
    std::uint64_t hash = 0;
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 8; ++c) {
            if (luma[r][c + 1] < luma[r][c]) {
                hash |= std::uint64_t{1} << (63 - (8 * r + c));
            }
        }
    }
    return hash;
}

std::string fingerprintText(std::uint64_t fingerprint) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[fingerprint & 0xf];
        fingerprint >>= 4;
    }
    return text;
}

} // namespace zorvik
