#include "native/optical/optical_state.h"

#include "native/optical/active_call.h"

namespace zorvik::optical {

OpticalState& opticalState() {
    static OpticalState* const state = new OpticalState();
    return *state;
}

void prepareProcessModels(OpticalState& state, const char* directory) {
    const void* before = state.models.focus.get();
    prepareModels(state.models, directory);
    if (state.models.focus.get() != before) {
        armExitDrain();
    }
}

} // namespace zorvik::optical
