#pragma once

#include "Bridge/ZorvikBridge.h"

#include <cstdint>
#include <functional>

namespace zorvik::app {

// The replaceable steps of freezing a file (SourceInput::freeze), so tests
// can act at the moments that matter: between the two change stamps, and
// while the bytes are hashed. Empty members run the ordinary steps.
struct SourceFreezeSteps {
    using SnapshotStep = std::function<ZorvikSourceSnapshot*(
        int descriptor, const ZorvikFocusRequest*, char** error)>;

    // Makes the native snapshot; empty: zorvik_source_snapshot_create.
    SnapshotStep snapshot;
    // Called before each hash chunk with the bytes hashed so far.
    std::function<void(std::int64_t hashed)> beforeHashChunk;
};

} // namespace zorvik::app
