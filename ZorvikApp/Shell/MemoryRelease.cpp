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
}

} // namespace zorvik::app::MemoryRelease
