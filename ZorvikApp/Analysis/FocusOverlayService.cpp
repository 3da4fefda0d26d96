/*
 * Answers a request for a photo's focus analysis on the actor's strand: the file is proven first,
 * then the memory cache is asked, and on a miss the request joins or starts shared work and waits
 * for it. That work runs detached with a captured context, asks the disk and, failing that, runs
 * the decoder on a blocking lane under the full-image slot. The generation is read once on entry
 * and compared again before a value is returned, because clearCache can run while a request waits.
 * A slot is held only for the step that needs it, and a cancelled caller leaves the shared work
 * through a separate strand task.
 */
#include "ZorvikApp/Analysis/FocusOverlayService.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/NativePhotoImages.h"

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <stop_token>
#include <utility>

namespace zorvik::app {

namespace {

// Texts carried by unavailable results. The first three are used on the strand; the last is thrown
// from the blocking step.
constexpr const char* kNoLongerAvailable = "Photo identity or version is no longer available";
constexpr const char* kChangedBeforePublication = "Photo content changed before publication";
constexpr const char* kIdentityChanged = "Photo identity or version changed before publication";
constexpr const char* kChangedWhileQueued = "Image content changed while decode was queued";

// Only the path is consulted here; the answer reaches the decoder as its raw flag.
bool isRaw(const std::string& path) {
    return assetMemberKind(path) == AssetMemberKind::raw;
}

} // namespace

// What the detached work needs, captured by value: never the service.
struct FocusOverlayService::WorkContext {
    // May be null. The work then skips the lookup and goes straight to the decoder.
    std::shared_ptr<EncodedImageCache> disk;
    std::string key;
    // The proof of the request that started the work. Requests that join later keep their own
    // proof and check it in publish().
    ContentReadLease proof;
    // The same object is held as the shared work's cancellation handle, so a cancel given there is
    // seen by the freeze and the decoder.
    std::shared_ptr<NativeFocusRequest> request;
    Decoder decoder;
    bool raw = false;
    // Read from the disk storage before the work starts. Empty when there is no disk, and then
    // nothing is submitted for writing.
    std::optional<std::uint64_t> token;
    std::shared_ptr<AnalysisDiskWriter> writer;
    // The slots and the lane are borrowed, so they must outlive the detached work.
    ThumbnailSlots* lightSlots = nullptr;
    ThumbnailSlots* fullImage = nullptr;
    Executor* lane = nullptr;
};

// The writer's initializer tests the member disk_, because the parameter has already been moved
// from; disk_ must therefore stay declared before diskWriter_. A given writer is taken as it is,
// no disk and no writer leaves null, and only a disk without a writer builds one.
FocusOverlayService::FocusOverlayService(Executor& base, Environment environment,
                                         std::int64_t byteLimit,
                                         std::shared_ptr<EncodedImageCache> disk,
                                         std::shared_ptr<AnalysisDiskWriter> diskWriter,
                                         Decoder decoder)
    : Actor(base), environment_(environment), disk_(std::move(disk)),
      diskWriter_(diskWriter || !disk_ ? std::move(diskWriter)
                                       : std::make_shared<AnalysisDiskWriter>(base, disk_)),
      decoder_(decoder ? std::move(decoder) : Decoder(&FocusOverlayService::decode)),
      cache_(byteLimit, objectLimit, objectLimit) {}

// The strand runs on the user-initiated task lane, so bookkeeping for a visible photo does not
// queue behind utility work. The detached work goes to the utility task lane whatever the
// request's priority.
FocusOverlayService& FocusOverlayService::shared() {
    return EngineRuntime::sharedInstance<FocusOverlayService>("FocusOverlayService", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        return std::make_shared<FocusOverlayService>(
            runtime.tasks.lane(Lane::userInitiated),
            Environment{runtime.tasks.lane(Lane::utility), runtime.blocking,
                        SourceProofCache::shared(), ThumbnailSlots::shared(),
                        ThumbnailSlots::analysis()},
            sharedByteLimit, EncodedImageCache::shared());
    });
}

// Call on the strand, where the generation lives. A request that began in generation 4 is stale
// once a clear has made it 5, even if its caller still waits.
bool FocusOverlayService::stale(const std::stop_token& stop, std::uint64_t generation) const {
    return stop.stop_requested() || cacheGeneration_ != generation;
}

