#include "ZorvikCore/Sources/ParallelStatusReader.h"

#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>

namespace zorvik {

namespace {

// Names claimed at once: few enough that the threads finish together, enough
// that claiming costs nothing beside the reads.
constexpr std::size_t kChunk = 16;

} // namespace

struct ParallelStatusReader::Batch {
    int directory;
    const std::vector<std::string>& names;
    std::vector<Outcome>& outcomes;
    std::atomic<std::size_t> next{0};
    // Guarded by the reader's mutex_.
    std::exception_ptr failure;

    // Reads chunks of names until none is left unclaimed; answers what that
    // threw (a failed read is an outcome, so only running out of memory).
    // Each thread reads through a descriptor of its own: threads sharing one
    // open file take and drop a reference on it in every call, one counter
    // moved between processors on every read.
    std::exception_ptr readClaimed(bool ownDescriptor) noexcept {
        try {
            FileDescriptor own;
            if (ownDescriptor) {
                own = FileDescriptor(::openat(directory, ".", openFlags::searchDirectory));
            }
            const int base = own ? own.get() : directory;
            for (;;) {
                const std::size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
                if (first >= names.size()) {
                    return nullptr;
                }
                const std::size_t last = std::min(first + kChunk, names.size());
                for (std::size_t i = first; i < last; ++i) {
                    try {
                        outcomes[i].status = fileStatusAt(base, names[i], false);
                    } catch (const SystemCallError& error) {
                        outcomes[i].error = error.code();
                    }
                }
            }
        } catch (...) {
            return std::current_exception();
        }
    }
};

ParallelStatusReader::ParallelStatusReader(std::size_t helpers) : helperCount_(helpers) {}

ParallelStatusReader::~ParallelStatusReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_) {
        helper.join();
    }
}

std::vector<ParallelStatusReader::Outcome>
ParallelStatusReader::read(int directory, const std::vector<std::string>& names) {
    std::vector<Outcome> outcomes(names.size());
    Batch batch{directory, names, outcomes, {}, {}};
    if (names.size() < kParallelFrom || helperCount_ == 0) {
        if (const auto failure = batch.readClaimed(false)) {
            std::rethrow_exception(failure);
        }
        return outcomes;
    }
    if (!helpersStarted_) {
        helpersStarted_ = true;
        startHelpers();
    }
    {
        std::lock_guard lock(mutex_);
        batch_ = &batch;
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr failure = batch.readClaimed(true);
    // No helper joins once the batch is withdrawn; wait for those that did.
    std::unique_lock lock(mutex_);
    batch_ = nullptr;
    idle_.wait(lock, [this] { return active_ == 0; });
    if (!failure) {
        failure = batch.failure;
    }
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return outcomes;
}

void ParallelStatusReader::startHelpers() {
    helpers_.reserve(helperCount_);
    try {
        for (std::size_t i = 0; i < helperCount_; ++i) {
            helpers_.emplace_back([this] { help(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for, maybe none: the caller reads the rest.
    }
}

void ParallelStatusReader::help() {
    pthread_setname_np(pthread_self(), "zorvik-statuses");
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (batch_ != nullptr && generation_ != seen); });
        if (stopping_) {
            return;
        }
        seen = generation_;
        Batch& batch = *batch_;
        ++active_;
        lock.unlock();
        const std::exception_ptr failure = batch.readClaimed(true);
        lock.lock();
        if (failure && !batch.failure) {
            batch.failure = failure;
        }
        if (--active_ == 0) {
            idle_.notify_all();
        }
    }
}

} // namespace zorvik
