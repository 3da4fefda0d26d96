/*
 * Resamples the stored photo into the letterbox area of three planes, two source rows at a time.
 * resample() builds a Pass, which computes the column and row taps once and then walks the output
 * either row by row or in tiles. For each output row, Reader turns two upright rows into 11-bit
 * fixed-point sums, blend() combines them into bytes, and store() maps those bytes through the
 * normalisation table. Both walks share these steps and differ only in the order of work and in
 * how they reuse source rows. Pass and Reader keep references to the job, so it must outlive them.
 */
#include "native/analysis/face/m4/preprocess_resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace zorvik::face::m4::detail {

namespace {

// A horizontal sum carries these 11 bits and the vertical weight adds 11 more; the shifts in
// blendOne() remove all 22, so this value and those shifts must change together.
constexpr float kOne = 2048.0f; // 11 fraction bits

// Fractional source position, floor and fraction of output index `i`.
struct Position {
    int floor = 0;
    float fraction = 0;
};

// Aligns pixel centres rather than corners. At ratio 2, output 0 lands at 0.5, midway between
// samples 0 and 1; at ratio 0.5 it lands at -0.25, which gives floor -1 and fraction 0.75. Callers
// must therefore handle an index below 0.
Position sourcePosition(int i, double ratio) {
    const float x = static_cast<float>((i + 0.5) * ratio - 0.5);
    const float floored = std::floor(x);
    return {static_cast<int>(floored), x - floored};
}

// A fraction of 0.25 gives the weights 1536 and 512. Each weight is rounded on its own, halves to
// even in the default rounding mode.
Tap weights(int index, float fraction) {
    const float w0 = (1.0f - fraction) * kOne;
    const float w1 = fraction * kOne;
    return {index, static_cast<std::int32_t>(std::nearbyint(w0)),
            static_cast<std::int32_t>(std::nearbyint(w1))};
}

// One upright row of the stored image: its first upright pixel and the signed
// byte step between consecutive upright pixels.
struct UprightRow {
    const std::uint8_t* start = nullptr;
    std::ptrdiff_t step = 0;
};

class Reader {
public:
    explicit Reader(const ResampleJob& job) : job_(job) {
        // Orientations 5 to 8 swap the axes, so the stored width is the upright height. The
        // geometry always describes the upright photo.
        transposed_ = job.orientation >= 5;
        storedWidth_ = transposed_ ? job.geometry.sourceHeight : job.geometry.sourceWidth;
        storedHeight_ = transposed_ ? job.geometry.sourceWidth : job.geometry.sourceHeight;
    }

    // Upright row y (0 .. sourceHeight - 1), following the EXIF orientation
    // table: upright (x, y) lies at the stored column and row given there.
    UprightRow row(int y) const {
        const auto stride = static_cast<std::ptrdiff_t>(job_.stride);
        const std::ptrdiff_t lastColumn = storedWidth_ - 1;
        const std::ptrdiff_t lastRow = storedHeight_ - 1;
        const std::uint8_t* base = job_.pixels;
        // A row is only a start and a step, so horizontal() needs no orientation logic. In
        // orientation 6, upright row 0 starts at the bottom of stored column 0 and climbs one
        // stored row per pixel, hence the step of -stride.
        switch (job_.orientation) {
        case 1:
            return {base + y * stride, 3};
        case 2:
            return {base + y * stride + lastColumn * 3, -3};
        case 3:
            return {base + (lastRow - y) * stride + lastColumn * 3, -3};
        case 4:
            return {base + (lastRow - y) * stride, 3};
        case 5:
            return {base + std::ptrdiff_t{y} * 3, stride};
        case 6:
            return {base + lastRow * stride + std::ptrdiff_t{y} * 3, -stride};
        case 7:
            return {base + lastRow * stride + (lastColumn - y) * 3, -stride};
        default: // 8
            return {base + (lastColumn - y) * 3, stride};
        }
    }

