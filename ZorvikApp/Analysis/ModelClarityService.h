#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceInput.h"
#include "ZorvikApp/Engine/SourceProofCache.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Images/SharedImageRequests.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/EncodedDiskCache.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvik::app {

// The whole-photo clarity score of the native clarity model, 0 (blurred) to
// 1 (sharp), which the clarity sort asks for every photo of a project. Kept
// in a small memory cache and, across launches, as a 16-byte record in the
// encoded disk cache (the folder of the image entries):
//
//   offset  size  content
//   0       8     magic "ZVCLR001"
//   8       8     the score, IEEE 754 binary64, little-endian
//
// A payload is a record only when it is exactly 16 bytes, starts with the
// magic and holds a finite value in 0 ... 1; anything else reads as no
// record (the score is computed again and a new record replaces it). Keys:
// cacheVersion() (the recipe and the expected focus model's digest) followed
// by the proof's content key.
//
// One computation per content key is shared by concurrent requests; at most
// three scorings are under way at once (the ranking slots, held for the whole
// scoring); a score is handed out only after its file was proven unchanged.
// Every failure, cancellation and stale result is simply no score.
//
// An actor: caches, generation and shared work live on its strand; the
// computation runs detached on the task pool with its blocking steps on the
// utility lane, and never touches the service. REQUIRES: the service and
// what it is given outlive every request and computation.
class ModelClarityService final : public Actor {
public:
    // The blocking scoring step: a score, or an error.
    using Decoder = std::function<double(const std::shared_ptr<const SourceInput>& input, bool raw,
                                         const NativeFocusRequest&)>;

    struct Environment {
        // Light task code of the detached computation (never blocking).
        Executor& tasks;
        // Blocking steps run on its utility lane.
        ThreadPool& blocking;
        SourceProofCache& proofs;
        // Three scorings at a time.
        ThumbnailSlots& ranking;
    };

    static constexpr std::string_view magic = "ZVCLR001";
    static constexpr std::int64_t byteLimit = 1 << 20;
    static constexpr std::int64_t objectLimit = 4096;

    // `disk` absent: no disk layer. An empty
    // `decoder`: EngineBridge::clarityScore.
    ModelClarityService(Executor& base, Environment environment,
                        const std::shared_ptr<EncodedImageCache>& disk, Decoder decoder = {});

    // The one instance over EngineRuntime::shared(), the shared proof cache,
    // the ranking slots and the shared encoded image cache.
    static ModelClarityService& shared();

    // "clarity-overview-v1:lanczos22-rgb8-fp16:fp32-pixels-fp64-mean:" + the
    // expected focus model digest + ":".
    static const std::string& cacheVersion();

    // The record of `score`, and the score a payload holds when it is a
    // valid record.
    static std::array<std::uint8_t, 16> record(double score);
    static std::optional<double> readRecord(std::span<const std::uint8_t> payload);

    // The score of exactly the content `request` names, or nothing.
    Task<std::optional<double>> score(AssetReadRequest request);

    // On: empties the memory cache and keeps nothing new in it (records on
    // disk are still written). Off: caching resumes.
    Task<void> setMemoryPressure(bool pressured);
    // Advances the generation, cancels every running computation (task and
    // native request) and empties the memory cache.
    Task<void> clearCache();

    // For tests and diagnostics.
    Task<MemoryCacheStatistics> statistics();

private:
    struct Score {
        double value = 0;
    };
    using WorkResult = ImageWorkResult<std::optional<double>>;
    struct WorkContext;

    Task<std::optional<double>> admittedScore(AssetReadRequest request, std::uint64_t expected);
    Task<void> leave(std::string key, UUID id, UUID consumer);
    static Task<WorkResult> compute(std::shared_ptr<WorkContext> context);
    bool stale(const std::stop_token& stop, std::uint64_t expected) const;

    // Set at construction.
    const Environment environment_;
    // Only its storage is used: records live beside the image entries.
    const std::shared_ptr<EncodedImageCache> disk_;
    const Decoder decoder_;

    // On the strand only.
    MemoryResourceCache<const Score> cache_{byteLimit, objectLimit, objectLimit};
    SharedImageRequests<std::optional<double>> sharedWork_;
    std::uint64_t generation_ = 0;
    bool pressured_ = false;
};

} // namespace zorvik::app
