#pragma once

#include "ZorvikApp/Engine/ContentReadLease.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceInput.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/EmbeddedThumbnailReads.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/PreparedImageInput.h"
#include "ZorvikApp/Images/PreviewDiskWriter.h"
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/MemoryCacheStatistics.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zorvik::app {

// A preview with the proof of the content it was checked against just
// before it was handed out.
struct ValidatedPreview {
    std::shared_ptr<const ThumbnailBitmap> bitmap;
    ContentReadLease proof;
};

// Every view's downscaled picture of a photo: the 512-pixel thumbnails of
// grid, filmstrip and prefetch, and the 2048-pixel preview of the detail
// view, the faces panel and the histograms. A request takes a light slot,
// proves the file's content, looks in memory under the preview key, else
// joins or starts the one work for that key, which looks in the encoded disk
// cache, only then decodes (and queues a disk write of what it decoded).
// Before anything is handed out its proof is validated again. Failures,
// cancellations and stale results give nothing; views keep their
// placeholder.
//
// A preview already in memory for the content last proven for the file is
// proven again (no byte read where proofs are remembered) and handed out
// without waiting for a light slot: the slots keep a fast scroll from
// flooding the machine with decodes, and a memory hit decodes nothing, so
// it never queues behind them (stepping through photos while their previews
// decode, a filmstrip scrolled meanwhile).
//
// Sizes are bucketed (up to 256, up to 512, above: 2048); a smaller request
// may be answered from a larger entry, never the reverse.
//
// A 2048-pixel preview to show now (not a prefetch) goes on a road of its
// own: its own lane (Environment::onScreenLane), its own light slots
// (Environment::onScreenGate; in the program as many as its threads, so at
// most that many such decodes of a large photo are held at once), and its
// own table of running work. It never
// joins work started on the shared road: that work may still be queued
// behind the analysis on the blocking pool, and joining it would bring the
// wait back. A large prefetch joins on-screen work for its key when there
// is some. The disk cache runs on the executor its maker gave it; the
// program gives it a thread of its own, for the same reason.
//
// An actor: the generation and the running work live on its strand, and the
// memory cache is written only there. One read does not wait for the strand:
// heldInMemory(), a lookup of what memory holds for a file version, so a view
// on the main thread finds a thumbnail in memory in the same turn as the key
// that asked for it, however much work is queued on the strand. The work runs as its own task (a
// caller's cancellation does not reach it; only its last consumer leaving or clearCache() cancel
// it), its decode on the blocking lane. REQUIRES: the service, the gate, the proof cache and the
// executors outlive every request and work (in the program they live as long as the process).
class ThumbnailService final : public Actor {
public:
    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;
    // Makes one picture of at most `maximum` pixels a side; any thread.
    using Decoder =
        std::function<Bitmap(const SourceInput&, int maximum, const NativeFocusRequest&)>;

    static constexpr std::int64_t defaultByteLimit = 134'217'728;
    static constexpr std::int64_t objectLimit = 4096;
    static constexpr const char* keyVersion =
        "imageio-libraw-thumbnail-v3:container-orientation-v2:";
    // The threads the program gives the previews to show now.
    static constexpr int onScreenThreads = 2;

    struct Environment {
        // Runs the strand and the work's light steps.
        Executor& base;
        // The blocking lane of proofs, validations and decodes (utility).
        Executor& lane;
        SourceProofCache& proofs;
        ThumbnailSlots& gate;
        // Where the 2048-pixel previews that views ask for to show now (the
        // detail canvas, the faces panel, the histograms), not as
        // prefetches, are proven, decoded and validated: in the program
        // threads of their own (EngineRuntime::onScreen, onScreenThreads of
        // them), so they never queue behind the catalogue analysis and the
        // prefetches that hold the blocking pool for seconds; a lane's
        // priority alone does not help when no thread of the pool is free.
        // Absent: `lane`.
        Executor* onScreenLane = nullptr;
        // The light slots of those previews (ThumbnailSlots::onScreen() in
        // the program), so they never wait for slots the prefetches and the
        // analysis hold. Absent: `gate`.
        ThumbnailSlots* onScreenGate = nullptr;
    };

    // `disk` absent: no disk layer. `writesBeforeDelivery` false: new
    // previews go to a PreviewDiskWriter (8 MiB, 8 entries) after delivery;
    // true: each work stores its preview itself and waits for the store.
    // `decoder` empty: ThumbnailDecoder::decode.
    ThumbnailService(Environment environment, std::int64_t byteLimit,
                     std::shared_ptr<EncodedImageCache> disk, bool writesBeforeDelivery,
                     Decoder decoder = {});

    // The process-wide service over EngineRuntime::shared(), the shared
    // proof cache and gate, and EncodedImageCache::shared().
    static ThumbnailService& shared();

    static int bucket(int maximum);
    // "<bucket>:" + keyVersion + the content key.
    static std::string previewKey(int bucket, const std::string& contentKey);

    // The one road; nothing on every failure, cancellation or stale result.
    Task<std::optional<ValidatedPreview>> preview(AssetReadRequest request, int maximum,
                                                  bool reusingLargerPreview, bool prefetching);
    // Reusing larger previews, not prefetching (the histogram service).
    Task<std::optional<ValidatedPreview>> preview(AssetReadRequest request, int maximum);
    // Reusing larger previews, not prefetching (detail view, faces panel).
    Task<Bitmap> image(AssetReadRequest request, int maximum);
    // 512 pixels, not reusing larger previews: every thumbnail view, and
    // the viewport prefetch with `prefetching` true.
    Task<Bitmap> displayThumbnail(AssetReadRequest request, bool prefetching);
    // The 512-pixel thumbnail only when it is at hand: in memory or in the
    // disk cache for the content last proven for the file (proven again
    // before it is handed out), without a slot and never decoded; else
    // nothing. The detail canvas shows it while the photo's preview loads.
    Task<Bitmap> cachedDisplayThumbnail(AssetReadRequest request);
    // The small picture the file carries itself (EmbeddedThumbnail), at
    // most `maximum` pixels a side, read on threads of its own
    // (EmbeddedThumbnailReads) without a slot, the strand or the blocking
    // lanes, so no background work holds it up: what the detail canvas shows
    // of a photo memory holds nothing of while its preview decodes.
    // `readAhead`: a photo a step may show next, read after the photo on
    // show. Nothing when the file has none. Proves nothing. The last ones
    // read are kept for heldEmbedded(), so pictures read ahead show in the
    // turn of the step.
    Task<Bitmap> embeddedThumbnail(AssetReadRequest request, int maximum, bool readAhead = false);
    // The picture embeddedThumbnail() read last for the request's file
    // version (its cacheKey), if still kept; any thread, never waits.
    Bitmap heldEmbedded(const AssetReadRequest& request);
    // What memory holds now for the request's file version (its
    // resourceKey): the 2048-pixel preview (only when `largest` is above
    // 512), else the 512-pixel thumbnail, of the content that version was
    // proven to hold when the picture entered memory or was last found
    // there; else nothing. Memory is the cache, and also every picture this
    // service made that a view still holds although the cache let it go (a
    // grid tile or filmstrip thumbnail on screen while the detail view's
    // previews filled the cache). Any thread, the main thread too: it
    // neither waits for the strand nor reads a file, so it proves nothing
    // again. A view shows what it gives only until an answer of preview()
    // (which proves) takes its place, and shows that answer's failure too.
    Bitmap heldInMemory(const AssetReadRequest& request, int largest = 2048);

    // A new generation: the memory cache emptied, every running work
    // cancelled, queued disk writes dropped. The disk cache stays.
    Task<void> clearCache();
    // On: the memory cache emptied and queued writes dropped; while on,
    // prefetches give nothing at once and nothing enters memory.
    Task<void> setMemoryPressure(bool pressured);

    // Told of every preview asked for (every road above), on the caller's
    // thread before any work starts, so a benchmark can check what the views
    // ask for and when. Set before the service is used; empty: nothing is
    // told.
    std::function<void(const AssetReadRequest&, int maximum, bool prefetching)> requested;

    // For tests and diagnostics.
    Task<MemoryCacheStatistics> statistics();
    Task<std::size_t> runningWork();
    PreviewDiskWriter* diskWriter() const { return diskWriter_.get(); }

private:
    using Result = ImageWorkResult<Bitmap>;
    using WorkTable = SharedImageRequests<Bitmap>;

    // Where one request's steps run: the shared road or the on-screen one.
    struct Road {
        Executor* lane = nullptr;
        ThumbnailSlots* gate = nullptr;
        WorkTable* table = nullptr;
    };

    struct WorkPlan {
        ContentReadLease proof;
        std::shared_ptr<PreparedImageInput> input;
        std::string key;
        int bucket = 0;
        std::optional<std::uint64_t> diskToken;
        std::shared_ptr<NativeFocusRequest> cancellation;
        // The decode's lane and the gate of the slot the work holds.
        Road road;
        // The disk cache's answer for `key`, asked for already.
        std::optional<SharedTask<Bitmap>> lookup;
    };

    // The memory entry for `contentKey` (a 256 request also takes the 512
    // one, and with `reusingLargerPreview` a 256 or 512 request the 2048
    // one), from the cache or held by a view. On the strand.
    Bitmap memoryHit(int bucket, const std::string& contentKey, bool reusingLargerPreview);
    // Puts `bitmap` into memory under `key` (unless pressured) and notes that
    // the file version `version` holds `contentKey`. On the strand.
    void keep(const Bitmap& bitmap, const std::string& key, const std::string& version,
              const std::string& contentKey);
    // Notes that the file version holds `contentKey`, a preview of which
    // memory holds. On the strand.
    void noteVersion(const std::string& version, const std::string& contentKey);
    // Empties the memory cache, the version notes and the index of pictures
    // handed out. On the strand.
    void forgetMemory();
    // Notes that `bitmap` went out under `key`, sweeping the index of the
    // pictures nobody holds any more once it has grown. Under memoryMutex_.
    void remember(const Bitmap& bitmap, const std::string& key);
    // The picture under `key` in the cache, else one handed out under it that
    // a view still holds. Under memoryMutex_.
    Bitmap heldUnder(const std::string& key);
    // The preview held for the remembered content of the request's file, in
    // memory (and with `fromDisk` in the disk cache), once its proof holds;
    // nothing otherwise, and nothing once cancelled or cleared.
    Task<std::optional<ValidatedPreview>> remembered(AssetReadRequest request, int bucket,
                                                     bool reusingLargerPreview, bool fromDisk,
                                                     std::uint64_t generation, Executor* lane);
    Task<Result> work(WorkPlan plan);
    Task<std::optional<ValidatedPreview>> publish(SharedImageWork<Bitmap> shared, std::string key,
                                                  std::string version, UUID consumer,
                                                  ContentReadLease proof, std::uint64_t generation,
                                                  Road road);
    Task<void> leave(std::string key, UUID id, UUID consumer, WorkTable* table);
    Bitmap decodeNow(const WorkPlan& plan, bool& attempted) const;

    // Set at construction.
    Executor& base_;
    Executor& lane_;
    // The given on-screen lane, else lane_.
    Executor* const onScreenLane_;
    SourceProofCache& proofs_;
    ThumbnailSlots& slots_;
    ThumbnailSlots& onScreenSlots_;
    const std::shared_ptr<EncodedImageCache> disk_;
    const std::unique_ptr<PreviewDiskWriter> diskWriter_;
    const Decoder decoder_;
    // Written on the strand only, read from any thread: both under
    // memoryMutex_, held for single lookups and insertions only.
    std::mutex memoryMutex_;
    MemoryResourceCache<const ThumbnailBitmap> cache_;
    // The content key of each file version (AssetReadRequest::resourceKey)
    // whose preview memory holds or held, as last proven.
    MemoryResourceCache<const std::string> versions_;
    // Every picture that entered memory, by preview key, as long as anyone
    // holds it: what heldInMemory() finds after the cache evicted it. Not
    // counted against the cache's limits (the views' holdings are accounted
    // in the display-resource ledger); swept of expired entries whenever it
    // reaches sweepAt_.
    std::unordered_map<std::string, std::weak_ptr<const ThumbnailBitmap>> handedOut_;
    std::size_t sweepAt_ = static_cast<std::size_t>(objectLimit);
    // The files' own pictures; thread-safe.
    EmbeddedThumbnailReads embedded_;
    // On the strand only.
    std::uint64_t cacheGeneration_ = 0;
    bool pressured_ = false;
    WorkTable sharedWork_;
    WorkTable onScreenWork_;
};

} // namespace zorvik::app
