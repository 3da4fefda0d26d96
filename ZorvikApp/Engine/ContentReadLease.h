#pragma once

#include "ZorvikApp/Engine/SourceFreezeSteps.h"

#include "ZorvikCore/Caches/AssetReadLease.h"
#include "ZorvikCore/Caches/FileContentChangeStamp.h"

#include <memory>
#include <string>

namespace zorvik::app {

class NativeFocusRequest;

// The proof of which content a service read: the open, pinned file it came
// from, the file's change time when it was frozen and the content key of the
// frozen bytes. Travels with results (a preview and the proof it was made
// from) and keeps the lease, and so its descriptor, open while it is held.
struct ContentReadLease {
    std::shared_ptr<const AssetReadLease> lease;
    FileContentChangeStamp stamp;
    // The content key (SourceInput::contentKey).
    std::string resourceKey;
    // The file lies on a file system where an unchanged change time is taken
    // as proof of unchanged content
    // (AssetReadLease::permitsContentDigestMemoization).
    bool mayMemoize = false;

    // Blocking: returns only when the content may still be taken as the one
    // proven. Validates the lease; on a memoizing file system an unchanged
    // change time then suffices (the lease is validated once more); otherwise
    // the file is frozen and hashed again and must give the same key (a
    // changed change time with equal bytes passes), else ProjectError
    // conflict "Image content changed before publication". The lease's and
    // the freeze's errors pass through; cancellation throws
    // CancellationError. `steps` are those of the freeze.
    void validate(const NativeFocusRequest& cancellation,
                  const SourceFreezeSteps& steps = {}) const;
};

} // namespace zorvik::app
