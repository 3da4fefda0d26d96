/*
 * Answers requests for photo previews from memory, from the encoded disk cache or by decoding, and
 * proves the source file's content again before a validated preview goes out. A request first
 * tries what was last proven about its file, then takes a slot, prepares the source, and joins or
 * starts one shared unit of work for its key; publish() waits for that work, validates and files
 * the bitmap. Service state changes on the actor's strand, while the memory tables have their own
 * mutex so that they can also be read without it. A generation number, raised by clearCache(),
 * makes requests begun earlier come back empty.
 */
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "ZorvikCore/Foundation/ProjectError.h"
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace zorvik::app {

namespace {

ThumbnailService::Decoder orDefault(ThumbnailService::Decoder decoder) {
    if (decoder) {
        return decoder;
    }
    return [](const SourceInput& input, int maximum, const NativeFocusRequest& cancellation) {
        return ThumbnailDecoder::decode(input, maximum, &cancellation);
    };
}

// The version notes: a file version's key and its content key, about 200
// bytes a note.
constexpr std::int64_t versionBytes = 1'048'576;

} // namespace

// Without a separate on-screen lane or gate, on-screen requests share the ordinary ones. The
// queued disk writer exists only when there is a disk cache and writes need not precede delivery;
// otherwise work() stores the preview itself before it delivers.
ThumbnailService::ThumbnailService(Environment environment, std::int64_t byteLimit,
                                   std::shared_ptr<EncodedImageCache> disk,
                                   bool writesBeforeDelivery, Decoder decoder)
    : Actor(environment.base), base_(environment.base), lane_(environment.lane),
      onScreenLane_(environment.onScreenLane != nullptr ? environment.onScreenLane
                                                        : &environment.lane),
      proofs_(environment.proofs), slots_(environment.gate),
      onScreenSlots_(environment.onScreenGate != nullptr ? *environment.onScreenGate
                                                         : environment.gate),
      disk_(std::move(disk)),
      diskWriter_(disk_ && !writesBeforeDelivery
                      ? std::make_unique<PreviewDiskWriter>(environment.base, disk_)
                      : nullptr),
      decoder_(orDefault(std::move(decoder))), cache_(byteLimit, objectLimit, objectLimit),
      versions_(versionBytes, objectLimit, objectLimit) {}

ThumbnailService& ThumbnailService::shared() {
    return EngineRuntime::sharedInstance<ThumbnailService>("ThumbnailService", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        Executor& onScreen = runtime.onScreen != nullptr
                                 ? runtime.onScreen->lane(Lane::userInitiated)
                                 : runtime.blocking.lane(Lane::userInitiated);
        return std::make_shared<ThumbnailService>(
            Environment{runtime.tasks.lane(Lane::userInitiated),
                        runtime.blocking.lane(Lane::utility), SourceProofCache::shared(),
                        ThumbnailSlots::shared(), &onScreen, &ThumbnailSlots::onScreen()},
            defaultByteLimit, EncodedImageCache::shared(), false);
    });
}

// Rounds a requested size to one of three stored sizes, so that nearby requests share an entry:
// 200 gives 256, 257 gives 512, 513 gives 2048. Anything larger also gets 2048, so a preview can
// be smaller than asked for.
int ThumbnailService::bucket(int maximum) {
    if (maximum <= 256) {
        return 256;
    }
    return maximum <= 512 ? 512 : 2048;
}

// The bucket leads the key, so the sizes of one content are separate entries, such as "512:"
// followed by the key version and the content key. Sixteen characters are ample for a bucket of at
// most four digits.
std::string ThumbnailService::previewKey(int bucket, const std::string& contentKey) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, bucket).ptr;
    return std::string(digits, end) + ":" + keyVersion + contentKey;
}

