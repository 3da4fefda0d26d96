#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace zorvik::rawaf {

// Bounds how many full-resolution decoded photos the process holds for the
// optical analyses (two slots, at most 300,000,000 bytes each and
// 600,000,000 together) and keeps one decoder per slot, so a decoder's
// cached colour table survives from photo to photo.
//
// A caller acquires a slot (waiting while both are leased, until a stop is
// requested on its token), decodes with the slot's decoder, declares the
// decoded image's size with payload, and releases the slot when the image is
// gone. Lock order: a slot is taken before the model lock.
//
// Thread-safety: every member may be called from any thread; all state is
// guarded by one mutex. A slot's decoder is used only by its lease holder,
// outside the mutex.
template <class Decoder>
class DecodedSourceSlots {
public:
    static constexpr std::size_t slotCount = 2;
    static constexpr std::size_t slotByteLimit = 300'000'000;  // 100 MP of RGB8
    static constexpr std::size_t totalByteLimit = 600'000'000; // two of them

    using Factory = std::function<std::unique_ptr<Decoder>()>;

    struct Slot {
        // Made on the first lease and kept for later ones.
        std::unique_ptr<Decoder> decoder;
        bool busy = false;
        std::size_t declaredBytes = 0; // of the current lease; 0 when free
    };

    // The five counters, read together.
    struct Statistics {
        std::size_t active = 0;           // leases held now
        std::size_t waiting = 0;          // callers waiting in acquire now
        std::size_t peakActive = 0;       // most leases ever held at once
        std::size_t payloadBytes = 0;     // bytes declared now
        std::size_t peakPayloadBytes = 0; // most bytes ever declared at once
    };

    // The use of one slot. Empty when acquire was stopped. Releases its slot
    // when destroyed (or at release()), so a lease is released exactly once on
    // every path, failures included. Move-only.
    class Lease {
    public:
        Lease() = default;
        Lease(DecodedSourceSlots* owner, Slot* slot) : owner_(owner), slot_(slot) {}
        Lease(Lease&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              slot_(std::exchange(other.slot_, nullptr)) {}
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                slot_ = std::exchange(other.slot_, nullptr);
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        bool empty() const noexcept { return owner_ == nullptr; }
        explicit operator bool() const noexcept { return !empty(); }

        // REQUIRES: !empty().
        Decoder& decoder() const noexcept { return *slot_->decoder; }
        Slot& slot() const noexcept { return *slot_; }
        void payload(std::size_t bytes) { owner_->payload(*slot_, bytes); }

        // Frees the slot now; the lease becomes empty.
        void release() noexcept {
            if (owner_ != nullptr) {
                std::exchange(owner_, nullptr)->release(*std::exchange(slot_, nullptr));
            }
        }

    private:
        DecodedSourceSlots* owner_ = nullptr;
        Slot* slot_ = nullptr;
    };

    explicit DecodedSourceSlots(Factory factory) : factory_(std::move(factory)) {}
    DecodedSourceSlots(const DecodedSourceSlots&) = delete;
    DecodedSourceSlots& operator=(const DecodedSourceSlots&) = delete;

    // A free slot, waiting while both are leased. Empty when a stop is
    // requested on `token`, before or during the wait (even when a slot is
    // free). Makes the slot's decoder on its first lease; a factory that
    // returns none throws std::runtime_error "decoder factory returned null"
    // and leaves the slot free and the counters unchanged.
    Lease acquire(std::stop_token token) {
        std::unique_lock lock(mutex_);
        if (allBusy()) {
            ++waiting_;
            bool freed = false;
            try {
                freed = available_.wait(lock, token, [&] { return !allBusy(); });
            } catch (...) {
                --waiting_;
                throw;
            }
            --waiting_;
            if (!freed) {
                return Lease();
            }
        }
        if (token.stop_requested()) {
            return Lease();
        }
        Slot& slot = !slots_[0].busy ? slots_[0] : slots_[1];
        if (!slot.decoder) {
            std::unique_ptr<Decoder> decoder = factory_();
            if (!decoder) {
                throw std::runtime_error("decoder factory returned null");
            }
            slot.decoder = std::move(decoder);
        }
        slot.busy = true;
        ++active_;
        peakActive_ = std::max(peakActive_, active_);
        return Lease(this, &slot);
    }

    // Declares the size of the image decoded in a leased slot, replacing what
    // the lease declared before. Throws std::runtime_error "decoded source
    // payload exceeds two 100MP RGB8 images", changing nothing, when the slot
    // would hold more than 300,000,000 bytes or both together more than
    // 600,000,000.
    // REQUIRES: `slot` is leased by the caller.
    void payload(Slot& slot, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        const std::size_t other = payloadBytes_ - slot.declaredBytes;
        if (bytes > slotByteLimit || bytes + other > totalByteLimit) {
            throw std::runtime_error("decoded source payload exceeds two 100MP RGB8 images");
        }
        slot.declaredBytes = bytes;
        payloadBytes_ = other + bytes;
        peakPayloadBytes_ = std::max(peakPayloadBytes_, payloadBytes_);
    }

    // Frees a leased slot (its decoder stays) and wakes every waiter.
    // REQUIRES: `slot` is leased by the caller; called once per lease.
    void release(Slot& slot) noexcept {
        {
            std::lock_guard lock(mutex_);
            payloadBytes_ -= slot.declaredBytes;
            slot.declaredBytes = 0;
            slot.busy = false;
            --active_;
        }
        available_.notify_all();
    }

    Statistics statistics() const {
        std::lock_guard lock(mutex_);
        return Statistics{active_, waiting_, peakActive_, payloadBytes_, peakPayloadBytes_};
    }

private:
    bool allBusy() const { return slots_[0].busy && slots_[1].busy; }

    // Set at construction.
    const Factory factory_;
    // Guarded by mutex_ (a slot's decoder object is its lease holder's).
    mutable std::mutex mutex_;
    std::condition_variable_any available_;
    std::array<Slot, slotCount> slots_;
    std::size_t active_ = 0;
    std::size_t peakActive_ = 0;
    std::size_t payloadBytes_ = 0;
    std::size_t peakPayloadBytes_ = 0;
    std::size_t waiting_ = 0;
};

} // namespace zorvik::rawaf
