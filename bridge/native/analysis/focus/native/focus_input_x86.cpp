// SSE4.1, AVX2 and F16C kernels of focus_input.h, chosen at run time. Each
// gives exactly the bytes or FP16 values of the per-element code: integer
// sums are exact (their totals fit 32 bits), and the float forms use the
// same operations in the same order, without fused multiply-add.
#include "native/analysis/focus/native/focus_input_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace zorvik::rawaf::detail {

// The answer is found on the first call and kept. Kernels with a target attribute may run only
// after the matching check returned true, since the CPU would otherwise fault on an unknown
// instruction.
bool cpuHasSse41() noexcept {
    static const bool present = __builtin_cpu_supports("sse4.1");
    return present;
}

bool cpuHasAvx2() noexcept {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}

namespace {

// Shuffle mask that takes channel c of 4 RGB8 pixels (bytes 0-11 of each
// 128-bit lane) into four zero-extended 32-bit lanes.
constexpr std::int8_t channelPick[3][16] = {
    {0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1},
    {1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1},
    {2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1},
};

// Adds the taps past the vector steps to the three sums and stores the
// pixel's bytes.
void finishPixel(std::int32_t r, std::int32_t g, std::int32_t b, const std::uint8_t* pixel,
                 const std::int32_t* weights, int done, int count, std::uint8_t* out) {
    // With 6 real taps and vectorTaps 4, this adds taps 4 and 5. With vectorTaps 8 the zero-padded
    // step has covered them already and the loop does not run.
    for (int k = done; k < count; ++k) {
        const std::int32_t w = weights[k];
        r += w * pixel[3 * k];
        g += w * pixel[3 * k + 1];
        b += w * pixel[3 * k + 2];
    }
    // The horizontal sums start at zero, so the rounding bias is added here by clampSum, once per
    // channel.
    out[0] = clampSum(r);
    out[1] = clampSum(g);
    out[2] = clampSum(b);
}

} // namespace

// Computes each output pixel as three weighted sums over its run of source pixels, four taps per
// step. Weights carry 22 fraction bits: a single weight of 1 << 22 on a byte of 200 gives back
// 200.
__attribute__((target("sse4.1"))) void
horizontalRowSse41(const std::uint8_t* source, const BlockTaps& taps, std::uint8_t* out) {
    const __m128i pickR = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[0]));
    const __m128i pickG = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[1]));
    const __m128i pickB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[2]));
    const std::size_t outputs = taps.first.size();
    for (std::size_t j = 0; j < outputs; ++j) {
        const std::uint8_t* pixel = source + static_cast<std::size_t>(taps.first[j]) * 3;
        const std::int32_t* weights = taps.weights.data() + taps.offset[j];
        const int vectorTaps = taps.vectorTaps[j];
        __m128i r = _mm_setzero_si128();
        __m128i g = _mm_setzero_si128();
        __m128i b = _mm_setzero_si128();
        // vectorTaps has to be a multiple of 4, and `weights` holds at least that many entries for
        // this pixel, so the weight load stays inside its slice.
        for (int k = 0; k < vectorTaps; k += 4) {
            // Loads 16 bytes but uses 12. The 4 extra bytes are why BlockTaps leaves the end of a
            // row to finishPixel when a full step would not fit.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 3 * k));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k));
            // A mask entry of -1 yields a zero byte, so each picked byte arrives as a 32-bit
            // integer, ready for the 32-bit multiply.
            r = _mm_add_epi32(r, _mm_mullo_epi32(_mm_shuffle_epi8(bytes, pickR), w));
            g = _mm_add_epi32(g, _mm_mullo_epi32(_mm_shuffle_epi8(bytes, pickG), w));
            b = _mm_add_epi32(b, _mm_mullo_epi32(_mm_shuffle_epi8(bytes, pickB), w));
        }
        // [r0+r1, r2+r3, g0+g1, g2+g3], [b0+b1, b2+b3, 0, 0] -> [r, g, b, 0].
        const __m128i sums =
            _mm_hadd_epi32(_mm_hadd_epi32(r, g), _mm_hadd_epi32(b, _mm_setzero_si128()));
        finishPixel(_mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 1), _mm_extract_epi32(sums, 2),
                    pixel, weights, vectorTaps, taps.count[j], out + 3 * j);
    }
}