// The hop to the strand comes first because the generation may be read only there. It is read
// before any further wait, so a clear at any later point is noticed. The interval spans the whole
// of road().
Task<FocusAnalysisResult> FocusOverlayService::image(AssetReadRequest request, Lane priority) {
    co_await onStrand();
    const std::uint64_t generation = cacheGeneration_;
    tracing::Interval interval(priority == Lane::utility ? "Focus.Prefetch" : "Focus.Demand");
    co_return co_await road(std::move(request), priority, generation);
}

// Each wait here lets other calls run on the strand, so the stale check is repeated before going
// on with what was learned earlier.
Task<FocusAnalysisResult> FocusOverlayService::road(AssetReadRequest request, Lane priority,
                                                    std::uint64_t generation) {
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return Result::cancelled();
    }
    Executor& lane = environment_.blocking.lane(priority);
    // A refused slot was never held, so this return owes no release.
    if (!co_await environment_.lightSlots.acquire(false, false)) {
        co_return Result::cancelled();
    }
    // Stays empty when proving throws. The exception is swallowed so that the release below is
    // reached on both outcomes.
    std::optional<ContentReadLease> proof;
    try {
        PreparedSource prepared = co_await environment_.proofs.prepare(request, lane);
        // The frozen input goes at once: the analysis freezes its own under
        // its own slot, so no snapshot is held while requests wait.
        proof = std::move(prepared.proof);
    } catch (...) {
    }
    environment_.lightSlots.release();
    // Tested before the missing proof: a proof that failed while the caller was being cancelled is
    // answered as cancelled, with no message to show.
    if (stale(stop, generation)) {
        co_return Result::cancelled();
    }
    if (!proof) {
        co_return Result::unavailable(kNoLongerAvailable);
    }
    std::string key = PhotoAnalysisMetadata::cacheVersion() + proof->resourceKey;

    // The local pointer keeps the analysis alive through the waits below, even if a clear or
    // memory pressure empties the cache meanwhile.
    if (std::shared_ptr<const FocusAnalysis> cached = cache_.value(key)) {
        if (!co_await environment_.lightSlots.acquire(false, false)) {
            co_return Result::cancelled();
        }
        const bool held = co_await SourceInput::validate(*proof, lane);
        environment_.lightSlots.release();
        if (stale(stop, generation)) {
            co_return Result::cancelled();
        }
        // A failed check leaves the entry in the cache. It is filed under the old content's key,
        // so it is still right for that content.
        co_return held ? Result::available(std::move(cached))
                       : Result::unavailable(kChangedBeforePublication);
    }

    std::optional<std::uint64_t> token;
    if (disk_) {
        token = co_await disk_->storage().token();
    }
    if (stale(stop, generation)) {
        co_return Result::cancelled();
    }

    // There must be no wait between this join and registerWork below. Otherwise two requests for
    // the same content could both find nothing and start the analysis twice.
    const UUID consumer = UUID::random();
    std::optional<SharedImageWork<Result>> work = sharedWork_.join(key, consumer);
    if (!work) {
        auto context = std::make_shared<WorkContext>();
        context->disk = disk_;
        context->key = key;
        context->proof = *proof;
        context->request = NativeFocusRequest::make();
        context->decoder = decoder_;
        context->raw = isRaw(request.path);
        context->token = token;
        context->writer = diskWriter_;
        context->lightSlots = &environment_.lightSlots;
        context->fullImage = &environment_.fullImage;
        context->lane = &lane;
        // Copied out before the context is moved into the task, since the context pointer is empty
        // afterwards.
        std::shared_ptr<NativeFocusRequest> cancellation = context->request;
        SharedTask<WorkResult> running = spawn(environment_.tasks, runWork(std::move(context)));
        // The starting request is entered as the first consumer here, because its join found no
        // work to be added to.
        SharedImageWork<Result> started{
            UUID::random(), std::move(running), std::move(cancellation), {consumer}};
        sharedWork_.registerWork(key, started);
        work = std::move(started);
    }
    co_return co_await publish(std::move(key), std::move(*work), consumer, std::move(*proof),
                               priority, generation);
}

