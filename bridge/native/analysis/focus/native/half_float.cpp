#include "native/analysis/focus/native/half_float.h"

#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZORVIK_X86 1
#endif

namespace zorvik::focus {

float halfToFloat(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa x 2^-24, exact in float.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign);
    }
    if (exponent == 31) {
        // Infinity, or a NaN made quiet with its payload kept (as F16C does).
        const std::uint32_t quiet = mantissa != 0 ? 0x00400000u : 0u;
        return std::bit_cast<float>(sign | 0x7F800000u | quiet | (mantissa << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::uint16_t floatToHalf(float value) noexcept {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    bits &= 0x7FFFFFFFu;
    std::uint32_t half = 0;
    if (bits > 0x7F800000u) {
        // NaN: quiet, upper payload bits kept.
        half = 0x7E00u | ((bits >> 13) & 0x3FFu);
    } else if (bits >= 0x47800000u) {
        // 65536 and above (and infinity) overflow. Values in [65520, 65536)
        // overflow through the rounding of the normal case below.
        half = 0x7C00u;
    } else if (bits < 0x38800000u) {
        // Below the smallest normal half (2^-14): adding 0.5 aligns the
        // subnormal's ten bits at the bottom of the float, and the float
        // addition itself rounds to nearest, ties to even.
        const float aligned = std::bit_cast<float>(bits) + 0.5f;
        half = std::bit_cast<std::uint32_t>(aligned) - 0x3F000000u;
    } else {
        const std::uint32_t odd = (bits >> 13) & 1u;
        bits += (static_cast<std::uint32_t>(15 - 127) << 23) + 0xFFFu + odd;
        half = bits >> 13;
    }
    return static_cast<std::uint16_t>(sign | half);
}

namespace detail {

#ifdef ZORVIK_X86

bool hasF16c() noexcept {
    // F16C is read from CPUID leaf 1 (ECX bit 29) itself: clang 14's
    // __builtin_cpu_supports does not know it. "avx" also says the system
    // saves the YMM registers the 8-wide conversions use.
    static const bool present = [] {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
               (ecx & bit_F16C) != 0;
    }();
    return present;
}

__attribute__((target("avx,f16c"))) float halfToFloatF16c(std::uint16_t half) noexcept {
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(half)));
}

__attribute__((target("avx,f16c"))) std::uint16_t floatToHalfF16c(float value) noexcept {
    const __m128i converted = _mm_cvtps_ph(_mm_set_ss(value), _MM_FROUND_TO_NEAREST_INT);
    return static_cast<std::uint16_t>(_mm_cvtsi128_si32(converted));
}

namespace {

__attribute__((target("avx,f16c"))) void floatsToHalvesF16c(const float* in, std::uint16_t* out,
                                                            std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), halves);
    }
    for (; i < count; ++i) {
        out[i] = floatToHalfF16c(in[i]);
    }
}

__attribute__((target("avx,f16c"))) void halvesToFloatsF16c(const std::uint16_t* in, float* out,
                                                            std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i) {
        out[i] = halfToFloatF16c(in[i]);
    }
}

} // namespace

#else

bool hasF16c() noexcept {
    return false;
}
float halfToFloatF16c(std::uint16_t half) noexcept {
    return halfToFloat(half);
}
std::uint16_t floatToHalfF16c(float value) noexcept {
    return floatToHalf(value);
}

namespace {
void floatsToHalvesF16c(const float*, std::uint16_t*, std::size_t) noexcept {}
void halvesToFloatsF16c(const std::uint16_t*, float*, std::size_t) noexcept {}
} // namespace

#endif

} // namespace detail

void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count) noexcept {
    if (detail::hasF16c()) {
        detail::floatsToHalvesF16c(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = floatToHalf(in[i]);
    }
}

void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count) noexcept {
    if (detail::hasF16c()) {
        detail::halvesToFloatsF16c(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = halfToFloat(in[i]);
    }
}

} // namespace zorvik::focus