// Same method as the SSE4.1 kernel with eight taps per step. The taps must have been laid out with
// avx2BlockTaps: a vectorTaps of 4 would still run a full step here and read eight weights.
__attribute__((target("avx2"))) void horizontalRowAvx2(const std::uint8_t* source,
                                                       const BlockTaps& taps, std::uint8_t* out) {
    // The byte shuffle works within each 128-bit lane, so both lanes need their own copy of the
    // mask.
    const __m256i pickR = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[0])));
    const __m256i pickG = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[1])));
    const __m256i pickB = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(channelPick[2])));
    const std::size_t outputs = taps.first.size();
    for (std::size_t j = 0; j < outputs; ++j) {
        const std::uint8_t* pixel = source + static_cast<std::size_t>(taps.first[j]) * 3;
        const std::int32_t* weights = taps.weights.data() + taps.offset[j];
        const int vectorTaps = taps.vectorTaps[j];
        __m256i r = _mm256_setzero_si256();
        __m256i g = _mm256_setzero_si256();
        __m256i b = _mm256_setzero_si256();
        for (int k = 0; k < vectorTaps; k += 8) {
            // Pixels 0-3 in the low lane, pixels 4-7 (from byte 12) in the high.
            const std::uint8_t* p = pixel + 3 * k;
            // A plain 32-byte load would start the high lane at byte 16, in the middle of pixel 5.
            // Loading from byte 12 starts it at pixel 4, so one mask fits both lanes. The step
            // reads up to byte 28, 4 past its 24 bytes of pixels.
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + k));
            r = _mm256_add_epi32(r, _mm256_mullo_epi32(_mm256_shuffle_epi8(bytes, pickR), w));
            g = _mm256_add_epi32(g, _mm256_mullo_epi32(_mm256_shuffle_epi8(bytes, pickG), w));
            b = _mm256_add_epi32(b, _mm256_mullo_epi32(_mm256_shuffle_epi8(bytes, pickB), w));
        }
        // The horizontal adds also stay within lanes, leaving a partial [r, g, b, 0] in each half;
        // adding the two halves completes the sums.
        const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(r, g),
                                                _mm256_hadd_epi32(b, _mm256_setzero_si256()));
        const __m128i sums =
            _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        finishPixel(_mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 1), _mm_extract_epi32(sums, 2),
                    pixel, weights, vectorTaps, taps.count[j], out + 3 * j);
    }
}

namespace {

// Finishes the bytes from `from` to the end of the row, one column at a time. `first` already
// points at the row of the first tap, so tap k reads k rows further down. Channels need no
// distinction, because a byte is combined only with those at the same position in other rows.
void verticalTail(const std::uint8_t* first, std::size_t rowBytes, const Taps& taps,
                  std::size_t from, std::uint8_t* out) {
    for (std::size_t p = from; p < rowBytes; ++p) {
        std::int32_t sum = 0;
        for (std::size_t k = 0; k < taps.weights.size(); ++k) {
            sum += taps.weights[k] * first[k * rowBytes + p];
        }
        out[p] = clampSum(sum);
    }
}

} // namespace

// Blends whole rows into one, 16 bytes per step, with the accumulators a0 to a3 holding four byte
// positions each. Rows must lie rowBytes apart without gaps.
__attribute__((target("sse4.1"))) void verticalRowSse41(const std::uint8_t* rows,
                                                        std::size_t rowBytes, const Taps& taps,
                                                        std::uint8_t* out) {
    const std::uint8_t* first = rows + static_cast<std::size_t>(taps.first) * rowBytes;
    const std::size_t count = taps.weights.size();
    // Starting the accumulators at the bias replaces the addition in clampSum, so the shift below
    // rounds the same way. Adding it again later would round twice.
    const __m128i bias = _mm_set1_epi32(1 << 21);
    std::size_t p = 0;
    // Full steps only, so no load or store passes the end of the row. With rowBytes 100, p stops
    // at 96 and verticalTail does the last 4 bytes.
    for (; p + 16 <= rowBytes; p += 16) {
        __m128i a0 = bias, a1 = bias, a2 = bias, a3 = bias;
        for (std::size_t k = 0; k < count; ++k) {
            const __m128i w = _mm_set1_epi32(taps.weights[k]);
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k * rowBytes + p));
            a0 = _mm_add_epi32(a0, _mm_mullo_epi32(_mm_cvtepu8_epi32(bytes), w));
            // The widening takes the lowest four bytes of its input, so the next four are shifted
            // down first.
            a1 = _mm_add_epi32(a1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), w));
            a2 = _mm_add_epi32(a2, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), w));
            a3 =
                _mm_add_epi32(a3, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12)), w));
        }
        // Arithmetic shift, then saturating packs: negative sums become 0,
        // sums above 255 become 255, as clampSum does.
        const __m128i low = _mm_packs_epi32(_mm_srai_epi32(a0, 22), _mm_srai_epi32(a1, 22));
        const __m128i high = _mm_packs_epi32(_mm_srai_epi32(a2, 22), _mm_srai_epi32(a3, 22));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), _mm_packus_epi16(low, high));
    }
    verticalTail(first, rowBytes, taps, p, out);
}

