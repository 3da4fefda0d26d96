#pragma once

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceInput.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/AnalysisDiskWriter.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// Serves the focus and face analysis of one photo (the validated record and
// two display masks) along the road of the image services: an admission
// slot, a proof of the file's content, the memory cache, shared work per
// content, the encoded image cache on disk, and only then the native
// analysis, which takes the single full-image slot; every answer is re-proven
// just before it is handed out, and fresh analyses go back to memory and, in
// the background, to disk.
//
// Cache key: PhotoAnalysisMetadata::cacheVersion() followed by the proof's
// content key, so an edited file or new models never meet an old analysis.
// Only available analyses are cached; a failure is never remembered.
//
// An actor: its caches, generation and shared work live on its strand. The
// shared work runs detached on the task pool and never touches the service;
// blocking steps (proving, freezing, the native analysis) run on the blocking
// lane of the request's priority. REQUIRES: the service and what it is given
// outlive every request and work (the shared instance lives for the whole
// process).
class FocusOverlayService final : public Actor {
public:
    // The blocking analysis step over a frozen photo, given the work's
    // native request. Reports its failures in its result.
    using Decoder = std::function<FocusAnalysisResult(
        const std::shared_ptr<const SourceInput>& input, bool raw, const NativeFocusRequest&)>;

    // Where the service's work runs and what it is admitted by.
    struct Environment {
        // Light task code of the detached work (never blocking).
        Executor& tasks;
        // The lanes for blocking steps, chosen by the request's priority.
        ThreadPool& blocking;
        SourceProofCache& proofs;
        // Proving, disk lookups and re-checks.
        ThumbnailSlots& lightSlots;
        // The native analysis: one at a time (ThumbnailSlots::analysis() in
        // the program).
        ThumbnailSlots& fullImage;
    };

    static constexpr std::int64_t sharedByteLimit = 96 << 20;
    static constexpr std::int64_t objectLimit = 4096;

    // `disk` absent: no disk layer (nothing read or written). `diskWriter`
    // absent with a disk: a writer of 48 MiB and 2 entries over it. An empty
    // `decoder`: decode().
    FocusOverlayService(Executor& base, Environment environment, std::int64_t byteLimit,
                        std::shared_ptr<EncodedImageCache> disk,
                        std::shared_ptr<AnalysisDiskWriter> diskWriter = nullptr,
                        Decoder decoder = {});

    // The one instance over EngineRuntime::shared(), the shared slots, proof
    // cache and encoded image cache; 96 MiB of analyses in memory.
    static FocusOverlayService& shared();

    // The analysis of exactly the content `request` names, proven unchanged
    // just before it is returned; `unavailable` with a message to show; or
    // `cancelled` (the caller was cancelled, the caches were cleared, or the
    // analysis was stopped), which a caller ignores. Never throws. Utility
    // priority is traced "Focus.Prefetch", every other "Focus.Demand".
    Task<FocusAnalysisResult> image(AssetReadRequest request, Lane priority);

    // The default decoder: the native analysis and its two masks as images.
    // Traced "Focus.Decode".
    static FocusAnalysisResult decode(const std::shared_ptr<const SourceInput>& input, bool raw,
                                      const NativeFocusRequest& request);

    // A premultiplied RGBA image over a copy of the mask bytes (width x 4
    // bytes per row), which the image owns. Throws BridgeError "Cannot create
    // analysis image" when no image can be made of them.
    static QImage maskImage(std::vector<std::uint8_t> bytes, int width, int height);

    // On: empties the memory cache, keeps nothing new in it, and puts the
    // disk writer in pressure mode. Off: caching resumes.
    Task<void> setMemoryPressure(bool pressured);
    // Advances the generation, empties the memory cache and drops the queued
    // disk writes. Running analyses go on; their callers get `cancelled`
    // and nothing of them is cached.
    Task<void> clearCache();

    const std::shared_ptr<AnalysisDiskWriter>& diskWriter() const { return diskWriter_; }
    // For tests and diagnostics.
    Task<MemoryCacheStatistics> statistics();
    Task<std::size_t> sharedWorkCount();

private:
    using Result = FocusAnalysisResult;
    using WorkResult = ImageWorkResult<Result>;

    struct WorkContext;
    static Task<WorkResult> runWork(std::shared_ptr<const WorkContext> context);
    Task<void> leave(std::string key, UUID id, UUID consumer);
    Task<Result> road(AssetReadRequest request, Lane priority, std::uint64_t generation);
    Task<Result> publish(std::string key, SharedImageWork<Result> work, UUID consumer,
                         ContentReadLease proof, Lane priority, std::uint64_t generation);
    bool stale(const std::stop_token& stop, std::uint64_t generation) const;

    // Set at construction.
    const Environment environment_;
    const std::shared_ptr<EncodedImageCache> disk_;
    const std::shared_ptr<AnalysisDiskWriter> diskWriter_;
    const Decoder decoder_;

    // On the strand only.
    std::uint64_t cacheGeneration_ = 0;
    bool pressured_ = false;
    SharedImageRequests<Result> sharedWork_;
    MemoryResourceCache<const FocusAnalysis> cache_;
};

} // namespace zorvik::app