// An empty answer covers a stop, a cleared cache, a refused slot and a source that cannot be
// proven. Between the admission and the hand-over to work(), each early return has to release the
// slot, or the gate loses it for good.
Task<std::optional<ValidatedPreview>> ThumbnailService::preview(AssetReadRequest request,
                                                                int maximum,
                                                                bool reusingLargerPreview,
                                                                bool prefetching) {
    const tracing::Interval interval("Thumbnail.Request");
    if (requested) {
        requested(request, maximum, prefetching);
    }
    co_await onStrand();
    // Compared again after the waits below: a clearCache() that ran during one of them makes this
    // request give up instead of refilling the emptied caches.
    const std::uint64_t generation = cacheGeneration_;
    if (prefetching && pressured_) {
        co_return std::nullopt;
    }
    const int size = bucket(maximum);
    // Only a visible request of the largest size takes the on-screen lane, gate and table. One for
    // 400 pixels falls in bucket 512 and uses the ordinary ones, as every prefetch does.
    const bool onScreen = !prefetching && size == 2048;
    Road road = onScreen ? Road{onScreenLane_, &onScreenSlots_, &onScreenWork_}
                         : Road{&lane_, &slots_, &sharedWork_};
    Executor* const lane = road.lane;
    if (std::optional<ValidatedPreview> found =
            co_await remembered(request, size, reusingLargerPreview, false, generation, lane)) {
        co_return found;
    }

    std::optional<tracing::Interval> admission(std::in_place, "Thumbnail.Admission");
    const bool admitted = co_await road.gate->acquire(false, prefetching);
    admission.reset();
    // A refused request holds no slot, so this return must not release one.
    if (!admitted) {
        co_return std::nullopt;
    }
    // From here this request holds one slot until it releases it or hands
    // it to the work it starts.
    std::optional<PreparedSource> prepared;
    try {
        prepared = co_await proofs_.prepare(request, *lane);
    } catch (...) {
        // A failed preparation is turned into an absent value, so it leaves through the same
        // branch as a stop and the slot is released there.
        prepared.reset();
    }
    const std::stop_token stop = co_await this_task::stopToken();
    if (!prepared || stop.stop_requested() || cacheGeneration_ != generation) {
        road.gate->release();
        co_return std::nullopt;
    }

    const std::string key = previewKey(size, prepared->proof.resourceKey);
    // Memory is asked a second time because the proven key can differ from the hint, there may
    // have been no hint, or other work may have filed the bitmap while this request waited for its
    // slot.
    if (Bitmap hit = memoryHit(size, prepared->proof.resourceKey, reusingLargerPreview)) {
        prepared->input.reset();
        const bool valid = co_await SourceInput::validate(prepared->proof, *lane);
        road.gate->release();
        if (!valid || stop.stop_requested() || cacheGeneration_ != generation) {
            co_return std::nullopt;
        }
        noteVersion(request.resourceKey(), prepared->proof.resourceKey);
        co_return ValidatedPreview{std::move(hit), prepared->proof};
    }

    std::optional<std::uint64_t> token;
    // The disk cache does one thing at a time, and while an analysis runs it
    // is writing previews most of the time: a preview to show now asks for
    // its entry together with the token, so it waits for the cache once,
    // not twice.
    std::optional<SharedTask<Bitmap>> lookup;
    if (disk_ && onScreen) {
        lookup = spawn(base_, disk_->preview(key));
    }
    // The token is taken before the work starts and travels with it to the disk write; work()
    // writes nothing when it has none.
    if (disk_) {
        token = co_await disk_->storage().token();
    }
    if (stop.stop_requested() || cacheGeneration_ != generation) {
        road.gate->release();
        co_return std::nullopt;
    }

    // Join or start in one step on the strand, so no second work for the
    // key can start in between.
    const UUID consumer = UUID::random();
    std::optional<SharedImageWork<Bitmap>> shared;
    if (!onScreen && size == 2048) {
        // A large prefetch rides along with the on-screen work for its key.
        shared = onScreenWork_.join(key, consumer);
    }
    // The table where the work is registered has to be remembered: publish() and leave() look the
    // consumer up there, and in the other table they would find nothing to finish or cancel. Lane
    // and gate stay those of this request.
    WorkTable* const joined = shared ? &onScreenWork_ : road.table;
    if (!shared) {
        shared = road.table->join(key, consumer);
    }
    if (shared) {
        // The running work holds a slot already.
        prepared->input.reset();
        road.gate->release();
        road.table = joined;
    } else {
        // The slot passes to the work together with the plan. From here work() releases it, and
        // this request takes another one for its validation in publish().
        WorkPlan plan{prepared->proof,
                      std::make_shared<PreparedImageInput>(std::move(prepared->input)),
                      key,
                      size,
                      token,
                      NativeFocusRequest::make(),
                      road,
                      std::move(lookup)};
        // Copied out before the plan is moved into the task, since the table needs the same
        // request object to stop the native calls.
        const std::shared_ptr<NativeFocusRequest> cancellation = plan.cancellation;
        SharedTask<Result> task = spawn(base_, work(std::move(plan)));
        // The starter is entered as the first consumer, and nothing is awaited between the failed
        // join and the registration, so the next request for this key finds the work.
        SharedImageWork<Bitmap> fresh{UUID::random(), std::move(task), cancellation, {consumer}};
        road.table->registerWork(key, fresh);
        shared = std::move(fresh);
    }
    std::optional<ValidatedPreview> published =
        co_await publish(std::move(*shared), key, request.resourceKey(), consumer, prepared->proof,
                         generation, road);
    co_return published;
}

