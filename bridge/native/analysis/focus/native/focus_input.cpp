/*
 * Shrinks or enlarges a photo to a square in two integer passes, first along the rows into an
 * intermediate image, then down its columns one output row at a time. Both passes use fixed-point
 * weights computed once per axis by coefficients, and blockTaps lays the horizontal ones out for
 * the vector kernels. Finished rows go to a callback in order, which resizeLanczos uses to gather
 * them into a whole image. The functions share no mutable state; the detected vector level is
 * cached once and then only read.
 */
#include "native/analysis/focus/native/focus_input.h"

#include "native/analysis/focus/native/focus_input_kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace zorvik::rawaf {

namespace {

constexpr const char* imageMessage =
    "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP";

// The 64-bit sides keep width * height from wrapping before it is compared. The exact stride and
// size let the resize address pixels as 3 * x and copy many rows in one block.
bool isAnalysisImage(const OwnedImage& image) {
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    return width >= 512 && height >= 512 && width * height <= 100'000'000 &&
           image.stride == 3 * width && image.pixels.size() == image.stride * height;
}

double sinc(double t) {
    // Avoids 0 / 0 at the centre, where the limit is 1.
    if (t == 0.0) {
        return 1.0;
    }
    const double x = std::numbers::pi * t;
    return std::sin(x) / x;
}

// The kernel is 1 at 0 and practically 0 at other whole numbers, with negative lobes between some
// of them; at x = 0.5 it is about 0.637 * 0.955 = 0.608.
double lanczos3(double x) {
    return (x >= -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
}

void checkSide(int side) {
    if (side != 512 && side != 1024) {
        throw std::runtime_error("Resize side512|1024");
    }
}

void horizontalRowScalar(const std::uint8_t* source, const std::vector<detail::Taps>& taps,
                         std::uint8_t* out) {
    for (std::size_t j = 0; j < taps.size(); ++j) {
        const detail::Taps& tap = taps[j];
        const std::uint8_t* pixel = source + static_cast<std::size_t>(tap.first) * 3;
        // Weights carry 22 fraction bits, so a white area sums to about 4,194,304 * 255 =
        // 1,069,547,520. That is half the int32 range, which leaves headroom for partial sums that
        // exceed the total before negative weights bring them down.
        std::int32_t r = 0;
        std::int32_t g = 0;
        std::int32_t b = 0;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const std::int32_t w = tap.weights[k];
            r += w * pixel[3 * k];
            g += w * pixel[3 * k + 1];
            b += w * pixel[3 * k + 2];
        }
        out[3 * j] = detail::clampSum(r);
        out[3 * j + 1] = detail::clampSum(g);
        out[3 * j + 2] = detail::clampSum(b);
    }
}

// Treats a row as plain bytes: entry p of every row belongs to the same column and channel, so
// stepping by rowBytes walks down one channel of one column.
void verticalRowScalar(const std::uint8_t* rows, std::size_t rowBytes, const detail::Taps& taps,
                       std::uint8_t* out) {
    const std::uint8_t* first = rows + static_cast<std::size_t>(taps.first) * rowBytes;
    for (std::size_t p = 0; p < rowBytes; ++p) {
        std::int32_t sum = 0;
        for (std::size_t k = 0; k < taps.weights.size(); ++k) {
            sum += taps.weights[k] * first[k * rowBytes + p];
        }
        out[p] = detail::clampSum(sum);
    }
}

} // namespace

void validateImage(const OwnedImage& image) {
    if (!isAnalysisImage(image)) {
        throw std::runtime_error(imageMessage);
    }
}

bool lanczosDotEnabled() {
    // The dot-product pass exists only for Arm processors with the 8-bit
    // integer matrix-multiply feature; no build of this library carries it,
    // so the hardware answer is false. The variable is still read at every
    // call: "0" turns the pass off, anything else leaves it as the hardware
    // allows.
    constexpr bool hardwareHasDotPass = false;
    const char* value = std::getenv("ZORVIK_LANCZOS_DOT");
    const bool switchedOff = value != nullptr && std::strcmp(value, "0") == 0;
    return hardwareHasDotPass && !switchedOff;
}

