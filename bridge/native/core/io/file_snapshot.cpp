#include "native/core/io/file_snapshot.h"

#include "native/core/fork_generation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zorvik {
namespace {

std::atomic<std::uint64_t> gLiveBytes{0};
std::atomic<std::uint64_t> gLiveCount{0};
std::atomic<std::uint64_t> gPeakBytes{0};
std::atomic<std::uint64_t> gHolds{0};

void countAllocation(std::uint64_t size) {
    const std::uint64_t live = gLiveBytes.fetch_add(size) + size;
    gLiveCount.fetch_add(1);
    std::uint64_t peak = gPeakBytes.load();
    while (peak < live && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
}

void countRelease(std::uint64_t size) {
    gLiveBytes.fetch_sub(size);
    gLiveCount.fetch_sub(1);
}

// Large buffers freed by snapshots, kept for the next ones. A scan reads one
// camera file after another on every core; mapping fresh memory for each
// makes the kernel clear every page again (a fifth of a scan's time), and
// unmapping interrupts every core running the process. A kept buffer is
// reused for a file that needs at least half of it; at most one buffer per
// core (each analysis holds one file) and 256 MiB are kept, the rest is
// unmapped at once, and all of them once neither a snapshot nor a
// SnapshotBufferHold is alive. A forked child has a pool of its own: the
// parent's lock may be held by a thread the child does not have.
class BufferPool {
public:
    static BufferPool& process();

    // A kept buffer of at least `length` bytes (and at most twice as many),
    // with its capacity, or null.
    std::pair<std::uint8_t*, std::size_t> take(std::size_t length) {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            const auto [bytes, capacity] = kept_[i];
            if (capacity >= length && capacity / 2 <= length) {
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
                keptBytes_ -= capacity;
                return {bytes, capacity};
            }
        }
        return {nullptr, 0};
    }

    void give(std::uint8_t* bytes, std::size_t capacity) noexcept {
        // Kept only while other snapshots are alive (reads in parallel, as in
        // a scan) or a hold is; the last one to go returns every kept
        // buffer, so nothing stays resident after the reads.
        if (idle()) {
            drain();
            ::munmap(bytes, capacity);
            return;
        }
        bool kept = false;
        {
            const std::lock_guard lock(mutex_);
            if (kept_.size() < maxKept_ && keptBytes_ + capacity <= kMaxKeptBytes) {
                try {
                    kept_.emplace_back(bytes, capacity);
                    keptBytes_ += capacity;
                    kept = true;
                } catch (...) {
                    // Not kept: unmapped below.
                }
            }
        }
        if (!kept) {
            ::munmap(bytes, capacity);
        }
        // The last snapshot or hold may have gone meanwhile, after looking
        // at the pool before this buffer was in it.
        if (idle()) {
            drain();
        }
    }

    // Unmaps every kept buffer.
    void drain() noexcept {
        std::vector<std::pair<std::uint8_t*, std::size_t>> drained;
        {
            const std::lock_guard lock(mutex_);
            drained.swap(kept_);
            keptBytes_ = 0;
        }
        for (const auto& [kept, size] : drained) {
            ::munmap(kept, size);
        }
    }

    std::uint64_t keptBytes() {
        const std::lock_guard lock(mutex_);
        return keptBytes_;
    }

    static bool idle() noexcept { return gLiveCount.load() == 0 && gHolds.load() == 0; }

private:
    static constexpr std::size_t kMaxKeptBytes = std::size_t{256} << 20;
    const std::size_t maxKept_ = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<std::pair<std::uint8_t*, std::size_t>> kept_;
    std::size_t keptBytes_ = 0;
};

fork_generation::PerProcess<BufferPool> bufferPools;

BufferPool& BufferPool::process() {
    return bufferPools.get();
}

// The identity and version of the file behind a descriptor. The birth time
// takes part only where the file system reports one.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mask = 0;
    std::uint16_t mode = 0;
    std::uint64_t size = 0;
    statx_timestamp modified{};
    statx_timestamp changed{};
    statx_timestamp born{};
};