// Looks for the exact size first, then for a larger one that will do. A request for 256 also
// accepts 512; 2048 serves the smaller sizes only when the caller allows it. Takes memoryMutex_
// itself, so the caller must not hold it.
ThumbnailService::Bitmap ThumbnailService::memoryHit(int bucket, const std::string& contentKey,
                                                     bool reusingLargerPreview) {
    const std::lock_guard lock(memoryMutex_);
    Bitmap hit = heldUnder(previewKey(bucket, contentKey));
    if (!hit && bucket == 256) {
        hit = heldUnder(previewKey(512, contentKey));
    }
    if (!hit && reusingLargerPreview && bucket <= 512) {
        hit = heldUnder(previewKey(2048, contentKey));
    }
    return hit;
}

// Files the bitmap under its content key, and the content key under the file version. The second
// entry is what lets heldInMemory() get from a request to a bitmap without reading the file. Under
// memory pressure nothing is filed.
void ThumbnailService::keep(const Bitmap& bitmap, const std::string& key,
                            const std::string& version, const std::string& contentKey) {
    if (pressured_) {
        return;
    }
    const std::lock_guard lock(memoryMutex_);
    (void)cache_.insert(bitmap, key, PreviewDiskWriter::cost(bitmap));
    (void)versions_.insert(std::make_shared<const std::string>(contentKey), version,
                           static_cast<std::int64_t>(version.size() + contentKey.size()));
    remember(bitmap, key);
}

// Keeps a weak reference to a bitmap, so one that the cache has evicted is still found while
// somebody holds it. The caller holds memoryMutex_.
void ThumbnailService::remember(const Bitmap& bitmap, const std::string& key) {
    handedOut_[key] = bitmap;
    if (handedOut_.size() < sweepAt_) {
        return;
    }
    std::erase_if(handedOut_, [](const auto& entry) { return entry.second.expired(); });
    // The next sweep waits until the table has doubled, which spreads the cost of walking it over
    // many insertions: with 5000 live entries left it comes at 10000, or at objectLimit if that is
    // larger.
    sweepAt_ = std::max(static_cast<std::size_t>(objectLimit), 2 * handedOut_.size());
}

// Needs memoryMutex_ held. A weak reference whose bitmap is gone locks to null and so counts as a
// miss.
ThumbnailService::Bitmap ThumbnailService::heldUnder(const std::string& key) {
    if (Bitmap cached = cache_.value(key)) {
        return cached;
    }
    const auto found = handedOut_.find(key);
    return found == handedOut_.end() ? nullptr : found->second.lock();
}

// Used when the bitmap itself is already in memory and only the link from file version to content
// key may be absent or outdated. An unchanged link is not inserted again.
void ThumbnailService::noteVersion(const std::string& version, const std::string& contentKey) {
    if (pressured_) {
        return;
    }
    const std::lock_guard lock(memoryMutex_);
    const std::shared_ptr<const std::string> known = versions_.value(version);
    if (!known || *known != contentKey) {
        (void)versions_.insert(std::make_shared<const std::string>(contentKey), version,
                               static_cast<std::int64_t>(version.size() + contentKey.size()));
    }
}

