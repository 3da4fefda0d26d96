#pragma once

#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace zorvik::app {

// What a writer holds at one moment, for tests and diagnostics.
struct DiskWriterState {
    // The costs of every queued value plus that of the value being written.
    std::int64_t bytes = 0;
    std::size_t pending = 0;
    bool running = false;
    bool pressured = false;
    friend bool operator==(const DiskWriterState&, const DiskWriterState&) = default;
};

// The most a writer has held at once since it was made, and how many
// submissions it queued and dropped, for diagnostics and benchmarks.
struct DiskWriterPeaks {
    // Queued values plus the one being written.
    std::size_t entries = 0;
    std::int64_t bytes = 0;
    std::uint64_t accepted = 0;
    // Dropped for want of room (not those refused under pressure).
    std::uint64_t skipped = 0;
    friend bool operator==(const DiskWriterPeaks&, const DiskWriterPeaks&) = default;
};

// Takes the disk writes of freshly made images off an image service: the
// service submits a value with its cache key and the disk cache's token and
// goes on at once; the writer queues it within an entry budget and a byte
// budget (both counting the value being written) and writes queued values
// one after another, oldest first, on a single drain. What does not fit is
// dropped, never waited for: a later request for the same photo decodes
// again. Refusals of the store (a stale token, a bad value, an I/O error)
// are the disk cache's to record; the writer only gives the budget back.
//
// The queue and counters live on the strand of an actor the writer shares
// with its drain: the drain suspends during each store, so submissions and
// discards interleave with a write in progress, and a store still running
// when the writer is destroyed (its owner going away) resumes into the
// shared queue, not into freed memory. Destroying the writer abandons it: the
// value in flight finishes, what is queued behind it is dropped, and the
// queue goes when the drain ends. REQUIRES: the writer outlives every call of
// submit(), discardPending(), state(), peaks() and setPressure() (the awaits
// of its owner); the store and the executor outlive the drain.
template <class Value>
class BoundedDiskWriter {
public:
    using Store = std::function<Task<void>(Value value, std::string key, std::uint64_t token)>;
    using Cost = std::function<std::int64_t(const Value&)>;

    BoundedDiskWriter(const BoundedDiskWriter&) = delete;
    BoundedDiskWriter& operator=(const BoundedDiskWriter&) = delete;

    // Queues `value` when it fits both budgets (and the writer is not in
    // pressure mode), starting the drain if none runs. Never waits for a
    // write: awaiting it only hops onto the writer's strand and back.
    Task<void> submit(Value value, std::string key, std::uint64_t token) {
        return queue_->submit(std::move(value), std::move(key), token);
    }

    // Drops every queued value that is not being written; the value in
    // flight finishes and leaves the byte count afterwards.
    Task<void> discardPending() {
        return queue_->perform([queue = queue_.get()] { queue->discardNow(); });
    }

    Task<DiskWriterState> state() {
        return queue_->perform([queue = queue_.get()] {
            return DiskWriterState{queue->bytes_, queue->pending_.size(), queue->running_,
                                   queue->pressured_};
        });
    }

    Task<DiskWriterPeaks> peaks() {
        return queue_->perform([queue = queue_.get()] { return queue->peaks_; });
    }

protected:
    BoundedDiskWriter(Executor& base, std::int64_t byteLimit, std::int64_t entryLimit, Cost cost,
                      Store store)
        : queue_(std::make_shared<Queue>(base, byteLimit, entryLimit, std::move(cost),
                                         std::move(store))) {}
    ~BoundedDiskWriter() { queue_->abandoned_.store(true, std::memory_order_release); }

    // While set, every submission is dropped; setting it empties the queue.
    Task<void> setPressure(bool pressured) {
        return queue_->perform([queue = queue_.get(), pressured] {
            queue->pressured_ = pressured;
            if (pressured) {
                queue->discardNow();
            }
        });
    }

    // Bytes per row x height of an image, saturating instead of overflowing.
    static std::int64_t imageCost(std::int64_t bytesPerLine, std::int64_t height) {
        constexpr std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
        if (bytesPerLine <= 0 || height <= 0) {
            return 0;
        }
        return bytesPerLine > maximum / height ? maximum : bytesPerLine * height;
    }

private:
    struct Entry {
        Value value;
        std::string key;
        std::uint64_t token = 0;
        std::int64_t cost = 0;
    };

    // Held by the writer and by its running drain, whichever lets go last.
    class Queue final : public Actor, public std::enable_shared_from_this<Queue> {
    public:
        Queue(Executor& base, std::int64_t byteLimit, std::int64_t entryLimit, Cost cost,
              Store store)
            : Actor(base), byteLimit_(byteLimit), entryLimit_(entryLimit), cost_(std::move(cost)),
              store_(std::move(store)) {}

        using Actor::perform;

        Task<void> submit(Value value, std::string key, std::uint64_t token) {
            co_await onStrand();
            if (pressured_) {
                co_return;
            }
            // A running drain counts as one entry of its own, even before it
            // has taken its first value from the queue: with a limit of 2, the
            // second submission fits only once the first is being written.
            const auto entries = static_cast<std::int64_t>(pending_.size()) + (running_ ? 1 : 0);
            if (entries >= entryLimit_) {
                ++peaks_.skipped;
                co_return;
            }
            const std::int64_t cost = cost_(value);
            if (byteLimit_ - bytes_ < cost) {
                ++peaks_.skipped;
                co_return;
            }
            pending_.push_back({std::move(value), std::move(key), token, cost});
            bytes_ += cost;
            ++peaks_.accepted;
            peaks_.entries = std::max(peaks_.entries, pending_.size() + (running_ ? 1 : 0));
            peaks_.bytes = std::max(peaks_.bytes, bytes_);
            if (!running_) {
                running_ = true;
                spawnDetached(strand(), drain(this->shared_from_this()));
            }
        }

        void discardNow() {
            for (const Entry& entry : pending_) {
                bytes_ -= entry.cost;
            }
            pending_.clear();
        }

        // Set at construction.
        const std::int64_t byteLimit_;
        const std::int64_t entryLimit_;
        const Cost cost_;
        const Store store_;
        // Set once by the writer's destructor, on its owner's thread.
        std::atomic<bool> abandoned_{false};

        // On the strand only.
        std::deque<Entry> pending_;
        bool running_ = false;
        bool pressured_ = false;
        std::int64_t bytes_ = 0;
        DiskWriterPeaks peaks_;

    private:
        // `self` keeps the queue, its strand and its store alive across each
        // store's suspension.
        static Task<void> drain(std::shared_ptr<Queue> self) {
            co_await self->onStrand();
            while (!self->pending_.empty()) {
                if (self->abandoned_.load(std::memory_order_acquire)) {
                    self->discardNow();
                    break;
                }
                Entry entry = std::move(self->pending_.front());
                self->pending_.pop_front();
                try {
                    co_await self->store_(std::move(entry.value), std::move(entry.key),
                                          entry.token);
                } catch (...) {
                    // A store reports nothing to the submitter; its failures
                    // are the disk cache's to count.
                }
                co_await self->onStrand();
                self->bytes_ -= entry.cost;
            }
            self->running_ = false;
        }
    };

    const std::shared_ptr<Queue> queue_;
};

} // namespace zorvik::app
