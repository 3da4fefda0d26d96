#pragma once

#include "ZorvikApp/Engine/ContentReadLease.h"
#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Caches/MemoryCacheStatistics.h"
#include "ZorvikCore/Caches/MemoryResourceCache.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

// What preparing a request gives: the proof, and the frozen input when the
// file had to be frozen for it. Without an input the proof came from memory,
// and a caller that needs the bytes freezes the file itself (pinnedOnly
// true) and compares the new key with the proof's.
struct PreparedSource {
    ContentReadLease proof;
    std::shared_ptr<const SourceInput> input;
};

// The process-wide memory of content keys per physical file version, through
// which every image and analysis service proves a request before it decodes
// anything. On a file system where an unchanged change time proves unchanged
// content (ext4, xfs, btrfs, f2fs), a repeated preparation of an unchanged
// file opens and validates its lease and reads no byte; elsewhere every
// preparation freezes and hashes the file.
//
// An actor: the remembered keys live on its strand; the blocking steps run on
// the lane the caller passes, and other calls run between them. Every clear
// and every entry into memory pressure advances a generation; a preparation
// that began under an older one stores nothing.
class SourceProofCache final : public Actor {
public:
    static constexpr std::int64_t byteLimit = 1'048'576;
    static constexpr std::int64_t objectLimit = 4096;

    // `steps`: the freezing steps (tests replace them).
    explicit SourceProofCache(Executor& base, SourceFreezeSteps steps = {});

    // The one instance, over EngineRuntime::shared()'s task pool.
    static SourceProofCache& shared();

    // Forgets every key; work in flight stores nothing.
    Task<void> clear();
    // On: forgets every key (each time it is set on) and remembers nothing
    // new until set off again.
    Task<void> setMemoryPressure(bool pressured);

    // The content key remembered for the request's file version, without any
    // check of the file; refreshes its recency. Never publish what a hint
    // found without a proof.
    Task<std::optional<std::string>> resourceKeyHint(AssetReadRequest request);

    // Opens a lease for the request and proves its content: from a
    // remembered key when the file system permits it, the change time is
    // unchanged and the proof still validates; else by freezing the file,
    // remembering the new key (unless pressured, cleared meanwhile or
    // cancelled). `lane`: the blocking lane of the caller's priority. Throws
    // the lease's and the freeze's errors, and CancellationError.
    Task<PreparedSource> prepare(AssetReadRequest request, Executor& lane);

    // For tests and diagnostics.
    Task<MemoryCacheStatistics> statistics();
    Task<std::uint64_t> generation();

private:
    struct Fingerprint {
        FileContentChangeStamp stamp;
        std::string resourceKey;
    };

    // Set at construction.
    const SourceFreezeSteps steps_;
    // On the strand only.
    MemoryResourceCache<const Fingerprint> cache_{byteLimit, objectLimit, objectLimit};
    std::uint64_t generation_ = 0;
    bool pressured_ = false;
};

} // namespace zorvik::app