    // The horizontal pass of output columns [first, last) of one upright row
    // into out[(i - first) x 3 + c].
    void horizontal(const UprightRow& row, const std::vector<Tap>& taps, int first, int last,
                    std::int32_t* out) const {
        const int lastIndex = job_.geometry.sourceWidth - 1;
        for (int i = first; i < last; ++i) {
            const Tap& tap = taps[static_cast<std::size_t>(i)];
            std::uint8_t a[3];
            std::uint8_t b[3];
            pixel(row.start + tap.index * row.step, a);
            // At the last column the second tap has weight 0 but its pixel is still read, so the
            // index is capped to keep that read inside the row.
            pixel(row.start + std::min(tap.index + 1, lastIndex) * row.step, b);
            // The two weights share 2048, so a sum peaks at 255 * 2048 = 522,240 and fits easily
            // in 32 bits.
            for (int c = 0; c < 3; ++c) {
                *out++ = tap.weight0 * a[c] + tap.weight1 * b[c];
            }
        }
    }

private:
    void pixel(const std::uint8_t* p, std::uint8_t* out) const {
        if (job_.colorTable == nullptr) {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            return;
        }
        // The first stored byte is the high byte of the index, but output channel 0 is the low
        // byte of the entry. An entry that leaves the pixel (10, 20, 30) unchanged therefore sits
        // at 0x0A141E and holds 0x1E140A.
        const std::uint32_t entry =
            job_.colorTable[(std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]];
        out[0] = static_cast<std::uint8_t>(entry);
        out[1] = static_cast<std::uint8_t>(entry >> 8);
        out[2] = static_cast<std::uint8_t>(entry >> 16);
    }

    const ResampleJob& job_;
    bool transposed_ = false;
    std::ptrdiff_t storedWidth_ = 0;
    std::ptrdiff_t storedHeight_ = 0;
};

// The shifts by 4, 16 and 2 drop the 22 fraction bits, and the + 2 rounds the last step. With both
// sums at 100 * 2048 = 204,800 and both weights at 1024, each term is 12,800 * 1024 >> 16 = 200,
// and (400 + 2) >> 2 = 100.
std::int32_t blendOne(std::int32_t h0, std::int32_t h1, std::int32_t w0, std::int32_t w1) {
    const std::int32_t v = ((((h0 >> 4) * w0) >> 16) + (((h1 >> 4) * w1) >> 16) + 2) >> 2;
    return std::clamp(v, 0, 255);
}

using Lanes = std::int32_t __attribute__((vector_size(32)));
using ByteLanes = std::uint8_t __attribute__((vector_size(8)));

// The vertical blend of `count` interleaved values into bytes.
void blend(const std::int32_t* h0, const std::int32_t* h1, std::int32_t w0, std::int32_t w1,
           int count, bool vectorized, std::uint8_t* out) {
    // The scalar loop continues from wherever the vector loop stops: of 30 values, 24 go through
    // the vectors and 6 through blendOne().
    int k = 0;
    if (vectorized && count >= 8) {
        for (; k + 8 <= count; k += 8) {
            Lanes a;
            Lanes b;
            // memcpy loads the lanes without requiring the row buffers to have the vector type's
            // 32-byte alignment.
            std::memcpy(&a, h0 + k, sizeof a);
            std::memcpy(&b, h1 + k, sizeof b);
            // Repeats the arithmetic of blendOne() lane by lane, truncating shifts included. A
            // change to one must be made in the other, or the planes would depend on the
            // vectorized flag.
            Lanes v = ((((a >> 4) * w0) >> 16) + (((b >> 4) * w1) >> 16) + 2) >> 2;
            // The limits are applied before narrowing because the conversion to bytes keeps only
            // the low eight bits.
            v = v < 0 ? 0 : v;
            v = v > 255 ? 255 : v;
            const ByteLanes bytes = __builtin_convertvector(v, ByteLanes);
            std::memcpy(out + k, &bytes, sizeof bytes);
        }
    }
    for (; k < count; ++k) {
        out[k] = static_cast<std::uint8_t>(blendOne(h0[k], h1[k], w0, w1));
    }
}

class Pass {
public:
    explicit Pass(const ResampleJob& job)
        : job_(job), reader_(job),
          columns_(columnTaps(job.geometry.sourceWidth, job.geometry.resizedWidth)),
          rows_(rowTaps(job.geometry.sourceHeight, job.geometry.resizedHeight)) {}

