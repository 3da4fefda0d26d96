/*
 * Adapts a request's cancellation flag to a plain callback taking an untyped context pointer.
 */
#include "native/optical/request.h"

namespace zorvik::optical {

bool requestStopProbe(void* context) noexcept {
    const auto* request = static_cast<const Request*>(context);
    return request != nullptr && request->cancelled();
}

} // namespace zorvik::optical
