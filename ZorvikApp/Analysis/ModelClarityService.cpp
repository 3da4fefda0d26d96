/*
 * Scores a photo's clarity as a number from 0 to 1, or gives no value on any failure. A request
 * takes a ranking slot on the strand, proves the file, asks the memory cache, then joins or starts
 * a detached computation that asks the disk before running the decoder. Results are proven again
 * before they are returned or stored. The generation read on entry ties the steps together: a
 * clear makes every request that began before it end without a value.
 */
#include "ZorvikApp/Analysis/ModelClarityService.h"

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/NativePhotoImages.h"
#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"
#include "ZorvikApp/Images/PreparedImageInput.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stop_token>
#include <utility>

namespace zorvik::app {

namespace {

// Both ends count as scores. The test is applied to fresh results and to stored records, so
// neither source can bring in a NaN or a value such as 1.5.
bool isScore(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

} // namespace

// What the detached computation needs, captured by value: never the service.
struct ModelClarityService::WorkContext {
    std::shared_ptr<EncodedImageCache> disk;
    std::string key;
    ContentReadLease proof;
    // Also held by the shared work as its cancellation handle, so cancelling there reaches the
    // freeze, the decoder and the proof checks.
    std::shared_ptr<NativeFocusRequest> request;
    Decoder decoder;
    bool raw = false;
    // Taken before the computation starts and presented again when the record is stored. Empty
    // without a disk.
    std::optional<std::uint64_t> token;
    Executor* lane = nullptr;

