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

// Sets glibc's allocator up for a program that keeps and drops many large
// decoded images on many threads: blocks of `mappedBlockBytes` and more
// (previews of 2048 pixels, full images, frozen photo files) are always
// mapped on their own and handed back to the system when freed. Left to
// itself glibc raises that threshold to the largest block freed so far (up
// to 32 MiB), after which such blocks are carved from the heaps of the pool
// threads, and what they leave free there stays resident, fragmented, beyond
// every cache's limit. Call first thing in main(), before other threads run.
inline constexpr int mappedBlockBytes = 1 << 20;
// A heap grows by half that at least, and shrinks once that much is free at
// its top, so small allocations seldom change the process's memory map.
void configureAllocator();

} // namespace zorvik::app::MemoryRelease
