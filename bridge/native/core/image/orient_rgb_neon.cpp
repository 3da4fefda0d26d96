// The block path of orientation: whole-row copies for 1 and 4, reversed rows
// for 2 and 3, and for the rotations 8 x 8 block transposes grouped in
// 64 x 64 tiles so that the source rows being read and the output rows being
// written stay in cache. Fixed-size inner loops let the compiler vectorise
// them for the target; the result is byte-identical to orientRgb8.
#include "native/core/image/orient_rgb.h"

#include "native/core/image/orient_rgb_internal.h"

#include <algorithm>
#include <cstring>

namespace zorvik {
namespace {

using orient_detail::Source;

constexpr std::uint32_t kBlock = 8;
constexpr std::uint32_t kTile = 64;

void copyRows(const OwnedImage& image, OwnedImage& output, bool bottomUp) {
    const std::size_t rowBytes = output.stride;
    for (std::uint32_t y = 0; y < output.height; ++y) {
        const std::uint32_t sy = bottomUp ? image.height - 1 - y : y;
        std::memcpy(output.pixels.data() + y * output.stride,
                    image.pixels.data() + sy * image.stride, rowBytes);
    }
}

// One row written from a source row read backwards, 16 pixels per group with
// the RGB triples kept intact.
void reverseRow(const std::uint8_t* source, std::uint8_t* target, std::uint32_t width) {
    constexpr std::uint32_t kGroup = 16;
    std::uint32_t x = 0;
    for (; x + kGroup <= width; x += kGroup) {
        const std::uint8_t* from = source + std::size_t{3} * (width - x - kGroup);
        std::uint8_t* to = target + std::size_t{3} * x;
        for (std::uint32_t k = 0; k < kGroup; ++k) {
            const std::uint32_t s = kGroup - 1 - k;
            to[3 * k] = from[3 * s];
            to[3 * k + 1] = from[3 * s + 1];
            to[3 * k + 2] = from[3 * s + 2];
        }
    }
    for (; x < width; ++x) {
        std::memcpy(target + std::size_t{3} * x, source + std::size_t{3} * (width - 1 - x), 3);
    }
}

void reverseRows(const OwnedImage& image, OwnedImage& output, bool bottomUp) {
    for (std::uint32_t y = 0; y < output.height; ++y) {
        const std::uint32_t sy = bottomUp ? image.height - 1 - y : y;
        reverseRow(image.pixels.data() + sy * image.stride,
                   output.pixels.data() + y * output.stride, image.width);
    }
}

// Moves the 8 x 8 source block at (sx0, sy0) of a rotation. Source pixel
// (sx, sy) lands at output column sy (or H - 1 - sy when `mirrorX`) and row
// sx (or W - 1 - sx when `mirrorY`).
void transposeBlock(const OwnedImage& image, OwnedImage& output, std::uint32_t sx0,
                    std::uint32_t sy0, bool mirrorX, bool mirrorY) {
    std::uint8_t block[kBlock][kBlock][3]; // [source row][source column][channel]
    for (std::uint32_t r = 0; r < kBlock; ++r) {
        std::memcpy(block[r], image.pixels.data() + (sy0 + r) * image.stride + std::size_t{3} * sx0,
                    sizeof block[r]);
    }
    // Output block: rows are source columns, columns are source rows.
    const std::uint32_t outX0 = mirrorX ? image.height - sy0 - kBlock : sy0;
    const std::uint32_t outY0 = mirrorY ? image.width - sx0 - kBlock : sx0;
    for (std::uint32_t c = 0; c < kBlock; ++c) {
        std::uint8_t row[kBlock][3];
        for (std::uint32_t r = 0; r < kBlock; ++r) {
            const std::uint32_t at = mirrorX ? kBlock - 1 - r : r;
            row[at][0] = block[r][c][0];
            row[at][1] = block[r][c][1];
            row[at][2] = block[r][c][2];
        }
        const std::uint32_t outY = mirrorY ? outY0 + kBlock - 1 - c : outY0 + c;
        std::memcpy(output.pixels.data() + outY * output.stride + std::size_t{3} * outX0, row,
                    sizeof row);
    }
}

void copyPixel(const OwnedImage& image, OwnedImage& output, std::uint16_t orientation,
               std::uint32_t x, std::uint32_t y) {
    const Source source = orient_detail::sourceOf(orientation, x, y, image.width, image.height);
    std::memcpy(output.pixels.data() + y * output.stride + std::size_t{3} * x,
                image.pixels.data() + source.y * image.stride + std::size_t{3} * source.x, 3);
}

void rotate(const OwnedImage& image, OwnedImage& output, std::uint16_t orientation) {
    // 5: (sy, sx); 6: (H-1-sy, sx); 7: (H-1-sy, W-1-sx); 8: (sy, W-1-sx).
    const bool mirrorX = orientation == 6 || orientation == 7;
    const bool mirrorY = orientation == 7 || orientation == 8;
    const std::uint32_t blockWidth = image.width / kBlock * kBlock;
    const std::uint32_t blockHeight = image.height / kBlock * kBlock;
    for (std::uint32_t ty = 0; ty < blockHeight; ty += kTile) {
        const std::uint32_t tileBottom = std::min(ty + kTile, blockHeight);
        for (std::uint32_t tx = 0; tx < blockWidth; tx += kTile) {
            const std::uint32_t tileRight = std::min(tx + kTile, blockWidth);
            for (std::uint32_t by = ty; by < tileBottom; by += kBlock) {
                for (std::uint32_t bx = tx; bx < tileRight; bx += kBlock) {
                    transposeBlock(image, output, bx, by, mirrorX, mirrorY);
                }
            }
        }
    }
    // Leftover source columns (width mod 8) and rows (height mod 8), pixel by
    // pixel with the same mapping.
    const auto place = [&](std::uint32_t sx, std::uint32_t sy) {
        const std::uint32_t x = mirrorX ? image.height - 1 - sy : sy;
        const std::uint32_t y = mirrorY ? image.width - 1 - sx : sx;
        copyPixel(image, output, orientation, x, y);
    };
    for (std::uint32_t sy = 0; sy < image.height; ++sy) {
        for (std::uint32_t sx = blockWidth; sx < image.width; ++sx) {
            place(sx, sy);
        }
    }
    for (std::uint32_t sy = blockHeight; sy < image.height; ++sy) {
        for (std::uint32_t sx = 0; sx < blockWidth; ++sx) {
            place(sx, sy);
        }
    }
}

} // namespace

Result<OwnedImage> orientRgb8Neon(const OwnedImage& image, std::uint16_t orientation) {
    if (!orient_detail::isValid(image, orientation)) {
        return Failure{orient_detail::kInvalidMessage};
    }
    OwnedImage output = orient_detail::makeOutput(image, orientation);
    switch (orientation) {
    case 1:
    case 4:
        copyRows(image, output, orientation == 4);
        break;
    case 2:
    case 3:
        reverseRows(image, output, orientation == 3);
        break;
    default:
        rotate(image, output, orientation);
        break;
    }
    return output;
}

} // namespace zorvik