namespace detail {

// Output pixel i is centred at scale * (i + 0.5) in source coordinates and gathers the source
// pixels within the radius. From 4096 to 512, scale is 8 and the radius 24: output 100 has its
// centre at 804 and takes the 48 pixels 780 to 827.
std::vector<Taps> coefficients(int inSize, int outSize, bool bytePlanes) {
    std::vector<Taps> result;
    if (outSize <= 0) {
        return result;
    }
    result.resize(static_cast<std::size_t>(outSize));
    const double scale = static_cast<double>(inSize) / static_cast<double>(outSize);
    // Shrinking widens the kernel with the scale so that every source pixel contributes; enlarging
    // keeps its natural radius of 3.
    const double support = std::max(scale, 1.0);
    const double radius = 3.0 * support;
    std::vector<double> raw;
    for (int i = 0; i < outSize; ++i) {
        const double center = scale * (i + 0.5);
        int first = static_cast<int>(center - radius + 0.5);
        // Taps beyond the image are dropped, not mirrored. In the 4096 to 512 case, output 0 would
        // start at -19 and keeps only pixels 0 to 27.
        first = std::max(first, 0);
        const int end = std::min(inSize, static_cast<int>(center + radius + 0.5));
        raw.clear();
        double sum = 0.0;
        for (int j = first; j < end; ++j) {
            const double weight = lanczos3((j - center + 0.5) / support);
            raw.push_back(weight);
            sum += weight;
        }
        Taps& taps = result[static_cast<std::size_t>(i)];
        taps.first = first;
        taps.weights.reserve(raw.size());
        for (const double weight : raw) {
            // Dividing by the sum of the weights kept preserves the brightness of flat areas, also
            // at the borders where taps were dropped. The factor is 2 to the power 22.
            const double fixed = (weight / sum) * 4'194'304.0;
            taps.weights.push_back(
                static_cast<std::int32_t>(fixed < 0 ? fixed - 0.5 : fixed + 0.5));
        }
        if (bytePlanes) {
            // Rounds the length up to whole groups of 16, so 28 weights get 32 entries. The extra
            // zeros add nothing to a sum.
            const std::size_t padded = (taps.weights.size() + 15) / 16 * 16;
            taps.low.assign(padded, 0);
            taps.middle.assign(padded, 0);
            taps.high.assign(padded, 0);
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const std::int32_t w = taps.weights[k];
                if (w < -8'388'608 || w > 8'388'607) {
                    throw std::runtime_error("Lanczos coefficient outside signed24");
                }
                // Only the high byte keeps the sign. A weight of -2 splits into 254, 255 and -1,
                // and 254 + 256 * 255 - 65536 = -2.
                const auto bits = static_cast<std::uint32_t>(w);
                taps.low[k] = static_cast<std::uint8_t>(bits & 0xFFu);
                taps.middle[k] = static_cast<std::uint8_t>((bits >> 8) & 0xFFu);
                taps.high[k] =
                    static_cast<std::int8_t>(static_cast<std::uint8_t>((bits >> 16) & 0xFFu));
            }
        }
    }
    return result;
}

bool supports(VectorLevel level) noexcept {
    switch (level) {
    case VectorLevel::Scalar:
        return true;
    case VectorLevel::Sse41:
        return cpuHasSse41();
    case VectorLevel::Avx2:
        return cpuHasAvx2();
    }
    return false;
}

VectorLevel bestVectorLevel() noexcept {
    // Initialised on the first call, which C++ makes thread-safe, and reused by later ones.
    static const VectorLevel best = cpuHasAvx2()    ? VectorLevel::Avx2
                                    : cpuHasSse41() ? VectorLevel::Sse41
                                                    : VectorLevel::Scalar;
    return best;
}

void verticalRow(const std::uint8_t* rows, std::size_t rowBytes, const Taps& taps,
                 std::uint8_t* out, VectorLevel level) {
    switch (level) {
    case VectorLevel::Scalar:
        verticalRowScalar(rows, rowBytes, taps, out);
        break;
    case VectorLevel::Sse41:
        verticalRowSse41(rows, rowBytes, taps, out);
        break;
    case VectorLevel::Avx2:
        verticalRowAvx2(rows, rowBytes, taps, out);
        break;
    }
}

// Flattens the taps into parallel arrays with all weights in one vector, where offset marks the
// start of each output pixel's run. `block` must be the step of the kernel that will read the
// result.
BlockTaps blockTaps(const std::vector<Taps>& taps, int inSize, int block) {
    BlockTaps result;
    result.first.reserve(taps.size());
    result.count.reserve(taps.size());
    result.vectorTaps.reserve(taps.size());
    result.offset.reserve(taps.size());
    for (const Taps& tap : taps) {
        const auto count = static_cast<std::int32_t>(tap.weights.size());
        // A step over pixels [q, q + block) reads bytes up to 3 (q + block) +
        // 4, which must stay inside the row: q + block + 2 <= inSize.
        const std::int32_t room = std::max(0, inSize - 2 - tap.first) / block * block;
        const std::int32_t padded = (count + block - 1) / block * block;
        // Near the right edge the vector part can be shorter than the weights. With block 8,
        // inSize 4096, first 4083 and 13 weights, room is 11 rounded down to 8, so 5 weights lie
        // beyond vectorTaps; further left, all 13 fit into 16.
        const std::int32_t vectorTaps = std::min(padded, room);
        result.first.push_back(tap.first);
        result.count.push_back(count);
        result.vectorTaps.push_back(vectorTaps);
        // Must be taken before the weights are appended, while the size still equals this run's
        // start.
        result.offset.push_back(result.weights.size());
        result.weights.insert(result.weights.end(), tap.weights.begin(), tap.weights.end());
        // Zero weights fill the vector part when it is longer than the taps, so the additional
        // pixels it reads do not change the sum. Nothing is added when the vector part is shorter.
        result.weights.resize(
            result.weights.size() + static_cast<std::size_t>(std::max(0, vectorTaps - count)), 0);
    }
    return result;
}

