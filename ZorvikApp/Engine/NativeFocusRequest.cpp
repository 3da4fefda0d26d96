/*
 * Couples the application's own cancel flag with a native handle that this object frees.
 */
#include "ZorvikApp/Engine/NativeFocusRequest.h"

namespace zorvik::app {

std::shared_ptr<NativeFocusRequest> NativeFocusRequest::make() {
    return adopt(zorvik_focus_request_create());
}

std::shared_ptr<NativeFocusRequest> NativeFocusRequest::adopt(ZorvikFocusRequest* pointer) {
    return std::shared_ptr<NativeFocusRequest>(new NativeFocusRequest(pointer));
}

NativeFocusRequest::~NativeFocusRequest() {
    zorvik_focus_request_free(pointer_);
}

void NativeFocusRequest::cancel() {
    {
        std::lock_guard lock(stateLock_);
        canceled_ = true;
    }
    if (pointer_ != nullptr) {
        zorvik_focus_request_cancel(pointer_);
    }
}

bool NativeFocusRequest::canceled() const {
    // Runs before the lock is taken, so the observer may call cancel() on this same request; under
    // the non-recursive mutex that would deadlock.
    if (questions_) {
        questions_();
    }
    std::lock_guard lock(stateLock_);
    return canceled_;
}

} // namespace zorvik::app
