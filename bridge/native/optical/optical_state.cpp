/*
 * Holds the per-process state and arms the exit drain again when preparing the models has replaced
 * the focus engine.
 */
#include "native/optical/optical_state.h"

#include "native/core/fork_generation.h"
#include "native/optical/active_call.h"

namespace zorvik::optical {

namespace {

fork_generation::PerProcess<OpticalState> states;

} // namespace

OpticalState& opticalState() {
    return states.get();
}

void prepareProcessModels(OpticalState& state, const char* directory) {
    // The old engine outlives the making of its replacement, so a reload cannot reuse this
    // address.
    const void* before = state.models.focus.get();
    prepareModels(state.models, directory);
    if (state.models.focus.get() != before) {
        armExitDrain();
    }
}

} // namespace zorvik::optical
