/*
 * Couples the application's own cancel flag with a native scan handle that this object frees.
 * canceled() reads only the flag, so it answers correctly even without a handle.
 */
#include "ZorvikApp/Engine/NativeScanRequest.h"

namespace zorvik::app {

std::shared_ptr<NativeScanRequest> NativeScanRequest::make() {
    return std::shared_ptr<NativeScanRequest>(new NativeScanRequest(zorvik_scan_request_create()));
}

NativeScanRequest::~NativeScanRequest() {
    zorvik_scan_request_free(pointer_);
}

void NativeScanRequest::cancel() {
    {
        std::lock_guard lock(stateLock_);
        canceled_ = true;
    }
    // The lock is already released here, so threads asking canceled() do not wait for the library.
    if (pointer_ != nullptr) {
        zorvik_scan_request_cancel(pointer_);
    }
}

bool NativeScanRequest::canceled() const {
    std::lock_guard lock(stateLock_);
    return canceled_;
}

} // namespace zorvik::app