bool readVersion(int descriptor, FileVersion& version) {
    struct statx status {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        return false;
    }
    version.device =
        (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
    version.inode = status.stx_ino;
    version.mask = status.stx_mask & STATX_BTIME;
    version.mode = status.stx_mode;
    version.size = status.stx_size;
    version.modified = status.stx_mtime;
    version.changed = status.stx_ctime;
    if ((status.stx_mask & STATX_BTIME) != 0) {
        version.born = status.stx_btime;
    }
    return true;
}

bool sameTime(const statx_timestamp& a, const statx_timestamp& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameSnapshotVersion(const FileVersion& first, const FileVersion& second) {
    return first.device == second.device && first.inode == second.inode &&
           first.size == second.size && first.mask == second.mask &&
           sameTime(first.modified, second.modified) && sameTime(first.changed, second.changed) &&
           sameTime(first.born, second.born);
}

Result<FileSnapshot> readOpened(int descriptor, std::uint64_t byteLimit,
                                FileReadCancellation cancellation) {
    auto snapshot = FileSnapshot::readDescriptor(descriptor, byteLimit, cancellation);
    ::close(descriptor);
    return snapshot;
}

} // namespace

void SnapshotBufferRelease::operator()(std::uint8_t* bytes) const noexcept {
    if (mappedBytes != 0) {
        BufferPool::process().give(bytes, mappedBytes);
    } else {
        delete[] bytes;
    }
}

FileSnapshot::~FileSnapshot() {
    release();
}

FileSnapshot::FileSnapshot(FileSnapshot&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
}

FileSnapshot& FileSnapshot::operator=(FileSnapshot&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

void FileSnapshot::release() noexcept {
    if (data_ != nullptr) {
        countRelease(size_);
        data_.reset();
    }
    size_ = 0;
}

SnapshotStatistics FileSnapshot::statistics() {
    return SnapshotStatistics{gLiveBytes.load(), gLiveCount.load(), gPeakBytes.load(),
                              BufferPool::process().keptBytes()};
}

SnapshotBufferHold::SnapshotBufferHold() noexcept {
    gHolds.fetch_add(1);
}

SnapshotBufferHold::~SnapshotBufferHold() {
    gHolds.fetch_sub(1);
    if (BufferPool::idle()) {
        BufferPool::process().drain();
    }
}

Result<FileSnapshot> FileSnapshot::readDescriptor(int descriptor, std::uint64_t byteLimit,
                                                  FileReadCancellation cancellation) {
    static const Failure cancelled{"snapshot read cancelled"};
    if (cancellation.cancelled()) {
        return cancelled;
    }
    FileVersion first;
    if (!readVersion(descriptor, first)) {
        return Failure{std::string("snapshot stat descriptor: ") + std::strerror(errno)};
    }
    const std::uint64_t limit = std::min(byteLimit, kMaximumBytes);
    if (!S_ISREG(first.mode) || first.size > limit) {
        return Failure{"snapshot requires a regular file within its byte limit"};
    }

    FileSnapshot snapshot;
    if (first.size > 0) {
        // Deliberately uninitialised: every byte is overwritten by the reads.
        if (first.size >= kHugePageThreshold) {
            // Whole huge pages, so files of nearly the same size share kept
            // buffers.
            constexpr std::uint64_t kHugePage = 2 << 20;
            const auto length =
                static_cast<std::size_t>((first.size + kHugePage - 1) / kHugePage * kHugePage);
            auto [kept, capacity] = BufferPool::process().take(length);
            if (kept == nullptr) {
                void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (mapped == MAP_FAILED) {
                    return Failure{"snapshot allocation failed"};
                }
                // Only advice: without transparent huge pages the buffer
                // simply stays in small pages.
                ::madvise(mapped, length, MADV_HUGEPAGE);
                kept = static_cast<std::uint8_t*>(mapped);
                capacity = length;
            }
            snapshot.data_ = std::unique_ptr<std::uint8_t, SnapshotBufferRelease>(
                kept, SnapshotBufferRelease{capacity});
        } else {
            snapshot.data_.reset(new (std::nothrow) std::uint8_t[first.size]);
            if (snapshot.data_ == nullptr) {
                return Failure{"snapshot allocation failed"};
            }
        }
        snapshot.size_ = first.size;
        countAllocation(first.size);
    }
    // From here on a failure returns early and `snapshot` releases the
    // buffer and the counts it added.
    std::uint64_t offset = 0;
    while (offset < snapshot.size_) {
        if (cancellation.cancelled()) {
            return cancelled;
        }
        const std::uint64_t chunk = std::min(kChunkBytes, snapshot.size_ - offset);
        const ssize_t count = ::pread(descriptor, snapshot.data_.get() + offset,
                                      static_cast<std::size_t>(chunk), static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Failure{std::string("snapshot pread descriptor: ") + std::strerror(errno)};
        }
        if (count == 0) {
            return Failure{"snapshot source ended before its frozen size"};
        }
        offset += static_cast<std::uint64_t>(count);
    }
    if (cancellation.cancelled()) {
        return cancelled;
    }
    FileVersion second;
    if (!readVersion(descriptor, second) || !sameSnapshotVersion(first, second)) {
        return Failure{"snapshot source changed during read"};
    }
    return snapshot;
}

Result<FileSnapshot> FileSnapshot::open(const std::string& path, std::uint64_t byteLimit,
                                        FileReadCancellation cancellation) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return Failure{std::string("snapshot open: ") + std::strerror(errno)};
    }
    return readOpened(descriptor, byteLimit, cancellation);
}

Result<FileSnapshot> FileSnapshot::readPath(const std::string& path, std::uint64_t byteLimit,
                                            FileReadCancellation cancellation) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return Failure{"open " + path + ": " + std::strerror(errno)};
    }
    return readOpened(descriptor, byteLimit, cancellation);
}

} // namespace zorvik