// Same method as the SSE4.1 kernel with 32 bytes per step and eight sums per accumulator. Up to 31
// bytes are left to verticalTail.
__attribute__((target("avx2"))) void verticalRowAvx2(const std::uint8_t* rows, std::size_t rowBytes,
                                                     const Taps& taps, std::uint8_t* out) {
    const std::uint8_t* first = rows + static_cast<std::size_t>(taps.first) * rowBytes;
    const std::size_t count = taps.weights.size();
    const __m256i bias = _mm256_set1_epi32(1 << 21);
    // After both packs the 4-byte groups lie as a0, a1, a2, a3 (first halves), then a0, a1, a2, a3
    // (second halves). Taking groups 0 and 4 first joins the two halves of a0, then 1 and 5 those
    // of a1, and so on.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t p = 0;
    for (; p + 32 <= rowBytes; p += 32) {
        __m256i a0 = bias, a1 = bias, a2 = bias, a3 = bias;
        for (std::size_t k = 0; k < count; ++k) {
            const __m256i w = _mm256_set1_epi32(taps.weights[k]);
            const std::uint8_t* source = first + k * rowBytes + p;
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
            a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(lo), w));
            a1 = _mm256_add_epi32(
                a1, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)), w));
            a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(hi), w));
            a3 = _mm256_add_epi32(
                a3, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)), w));
        }
        // The packs work within 128-bit halves; the permutation restores
        // byte order.
        const __m256i low =
            _mm256_packs_epi32(_mm256_srai_epi32(a0, 22), _mm256_srai_epi32(a1, 22));
        const __m256i high =
            _mm256_packs_epi32(_mm256_srai_epi32(a2, 22), _mm256_srai_epi32(a3, 22));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p), bytes);
    }
    verticalTail(first, rowBytes, taps, p, out);
}

} // namespace zorvik::rawaf::detail