void resizeLanczosRowsAt(const OwnedImage& image, int side, VectorLevel level,
                         const RowConsumer& consumer) {
    validateImage(image);
    checkSide(side);
    if (!consumer) {
        throw std::runtime_error("Missing resize consumer");
    }
    const auto width = static_cast<int>(image.width);
    const auto height = static_cast<int>(image.height);
    const std::size_t rowBytes = static_cast<std::size_t>(side) * 3;
    // No filtering is needed at the target size, so the consumer receives pointers straight into
    // the image.
    if (width == side && height == side) {
        for (int y = 0; y < side; ++y) {
            consumer(image.pixels.data() + static_cast<std::size_t>(y) * image.stride, y);
        }
        return;
    }
    const std::vector<Taps> horizontal = coefficients(width, side, true);
    const std::vector<Taps> vertical = coefficients(height, side, true);

    // Holds every source row at the output width, since the vertical pass may draw on any of them.
    // A photo 3000 high resized to 512 takes 3000 * 1536 = 4,608,000 bytes.
    std::vector<std::uint8_t> intermediate(static_cast<std::size_t>(height) * rowBytes, 0);
    if (width == side) {
        // One copy is enough because validateImage guarantees a stride of 3 * width, which equals
        // rowBytes here.
        std::memcpy(intermediate.data(), image.pixels.data(), intermediate.size());
    } else if (level == VectorLevel::Scalar) {
        for (int y = 0; y < height; ++y) {
            horizontalRowScalar(image.pixels.data() + static_cast<std::size_t>(y) * image.stride,
                                horizontal, intermediate.data() + y * rowBytes);
        }
    } else {
        const bool avx2 = level == VectorLevel::Avx2;
        // The block size must match the kernel called in the loop below, as the padding and the
        // read limit are worked out for it.
        const BlockTaps blocks =
            blockTaps(horizontal, width, avx2 ? avx2BlockTaps : sse41BlockTaps);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* source =
                image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
            std::uint8_t* out = intermediate.data() + y * rowBytes;
            if (avx2) {
                horizontalRowAvx2(source, blocks, out);
            } else {
                horizontalRowSse41(source, blocks, out);
            }
        }
    }

    // One buffer serves all output rows and is overwritten for the next, so a consumer that wants
    // to keep a row has to copy it.
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int y = 0; y < side; ++y) {
        if (height == side) {
            std::memcpy(row.data(), intermediate.data() + y * rowBytes, rowBytes);
        } else {
            verticalRow(intermediate.data(), rowBytes, vertical[static_cast<std::size_t>(y)],
                        row.data(), level);
        }
        consumer(row.data(), y);
    }
}

} // namespace detail

void resizeLanczosRows(const OwnedImage& image, int side, bool vectorized,
                       const RowConsumer& consumer) {
    // With `vectorized` the dot-product pass would run per row when
    // lanczosDotEnabled(); it never is on this library's processors, and the
    // integer vector kernels give the same bytes.
    detail::resizeLanczosRowsAt(
        image, side, vectorized ? detail::bestVectorLevel() : detail::VectorLevel::Scalar,
        consumer);
}

OwnedImage resizeLanczos(const OwnedImage& image, int side, bool vectorized) {
    // Checked before the casts below, which would turn a negative side into a huge unsigned one.
    // The image itself is validated only inside resizeLanczosRows, after the output has been
    // allocated.
    checkSide(side);
    OwnedImage output =
        OwnedImage::packed(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side));
    const std::size_t rowBytes = static_cast<std::size_t>(side) * 3;
    resizeLanczosRows(image, side, vectorized, [&](const std::uint8_t* row, int y) {
        std::memcpy(output.pixels.data() + static_cast<std::size_t>(y) * rowBytes, row, rowBytes);
    });
    return output;
}

OwnedImage resizeLanczos512(const OwnedImage& image, bool vectorized) {
    return resizeLanczos(image, 512, vectorized);
}

} // namespace zorvik::rawaf