// Bitmaps still held by callers live on but can no longer be found here, so the next request for
// them goes to the disk cache or decodes.
void ThumbnailService::forgetMemory() {
    const std::lock_guard lock(memoryMutex_);
    cache_.removeAll();
    versions_.removeAll();
    handedOut_.clear();
    sweepAt_ = static_cast<std::size_t>(objectLimit);
}

// Answers at once, without the strand, a slot or a fresh proof: the bitmap is the one last noted
// for this file version. A largest size of 600 tries 2048 and then 512; one of 512 or less tries
// 512 only, and the 256 entry is not consulted.
ThumbnailService::Bitmap ThumbnailService::heldInMemory(const AssetReadRequest& request,
                                                        int largest) {
    const std::string version = request.resourceKey();
    const std::lock_guard lock(memoryMutex_);
    const std::shared_ptr<const std::string> contentKey = versions_.value(version);
    if (!contentKey) {
        return nullptr;
    }
    if (bucket(largest) == 2048) {
        if (Bitmap preview = heldUnder(previewKey(2048, *contentKey))) {
            return preview;
        }
    }
    return heldUnder(previewKey(512, *contentKey));
}

// The short route, which takes no slot and decodes nothing. It starts from the content key last
// proven for the request, looks in memory and, if asked, on disk, and hands out the find only when
// a new proof gives the same key. The generation comes from the caller, so a clear that happened
// since the caller began counts as well.
Task<std::optional<ValidatedPreview>>
ThumbnailService::remembered(AssetReadRequest request, int bucket, bool reusingLargerPreview,
                             bool fromDisk, std::uint64_t generation, Executor* lane) {
    const std::stop_token stop = co_await this_task::stopToken();
    const std::optional<std::string> hint = co_await proofs_.resourceKeyHint(request);
    co_await onStrand();
    if (!hint || stop.stop_requested() || cacheGeneration_ != generation) {
        co_return std::nullopt;
    }
    Bitmap found = memoryHit(bucket, *hint, reusingLargerPreview);
    const bool inMemory = found != nullptr;
    if (!found && fromDisk && disk_) {
        try {
            found = co_await disk_->preview(previewKey(bucket, *hint));
        } catch (...) {
            // A failing disk read is treated as a miss.
            found = nullptr;
        }
    }
    if (!found) {
        co_return std::nullopt;
    }
    // The hint is only what was proven last: prove it again before the
    // preview is handed out.
    std::optional<ContentReadLease> proof;
    try {
        PreparedSource prepared = co_await proofs_.prepare(request, *lane);
        // Only the proof is needed from here on, so the input is dropped before the validation is
        // awaited.
        prepared.input.reset();
        if (prepared.proof.resourceKey == *hint &&
            co_await SourceInput::validate(prepared.proof, *lane)) {
            proof = std::move(prepared.proof);
        }
    } catch (...) {
        proof.reset();
    }
    co_await onStrand();
    if (!proof || stop.stop_requested() || cacheGeneration_ != generation) {
        co_return std::nullopt;
    }
    // A bitmap from memory needs only its version link; one read from disk has to be filed first.
    if (inMemory) {
        noteVersion(request.resourceKey(), *hint);
    } else {
        keep(found, previewKey(bucket, *hint), request.resourceKey(), *hint);
    }
    co_return ValidatedPreview{std::move(found), std::move(*proof)};
}

