#pragma once

#include "ZorvikApp/Engine/ContentReadLease.h"
#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceFreezeSteps.h"

#include "Bridge/ZorvikBridge.h"

#include "ZorvikCore/Caches/AssetReadLease.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

namespace zorvik::app {

// Owns one native source snapshot and frees it, once, when its last holder
// goes. Views made over the frozen bytes hold the owner, not the input, so
// they stay valid after the input itself is gone. Thread-safe (immutable).
class SourceInputOwner {
public:
    // Takes ownership of `snapshot` (not null).
    explicit SourceInputOwner(ZorvikSourceSnapshot* snapshot) noexcept : pointer_(snapshot) {}
    ~SourceInputOwner() { zorvik_source_snapshot_free(pointer_); }

    SourceInputOwner(const SourceInputOwner&) = delete;
    SourceInputOwner& operator=(const SourceInputOwner&) = delete;

    const ZorvikSourceSnapshot* pointer() const noexcept { return pointer_; }

private:
    ZorvikSourceSnapshot* const pointer_;
};

// The frozen bytes without a copy, with the owner that keeps them alive.
// Empty bytes for an empty file.
struct SourceInputData {
    std::shared_ptr<const SourceInputOwner> owner;
    std::span<const std::uint8_t> bytes;
};

// The frozen bytes of one photo with the proof of which content they are: the
// whole file read into one native snapshot while its lease held it, so that
// every later native call and decode sees exactly the bytes the content key
// was computed from. Immutable; shared between tasks as
// std::shared_ptr<const SourceInput>.
class SourceInput {
public:
    // Frozen files are at most this long (the native snapshot's own bound).
    static constexpr std::int64_t maximumByteCount = 536'870'912;
    // Hashing walks the bytes in chunks of this size, checking cancellation
    // before each.
    static constexpr std::size_t hashChunkSize = 4'194'304;

    using FreezeSteps = SourceFreezeSteps;

    // Blocking: freezes the lease's file. `pinnedOnly` false reads through
    // AssetReadLease::read (the open file and the name in its folder checked
    // before and after), true through readPinnedObject (the open file only):
    // services use false to prepare a request and true to re-freeze a proven
    // file for decoding. Throws, releasing what it made:
    // - BridgeError::noMemory when the request has no native handle;
    // - CancellationError when the request is cancelled before, during or
    //   after the snapshot read or while hashing;
    // - BridgeError::message with the library's text ("Cannot freeze image
    //   input" when it gave none), or "Invalid frozen image input";
    // - ProjectError conflict "Image changed while freezing input" when the
    //   file's change time moved while it was read, even with equal bytes;
    // - the lease's errors unchanged.
    // Never call it on a strand or the main thread: run it inside perform().
    static std::shared_ptr<const SourceInput> freeze(std::shared_ptr<const AssetReadLease> lease,
                                                     const NativeFocusRequest& cancellation,
                                                     bool pinnedOnly,
                                                     const FreezeSteps& steps = {});

    // "asset-content-v2:" + the request's resource key + ":sha256:" + the
    // digest of the frozen bytes in lowercase hexadecimal.
    static std::string contentKey(const AssetReadRequest& request, const SHA256Digest& digest);

    SourceInput(const SourceInput&) = delete;
    SourceInput& operator=(const SourceInput&) = delete;

    const std::shared_ptr<const SourceInputOwner>& owner() const noexcept { return owner_; }
    const ZorvikSourceSnapshot* snapshot() const noexcept { return owner_->pointer(); }
    // Null only for an empty file.
    const std::uint8_t* bytes() const noexcept { return bytes_; }
    std::int64_t byteCount() const noexcept { return byteCount_; }
    const ContentReadLease& proof() const noexcept { return proof_; }
    SourceInputData data() const;

    // Runs blocking `work` (file, hashing or native work) on `lane`, a lane
    // of the blocking pool chosen by the caller's priority, and returns its
    // value or rethrows its error. The work receives a fresh request; while
    // the call runs, cancelling the calling task sets the request's flag and
    // stops its native calls, from whatever thread cancels. The value of work
    // that ends after the cancellation is dropped: the call then throws
    // CancellationError, as it does when the task was cancelled before the
    // work started (which then does not run).
    template <class Work>
    static Task<std::invoke_result_t<Work&, const NativeFocusRequest&>> perform(Executor& lane,
                                                                                Work work);

    // Whether `proof` still holds (ContentReadLease::validate inside
    // perform); false on any error, cancellation included. Never throws.
    static Task<bool> validate(ContentReadLease proof, Executor& lane,
                               FreezeSteps steps = FreezeSteps{});

private:
    SourceInput(std::shared_ptr<const SourceInputOwner> owner, const std::uint8_t* bytes,
                std::int64_t byteCount, ContentReadLease proof)
        : owner_(std::move(owner)), bytes_(bytes), byteCount_(byteCount), proof_(std::move(proof)) {
    }

    const std::shared_ptr<const SourceInputOwner> owner_;
    const std::uint8_t* const bytes_;
    const std::int64_t byteCount_;
    const ContentReadLease proof_;
};

template <class Work>
Task<std::invoke_result_t<Work&, const NativeFocusRequest&>> SourceInput::perform(Executor& lane,
                                                                                  Work work) {
    using Result = std::invoke_result_t<Work&, const NativeFocusRequest&>;
    static_assert(!std::is_void_v<Result>, "perform returns the work's value");
    const std::shared_ptr<NativeFocusRequest> request = NativeFocusRequest::make();
    const std::stop_token stop = co_await this_task::stopToken();
    const auto cancel = [request] {
        request->cancel();
    };
    const std::stop_callback onStop(stop, cancel);
    auto body = [&work, &request]() -> Result {
        if (request->canceled()) {
            throw CancellationError();
        }
        Result value = work(std::as_const(*request));
        if (request->canceled()) {
            throw CancellationError();
        }
        return value;
    };
    co_return co_await runBlocking(lane, std::move(body));
}

} // namespace zorvik::app
