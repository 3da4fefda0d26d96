#pragma once

#include "ZorvikCore/Platform/FileStatus.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {

// Reads the status records of many entries of one folder on a few threads at
// once. Each read is a system call of a few microseconds, most of it the
// kernel's name lookup, and lookups in one folder run in parallel; a folder of
// a thousand photos is read in a fraction of the time one thread takes.
//
// The calling thread reads as well and never waits for a helper that has not
// started, so a batch finishes even when every helper is slow to be
// scheduled. Small batches are read on the calling thread alone; the helper
// threads start with the first large batch and stop with the reader.
//
// Threads: read() is called by one thread at a time (REQUIRES); the helpers
// touch only the batch being read. The destructor stops and joins them.
class ParallelStatusReader {
public:
    // What reading one entry found: its status, or the error number of the
    // failed call (then status is absent).
    struct Outcome {
        std::optional<FileStatus> status;
        int error = 0;
    };

    // Batches of fewer names are read on the calling thread alone.
    static constexpr std::size_t kParallelFrom = 64;

    // At most `helpers` threads besides the caller (0: the caller reads
    // everything).
    explicit ParallelStatusReader(std::size_t helpers);
    ~ParallelStatusReader();

    ParallelStatusReader(const ParallelStatusReader&) = delete;
    ParallelStatusReader& operator=(const ParallelStatusReader&) = delete;

    // The status of each of `names` (single components) below the directory
    // descriptor `directory`, symbolic links not followed, in the order of
    // `names`. A failed read is an outcome, not an exception; throws only what
    // running out of memory or threads throws.
    std::vector<Outcome> read(int directory, const std::vector<std::string>& names);

private:
    struct Batch;

    void startHelpers();
    void help();

    // Set at construction.
    const std::size_t helperCount_;
    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Batch* batch_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t active_ = 0;
    bool stopping_ = false;
    // On the thread calling read() only: the helpers, started by the first
    // large batch and joined by the destructor.
    bool helpersStarted_ = false;
    std::vector<std::thread> helpers_;
};

} // namespace zorvik
