// The catalogue and scan exports of ZorvikBridge.h. Every export works on its
// own copies and its own catalogue connection; no failure, not even memory
// exhaustion, crosses the C boundary as an exception.
#include "Bridge/ZorvikBridge.h"

#include "native/core/scan_request.h"

#include <cstdlib>
#include <new>

extern "C" {

ZORVIK_EXPORT void zorvik_free(void* pointer) {
    std::free(pointer);
}

ZORVIK_EXPORT ZorvikScanRequest* zorvik_scan_request_create(void) {
    return new (std::nothrow) ZorvikScanRequest();
}

ZORVIK_EXPORT void zorvik_scan_request_cancel(ZorvikScanRequest* request) {
    if (request != nullptr) {
        request->cancelled.store(true, std::memory_order_seq_cst);
    }
}

ZORVIK_EXPORT void zorvik_scan_request_free(ZorvikScanRequest* request) {
    delete request;
}

} // extern "C"