// Runs once for each consumer, so several requests may receive the same result. Each one checks
// its own proof and signs off from the shared work itself.
Task<FocusAnalysisResult> FocusOverlayService::publish(std::string key,
                                                       SharedImageWork<Result> work, UUID consumer,
                                                       ContentReadLease proof, Lane priority,
                                                       std::uint64_t generation) {
    const std::stop_token stop = co_await this_task::stopToken();
    std::optional<WorkResult> delivered;
    {
        // A caller cancelled while it waits leaves the work; the last one
        // to leave stops it, native analysis included.
        auto leaveOnStop = [this, key, id = work.id, consumer] {
            spawnDetached(strand(), leave(key, id, consumer));
        };
        // If the stop was requested already, the callback runs right here in the constructor.
        // Leaving the block unregisters it, and later cancellations are caught by the stale check.
        const std::stop_callback onStop(stop, leaveOnStop);
        delivered = co_await work.task;
    }
    Result value = std::move(delivered->value);

    if (!co_await environment_.lightSlots.acquire(false, false)) {
        // Even without a slot the consumer must sign off, or it would stay listed in the shared
        // work.
        sharedWork_.finish(key, work.id, consumer);
        co_return Result::cancelled();
    }
    const bool held = co_await SourceInput::validate(proof, environment_.blocking.lane(priority));
    environment_.lightSlots.release();
    // A failed check outweighs whatever the work delivered: a decoder error for a file that has
    // since changed is reported as a changed identity.
    Result result = held ? value : Result::unavailable(kIdentityChanged);
    // The generation test keeps a result begun before a clear from refilling the emptied cache.
    // Activity is asked before finish(), which signs this consumer off. Under memory pressure the
    // value is still returned, just not kept.
    if (held && value.kind() == Result::Kind::available && !pressured_ &&
        cacheGeneration_ == generation && sharedWork_.isActive(key, work.id)) {
        cache_.insert(value.analysis(), key, value.analysis()->cacheCost());
    }
    sharedWork_.finish(key, work.id, consumer);
    if (stale(stop, generation)) {
        co_return Result::cancelled();
    }
    co_return result;
}

// The id goes along with the key because another work may stand under the same key by the time
// this runs.
Task<void> FocusOverlayService::leave(std::string key, UUID id, UUID consumer) {
    co_await onStrand();
    sharedWork_.cancel(key, id, consumer);
}

// Reports the result, the outcome of the disk lookup and whether the decoder was reached. It
// touches only the context, so it needs no strand.
Task<ImageWorkResult<FocusAnalysisResult>>
FocusOverlayService::runWork(std::shared_ptr<const WorkContext> context) {
    // The coroutine's own parameter keeps the context alive across every wait, so this reference
    // stays valid.
    const WorkContext& c = *context;
    const std::stop_token stop = co_await this_task::stopToken();
    // Three states: empty when no lookup was completed, false when the disk had nothing, true when
    // it supplied the analysis.
    std::optional<bool> diskHit;
    if (c.disk) {
        if (!co_await c.lightSlots->acquire(false, false)) {
            co_return WorkResult{Result::cancelled(), std::nullopt, false};
        }
        std::shared_ptr<const FocusAnalysis> stored = co_await c.disk->analysis(c.key);
        // Given back before queuing for the full-image slot, so a long analysis queue does not
        // block proofs and lookups.
        c.lightSlots->release();
        if (stop.stop_requested()) {
            co_return WorkResult{Result::cancelled(), stored != nullptr, false};
        }
        if (stored) {
            co_return WorkResult{Result::available(std::move(stored)), true, false};
        }
        diskHit = false;
    }

    // Every slot taken here is given back exactly once: a refused wait ends
    // the work without a release, and a cancellation noticed once the slot
    // is held releases it before the work ends.
    if (!co_await c.fullImage->acquire(false, false)) {
        co_return WorkResult{Result::cancelled(), diskHit, false};
    }
    // The wait for the slot may have been long. Either signal ends the work: the task's stop or a
    // cancel on the native request.
    if (stop.stop_requested() || c.request->canceled()) {
        c.fullImage->release();
        co_return WorkResult{Result::cancelled(), diskHit, false};
    }
    bool decodeAttempted = false;
    std::optional<Result> value;
    try {
        // Capturing by reference works because this coroutine waits for the blocking call to end
        // before its locals go away.
        auto analyse = [&c, &decodeAttempted]() -> Result {
            std::shared_ptr<const SourceInput> input =
                SourceInput::freeze(c.proof.lease, *c.request, true);
            // The file is read afresh here and may differ from what was proven. Without this
            // comparison, an analysis of the new content would be filed under the old content's
            // key.
            if (input->proof().resourceKey != c.proof.resourceKey) {
                throw ProjectError::conflict(kChangedWhileQueued);
            }
            // Set only now, so a failed freeze or a changed file does not count as an attempt.
            decodeAttempted = true;
            return c.decoder(input, c.raw, *c.request);
        };
        value = co_await runBlocking(*c.lane, analyse);
    } catch (const CancellationError&) {
        value = Result::cancelled();
    } catch (const std::exception& error) {
        value = Result::unavailable(error.what());
    }
    // Both handlers end up here, so the slot is returned after success, failure and cancellation
    // alike.
    c.fullImage->release();

    if (value->kind() == Result::Kind::available && c.token && !stop.stop_requested() && c.writer) {
        co_await c.writer->submit(value->analysis(), c.key, *c.token);
    }
    co_return WorkResult{std::move(*value), diskHit, decodeAttempted};
}

