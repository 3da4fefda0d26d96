#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

namespace zorvik::app {

class EncodedImageCache;
class FocusOverlayService;
class FullImageService;
class HistogramService;
class ModelClarityService;
class SourceProofCache;
class ThumbnailService;

// Acts on every image and analysis service at once: clears everything they
// hold, or switches them all into or out of memory pressure. No state of its
// own; each step runs on its service's executor and ends before the next
// begins, in a fixed order, so a step never interleaves with a request step
// of that service (requests of the others go on between steps).
//
// The program uses shared(): the process-wide instance of every service.
// Tests name their own. A service given as null (a disk layer that does not
// exist) is skipped.
class ImageCaches {
public:
    struct Services {
        ThumbnailService* thumbnails = nullptr;
        FocusOverlayService* focus = nullptr;
        ModelClarityService* clarity = nullptr;
        EncodedImageCache* disk = nullptr;
        SourceProofCache* proofs = nullptr;
        // Where the native library's cached clarity preparation is dropped
        // (a blocking lane: the call takes the library's lock).
        Executor* utility = nullptr;
        HistogramService* histograms = nullptr;
        FullImageService* fullImages = nullptr;
    };

    explicit ImageCaches(Services services) : services_(services) {}

    // Over the shared instances (made here when they do not exist yet).
    static ImageCaches shared();

    // Every memory cache emptied, queued disk writes dropped, running work
    // cancelled or made stale, then the encoded disk cache and the proof
    // cache emptied. Pressure flags, admission slots and the display ledger
    // are left alone. Never fails.
    Task<void> clearAll() const;

    // Every service's pressure flag set to `pressured`; on entering, memory
    // caches emptied, queued writes dropped, the native clarity preparation
    // released and the proof cache's generation advanced. Never fails.
    // Callers send one report at a time, in order.
    Task<void> setMemoryPressure(bool pressured) const;

private:
    Task<void> dropClarityPreparation() const;

    const Services services_;
};

} // namespace zorvik::app
