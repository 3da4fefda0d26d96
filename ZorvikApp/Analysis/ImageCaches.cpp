/*
 * Fans a clear or a memory pressure change out to the image services, awaiting each call before
 * the next one starts. It keeps only borrowed pointers and skips the null ones. The order in
 * clearAll matters, because the services can still write to the disk cache until they have been
 * cleared.
 */
#include "ZorvikApp/Analysis/ImageCaches.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Analysis/ModelClarityService.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/FullImageService.h"
#include "ZorvikApp/Images/HistogramService.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Runtime/BlockingCall.h"

namespace zorvik::app {

// Only raw pointers are kept, including the one taken from the disk cache's shared_ptr, so the
// instances must be kept alive elsewhere.
ImageCaches ImageCaches::shared() {
    EngineRuntime& runtime = EngineRuntime::shared();
    return ImageCaches(Services{&ThumbnailService::shared(), &FocusOverlayService::shared(),
                                &ModelClarityService::shared(), EncodedImageCache::shared().get(),
                                &SourceProofCache::shared(), &runtime.blocking.lane(Lane::utility),
                                &HistogramService::shared(), &FullImageService::shared()});
}

// Does nothing without a lane to run on.
Task<void> ImageCaches::dropClarityPreparation() const {
    if (services_.utility != nullptr) {
        co_await runBlocking(*services_.utility, [] { zorvik_clarity_prepare_clear(); });
    }
}

Task<void> ImageCaches::clearAll() const {
    if (services_.thumbnails != nullptr) {
        co_await services_.thumbnails->clearCache();
    }
    if (services_.fullImages != nullptr) {
        co_await services_.fullImages->clearCache();
    }
    if (services_.histograms != nullptr) {
        co_await services_.histograms->clearCache();
    }
    if (services_.focus != nullptr) {
        co_await services_.focus->clearCache();
    }
    if (services_.clarity != nullptr) {
        co_await services_.clarity->clearCache();
    }
    co_await dropClarityPreparation();
    // Emptied after the services above have dropped their queued writes; in the other order, a
    // queued write could put an old entry back.
    if (services_.disk != nullptr) {
        co_await services_.disk->storage().clear();
    }
    if (services_.proofs != nullptr) {
        co_await services_.proofs->clear();
    }
}

Task<void> ImageCaches::setMemoryPressure(bool pressured) const {
    if (services_.thumbnails != nullptr) {
        co_await services_.thumbnails->setMemoryPressure(pressured);
    }
    if (services_.fullImages != nullptr) {
        co_await services_.fullImages->setMemoryPressure(pressured);
    }
    if (services_.histograms != nullptr) {
        co_await services_.histograms->setMemoryPressure(pressured);
    }
    if (services_.focus != nullptr) {
        co_await services_.focus->setMemoryPressure(pressured);
    }
    if (services_.clarity != nullptr) {
        co_await services_.clarity->setMemoryPressure(pressured);
        // The preparation is dropped only on entering pressure, and only when a clarity service is
        // present. Leaving pressure just lowers the flags.
        if (pressured) {
            co_await dropClarityPreparation();
        }
    }
    // The disk cache gets no call of its own here, so its entries can still be read under
    // pressure.
    if (services_.proofs != nullptr) {
        co_await services_.proofs->setMemoryPressure(pressured);
    }
}

} // namespace zorvik::app
