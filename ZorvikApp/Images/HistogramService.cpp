/*
 * Serves preview histograms from memory or by one shared computation per content key. A request
 * first tries remembered(), which needs only a proof check; failing that, it fetches the preview
 * and joins or starts compute(), then waits in publish(), which proves the content again before
 * caching and returning. The cache, the generation and the running work are strand state, so a
 * method returns to the strand after waiting elsewhere, then compares the generation it began
 * with. A light slot is held around proof checks and counts, and given back before the outcome is
 * judged.
 */
#include "ZorvikApp/Images/HistogramService.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/SharedTask.h"

namespace zorvik::app {

namespace {

// Fills in the default here so that compute() can call the decoder unchecked. An empty
// std::function would throw there, and the catch would turn that into a failed count.
HistogramService::Decoder orDefault(HistogramService::Decoder decoder) {
    if (decoder) {
        return decoder;
    }
    return [](const ThumbnailBitmap& bitmap, const NativeFocusRequest& cancellation) {
        return PreviewHistogram::calculate(bitmap, cancellation);
    };
}

} // namespace

// decoder_ is const from here on, which lets counts on the blocking lane read it without going
// through the strand.
HistogramService::HistogramService(Environment environment, std::int64_t byteLimit, Decoder decoder)
    : Actor(environment.base), base_(environment.base), lane_(environment.lane),
      proofs_(environment.proofs), slots_(environment.gate), thumbnails_(environment.thumbnails),
      decoder_(orDefault(std::move(decoder))), cache_(byteLimit, objectLimit, keyLimit) {}

HistogramService& HistogramService::shared() {
    return EngineRuntime::sharedInstance<HistogramService>("HistogramService", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        return std::make_shared<HistogramService>(
            Environment{runtime.tasks.lane(Lane::userInitiated),
                        runtime.blocking.lane(Lane::utility), SourceProofCache::shared(),
                        ThumbnailSlots::shared(), ThumbnailService::shared()},
            defaultByteLimit);
    });
}

Task<std::optional<PreviewHistogramResult>>
HistogramService::remembered(const AssetReadRequest& request, std::uint64_t generation) {
    const std::stop_token stop = co_await this_task::stopToken();
    const std::optional<std::string> hint = co_await proofs_.resourceKeyHint(request);
    // The hint may arrive off the strand, and the cache may be read only on it.
    co_await onStrand();
    if (!hint) {
        co_return std::nullopt;
    }
    Histogram cached = cache_.value(cacheKey(*hint));
    if (!cached) {
        co_return std::nullopt;
    }
    // A refused slot is not held, so this return must not release one.
    if (!co_await slots_.acquire(false, false)) {
        co_return PreviewHistogramResult::cancelled();
    }
    bool prepared = true;
    bool valid = false;
    try {
        PreparedSource source = co_await proofs_.prepare(request, lane_);
        // Validation needs only the proof, so the prepared input is let go before waiting on it.
        source.input.reset();
        // If the file now has another key, valid stays false and the cached histogram is not used:
        // the request falls through to the preview path.
        if (source.proof.resourceKey == *hint) {
            valid = co_await SourceInput::validate(source.proof, lane_);
        }
    } catch (...) {
        // The failure is only noted, so that the release below runs once whether prepare or
        // validate threw or both succeeded.
        prepared = false;
    }
    slots_.release();
    co_await onStrand();
    // Comes before the other outcomes: a caller that left, or a cache cleared during the proof
    // check, gets cancelled even when the proof held.
    if (stale(stop, generation)) {
        co_return PreviewHistogramResult::cancelled();
    }
    if (!prepared) {
        co_return PreviewHistogramResult::unavailable(previewUnavailable);
    }
    if (valid) {
        co_return PreviewHistogramResult::available(std::move(cached));
    }
    co_return std::nullopt;
}

Task<PreviewHistogramResult> HistogramService::histogram(AssetReadRequest request) {
    co_await onStrand();
    // Taken before the first wait, so that a clearCache() at any later point makes this request
    // stale.
    const std::uint64_t generation = generation_;
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return PreviewHistogramResult::cancelled();
    }
    std::optional<PreviewHistogramResult> fast = co_await remembered(request, generation);
    if (fast) {
        co_return std::move(*fast);
    }

    // The same size is written into keyPrefix, so a change here belongs there too.
    std::optional<ValidatedPreview> preview = co_await thumbnails_.preview(request, 2048);
    co_await onStrand();
    if (stale(stop, generation)) {
        co_return PreviewHistogramResult::cancelled();
    }
    if (!preview || !preview->bitmap) {
        co_return PreviewHistogramResult::unavailable(previewUnavailable);
    }
    // Keyed by the proof that came with the bitmap, not by the earlier hint, which may name older
    // content.
    const std::string key = cacheKey(preview->proof.resourceKey);
    if (Histogram cached = cache_.value(key)) {
        co_return PreviewHistogramResult::available(std::move(cached));
    }

    // Join or start in one step on the strand, so no second computation for
    // the key can start in between.
    const UUID consumer = UUID::random();
    std::optional<SharedImageWork<Histogram>> shared = work_.join(key, consumer);
    if (!shared) {
        std::shared_ptr<NativeFocusRequest> cancellation = NativeFocusRequest::make();
        SharedTask<Result> task = spawn(base_, compute(preview->bitmap, cancellation));
        // The starting caller is listed as the first consumer, so it leaves or finishes the work
        // just as those that join later do.
        SharedImageWork<Histogram> fresh{UUID::random(), std::move(task), cancellation, {consumer}};
        work_.registerWork(key, fresh);
        shared = std::move(fresh);
    }
    // Each consumer passes its own proof and validates it itself, even when the histogram comes
    // from a computation another caller started.
    PreviewHistogramResult result =
        co_await publish(std::move(*shared), key, consumer, preview->proof, generation);
    co_return result;
}