    // The input frozen while proving, handed to the computation once so it
    // need not freeze the file again; dropped at once when another request's
    // computation is joined instead.
    std::shared_ptr<PreparedImageInput> input;
};

// An empty decoder is replaced here, so the computation can call it without a test.
ModelClarityService::ModelClarityService(Executor& base, Environment environment,
                                         const std::shared_ptr<EncodedImageCache>& disk,
                                         Decoder decoder)
    : Actor(base), environment_(environment), disk_(disk),
      decoder_(decoder
                   ? std::move(decoder)
                   : Decoder([](const auto& input, bool raw, const NativeFocusRequest& request) {
                         return EngineBridge::clarityScore(*input, raw, request);
                     })) {}

// The strand and the detached work share the utility task lane; blocking steps go to the blocking
// pool.
ModelClarityService& ModelClarityService::shared() {
    return EngineRuntime::sharedInstance<ModelClarityService>("ModelClarityService", [] {
        EngineRuntime& runtime = EngineRuntime::shared();
        return std::make_shared<ModelClarityService>(
            runtime.tasks.lane(Lane::utility),
            Environment{runtime.tasks.lane(Lane::utility), runtime.blocking,
                        SourceProofCache::shared(), ThumbnailSlots::ranking()},
            EncodedImageCache::shared());
    });
}

// Built once, on first use. The focus SHA is part of the prefix, so a different one makes all
// earlier keys miss, in memory and on disk.
const std::string& ModelClarityService::cacheVersion() {
    static const std::string version =
        std::string("clarity-overview-v1:lanczos22-rgb8-fp16:fp32-pixels-fp64-mean:") +
        PhotoAnalysisMetadata::expectedFocusSHA() + ":";
    return version;
}

// The magic comes first and the score's bits follow from byte 8, lowest byte first. Shifting makes
// the layout independent of the machine's byte order: 0.5 has the bits 0x3FE0000000000000, so byte
// 14 is 0xE0, byte 15 is 0x3F and bytes 8 to 13 are zero.
std::array<std::uint8_t, 16> ModelClarityService::record(double score) {
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), magic.data(), magic.size());
    const auto bits = std::bit_cast<std::uint64_t>(score);
    for (int i = 0; i < 8; ++i) {
        bytes[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

std::optional<double> ModelClarityService::readRecord(std::span<const std::uint8_t> payload) {
    // The length is tested first, so the comparison and the loop below never read past a short
    // payload.
    if (payload.size() != 16 || std::memcmp(payload.data(), magic.data(), magic.size()) != 0) {
        return std::nullopt;
    }
    std::uint64_t bits = 0;
    // Walks from byte 15 down to byte 8, the reverse of record(): for 0.5 it takes in 0x3F, then
    // 0xE0, then six zeros.
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | payload[8 + static_cast<std::size_t>(i)];
    }
    const auto value = std::bit_cast<double>(bits);
    return isScore(value) ? std::optional(value) : std::nullopt;
}

bool ModelClarityService::stale(const std::stop_token& stop, std::uint64_t expected) const {
    return stop.stop_requested() || generation_ != expected;
}

// Owns the ranking slot around admittedScore(), which can therefore return from anywhere without
// releasing it.
Task<std::optional<double>> ModelClarityService::score(AssetReadRequest request) {
    co_await onStrand();
    const std::uint64_t expected = generation_;
    const std::stop_token stop = co_await this_task::stopToken();
    if (!co_await environment_.ranking.acquire(false, false)) {
        co_return std::nullopt;
    }
    // The wait for the slot may have outlasted the caller or a clear, so this is checked before
    // any file is touched.
    if (stale(stop, expected)) {
        environment_.ranking.release();
        co_return std::nullopt;
    }
    // The slot is held for the whole scoring, waits for shared work
    // included, so at most three scorings are under way at once.
    std::optional<double> value;
    try {
        value = co_await admittedScore(std::move(request), expected);
    } catch (...) {
        value.reset();
    }
    environment_.ranking.release();
    if (stale(stop, expected)) {
        co_return std::nullopt;
    }
    co_return value;
}

// Call on the strand with a ranking slot held. The different reasons for having no score are not
// told apart.
Task<std::optional<double>> ModelClarityService::admittedScore(AssetReadRequest request,
                                                               std::uint64_t expected) {
    tracing::Interval interval("Clarity.Score");
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return std::nullopt;
    }
    Executor& lane = environment_.blocking.lane(Lane::utility);
    PreparedSource prepared;
    try {
        prepared = co_await environment_.proofs.prepare(request, lane);
    } catch (...) {
        co_return std::nullopt;
    }
    std::string key = cacheVersion() + prepared.proof.resourceKey;
    // Made before it is known whether a computation is needed, because it carries the frozen
    // input. Each early return below frees that input along with the context.
    auto context = std::make_shared<WorkContext>();
    context->input = std::make_shared<PreparedImageInput>(std::move(prepared.input));
    if (stale(stop, expected)) {
        co_return std::nullopt;
    }

    if (std::shared_ptr<const Score> cached = cache_.value(key)) {
        // A cached score needs no pixels, so the frozen input is let go before the wait for
        // validation.
        context.reset();
        const bool held = co_await SourceInput::validate(prepared.proof, lane);
        if (!held || stale(stop, expected)) {
            co_return std::nullopt;
        }
        co_return cached->value;
    }

    std::optional<std::uint64_t> token;
    if (disk_) {
        token = co_await disk_->storage().token();
    }
    if (stale(stop, expected)) {
        co_return std::nullopt;
    }

    // Nothing may wait between this join and registerWork, or two requests for the same content
    // could both start a computation.
    const UUID consumer = UUID::random();
    std::optional<SharedImageWork<std::optional<double>>> work = sharedWork_.join(key, consumer);
    if (work) {
        context.reset();
    } else {
        context->disk = disk_;
        context->key = key;
        context->proof = prepared.proof;
        context->request = NativeFocusRequest::make();
        context->decoder = decoder_;
        context->raw = assetMemberKind(request.path) == AssetMemberKind::raw;
        context->token = token;
        context->lane = &lane;
        // Taken before the context is moved away, so the registered work and the running
        // computation share one native request.
        std::shared_ptr<NativeFocusRequest> cancellation = context->request;
        SharedTask<WorkResult> running = spawn(environment_.tasks, compute(std::move(context)));
        SharedImageWork<std::optional<double>> started{
            UUID::random(), std::move(running), std::move(cancellation), {consumer}};
        sharedWork_.registerWork(key, started);
        work = std::move(started);
    }

    std::optional<WorkResult> delivered;
    {
        // The callback may run on the cancelling thread, so it only posts to the strand, where
        // sharedWork_ may be touched.
        auto leaveOnStop = [this, key, id = work->id, consumer] {
            spawnDetached(strand(), leave(key, id, consumer));
        };
        const std::stop_callback onStop(stop, leaveOnStop);
        // The stop callback is registered only for this wait. A cancellation after it is noticed
        // by the stale check below.
        delivered = co_await work->task;
    }
    const bool held = co_await SourceInput::validate(prepared.proof, lane);
    // Asked before finish(), which signs this consumer off. Both calls are made whatever the
    // validation said, so the consumer never stays listed.
    const bool active = sharedWork_.isActive(key, work->id);
    const bool finished = sharedWork_.finish(key, work->id, consumer);
    // All conditions must hold even to return the score, not merely to cache it. Testing the
    // delivered value here is what allows the dereference below.
    if (!held || !finished || !active || stale(stop, expected) || !delivered->value) {
        co_return std::nullopt;
    }
    const double value = *delivered->value;
    if (!pressured_) {
        // The cost is the key's length plus a flat 64 bytes, as the number itself is tiny: a key
        // of 136 characters is charged 200.
        cache_.insert(std::make_shared<const Score>(Score{value}), key,
                      static_cast<std::int64_t>(key.size()) + 64);
    }
    co_return value;
}

// Names the work by id as well as by key, since a newer computation may have the same key when
// this runs.
Task<void> ModelClarityService::leave(std::string key, UUID id, UUID consumer) {
    co_await onStrand();
    sharedWork_.cancel(key, id, consumer);
}

// Works from the context alone, off the strand. The frozen input is released as soon as a path no
// longer needs it, since the context may live on through further waits.
Task<ModelClarityService::WorkResult>
ModelClarityService::compute(std::shared_ptr<WorkContext> context) {
    WorkContext& c = *context;
    const std::stop_token stop = co_await this_task::stopToken();
    // Two separate signals: the task's own stop and a cancel on the native request. Either one
    // ends the work.
    const auto cancelled = [&stop, &c] {
        return stop.stop_requested() || c.request->canceled();
    };
    if (cancelled()) {
        co_return WorkResult{std::nullopt, std::nullopt, false};
    }
    std::optional<bool> diskHit;
    if (c.disk) {
        // A payload that is not a record is a present "no record": the entry
        // stays until a new record replaces it, and is not counted corrupt.
        auto readScore = [](EncodedCacheReader& reader) -> std::optional<std::optional<double>> {
            // The size is settled before 16 bytes are requested, so a shorter entry is never read
            // beyond its end.
            if (reader.byteCount() != 16) {
                return std::optional<double>();
            }
            return readRecord(reader.data(0, 16));
        };
        const std::optional<std::optional<double>> found =
            co_await c.disk->storage().read(c.key, readScore);
        // The outer optional is empty when the read gave nothing, the inner one when the entry was
        // no valid record. Both cases go on to the decoder.
        if (found && *found) {
            c.input->clear();
            bool held = false;
            try {
                // A failed check is signalled by an exception, so held becomes true only when
                // validate returns normally.
                auto validate = [&c] {
                    c.proof.validate(*c.request);
                    return true;
                };
                held = co_await runBlocking(*c.lane, validate);
            } catch (...) {
            }
            if (!held || cancelled()) {
                // A stored score whose file can no longer be proven is withheld, and the lookup is
                // not reported as a hit.
                co_return WorkResult{std::nullopt, std::nullopt, false};
            }
            co_return WorkResult{**found, true, false};
        }
        diskHit = false;
    }

    bool decodeAttempted = false;
    std::optional<double> value;
    try {
        auto score = [&c, &decodeAttempted, &cancelled]() -> std::optional<double> {
            // Uses the input frozen while proving if it is still there, and freezes the file again
            // otherwise.
            std::shared_ptr<const SourceInput> input = c.input->take();
            if (!input) {
                input = SourceInput::freeze(c.proof.lease, *c.request, true);
            }
            // Guards the key: a score for other content must not be stored under this proof's key.
            if (input->proof().resourceKey != c.proof.resourceKey || cancelled()) {
                return std::nullopt;
            }
            decodeAttempted = true;
            const double result = c.decoder(input, c.raw, *c.request);
            // Dropped before the last check, so the pixels are not held while the file is being
            // proven again.
            input.reset();
            if (!isScore(result)) {
                return std::nullopt;
            }
            // Checks the file once more after the decoder has run. A change throws, which leaves
            // no value and so keeps the score off the disk.
            c.proof.validate(*c.request);
            return result;
        };
        value = co_await runBlocking(*c.lane, score);
    } catch (...) {
        value.reset();
    }
    // Covers the case where the blocking step ended without taking the input.
    c.input->clear();
    if (!value || cancelled()) {
        co_return WorkResult{std::nullopt, diskHit, decodeAttempted};
    }
    if (c.disk && c.token) {
        // Memory pressure does not stop this write; a refusal (a clear
        // meanwhile, a full cache) only means no record is kept.
        const auto bytes = record(*value);
        auto encode = [bytes](EncodedCacheWriter& writer) {
            writer.write(bytes);
        };
        (void)co_await c.disk->storage().store(c.key, *c.token, encode);
    }
    // The record may already be on disk at this point. It is valid and stays for later requests;
    // only this result is withheld.
    if (cancelled()) {
        co_return WorkResult{std::nullopt, diskHit, decodeAttempted};
    }
    co_return WorkResult{value, diskHit, decodeAttempted};
}

// Flag and cache change in one strand step. Running computations go on and still return their
// scores, but admittedScore() does not cache them while the flag is set.
Task<void> ModelClarityService::setMemoryPressure(bool pressured) {
    return perform([this, pressured] {
        pressured_ = pressured;
        if (pressured) {
            cache_.removeAll();
        }
    });
}

// All three changes happen in one strand step, so no request sees only some of them. Running
// computations are cancelled too, and the new generation turns away any result that was already
// finished.
Task<void> ModelClarityService::clearCache() {
    return perform([this] {
        ++generation_;
        sharedWork_.cancelAll();
        cache_.removeAll();
    });
}

Task<MemoryCacheStatistics> ModelClarityService::statistics() {
    return perform([this] { return cache_.statistics(); });
}

} // namespace zorvik::app
