#pragma once

#include <stop_token>

#include "native/core/io/file_view.h"
#include "native/optical/resources.h"

namespace zorvik::optical {

// The object behind a focus request handle: a stop source the application may
// trigger from any thread. Optical work polls tokens taken from it; a token
// keeps the shared stop state alive after the request is freed. The source
// exports take the same handle as their cancellation (see readCancellation).
//
// Thread-safety: cancel(), cancelled() and token() may be called from any
// thread at any time, also while another call uses the request.
struct Request {
    std::stop_source source;
    resources::Lifetime lifetime{resources::Kind::RequestHandles, 1, 0};

    // The first call sets the flag and runs the registered stop callbacks
    // (a waiting slot acquire wakes up); later calls do nothing.
    void cancel() noexcept { source.request_stop(); }
    // An acquire load of the stop-requested flag.
    bool cancelled() const noexcept { return source.stop_requested(); }
    std::stop_token token() const noexcept { return source.get_token(); }
};

// The probe callback: `context` is a `const Request*` or null; true means
// stop. A null request never stops.
bool requestStopProbe(void* context) noexcept;

// A read cancellation that asks `request` (may be null: never cancels).
// REQUIRES: `request` outlives the read.
inline FileReadCancellation readCancellation(const Request* request) noexcept {
    return FileReadCancellation{&requestStopProbe, const_cast<Request*>(request)};
}

} // namespace zorvik::optical

// What a ZorvikFocusRequest handle of ZorvikBridge.h points to. It adds
// nothing to Request; handles are created as this type, and a handle converts
// to a Request* implicitly.
struct ZorvikFocusRequest : zorvik::optical::Request {};