    void rowByRow() {
        const int width = job_.geometry.resizedWidth;
        const auto values = static_cast<std::size_t>(width) * 3;
        std::array<std::vector<std::int32_t>, 2> buffers{std::vector<std::int32_t>(values),
                                                         std::vector<std::int32_t>(values)};
        // The starting value can match no row, since clampRow() never returns a negative one, so
        // the first output row has to fill a buffer.
        std::array<int, 2> held{std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
        std::vector<std::uint8_t> bytes(values);

        auto fill = [&](int slot, int y) {
            reader_.horizontal(reader_.row(y), columns_, 0, width, buffers[slot].data());
            held[slot] = y;
        };
        for (int j = 0; j < job_.geometry.resizedHeight; ++j) {
            const Tap& tap = rows_[static_cast<std::size_t>(j)];
            const int y0 = clampRow(tap.index);
            const int y1 = clampRow(tap.index + 1);
            // Neighbouring output rows often share source rows, so each finished horizontal pass
            // is kept until its slot is needed. At ratio 0.5 the row pairs run (0, 0), (0, 1), (0,
            // 1), (1, 2): the last step finds row 1 in slot 1 and fills only slot 0 with row 2.
            int s0 = held[0] == y0 ? 0 : held[1] == y0 ? 1 : -1;
            if (s0 < 0) {
                // Keep the buffer that already holds y1.
                s0 = held[0] == y1 ? 1 : 0;
                fill(s0, y0);
            }
            // At the top and bottom edges y0 and y1 can be the same row, and then both blend
            // inputs come from one buffer.
            int s1 = held[s0] == y1 ? s0 : held[1 - s0] == y1 ? 1 - s0 : -1;
            if (s1 < 0) {
                s1 = 1 - s0;
                fill(s1, y1);
            }
            blend(buffers[s0].data(), buffers[s1].data(), tap.weight0, tap.weight1,
                  static_cast<int>(values), job_.vectorized, bytes.data());
            store(bytes.data(), j, 0, width);
        }
    }

    // Output blocks of Columns x Rows, rows resampled per block for just the
    // block's columns, so reads stay within a few stored rows when the
    // upright rows are stored columns.
    template <int Columns, int Rows>
    void tiled() {
        const int width = job_.geometry.resizedWidth;
        const int height = job_.geometry.resizedHeight;
        // The buffers have room for a full block; a narrower last block uses only the first count
        // values. A width of 1152 with 256 columns per block leaves a last block of 128 columns,
        // or 384 values.
        std::array<std::int32_t, Columns * 3> h0;
        std::array<std::int32_t, Columns * 3> h1;
        std::array<std::uint8_t, Columns * 3> bytes;
        for (int rowBlock = 0; rowBlock < height; rowBlock += Rows) {
            const int rowEnd = std::min(rowBlock + Rows, height);
            for (int columnBlock = 0; columnBlock < width; columnBlock += Columns) {
                const int columnEnd = std::min(columnBlock + Columns, width);
                const int count = (columnEnd - columnBlock) * 3;
                for (int j = rowBlock; j < rowEnd; ++j) {
                    const Tap& tap = rows_[static_cast<std::size_t>(j)];
                    const int y0 = clampRow(tap.index);
                    const int y1 = clampRow(tap.index + 1);
                    reader_.horizontal(reader_.row(y0), columns_, columnBlock, columnEnd,
                                       h0.data());
                    // When clamping makes both rows equal, the first result is used twice instead
                    // of being computed again.
                    const std::int32_t* second = h0.data();
                    if (y1 != y0) {
                        reader_.horizontal(reader_.row(y1), columns_, columnBlock, columnEnd,
                                           h1.data());
                        second = h1.data();
                    }
                    blend(h0.data(), second, tap.weight0, tap.weight1, count, job_.vectorized,
                          bytes.data());
                    store(bytes.data(), j, columnBlock, columnEnd);
                }
            }
        }
    }

private:
    int clampRow(int y) const { return std::clamp(y, 0, job_.geometry.sourceHeight - 1); }

    // Maps the bytes of output row j, columns [first, last), through the
    // table into the planes.
    void store(const std::uint8_t* bytes, int j, int first, int last) {
        const Geometry& g = job_.geometry;
        const std::size_t planeValues =
            static_cast<std::size_t>(g.canvas.height) * static_cast<std::size_t>(g.canvas.width);
        // Adding the offsets turns letterbox coordinates into canvas ones: with offsetY 16 on an
        // 1152-wide canvas, output row 0 starts at 16 * 1152 = 18,432 plus offsetX.
        const std::size_t rowStart =
            static_cast<std::size_t>(g.offsetY + j) * static_cast<std::size_t>(g.canvas.width) +
            static_cast<std::size_t>(g.offsetX);
        for (int c = 0; c < 3; ++c) {
            std::uint16_t* plane = job_.planes + static_cast<std::size_t>(c) * planeValues;
            const std::uint16_t* table = job_.normalization + c * 256;
            // bytes starts at column first, while the plane position uses the full column i, so a
            // tile lands in its own place.
            for (int i = first; i < last; ++i) {
                plane[rowStart + static_cast<std::size_t>(i)] = table[bytes[(i - first) * 3 + c]];
            }
        }
    }

    const ResampleJob& job_;
    Reader reader_;
    std::vector<Tap> columns_;
    std::vector<Tap> rows_;
};

} // namespace

std::vector<Tap> columnTaps(int sourceSize, int resizedSize) {
    const double ratio = static_cast<double>(sourceSize) / resizedSize;
    std::vector<Tap> taps;
    taps.reserve(static_cast<std::size_t>(resizedSize));
    for (int i = 0; i < resizedSize; ++i) {
        const Position p = sourcePosition(i, ratio);
        const int index = std::clamp(p.floor, 0, sourceSize - 1);
        // Outside the first and last sample centres only the edge sample counts. Enlarging 4 to 8,
        // output 0 (position -0.25) becomes index 0 and output 7 (position 3.25) index 3, both
        // with weights 2048 and 0.
        const float fraction = (p.floor < 0 || index >= sourceSize - 1) ? 0.0f : p.fraction;
        taps.push_back(weights(index, fraction));
    }
    return taps;
}

std::vector<Tap> rowTaps(int sourceSize, int resizedSize) {
    const double ratio = static_cast<double>(sourceSize) / resizedSize;
    std::vector<Tap> taps;
    taps.reserve(static_cast<std::size_t>(resizedSize));
    for (int i = 0; i < resizedSize; ++i) {
        const Position p = sourcePosition(i, ratio);
        // The fraction is kept even at index -1: weights 512 and 1536 then both fall on row 0
        // through clampRow(), and the blend of a row with itself returns its own values.
        taps.push_back(weights(p.floor, p.fraction));
    }
    return taps;
}

void resample(const ResampleJob& job) {
    Pass pass(job);
    const Geometry& g = job.geometry;
    // Tiles are used only when upright rows are stored columns and both sides shrink. Otherwise
    // the row walk's buffers can serve several output rows, as happens when the height grows.
    const bool reducesBoth = g.sourceWidth > g.resizedWidth && g.sourceHeight > g.resizedHeight;
    if (job.orientation < 5 || !reducesBoth) {
        pass.rowByRow();
        return;
    }
    // The columns alone identify the tile, because prepare() accepts just one row count for each.
    switch (job.tile.columns) {
    case 8:
        pass.tiled<8, 32>();
        break;
    case 16:
        pass.tiled<16, 16>();
        break;
    case 32:
        pass.tiled<32, 8>();
        break;
    case 64:
        pass.tiled<64, 4>();
        break;
    case 128:
        pass.tiled<128, 2>();
        break;
    default:
        pass.tiled<256, 1>();
        break;
    }
}

} // namespace zorvik::face::m4::detail
