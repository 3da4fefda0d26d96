#include "native/analysis/focus/native/half_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace half_float_test {

using namespace zorvik::focus;

std::uint32_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

TEST(HalfFloat, EveryPatternWidensLikeF16c) {
    if (!detail::hasF16c()) {
        GTEST_SKIP() << "processor without F16C";
    }
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        ASSERT_EQ(bits(halfToFloat(half)), bits(detail::halfToFloatF16c(half))) << std::hex << h;
    }
}

// Every finite half survives the round trip; NaNs narrow like F16C.
TEST(HalfFloat, EveryPatternNarrowsBackLikeF16c) {
    const bool f16c = detail::hasF16c();
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const float value = halfToFloat(half);
        if (!std::isnan(value)) {
            ASSERT_EQ(floatToHalf(value), half) << std::hex << h;
        }
        if (f16c) {
            ASSERT_EQ(floatToHalf(value), detail::floatToHalfF16c(value)) << std::hex << h;
        }
    }
}

// Midpoints between neighbouring halves round to the even one; a hair above
// or below goes to the nearer one. Checked against F16C for every pair.
TEST(HalfFloat, MidpointsRoundToEvenLikeF16c) {
    if (!detail::hasF16c()) {
        GTEST_SKIP() << "processor without F16C";
    }
    for (std::uint32_t h = 0; h < 0x7C00; ++h) {
        for (std::uint32_t sign : {0u, 0x8000u}) {
            const float low = halfToFloat(static_cast<std::uint16_t>(h | sign));
            const float high = halfToFloat(static_cast<std::uint16_t>((h + 1) | sign));
            const double middle = (static_cast<double>(low) + high) / 2;
            const float mid = static_cast<float>(middle); // exact: halves have 11 bits
            for (float probe :
                 {mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1e9f * (sign ? -1 : 1))}) {
                ASSERT_EQ(floatToHalf(probe), detail::floatToHalfF16c(probe))
                    << std::hex << h << " " << bits(probe);
            }
        }
    }
    std::mt19937 random(7);
    for (int i = 0; i < 2'000'000; ++i) {
        const float probe = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        ASSERT_EQ(floatToHalf(probe), detail::floatToHalfF16c(probe)) << std::hex << bits(probe);
    }
}

TEST(HalfFloat, RoundingCases) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {1.0f + 0x1p-11f, 0x3C00},            // tie, to even
        {1.0f + 3 * 0x1p-11f, 0x3C02},        // tie, to even (up)
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01}, // above the tie
        {65504.0f, 0x7BFF},
        {65519.99f, 0x7BFF},
        {65520.0f, 0x7C00}, // tie between the largest half and 65536: infinity
        {-65520.0f, 0xFC00},
        {INFINITY, 0x7C00},
        {0x1p-24f, 0x0001},            // smallest subnormal
        {0x1p-25f, 0x0000},            // tie with zero, to even
        {3 * 0x1p-25f, 0x0002},        // tie, to even (up)
        {0x1p-14f, 0x0400},            // smallest normal
        {0x1p-14f - 0x1p-25f, 0x0400}, // tie between 0x3FF and 0x400, to even
        {-0.0f, 0x8000},
        {1e-30f, 0x0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
    }
    EXPECT_EQ(floatToHalf(std::nanf("")) & 0x7E00, 0x7E00);
}

TEST(HalfFloat, BatchConversionsMatchTheReference) {
    std::vector<float> values;
    for (std::uint32_t h = 0; h < 65536; h += 3) {
        values.push_back(halfToFloat(static_cast<std::uint16_t>(h)) * 1.0001f);
    }
    std::vector<std::uint16_t> halves(values.size());
    floatsToHalves(values.data(), halves.data(), values.size());
    std::vector<float> back(values.size());
    halvesToFloats(halves.data(), back.data(), halves.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(halves[i], floatToHalf(values[i])) << i;
        ASSERT_EQ(bits(back[i]), bits(halfToFloat(halves[i]))) << i;
    }
}

} // namespace half_float_test
