/*
 * Answers a request with a proof of its file's content, skipping the read when a remembered
 * fingerprint still holds. The cache, generation and pressure flag belong to the actor's strand,
 * while opening, validating and freezing run on the caller's lane. Since other calls can run
 * during that blocking work, the generation noted at the start is compared again before a new key
 * is stored.
 */
#include "ZorvikApp/Engine/SourceProofCache.h"

#include "ZorvikApp/Engine/EngineRuntime.h"

#include "ZorvikCore/Foundation/Tracing.h"

namespace zorvik::app {

SourceProofCache::SourceProofCache(Executor& base, SourceFreezeSteps steps)
    : Actor(base), steps_(std::move(steps)) {}

SourceProofCache& SourceProofCache::shared() {
    return EngineRuntime::sharedInstance<SourceProofCache>("SourceProofCache", [] {
        return std::make_shared<SourceProofCache>(
            EngineRuntime::shared().tasks.lane(Lane::userInitiated));
    });
}

Task<void> SourceProofCache::clear() {
    co_await onStrand();
    ++generation_;
    cache_.removeAll();
}

Task<void> SourceProofCache::setMemoryPressure(bool pressured) {
    co_await onStrand();
    pressured_ = pressured;
    // Leaving pressure does not advance the generation, so a preparation begun under pressure may
    // still store its key if pressure has ended by then.
    if (pressured) {
        ++generation_;
        cache_.removeAll();
    }
}

Task<std::optional<std::string>> SourceProofCache::resourceKeyHint(AssetReadRequest request) {
    co_await onStrand();
    // Two kinds of key meet here: the request's key finds the entry, and the fingerprint's
    // `resourceKey` is the content key.
    const auto fingerprint = cache_.value(request.resourceKey());
    if (!fingerprint) {
        co_return std::nullopt;
    }
    co_return fingerprint->resourceKey;
}

Task<PreparedSource> SourceProofCache::prepare(AssetReadRequest request, Executor& lane) {
    const tracing::Interval interval("Source.Prepare");
    co_await onStrand();
    const std::uint64_t started = generation_;
    const std::string requestKey = request.resourceKey();

    // The fingerprint is looked up before the open, so that the open and
    // the validation of a remembered proof make one trip to the blocking
    // lane instead of two; a fingerprint that goes stale meanwhile fails the
    // stamp comparison or the validation like one read after the open.
    const std::shared_ptr<const Fingerprint> fingerprint = cache_.value(requestKey);
    struct Opened {
        std::shared_ptr<const AssetReadLease> lease;
        FileContentChangeStamp stamp;
        bool memoizable = false;
        std::optional<ContentReadLease> proven;
    };
    // Runs on the lane, so through `this` it touches only the constant `steps_`, never the
    // strand's state.
    auto open = [&request, &fingerprint, this](const NativeFocusRequest& cancellation) {
        std::shared_ptr<const AssetReadLease> lease = AssetReadLease::open(request);
        const FileContentChangeStamp stamp = lease->contentChangeStamp();
        const bool memoizable = lease->permitsContentDigestMemoization();
        Opened opened{std::move(lease), stamp, memoizable, std::nullopt};
        if (memoizable && fingerprint && fingerprint->stamp == stamp) {
            ContentReadLease proof{opened.lease, stamp, fingerprint->resourceKey, true};
            // A cancellation swallowed here is not lost: `SourceInput::perform` checks the request
            // again after the work and throws.
            try {
                proof.validate(cancellation, steps_);
                opened.proven = std::move(proof);
            } catch (...) {
                // A stale fingerprint is replaced by the freeze below.
            }
        }
        return opened;
    };
    Opened opened = co_await SourceInput::perform(lane, std::move(open));
    if (opened.proven) {
        co_return PreparedSource{std::move(*opened.proven), nullptr};
    }

    // Reuses the lease already opened, so the file is not opened a second time.
    auto freeze = [&opened, this](const NativeFocusRequest& cancellation) {
        return SourceInput::freeze(opened.lease, cancellation, false, steps_);
    };
    std::shared_ptr<const SourceInput> input =
        co_await SourceInput::perform(lane, std::move(freeze));

    const std::stop_token stop = co_await this_task::stopToken();
    // Both tests are needed: pressure switched on and off meanwhile shows only in the generation,
    // pressure on since before the start only in the flag.
    if (opened.memoizable && !pressured_ && generation_ == started && !stop.stop_requested()) {
        const std::string& contentKey = input->proof().resourceKey;
        // A 40-character request key gives a content key of 17 + 40 + 8 + 64 = 129 characters, so
        // the entry costs 40 + 129 + 16 = 185.
        const auto cost = static_cast<std::int64_t>(requestKey.size() + contentKey.size() + 16);
        const auto fingerprint =
            std::make_shared<const Fingerprint>(Fingerprint{input->proof().stamp, contentKey});
        (void)cache_.insert(fingerprint, requestKey, cost);
    }
    co_return PreparedSource{input->proof(), input};
}

Task<MemoryCacheStatistics> SourceProofCache::statistics() {
    return perform([this] { return cache_.statistics(); });
}

Task<std::uint64_t> SourceProofCache::generation() {
    return perform([this] { return generation_; });
}

} // namespace zorvik::app
