#pragma once

#include "ZorvikApp/Engine/ContentReadLease.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/PreviewHistogram.h"
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/MemoryCacheStatistics.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorvik::app {

// The histograms of the histogram panels and the cards' small histograms,
// by read request: counted over the photo's 2048-pixel preview in sRGB,
// kept in memory under the preview's content key, one computation per key
// however many panels ask, and proven against the file again before a
// result is handed out (or cached), so a histogram always belongs to the
// content the request names.
//
// An actor: the cache, the generation and the running work live on its
// strand. A computation runs as its own task (a caller's cancellation does
// not reach it; only its last consumer leaving or clearCache() cancel it),
// its count on the blocking lane. Every light slot it takes is released
// exactly once. REQUIRES: the service, the thumbnail service, the proof cache,
// the gate and the executors outlive every request and computation.
class HistogramService final : public Actor {
public:
    using Histogram = std::shared_ptr<const PreviewHistogram>;
    // Counts one preview; blocking, any thread; throws on failure.
    using Decoder = std::function<Histogram(const ThumbnailBitmap&, const NativeFocusRequest&)>;

    static constexpr std::int64_t defaultByteLimit = 1'048'576;
    static constexpr std::int64_t objectLimit = 128;
    static constexpr std::int64_t keyLimit = 4096;
    static constexpr std::int64_t entryCost = PreviewHistogram::binCount * 8;
    static constexpr const char* keyPrefix = "histogram-v1:whole-upright-srgb8:2048:";

    // The messages a panel shows.
    static constexpr const char* previewUnavailable = "Photo preview is unavailable";
    static constexpr const char* cannotCompute = "Cannot compute preview histogram";
    static constexpr const char* contentChanged =
        "Photo content changed before histogram publication";

    struct Environment {
        // Runs the strand and the computations' light steps.
        Executor& base;
        // The blocking lane of proofs, validations and counts (utility).
        Executor& lane;
        SourceProofCache& proofs;
        ThumbnailSlots& gate;
        ThumbnailService& thumbnails;
    };

    // `decoder` empty: PreviewHistogram::calculate.
    HistogramService(Environment environment, std::int64_t byteLimit, Decoder decoder = {});

    // The process-wide service (1 MiB) over the shared thumbnail service,
    // proof cache and light gate.
    static HistogramService& shared();

    static std::string cacheKey(const std::string& contentKey) { return keyPrefix + contentKey; }

    // Never throws: available only for content proven current just before
    // the return; unavailable with one of the messages above; cancelled for
    // a cancelled caller or a clearCache() meanwhile.
    Task<PreviewHistogramResult> histogram(AssetReadRequest request);

    // A new generation: the cache emptied, every running computation and its
    // native request cancelled (their consumers then finish as usual).
    Task<void> clearCache();
    // On: the cache emptied; while on, results are returned but not kept.
    Task<void> setMemoryPressure(bool pressured);

    // For tests and diagnostics.
    Task<MemoryCacheStatistics> statistics();
    Task<std::size_t> runningWork();
    // The callers that joined a running computation and wait on it.
    Task<std::size_t> waitingConsumers();

private:
    using Result = ImageWorkResult<Histogram>;

    // The fast path: a cached histogram under the remembered content key,
    // after only a proof check. Absent: go the long way.
    Task<std::optional<PreviewHistogramResult>> remembered(const AssetReadRequest& request,
                                                           std::uint64_t generation);
    Task<Result> compute(std::shared_ptr<const ThumbnailBitmap> bitmap,
                         std::shared_ptr<NativeFocusRequest> cancellation);
    Task<PreviewHistogramResult> publish(SharedImageWork<Histogram> shared, std::string key,
                                         UUID consumer, ContentReadLease proof,
                                         std::uint64_t generation);
    Task<void> leave(std::string key, UUID id, UUID consumer);
    bool stale(const std::stop_token& stop, std::uint64_t generation) const {
        return stop.stop_requested() || generation_ != generation;
    }

    // Set at construction.
    Executor& base_;
    Executor& lane_;
    SourceProofCache& proofs_;
    ThumbnailSlots& slots_;
    ThumbnailService& thumbnails_;
    const Decoder decoder_;
    // On the strand only.
    MemoryResourceCache<const PreviewHistogram> cache_;
    std::uint64_t generation_ = 0;
    bool pressured_ = false;
    SharedImageRequests<Histogram> work_;
};

} // namespace zorvik::app
