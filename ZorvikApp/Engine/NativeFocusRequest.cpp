#include "ZorvikApp/Engine/NativeFocusRequest.h"

namespace zorvik::app {

std::shared_ptr<NativeFocusRequest> NativeFocusRequest::make() {
    return std::shared_ptr<NativeFocusRequest>(
        new NativeFocusRequest(zorvik_focus_request_create()));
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
    std::lock_guard lock(stateLock_);
    return canceled_;
}

} // namespace zorvik::app
