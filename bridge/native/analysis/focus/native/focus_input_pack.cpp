// Normalisation tables and planar FP16 packing of focus_input.h.
#include "native/analysis/focus/native/focus_input.h"

#include "native/analysis/focus/native/focus_input_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zorvik::focus {

namespace {

// The stride must be exactly 3 * width and the buffer exactly stride * height. packTile relies on
// this when it computes row and pixel addresses without further checks.
bool isAnalysisImage(const OwnedImage& image) {
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    return width >= 512 && height >= 512 && width * height <= 100'000'000 &&
           image.stride == 3 * width && image.pixels.size() == image.stride * height;
}

// A tile index past the edge reflects without repeating the edge pixel.
inline std::size_t mirror(std::int64_t index, std::int64_t size) {
    // With size 512, index 511 is kept, 512 becomes 510 and 513 becomes 509. The index is
    // reflected once, so it has to stay below 2 * size - 1.
    return static_cast<std::size_t>(index < size ? index : 2 * size - index - 2);
}

// Writes one tile as three planes, tilePlaneValues apart. The vector and table paths give the same
// FP16 bits, so the column where one hands over to the other does not show in the output.
void packTile(const OwnedImage& image, Origin origin, std::uint16_t* tile,
              const HalfPacking& packing, bool vectorized) {
    const std::int64_t width = image.width;
    const std::int64_t height = image.height;
    // Columns whose blocks of 16 stay inside the row go through the vector
    // kernel; the rest (at most the last block and the mirrored columns) by
    // table.
    const std::size_t inside =
        static_cast<std::size_t>(std::min<std::int64_t>(tileSide, width - origin.x));
    const bool vectors = vectorized && detail::cpuHasPackVectors();
    for (int j = 0; j < tileSide; ++j) {
        const std::uint8_t* row = image.pixels.data() + mirror(origin.y + j, height) * image.stride;
        std::uint16_t* out = tile + static_cast<std::size_t>(j) * tileSide;
        std::size_t k = 0;
        if (vectors) {
            // The kernel reads consecutive pixels and cannot mirror, hence the limit of `inside`.
            // With inside = 509 it packs 31 blocks and returns 496, where the table loop takes
            // over.
            k = detail::packPixelsAvx2(row + static_cast<std::size_t>(origin.x) * 3, inside,
                                       tilePlaneValues, out, packing, packing.affineExact);
        }
        for (; k < static_cast<std::size_t>(tileSide); ++k) {
            const std::uint8_t* pixel =
                row + mirror(origin.x + static_cast<std::int64_t>(k), width) * 3;
            out[k] = packing.table[0][pixel[0]];
            out[tilePlaneValues + k] = packing.table[1][pixel[1]];
            out[2 * tilePlaneValues + k] = packing.table[2][pixel[2]];
        }
    }
}

} // namespace

// Rejects a non-finite mean or deviation and a deviation of zero or less before anything is
// divided by it, then fills the tables and decides whether the kernels may use the cheaper affine
// form.
HalfPacking prepareHalfPacking(const Normalization& normalization) {
    for (int c = 0; c < 3; ++c) {
        const float mean = normalization.mean[static_cast<std::size_t>(c)];
        const float deviation = normalization.std[static_cast<std::size_t>(c)];
        if (!std::isfinite(mean) || !std::isfinite(deviation) || !(deviation > 0.0f)) {
            throw std::runtime_error("Focus normalization bounds");
        }
    }
    HalfPacking packing;
    packing.normalization = normalization;
    packing.affineExact = true;
    for (std::size_t c = 0; c < 3; ++c) {
        const float mean = normalization.mean[c];
        const float deviation = normalization.std[c];
        const float product = 255.0f * deviation;
        packing.scale[c] = 1.0f / product;
        packing.offset[c] = -mean / deviation;
    }
    for (std::size_t c = 0; c < 3; ++c) {
        const float mean = normalization.mean[c];
        const float deviation = normalization.std[c];
        for (int v = 0; v < 256; ++v) {
            // The order divide, subtract, divide is repeated in the exact branch of convert8;
            // changing one without the other would make vector and table results differ. With mean
            // and deviation 0.5, v = 255 gives 1, 0.5, then 1.0, stored as 0x3C00.
            const float unit = static_cast<float>(v) / 255.0f;
            const float centred = unit - mean;
            const float normalised = centred / deviation;
            const std::uint16_t exact = floatToHalf(normalised);
            packing.table[c][static_cast<std::size_t>(v)] = exact;
            // The affine form rounds differently in float, so it is accepted only if its FP16 bits
            // match for the 256 byte values of the three channels. One mismatch clears the flag
            // for good, while the tables are still filled to the end.
            if (packing.affineExact) {
                const float product = static_cast<float>(v) * packing.scale[c];
                const float affine = product + packing.offset[c];
                packing.affineExact = floatToHalf(affine) == exact;
            }
        }
    }
    return packing;
}

