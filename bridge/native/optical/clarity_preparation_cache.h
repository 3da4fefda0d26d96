#pragma once

#include "native/analysis/focus/native/focus_input.h"
#include "native/core/image/owned_image.h"
#include "native/core/io/optical_native/clarity_rank_prepare.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

// The clarity score's cached device preparation (a rawaf::ClarityRankPrepare
// on the default compute device) with the packing it was made for, under a
// lock of its own: the preparation lock. It is never held together with the
// model lock.
namespace zorvik::optical {

enum class DevicePreparation {
    Prepared,    // the destination holds the input values
    NotPrepared, // no device, over the budget, or a failure: prepare on the CPU
    Stopped,     // the stop was requested when the lock was taken
};

class ClarityPreparationCache {
public:
    // Takes the lock; answers Stopped if `stop` was requested by then.
    // Otherwise makes the cached preparation when there is none or its
    // packing's tables differ from `packing`'s, and prepares `image` into
    // `destination` (786,432 FP16 values). A failure to make or use the
    // preparation drops it and answers NotPrepared, never an error; a photo
    // over the budget answers NotPrepared and keeps it.
    DevicePreparation prepare(const OwnedImage& image, const focus::HalfPacking& packing,
                              std::span<std::uint16_t> destination, const std::stop_token& stop);

    // Drops the cached preparation, under the lock.
    void clear() noexcept;

    // Whether a preparation is cached now.
    bool cached() const;

private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unique_ptr<rawaf::ClarityRankPrepare> preparation_;
    focus::HalfPacking packing_;
};

} // namespace zorvik::optical