// Runs once for each consumer of the shared work, with that consumer's own proof. Every way out
// after the work has delivered calls finish() once, because a consumer left in the table would
// keep the work registered under its key.
Task<std::optional<ValidatedPreview>>
ThumbnailService::publish(SharedImageWork<Bitmap> shared, std::string key, std::string version,
                          UUID consumer, ContentReadLease proof, std::uint64_t generation,
                          Road road) {
    const std::stop_token stop = co_await this_task::stopToken();
    Result result;
    {
        // A caller that leaves while waiting leaves the work; the last one
        // to leave cancels it, and the work then delivers quickly.
        const auto onCancel = [this, key, id = shared.id, consumer, table = road.table] {
            // A stop callback runs on the thread that requests the stop, or right here if the stop
            // came earlier. The tables belong to the strand, so the callback only spawns leave(),
            // with copies of all it needs.
            spawnDetached(base_, leave(key, id, consumer, table));
        };
        const std::stop_callback handler(stop, onCancel);
        result = co_await shared.task;
    }
    co_await onStrand();
    if (stop.stop_requested() || cacheGeneration_ != generation) {
        (void)road.table->finish(key, shared.id, consumer);
        co_return std::nullopt;
    }
    std::optional<tracing::Interval> admission(std::in_place, "Thumbnail.ValidationAdmission");
    // The slot that the work held is released before it delivers, so the validation needs one of
    // its own.
    const bool admitted = co_await road.gate->acquire(true, false);
    admission.reset();
    if (!admitted) {
        (void)road.table->finish(key, shared.id, consumer);
        co_return std::nullopt;
    }
    const bool valid = co_await SourceInput::validate(proof, *road.lane);
    road.gate->release();
    // Called before the checks below, so that it also runs when the validation failed. It gives
    // false when this consumer has already left or the work was cancelled.
    const bool finished = road.table->finish(key, shared.id, consumer);
    if (!valid || !finished || stop.stop_requested() || cacheGeneration_ != generation ||
        !result.value) {
        co_return std::nullopt;
    }
    // Each consumer files the result under its own version: two requests with different resource
    // keys but the same content share one bitmap and get a version link each.
    keep(result.value, key, version, proof.resourceKey);
    co_return ValidatedPreview{result.value, std::move(proof)};
}

// May reach the strand after publish() has finished. The consumer is then already gone, and the
// work id keeps a late call from touching newer work under the same key.
Task<void> ThumbnailService::leave(std::string key, UUID id, UUID consumer, WorkTable* table) {
    co_await onStrand();
    table->cancel(key, id, consumer);
}

// Runs on the blocking lane. If the prepared input is no longer there, the source is frozen again
// and must still have the proven content key; otherwise new content would be stored under the old
// key.
ThumbnailService::Bitmap ThumbnailService::decodeNow(const WorkPlan& plan, bool& attempted) const {
    std::shared_ptr<const SourceInput> input = plan.input->take();
    if (!input) {
        input = SourceInput::freeze(plan.proof.lease, *plan.cancellation, true);
        if (input->proof().resourceKey != plan.proof.resourceKey) {
            throw ProjectError::conflict("Image content changed while decode was queued");
        }
    }
    Bitmap bitmap = decoder_(*input, plan.bucket, *plan.cancellation);
    // Set only after the decoder has returned, so an empty picture counts as an attempt and an
    // exception does not.
    attempted = true;
    return bitmap;
}

// Goes from disk lookup to decoding to disk write, and skips the remaining steps once cancelled.
// Failures inside the steps end as an empty value, so control reaches the end, where the slot
// taken by the starting request is given back exactly once.
Task<ThumbnailService::Result> ThumbnailService::work(WorkPlan plan) {
    const std::stop_token stop = co_await this_task::stopToken();
    // Either signal is enough: the task's stop token, or the native request that the decoder
    // itself watches.
    const auto cancelled = [&stop, &plan] {
        return stop.stop_requested() || plan.cancellation->canceled();
    };
    Result result;
    Bitmap value;
    bool decoded = false;
    try {
        if (disk_ && !cancelled()) {
            // For an on-screen preview the lookup is already under way, started by preview()
            // alongside the token; other requests ask the disk only now.
            if (plan.lookup) {
                value = co_await *plan.lookup;
            } else {
                value = co_await disk_->preview(plan.key);
            }
            result.diskHit = value != nullptr;
        }
        if (!value && !cancelled()) {
            bool attempted = false;
            auto decodeStep = [this, &plan, &attempted] {
                return decodeNow(plan, attempted);
            };
            try {
                value = co_await runBlocking(*plan.road.lane, std::move(decodeStep));
            } catch (...) {
                // A failed decode becomes an empty value here, so the input is still cleared and
                // the waiting consumers get an ordinary empty answer.
                value = nullptr;
                attempted = false;
            }
            result.decodeAttempted = attempted;
            decoded = value != nullptr;
        }
        // The frozen bytes go now, before the disk write and the validation.
        plan.input->clear();
        // Only a freshly decoded bitmap is written; one that came from the disk is there already.
        if (decoded && disk_ && plan.diskToken && !cancelled()) {
            if (diskWriter_) {
                co_await diskWriter_->submit(value, plan.key, *plan.diskToken);
            } else {
                (void)co_await disk_->storePreview(value, plan.key, *plan.diskToken);
            }
        }
    } catch (...) {
        // The disk layer answers failures with nothing; anything else that
        // escapes (a cancellation) only loses the value.
        value = nullptr;
    }
    // Repeated for the path through the catch above, which can skip the first clearing.
    plan.input->clear();
    // The slot of the request that started this work.
    plan.road.gate->release();
    // A cancelled work delivers nothing even if its bitmap was ready, and the consumers treat that
    // as no preview.
    if (!cancelled()) {
        result.value = std::move(value);
    }
    co_return result;
}

