/*
 * Hands out and takes back memory blocks, through mmap from kLargeBlockBytes up and through malloc
 * below. No record of a block is kept: freeLargeBlock works out the source and the mapped length
 * again from the size, so it must be given the size that was asked for.
 */
#include "native/core/large_pages.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace zorvik {
namespace {

constexpr std::size_t kLargePage = 2 << 20;

// Rounds up to whole 2 MiB pages: 5 MiB become 6 MiB.
std::size_t wholeLargePages(std::size_t bytes) {
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

} // namespace

void adviseLargePages(void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start is rounded up and the end down, so memory outside the range is never advised. A
    // range from 1 MiB to 4 MiB gives the one page from 2 to 4 MiB; a range holding no whole page
    // is left alone.
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t end = (begin + size) & ~(kLargePage - 1);
    if (end > first) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

void* allocateLargeBlock(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) {
        // malloc(0) may return null, which would look like a failure here.
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    // Keeps the rounding up and the extra page below from overflowing.
    if (bytes > static_cast<std::size_t>(-1) / 2) {
        throw std::bad_alloc();
    }
    // One large page more than needed, then the unaligned head and the tail
    // beyond the whole pages given back, so that every page of the block can
    // be a large one.
    const std::size_t length = wholeLargePages(bytes);
    void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    // With 4 MiB asked for and a mapping from 3 to 9 MiB, the block starts at 4 MiB; the parts
    // from 3 to 4 and from 8 to 9 are given back.
    const std::uintptr_t aligned = (begin + kLargePage - 1) & ~(kLargePage - 1);
    if (aligned > begin) {
        ::munmap(mapped, aligned - begin);
    }
    const std::uintptr_t end = begin + length + kLargePage;
    if (end > aligned + length) {
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    }
    auto* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes < kLargeBlockBytes) {
        std::free(block);
        return;
    }
    ::munmap(block, wholeLargePages(bytes));
}

} // namespace zorvik
