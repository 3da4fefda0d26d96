#pragma once

// The control page the library shares with each RAW worker (see
// libraw_worker_pool.h): a memory file of kControlBytes, mapped on both
// sides for the worker's life, made and cleared by the library. The library
// writes the stop word; the worker writes the rest, which the library reads
// only as hints about a worker's progress (a worker is as untrusted as the
// file it reads, so nothing here can make the library wait longer than its
// ceilings). Fields are lock-free atomics, which work across processes.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorvik::libraw_worker {

struct ControlPage {
    // Nonzero asks the worker's stream to stop (written by the library).
    std::atomic<std::uint32_t> stop{0};
    // The pixels of the sensor of the file the request reads, once the
    // worker's LibRaw has read its header (0 before).
    std::atomic<std::uint64_t> sensorPixels{0};
    // The worker's reads from the request's file (the stream operations'
    // descriptor): how many began, how many ended, and the bytes they got.
    // Begun ahead of ended is a worker waiting for its file: a disk waking
    // from standby, a network share reconnecting.
    std::atomic<std::uint64_t> readsBegun{0};
    std::atomic<std::uint64_t> readsEnded{0};
    std::atomic<std::uint64_t> bytesRead{0};
};

inline constexpr std::size_t kControlBytes = 4096;

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the control page's fields are shared between processes");
static_assert(sizeof(ControlPage) <= kControlBytes);

} // namespace zorvik::libraw_worker
