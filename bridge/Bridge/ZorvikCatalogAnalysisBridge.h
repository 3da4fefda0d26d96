#pragma once

// What a ZorvikCatalogAnalysis handle of ZorvikBridge.h points to: one
// photo's catalogue analysis between prepare, compute and commit.
#include "native/core/engine/engine.h"
#include "native/core/io/discovery.h"
#include "native/core/result.h"

#include <optional>

struct ZorvikCatalogAnalysis {
    // The photo as inspected at prepare: its revision is what commit compares
    // the file on disk with.
    zorvik::SourcePhoto photo;
    // Empty until compute; then the analysis or the message of its failure.
    std::optional<zorvik::Result<zorvik::PhotoAnalysis>> result;
    // Whether the catalogue needs a new analysis of this revision.
    bool needed = false;
    // Whether compute has run (at most once per handle).
    bool computed = false;
};
