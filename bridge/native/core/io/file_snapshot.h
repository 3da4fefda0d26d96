#pragma once

#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorvik {

// The process-wide snapshot counters, as FileSnapshot::statistics reads them.
struct SnapshotStatistics {
    std::uint64_t liveBytes = 0;
    std::uint64_t liveCount = 0;
    std::uint64_t peakBytes = 0;
    // Freed buffers kept for later snapshots (not counted as live).
    std::uint64_t keptBytes = 0;
};

// While any hold is alive, the buffers of freed snapshots are kept for the
// next reads (within the pool's limits, file_snapshot.cpp) even when no
// other snapshot is alive, so a scan that reads one file after another on
// one thread does not map, clear and unmap fresh memory for every file.
// Once the last hold has gone and no snapshot is alive, the kept buffers
// are unmapped. Any thread may make or destroy a hold.
class SnapshotBufferHold {
public:
    SnapshotBufferHold() noexcept;
    ~SnapshotBufferHold();
    SnapshotBufferHold(const SnapshotBufferHold&) = delete;
    SnapshotBufferHold& operator=(const SnapshotBufferHold&) = delete;
};

// Frees a snapshot's buffer the way it was allocated (a mapping may be kept
// for a later snapshot, see file_snapshot.cpp).
struct SnapshotBufferRelease {
    std::size_t mappedBytes = 0; // the mapping's length; 0 when the buffer came from new[]
    void operator()(std::uint8_t* bytes) const noexcept;
};

// Owns the bytes of a whole regular file, read into memory by bounded
// positioned reads and verified afterwards against the file's identity, size
// and times, so that a file changed during the read is never taken for the
// photo, and no later change of the file can fault a reader (unlike a
// mapping).
//
// A snapshot holding bytes counts in the process-wide counters from the
// moment its memory is allocated (a read in progress included) until it is
// released; an empty file holds no memory and never counts.
//
// Move-only; the moved-from object holds null and 0. Not synchronised: several
// threads may read the bytes while none moves, releases or destroys it.
class FileSnapshot {
public:
    // The largest file any snapshot reads, whatever limit a caller passes.
    static constexpr std::uint64_t kMaximumBytes = 536'870'912; // 512 MiB
    // Bytes per positioned read; cancellation is polled before each.
    static constexpr std::uint64_t kChunkBytes = 1'048'576;

    FileSnapshot() = default;
    ~FileSnapshot();
    FileSnapshot(FileSnapshot&& other) noexcept;
    FileSnapshot& operator=(FileSnapshot&& other) noexcept;
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

    // Reads the whole regular file behind `descriptor` (not closed here).
    // The effective limit is min(byteLimit, kMaximumBytes); a file of exactly
    // the limit is read. Failures: "snapshot read cancelled", "snapshot stat
    // descriptor: <text>", "snapshot requires a regular file within its byte
    // limit", "snapshot allocation failed", "snapshot pread descriptor:
    // <text>", "snapshot source ended before its frozen size", "snapshot
    // source changed during read". A failure leaves the live counters as they
    // were.
    static Result<FileSnapshot> readDescriptor(int descriptor, std::uint64_t byteLimit,
                                               FileReadCancellation cancellation);

    // Opens `path` read-only, non-blocking, close-on-exec and without
    // following a symbolic link in the last component, then reads it as
    // readDescriptor does. Failure to open: "snapshot open: <text>".
    static Result<FileSnapshot> open(const std::string& path, std::uint64_t byteLimit,
                                     FileReadCancellation cancellation);

    // The replacement for mapping a user's file by path: opens `path`
    // read-only, non-blocking and close-on-exec, following links as a mapping
    // by path would, then reads it as readDescriptor does. Failure to open:
    // "open <path>: <text>" (the words of MappedFile::open).
    static Result<FileSnapshot> readPath(const std::string& path, std::uint64_t byteLimit,
                                         FileReadCancellation cancellation);

    // Frees the bytes and lowers the counters; size becomes 0, data null.
    void release() noexcept;

    // Each counter read with one atomic load; not one consistent set.
    static SnapshotStatistics statistics();

    const std::uint8_t* data() const { return data_.get(); }
    std::uint64_t size() const { return size_; }
    FileView view() const { return FileView{data_.get(), size_}; }

private:
    // Buffers of kHugePageThreshold bytes and more are anonymous private
    // mappings advised to use huge pages: filling a fresh buffer page by page
    // otherwise costs more than reading a large RAW file from the page cache.
    // Smaller ones come from the heap. Either way the memory is the
    // snapshot's own, so no later change of the file can fault a reader.
    static constexpr std::uint64_t kHugePageThreshold = 4'194'304; // 4 MiB
    std::unique_ptr<std::uint8_t, SnapshotBufferRelease> data_;
    std::uint64_t size_ = 0;
};

} // namespace zorvik
