#include "ZorvikApp/Shell/MemoryRelease.h"

#include "ZorvikCore/Foundation/Tracing.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace zorvik::app::MemoryRelease {

namespace {

// Resident bytes of this process, from the second field of statm (pages).
std::int64_t residentBytes() {
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    std::array<char, 128> text{};
    const ssize_t length = ::read(file, text.data(), text.size());
    ::close(file);
    if (length <= 0) {
        return 0;
    }
    const char* end = text.data() + length;
    const char* space = std::find(static_cast<const char*>(text.data()), end, ' ');
    std::int64_t pages = 0;
    if (space == end || std::from_chars(space + 1, end, pages).ec != std::errc()) {
        return 0;
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

} // namespace

std::int64_t releaseFreedMemory() {
    const tracing::Interval interval("Memory.Release");
    const std::int64_t before = residentBytes();
    ::malloc_trim(0);
    const std::int64_t after = residentBytes();
    return before > after && after > 0 ? before - after : 0;
}

void configureAllocator() {
    // A fixed threshold also stops glibc from adjusting it (and the trim
    // threshold) on every free.
    ::mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
    // A heap grows and shrinks by half a block and more, not at every few
    // small allocations: each change is a brk() that waits for the
    // process's memory-map lock, which a thread mapping or unmapping a
    // decoded photo holds, and the window's thread once slept 172 ms there
    // while that thread waited for a core (bench/ZorvikApp/SteppingWindow).
    // A heap's free top stays under `mappedBlockBytes`, so blocks of that
    // size are still mapped on their own.
    ::mallopt(M_TOP_PAD, mappedBlockBytes / 2);
    ::mallopt(M_TRIM_THRESHOLD, mappedBlockBytes);
}

} // namespace zorvik::app::MemoryRelease
