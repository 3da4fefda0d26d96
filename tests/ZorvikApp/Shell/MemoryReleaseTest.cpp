#include "ZorvikApp/Shell/MemoryRelease.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace memory_release_test {

using namespace zorvik::app;

// Bytes in blocks the allocator mapped on their own.
std::size_t mappedBytes() {
    return mallinfo2().hblkhd;
}

TEST(MemoryRelease, LargeBlocksStayMappedOnTheirOwnAfterLargerOnesWereFreed) {
    MemoryRelease::configureAllocator();
    // On a pool-like thread of its own (its own heap): a 20 MB block freed
    // first would raise glibc's own threshold above the 11 MB of a preview,
    // whose blocks would then come from that heap and stay resident.
    std::thread worker([] {
        constexpr std::size_t freedFirst = std::size_t{20} << 20;
        void* large = std::malloc(freedFirst);
        ASSERT_NE(large, nullptr);
        std::memset(large, 1, freedFirst);
        std::free(large);

        struct Case {
            std::size_t bytes;
            bool mapped;
        };
        const Case kCases[] = {
            {std::size_t{11} << 20, true},
            {static_cast<std::size_t>(MemoryRelease::mappedBlockBytes), true},
            {std::size_t{700} << 10, false},
        };
        for (const Case& c : kCases) {
            const std::size_t before = mappedBytes();
            void* block = std::malloc(c.bytes);
            ASSERT_NE(block, nullptr);
            const std::size_t during = mappedBytes();
            std::free(block);
            EXPECT_EQ(during >= before + c.bytes, c.mapped) << c.bytes;
            EXPECT_EQ(mappedBytes(), before) << "handed back when freed: " << c.bytes;
        }
    });
    worker.join();
}

} // namespace memory_release_test