namespace zorvik::focus::detail {

// Both features are required, because packPixelsAvx2 widens bytes with AVX2 and converts to FP16
// with F16C.
bool cpuHasPackVectors() noexcept {
    static const bool present = __builtin_cpu_supports("avx2") && hasF16c();
    return present;
}

namespace {

// Shuffle masks that pick channel c of 16 RGB8 pixels (48 bytes) out of
// 16-byte part q: lane i takes byte c + 3i - 16q when that lies in the part.
struct ChannelMasks {
    // Indexed by channel, part and lane. Each mask is 16 bytes, so aligning the array aligns every
    // mask, as the aligned load in channelBytes requires.
    alignas(16) std::int8_t index[3][3][16];
};

constexpr ChannelMasks makeChannelMasks() {
    ChannelMasks masks{};
    for (int c = 0; c < 3; ++c) {
        for (int q = 0; q < 3; ++q) {
            for (int i = 0; i < 16; ++i) {
                const int byte = c + 3 * i - 16 * q;
                // For channel 1 and lane 5 the source byte is 16: part 0 gets -1, part 1 gets
                // index 0, and part 2 gets -1. Each lane thus has a valid index in exactly one
                // part.
                masks.index[c][q][i] = static_cast<std::int8_t>(byte >= 0 && byte < 16 ? byte : -1);
            }
        }
    }
    return masks;
}

constexpr ChannelMasks channelMasks = makeChannelMasks();

// De-interleaves 16 RGB8 pixels into their 16 bytes of `channel`.
__attribute__((target("avx2"))) inline __m128i channelBytes(const __m128i parts[3], int channel) {
    __m128i result = _mm_setzero_si128();
    for (int q = 0; q < 3; ++q) {
        const __m128i mask =
            _mm_load_si128(reinterpret_cast<const __m128i*>(channelMasks.index[channel][q]));
        // Lanes whose byte lies in another part come out of the shuffle as zero, so OR merges the
        // three parts without disturbing bytes already placed.
        result = _mm_or_si128(result, _mm_shuffle_epi8(parts[q], mask));
    }
    return result;
}

// FP16 of 8 bytes' values in one channel.
__attribute__((target("avx2,f16c"))) inline __m128i
convert8(__m128i bytes, int channel, const HalfPacking& packing, bool affine) {
    // Only the low eight bytes are widened; the caller shifts the upper eight down for a second
    // call.
    const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    __m256 result;
    // Both branches follow the operation order of prepareHalfPacking. The multiply and add stay
    // separate, because a fused form rounds once instead of twice and could break the match with
    // the tables that was checked there.
    if (affine) {
        const __m256 product = _mm256_mul_ps(values, _mm256_set1_ps(packing.scale[channel]));
        result = _mm256_add_ps(product, _mm256_set1_ps(packing.offset[channel]));
    } else {
        const __m256 unit = _mm256_div_ps(values, _mm256_set1_ps(255.0f));
        const __m256 centred =
            _mm256_sub_ps(unit, _mm256_set1_ps(packing.normalization.mean[channel]));
        result = _mm256_div_ps(centred, _mm256_set1_ps(packing.normalization.std[channel]));
    }
    // Rounds to nearest with ties to even, as floatToHalf does for the tables.
    return _mm256_cvtps_ph(result, _MM_FROUND_TO_NEAREST_INT);
}

} // namespace

__attribute__((target("avx2,f16c"))) std::size_t
packPixelsAvx2(const std::uint8_t* pixels, std::size_t count, std::size_t planeStride,
               std::uint16_t* out, const HalfPacking& packing, bool affine) {
    std::size_t k = 0;
    // A step reads exactly 48 bytes, so nothing past the given pixels is touched. A count of 100
    // returns 96 and a count below 16 returns 0; the caller packs the rest from that index.
    for (; k + 16 <= count; k += 16) {
        const std::uint8_t* source = pixels + 3 * k;
        const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 32))};
        for (int c = 0; c < 3; ++c) {
            const __m128i bytes = channelBytes(parts, c);
            // Plane c starts c * planeStride values into `out`, and the 16 results of a step fill
            // entries k to k + 15 in two stores of eight.
            std::uint16_t* target = out + static_cast<std::size_t>(c) * planeStride + k;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                             convert8(bytes, c, packing, affine));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 8),
                             convert8(_mm_srli_si128(bytes, 8), c, packing, affine));
        }
    }
    return k;
}

} // namespace zorvik::focus::detail

#else

namespace zorvik::rawaf::detail {
bool cpuHasSse41() noexcept {
    return false;
}
bool cpuHasAvx2() noexcept {
    return false;
}
void horizontalRowSse41(const std::uint8_t*, const InterleavedTaps&, std::uint8_t*) {}
void horizontalRowAvx2(const std::uint8_t*, const InterleavedTaps&, std::uint8_t*) {}
void verticalRowSse41(const std::uint8_t*, std::size_t, const Taps&, std::uint8_t*) {}
void verticalRowAvx2(const std::uint8_t*, std::size_t, const Taps&, std::uint8_t*) {}
} // namespace zorvik::rawaf::detail

namespace zorvik::focus::detail {
// Sends packTile and packRow to their table loops on other processors.
bool cpuHasPackVectors() noexcept {
    return false;
}
std::size_t packPixelsAvx2(const std::uint8_t*, std::size_t, std::size_t, std::uint16_t*,
                           const HalfPacking&, bool) {
    // Zero pixels packed: a caller that continues from the returned index would handle the whole
    // row itself.
    return 0;
}
} // namespace zorvik::focus::detail

#endif