// Runs as a separate task and touches no strand state. Without a slot, after a failed count or
// when cancelled it returns an empty value, which publish() reports as cannotCompute if its caller
// is still current and the content still valid.
Task<HistogramService::Result>
HistogramService::compute(std::shared_ptr<const ThumbnailBitmap> bitmap,
                          std::shared_ptr<NativeFocusRequest> cancellation) {
    const std::stop_token stop = co_await this_task::stopToken();
    Result result;
    if (!co_await slots_.acquire(false, false)) {
        co_return result;
    }
    Histogram value;
    if (!stop.stop_requested()) {
        // The lambda shares ownership of the bitmap and the cancellation, keeping both alive while
        // the blocking thread counts.
        auto count = [this, bitmap, cancellation] {
            return decoder_(*bitmap, *cancellation);
        };
        try {
            value = co_await runBlocking(lane_, std::move(count));
            result.decodeAttempted = true;
        } catch (...) {
            // A failed count (or one cancelled before it began) shows only as
            // "Cannot compute preview histogram"; its own message stays here.
            value = nullptr;
        }
    }
    slots_.release();
    // A count that finished although it was cancelled is dropped here.
    if (!stop.stop_requested() && !cancellation->canceled()) {
        result.value = std::move(value);
    }
    co_return result;
}

Task<PreviewHistogramResult> HistogramService::publish(SharedImageWork<Histogram> shared,
                                                       std::string key, UUID consumer,
                                                       ContentReadLease proof,
                                                       std::uint64_t generation) {
    const std::stop_token stop = co_await this_task::stopToken();
    Result result;
    {
        // A caller that leaves while waiting leaves the computation; the last
        // one to leave cancels it.
        const auto onCancel = [this, key, id = shared.id, consumer] {
            // The callback runs on the thread that requests the stop, or at once in the
            // constructor below if the stop came earlier. It therefore may not touch work_ and
            // sends leave() to the strand instead.
            spawnDetached(base_, leave(key, id, consumer));
        };
        const std::stop_callback handler(stop, onCancel);
        result = co_await shared.task;
    }
    co_await onStrand();
    if (stale(stop, generation)) {
        (void)work_.finish(key, shared.id, consumer);
        co_return PreviewHistogramResult::cancelled();
    }
    if (!co_await slots_.acquire(false, false)) {
        (void)work_.finish(key, shared.id, consumer);
        if (stale(stop, generation)) {
            co_return PreviewHistogramResult::cancelled();
        }
        co_return PreviewHistogramResult::unavailable(contentChanged);
    }
    const bool valid = co_await SourceInput::validate(proof, lane_);
    slots_.release();
    co_await onStrand();
    // Called ahead of the checks so that this consumer is taken off the work whichever outcome
    // follows.
    const bool finished = work_.finish(key, shared.id, consumer);
    if (stale(stop, generation)) {
        co_return PreviewHistogramResult::cancelled();
    }
    // Judged before the missing value, so a failed count over changed content is reported as
    // changed content.
    if (!valid || !finished) {
        co_return PreviewHistogramResult::unavailable(contentChanged);
    }
    if (!result.value) {
        co_return PreviewHistogramResult::unavailable(cannotCompute);
    }
    // The insertion must precede the return, which moves the value out. The cost is a flat eight
    // bytes per bin.
    if (!pressured_) {
        (void)cache_.insert(result.value, key, entryCost);
    }
    co_return PreviewHistogramResult::available(std::move(result.value));
}

// Takes its arguments by value because it outlives the callback that spawned it. The id goes with
// the key, as the key alone does not tell one computation from a later one.
Task<void> HistogramService::leave(std::string key, UUID id, UUID consumer) {
    co_await onStrand();
    work_.cancel(key, id, consumer);
}

Task<void> HistogramService::clearCache() {
    co_await onStrand();
    // Nothing waits between these three steps, so no request on the strand can see the new
    // generation with the old cache or work.
    ++generation_;
    cache_.removeAll();
    work_.cancelAll();
}

Task<void> HistogramService::setMemoryPressure(bool pressured) {
    co_await onStrand();
    // The generation stays as it is, so requests under way still finish and return their
    // histograms; publish() reads the flag when it would cache.
    pressured_ = pressured;
    if (pressured) {
        cache_.removeAll();
    }
}

Task<MemoryCacheStatistics> HistogramService::statistics() {
    return perform([this] { return cache_.statistics(); });
}

Task<std::size_t> HistogramService::runningWork() {
    return perform([this] { return work_.size(); });
}

Task<std::size_t> HistogramService::waitingConsumers() {
    return perform([this] { return work_.consumers(); });
}

} // namespace zorvik::app
