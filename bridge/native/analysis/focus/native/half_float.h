#pragma once

#include <cstddef>
#include <cstdint>

// IEEE half precision (FP16) conversions, carried as 16-bit patterns. Both
// directions are exact: half to float is lossless, float to half rounds to
// the nearest value, ties to even. The scalar functions are the reference;
// the batch functions use the processor's F16C instructions where present
// and give the same bits (NaNs included).
namespace zorvik::focus {

// float32 of the same value.
float halfToFloat(std::uint16_t half) noexcept;

// The FP16 pattern nearest to `value`, ties to even; values of magnitude
// 65520 and above become infinity; a NaN stays a quiet NaN with its sign and
// upper payload bits.
std::uint16_t floatToHalf(float value) noexcept;

namespace detail {

// True when the processor has F16C (and AVX, which its encoding needs).
bool hasF16c() noexcept;

// F16C forms of the conversions. REQUIRES: hasF16c().
float halfToFloatF16c(std::uint16_t half) noexcept;
std::uint16_t floatToHalfF16c(float value) noexcept;

} // namespace detail

// Converts `count` values, with F16C when the processor has it.
void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count) noexcept;
void halvesToFloats(const std::uint16_t* in, float* out, std::size_t count) noexcept;

} // namespace zorvik::focus