QImage FocusOverlayService::maskImage(std::vector<std::uint8_t> bytes, int width, int height) {
    // The sign test precedes the casts, since a negative size would become a huge unsigned one. A
    // 10 by 5 mask must have exactly 200 bytes.
    if (width < 1 || height < 1 ||
        bytes.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw BridgeError::message("Cannot create analysis image");
    }
    // The pixels are not copied again: the vector moves to the heap and QImage's cleanup function
    // deletes it when the last image sharing the data goes.
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    QImage image(
        owned->data(), width, height, static_cast<qsizetype>(width) * 4,
        QImage::Format_RGBA8888_Premultiplied,
        [](void* data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
    // A null image has not taken over the cleanup function, so the vector is freed here.
    if (image.isNull()) {
        delete owned;
        throw BridgeError::message("Cannot create analysis image");
    }
    return image;
}

FocusAnalysisResult FocusOverlayService::decode(const std::shared_ptr<const SourceInput>& input,
                                                bool raw, const NativeFocusRequest& request) {
    tracing::Interval interval("Focus.Decode");
    try {
        FocusBitmap bitmap = EngineBridge::focusBitmap(*input, raw, request);
        auto analysis = std::make_shared<FocusAnalysis>();
        // Converted to the overlay's paint format here: on the main thread
        // the copy of a camera photo's mask took 2 ms, and over 30 ms when
        // its fresh pages were slow to come.
        analysis->bitmap = ThumbnailBitmap::make(
            maskImage(std::move(bitmap.clarity.data), bitmap.clarity.width, bitmap.clarity.height)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Only the clarity mask is converted; the face mask stays in RGBA8888_Premultiplied.
        analysis->faceBitmap = ThumbnailBitmap::make(
            maskImage(std::move(bitmap.face.data), bitmap.face.width, bitmap.face.height));
        analysis->metadata = std::move(bitmap.metadata);
        // In normalized coordinates this is the whole photo.
        analysis->region = NormalizedRect{0, 0, 1, 1};
        return Result::available(std::move(analysis));
    } catch (const CancellationError&) {
        return Result::cancelled();
    } catch (const std::exception& error) {
        return Result::unavailable(error.what());
    }
}

// The generation is left alone, so running requests still deliver their analyses; publish() sees
// the flag and skips the insert.
Task<void> FocusOverlayService::setMemoryPressure(bool pressured) {
    co_await onStrand();
    pressured_ = pressured;
    if (pressured) {
        cache_.removeAll();
    }
    if (diskWriter_) {
        co_await diskWriter_->setMemoryPressure(pressured);
    }
}

// The generation and the memory cache change together before the wait for the writer, so a request
// resuming during that wait already finds itself stale.
Task<void> FocusOverlayService::clearCache() {
    co_await onStrand();
    ++cacheGeneration_;
    cache_.removeAll();
    if (diskWriter_) {
        co_await diskWriter_->discardPending();
    }
}

Task<MemoryCacheStatistics> FocusOverlayService::statistics() {
    return perform([this] { return cache_.statistics(); });
}

Task<std::size_t> FocusOverlayService::sharedWorkCount() {
    return perform([this] { return sharedWork_.size(); });
}

} // namespace zorvik::app
