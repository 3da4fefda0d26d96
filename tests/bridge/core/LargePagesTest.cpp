#include "native/core/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace zorvik {
namespace {

// Blocks on both sides of the threshold hold every byte written, and the
// large ones start on a 2 MiB page, so that all their pages can be large.
TEST(LargePages, BlocksHoldTheirBytesAndLargeOnesAreAligned) {
    for (const std::size_t bytes :
         {std::size_t{1}, kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes + 12345}) {
        auto* block = static_cast<unsigned char*>(allocateLargeBlock(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        if (bytes >= kLargeBlockBytes) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 << 20), 0u) << bytes;
        }
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[0], 0xA5);
        EXPECT_EQ(block[bytes - 1], 0xA5);
        freeLargeBlock(block, bytes);
    }
}

// A vector that grows from heap blocks into mapped ones keeps its elements.
TEST(LargePages, VectorGrowingPastTheThresholdKeepsItsElements) {
    LargeVector<std::uint64_t> values;
    const std::size_t count = kLargeBlockBytes / sizeof(std::uint64_t) * 3;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i * 7);
    }
    for (std::size_t i = 0; i < count; i += 4099) {
        ASSERT_EQ(values[i], i * 7) << i;
    }
    EXPECT_EQ(values.back(), (count - 1) * 7);
}

} // namespace
} // namespace zorvik
