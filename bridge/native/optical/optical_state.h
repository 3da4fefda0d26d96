#pragma once

#include "native/optical/clarity_preparation_cache.h"
#include "native/optical/model_preparation.h"

#include <memory>
#include <mutex>

// The process-wide state of the optical analyses, besides the decoded-source
// slots (decoded_sources.h), the resource counters (resources.h) and the
// stage log (stage_marker.h).
//
// Lock order: a decoded-source slot is taken before the model lock; the
// preparation cache's lock is never held together with the model lock. Code that
// holds either lock never calls an export.
namespace zorvik::optical {

struct OpticalState {
    // Guards `models` and every call into its engines: one preparation,
    // analysis batch or clarity model step at a time.
    std::mutex modelLock;
    LoadedModels models;

    // The clarity score's cached device preparation, with its own lock.
    ClarityPreparationCache preparation;
};

// Made on first use and never destroyed: an application thread may still be
// inside an analysis while the process exits, and destroying the engines or
// unlocking a destroyed mutex under it would crash the quit. A forked child
// makes its own and loads the models again (fork_generation.h): the
// parent's model lock may be held by a thread the child does not have.
OpticalState& opticalState();

// prepareModels on the process's models; after a load, arms the exit drain
// (active_call.h) again so that it runs before the exit handlers the load
// may have registered.
// REQUIRES: the caller holds state.modelLock.
void prepareProcessModels(OpticalState& state, const char* directory);

} // namespace zorvik::optical
