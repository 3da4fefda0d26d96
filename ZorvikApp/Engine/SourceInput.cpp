/*
 * Turns a leased file into frozen bytes with a content key. Freezing runs in a fixed order: the
 * file is read into a native snapshot between two change stamps, the view is checked and hashed in
 * chunks, and the lease then moves into the proof that travels with the bytes. The snapshot passes
 * from a unique pointer to a shared owner, which the input and its data views both hold.
 * Validation runs a proof's own check on a lane and reduces its errors to false.
 */
#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikApp/Engine/BridgeError.h"

#include "ZorvikCore/Foundation/ProjectError.h"

#include <algorithm>

namespace zorvik::app {

namespace {

struct SnapshotFree {
    void operator()(ZorvikSourceSnapshot* snapshot) const noexcept {
        zorvik_source_snapshot_free(snapshot);
    }
};
using OwnedSnapshot = std::unique_ptr<ZorvikSourceSnapshot, SnapshotFree>;

struct TextFree {
    void operator()(char* text) const noexcept { zorvik_free(text); }
};

// Reads the file behind `descriptor` into a native snapshot; the request's
// flag is read right after, so a stop seen by the read (or arriving just
// then) ends as a cancellation, not as the read's message.
OwnedSnapshot takeSnapshot(int descriptor, const NativeFocusRequest& cancellation,
                           const SourceFreezeSteps& steps) {
    char* error = nullptr;
    OwnedSnapshot snapshot(
        steps.snapshot ? steps.snapshot(descriptor, cancellation.pointer(), &error)
                       : zorvik_source_snapshot_create(descriptor, cancellation.pointer(), &error));
    // Takes over the error text before the first throw, so it is freed on each way out,
    // cancellation included.
    const std::unique_ptr<char, TextFree> message(error);
    if (cancellation.canceled()) {
        throw CancellationError();
    }
    if (!snapshot) {
        throw BridgeError::message(message ? message.get() : "Cannot freeze image input");
    }
    return snapshot;
}

} // namespace

std::shared_ptr<const SourceInput> SourceInput::freeze(std::shared_ptr<const AssetReadLease> lease,
                                                       const NativeFocusRequest& cancellation,
                                                       bool pinnedOnly, const FreezeSteps& steps) {
    if (cancellation.pointer() == nullptr) {
        throw BridgeError::noMemory();
    }
    if (cancellation.canceled()) {
        throw CancellationError();
    }
    // Serves twice: compared after the read to reveal a change during it, and stored in the proof
    // as the stamp of these bytes.
    const FileContentChangeStamp before = lease->contentChangeStamp();
    const auto body = [&cancellation, &steps](int descriptor) {
        return takeSnapshot(descriptor, cancellation, steps);
    };
    OwnedSnapshot snapshot = pinnedOnly ? lease->readPinnedObject(body) : lease->read(body);
    const auto owner = std::make_shared<const SourceInputOwner>(snapshot.release());

    std::size_t length = 0;
    const std::uint8_t* bytes = zorvik_source_snapshot_data(owner->pointer(), &length);
    // A length of exactly 536,870,912 passes and one byte more is refused; a null pointer is
    // accepted only with length zero.
    if (length > static_cast<std::size_t>(maximumByteCount) || (bytes == nullptr && length != 0)) {
        throw BridgeError::message("Invalid frozen image input");
    }
    if (length == 0) {
        bytes = nullptr;
    }
    // Compared before hashing, so a file that changed fails without the cost of a digest.
    if (lease->contentChangeStamp() != before) {
        throw ProjectError::conflict("Image changed while freezing input");
    }

    SHA256 hash;
    std::size_t hashed = 0;
    // The exit test sits mid-loop, so the hook and the cancellation check run once more after the
    // last chunk. For 10,000,000 bytes the hook sees 0, 4,194,304, 8,388,608 and 10,000,000; an
    // empty file makes one pass with 0 and never offsets its null pointer.
    for (;;) {
        if (steps.beforeHashChunk) {
            steps.beforeHashChunk(static_cast<std::int64_t>(hashed));
        }
        if (cancellation.canceled()) {
            throw CancellationError();
        }
        if (hashed == length) {
            break;
        }
        const std::size_t chunk = std::min(hashChunkSize, length - hashed);
        hash.update(std::span(bytes + hashed, chunk));
        hashed += chunk;
    }
    // This line and the next read the lease, so they must stay ahead of the move into the proof.
    const std::string key = contentKey(lease->request(), hash.finish());
    const bool mayMemoize = lease->permitsContentDigestMemoization();
    ContentReadLease proof{std::move(lease), before, key, mayMemoize};
    return std::shared_ptr<const SourceInput>(
        new SourceInput(owner, bytes, static_cast<std::int64_t>(length), std::move(proof)));
}

std::string SourceInput::contentKey(const AssetReadRequest& request, const SHA256Digest& digest) {
    return "asset-content-v2:" + request.resourceKey() + ":sha256:" + digest.hex();
}

SourceInputData SourceInput::data() const {
    if (bytes_ == nullptr || byteCount_ == 0) {
        return SourceInputData{owner_, {}};
    }
    return SourceInputData{owner_, std::span(bytes_, static_cast<std::size_t>(byteCount_))};
}

Task<bool> SourceInput::validate(ContentReadLease proof, Executor& lane, FreezeSteps steps) {
    // Capturing by reference works because both parameters live in the coroutine frame until the
    // await below ends.
    auto check = [&proof, &steps](const NativeFocusRequest& cancellation) {
        proof.validate(cancellation, steps);
        return true;
    };
    try {
        co_return co_await perform(lane, std::move(check));
    } catch (...) {
    }
    co_return false;
}

} // namespace zorvik::app
