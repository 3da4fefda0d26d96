/*
 * Keeps one device preparation alive from photo to photo, rebuilding it only when the packing
 * tables change or an earlier one was dropped. The mutex is held for the whole preparation, so
 * concurrent calls use it one at a time.
 */
#include "native/optical/clarity_preparation_cache.h"

#include "native/optical/stage_marker.h"

namespace zorvik::optical {

DevicePreparation ClarityPreparationCache::prepare(const OwnedImage& image,
                                                   const focus::HalfPacking& packing,
                                                   std::span<std::uint16_t> destination,
                                                   const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) {
        return DevicePreparation::Stopped;
    }
    StageMarker marker("App.ClarityScore.GPUPrepare");
    try {
        // A failure or clear() leaves packing_ at its old value, so the null test must come first:
        // packing_ describes something only while preparation_ is set.
        if (!preparation_ || packing_.table != packing.table) {
            preparation_.reset();
            // If this throws, packing_ is not yet updated and preparation_ stays null, so the next
            // call tries again.
            preparation_ = std::make_unique<rawaf::ClarityRankPrepare>(packing);
            packing_ = packing;
        }
        return preparation_->prepare(image, destination) ? DevicePreparation::Prepared
                                                         : DevicePreparation::NotPrepared;
    } catch (...) {
        // Device failures are never reported: the CPU prepares instead.
        preparation_.reset();
        return DevicePreparation::NotPrepared;
    }
}

void ClarityPreparationCache::clear() noexcept {
    std::lock_guard lock(mutex_);
    preparation_.reset();
}

bool ClarityPreparationCache::cached() const {
    std::lock_guard lock(mutex_);
    return preparation_ != nullptr;
}

} // namespace zorvik::optical