Task<std::optional<ValidatedPreview>> ThumbnailService::preview(AssetReadRequest request,
                                                                int maximum) {
    return preview(std::move(request), maximum, true, false);
}

Task<ThumbnailService::Bitmap> ThumbnailService::image(AssetReadRequest request, int maximum) {
    const std::optional<ValidatedPreview> found =
        co_await preview(std::move(request), maximum, true, false);
    co_return found ? found->bitmap : nullptr;
}

// Does not accept a 2048 preview in place of the 512 one, so the caller gets a bitmap from the 512
// bucket or null.
Task<ThumbnailService::Bitmap> ThumbnailService::displayThumbnail(AssetReadRequest request,
                                                                  bool prefetching) {
    const std::optional<ValidatedPreview> found =
        co_await preview(std::move(request), 512, false, prefetching);
    co_return found ? found->bitmap : nullptr;
}

// Shows only what memory or the disk cache already has. A file with no content key on record gives
// null, and no decode is started for it.
Task<ThumbnailService::Bitmap> ThumbnailService::cachedDisplayThumbnail(AssetReadRequest request) {
    const tracing::Interval interval("Thumbnail.Cached");
    co_await onStrand();
    const std::optional<ValidatedPreview> found =
        co_await remembered(std::move(request), 512, false, true, cacheGeneration_, onScreenLane_);
    co_return found ? found->bitmap : nullptr;
}

Task<ThumbnailService::Bitmap> ThumbnailService::embeddedThumbnail(AssetReadRequest request,
                                                                   int maximum, bool readAhead) {
    const tracing::Interval interval("Thumbnail.Embedded");
    co_return co_await embedded_.read(std::move(request), maximum,
                                      readAhead ? EmbeddedThumbnailReads::Urgency::ahead
                                                : EmbeddedThumbnailReads::Urgency::onShow);
}

ThumbnailService::Bitmap ThumbnailService::heldEmbedded(const AssetReadRequest& request) {
    return embedded_.held(request);
}

// The generation goes up first, so requests that are suspended now see the change when they resume
// and file nothing. Running work is cancelled but stays in the tables until its consumers finish.
Task<void> ThumbnailService::clearCache() {
    co_await onStrand();
    ++cacheGeneration_;
    forgetMemory();
    sharedWork_.cancelAll();
    onScreenWork_.cancelAll();
    if (diskWriter_) {
        co_await diskWriter_->discardPending();
    }
}

// Unlike clearCache(), this leaves the generation and the running work alone: requests under way
// still deliver, but their bitmaps are not filed while the pressure lasts, and new prefetches are
// turned away.
Task<void> ThumbnailService::setMemoryPressure(bool pressured) {
    co_await onStrand();
    pressured_ = pressured;
    if (pressured) {
        forgetMemory();
        if (diskWriter_) {
            co_await diskWriter_->discardPending();
        }
    }
}

Task<MemoryCacheStatistics> ThumbnailService::statistics() {
    return perform([this] {
        // The strand alone is not enough here, because heldInMemory() reads the same cache under
        // this mutex from outside it.
        const std::lock_guard lock(memoryMutex_);
        return cache_.statistics();
    });
}

// Cancelled work counts too, until its last consumer has finished or new work replaces it.
Task<std::size_t> ThumbnailService::runningWork() {
    return perform([this] { return sharedWork_.size() + onScreenWork_.size(); });
}

} // namespace zorvik::app
