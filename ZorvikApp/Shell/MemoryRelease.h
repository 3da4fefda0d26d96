#pragma once

#include <cstdint>

namespace zorvik::app::MemoryRelease {

// Hands the heap's free pages back to the system (glibc's malloc_trim over
// every arena), inside a "Memory.Release" interval. The allocator keeps what
// a closed project window freed (photo lists, catalogue replies parsed on
// pool threads, decoded previews) for reuse, so without this a closed
// 10,000-photo window kept its few hundred megabytes resident until the
// program ended. Takes milliseconds of CPU and touches no file: run it on a
// pool thread, not the main thread. Returns the resident bytes it gave
// back, measured around the call (0 where /proc does not tell).
std::int64_t releaseFreedMemory();

} // namespace zorvik::app::MemoryRelease
