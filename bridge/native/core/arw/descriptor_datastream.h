#pragma once

#include "native/core/arw/raw_read_budget.h"
#include "native/core/io/file_view.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace zorvik {

// LibRaw's input from an open file descriptor, read by bounded positioned
// reads through a 256 KiB window: LibRaw reads only the parts of a RAW file
// it needs (the container and the embedded preview are a few megabytes of a
// 50 MB file), and nothing is mapped, so a file truncated meanwhile cannot
// fault the reader. A failed read ends the stream (LibRaw sees the end of the
// file) and failed() tells the caller. Every call is charged to the stream's
// RawReadBudget, which polls the stop request before every read from the
// file and every thousand calls: past the budget or after a stop, calls
// throw RawReadStop (see raw_read_budget.h), so use the stream only from
// inside LibRaw's calls, or catch it. The descriptor is not closed here. One
// stream serves one LibRaw processor on one thread.
//
// The reading calls answer as LibRaw's own streams do, but this class knows
// nothing of LibRaw: LibRaw reads it through LibRawDescriptorStream
// (libraw_streams.h), in a RAW worker process. The library, which does not
// link LibRaw, holds it to hand the descriptor, the size and the budget's
// limits to the worker and to take back what the worker's reads met.
class DescriptorDatastream {
public:
    // The budget of a file of `size` bytes.
    DescriptorDatastream(int descriptor, std::uint64_t size, FileReadCancellation cancellation);
    DescriptorDatastream(int descriptor, std::uint64_t size, FileReadCancellation cancellation,
                         RawReadBudget::Limits limits);

    // True once a read was cancelled or failed, or the budget was spent.
    bool failed() const { return failed_ || budget_.cancelled() || budget_.exhausted(); }
    bool cancelled() const { return budget_.cancelled(); }
    bool overBudget() const { return budget_.exhausted(); }
    const RawReadBudget& budget() const { return budget_; }
    int descriptor() const { return descriptor_; }

    // Told as every read from a file begins and as it ends, with the bytes
    // it got: the RAW worker passes them on to the library, which tells a
    // worker waiting for its file (a disk waking from standby) from one that
    // stands still (libraw_worker_pool.h). Set once, before any stream
    // reads; none by default.
    struct ReadObserver {
        void (*begins)() = nullptr;
        void (*ends)(std::uint64_t bytes) = nullptr;
    };
    static void setReadObserver(ReadObserver observer);
    std::uint64_t fileSize() const { return size_; }
    // Takes on what happened to a RAW worker's stream over the same
    // descriptor, size and budget limits, which read for this one.
    void recordWorkerOutcome(bool readFailed, std::uint64_t calls, std::uint64_t bytes,
                             bool cancelled, bool overBudget) {
        failed_ = failed_ || readFailed;
        budget_.recordWorkerUse(calls, bytes, overBudget, cancelled);
    }
    // A read from the file failed (not counting stops).
    bool readFailed() const { return failed_; }

    int valid() const { return descriptor_ >= 0 ? 1 : 0; }
    int read(void* destination, std::size_t size, std::size_t count);
    int seek(std::int64_t offset, int whence);
    std::int64_t tell() const { return static_cast<std::int64_t>(position_); }
    std::int64_t size() const { return static_cast<std::int64_t>(size_); }
    int get_char();
    char* gets(char* text, int size);
    int scanf_one(const char* format, void* value);
    int eof() const { return position_ >= size_ ? 1 : 0; }

private:
    static constexpr std::uint64_t kWindowBytes = 256 * 1024;

    // Makes the window hold `position_` (false at the end or on failure).
    bool fill();
    // get_char without a charge, for the calls that read several bytes.
    int nextByte();
    std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }
    // Reads up to `length` bytes at `position_` straight into `destination`
    // (stopping at the end of the file, a failure or a stop request) and
    // moves past them; returns how many were read.
    std::uint64_t readDirect(unsigned char* destination, std::uint64_t length);
    // One positioned read from the file, told to the read observer.
    ssize_t readAt(unsigned char* destination, std::uint64_t length, std::uint64_t offset);

    int descriptor_;
    std::uint64_t size_;
    RawReadBudget budget_;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> window_;
    std::uint64_t windowStart_ = 0; // file offset of window_[0]
    bool failed_ = false;           // a read from the file failed
};

} // namespace zorvik
