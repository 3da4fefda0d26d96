#pragma once

#include <cstddef>
#include <new>
#include <vector>

// Memory for buffers of megabytes that are filled once: written into fresh
// memory, such a buffer takes a page fault per 4 KiB page, and on a
// virtual machine each fault can cost more than writing its page several
// times over. In 2 MiB pages the faults are few. Only advice: where the
// system keeps small pages (transparent huge pages off), nothing changes.
namespace zorvik {

// Asks for 2 MiB pages in the whole 2 MiB pages inside [data, data + size).
void adviseLargePages(void* data, std::size_t size);

// Blocks of kLargeBlockBytes or more are mapped whole and aligned to 2 MiB
// pages, advised as above, and unmapped when freed; smaller ones come from
// the heap. Throws std::bad_alloc when the memory cannot be had.
inline constexpr std::size_t kLargeBlockBytes = 4 << 20;
void* allocateLargeBlock(std::size_t bytes);
void freeLargeBlock(void* block, std::size_t bytes) noexcept;

// An allocator of such blocks, for vectors of megabytes.
template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(allocateLargeBlock(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        freeLargeBlock(block, count * sizeof(T));
    }
    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

} // namespace zorvik