// Packs one tile per origin, then fills the rest of the batch. `out` must hold batch * tileValues
// entries.
void packNormalizedHalf(const OwnedImage& image, const std::vector<Origin>& origins, int batch,
                        std::uint16_t* out, const HalfPacking& packing, bool vectorized) {
    if (!isAnalysisImage(image) || batch < 1 || batch > 32 || origins.empty() ||
        origins.size() > static_cast<std::size_t>(batch) || out == nullptr) {
        throw std::runtime_error("Focus FP16 pack bounds");
    }
    const std::int64_t width = image.width;
    const std::int64_t height = image.height;
    for (std::size_t t = 0; t < origins.size(); ++t) {
        const Origin origin = origins[t];
        // For a width of 512 the largest accepted x is 3, since 3 + 508 is the last column.
        // Origins are checked as they are reached, so a throw can leave earlier tiles already
        // written.
        if (origin.x < 0 || origin.y < 0 || origin.x + 508 >= width || origin.y + 508 >= height) {
            throw std::runtime_error("Focus FP16 origin");
        }
        packTile(image, origin, out + t * tileValues, packing, vectorized);
    }
    // Unused slots repeat the last real tile: with batch 4 and two origins, slots 2 and 3 are
    // copies of slot 1. The check for empty origins keeps this index from wrapping.
    const std::uint16_t* last = out + (origins.size() - 1) * tileValues;
    for (std::size_t t = origins.size(); t < static_cast<std::size_t>(batch); ++t) {
        std::memcpy(out + t * tileValues, last, tileValues * sizeof(std::uint16_t));
    }
}

} // namespace zorvik::focus

namespace zorvik::splitfocus {

void packRow(const std::uint8_t* pixels, int count, int planeStride, std::uint16_t* out,
             const focus::HalfPacking& packing, bool vectorized) {
    // A plane stride below count would make the three output planes overlap.
    if (count <= 0 || planeStride < count || pixels == nullptr || out == nullptr) {
        throw std::runtime_error("Split pack row bounds");
    }
    const auto total = static_cast<std::size_t>(count);
    const auto stride = static_cast<std::size_t>(planeStride);
    std::size_t k = 0;
    // Unlike packTile, this falls back to the tables when the affine form is not exact. For count
    // 40 the kernel packs 32 pixels and the loop below the other 8.
    if (vectorized && count >= 16 && packing.affineExact && focus::detail::cpuHasPackVectors()) {
        k = focus::detail::packPixelsAvx2(pixels, total, stride, out, packing, true);
    }
    for (; k < total; ++k) {
        out[k] = packing.table[0][pixels[3 * k]];
        out[stride + k] = packing.table[1][pixels[3 * k + 1]];
        out[2 * stride + k] = packing.table[2][pixels[3 * k + 2]];
    }
}

void packWhole(const OwnedImage& image, std::uint16_t* out, const focus::HalfPacking& packing,
               bool vectorized) {
    rawaf::validateImage(image);
    if (out == nullptr || image.width != image.height ||
        (image.width != 512 && image.width != 1024)) {
        throw std::runtime_error("Split whole pack shape");
    }
    // At most 1024 * 1024 = 1048576, which fits an int. The image is packed as one long row, which
    // relies on its rows following each other without padding; each plane is then exactly `values`
    // entries.
    const int values = static_cast<int>(image.width * image.height);
    packRow(image.pixels.data(), values, values, out, packing, vectorized);
}

} // namespace zorvik::splitfocus
