#include "native/optical/optical_state.h"

namespace zorvik::optical {

OpticalState& opticalState() {
    static OpticalState* const state = new OpticalState();
    return *state;
}

} // namespace zorvik::optical
