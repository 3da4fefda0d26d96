// The optical exports of ZorvikBridge.h: focus requests and the optical
// resource statistics. No exception crosses the C boundary.
#include "Bridge/ZorvikBridge.h"

#include "native/optical/request.h"
#include "native/optical/resources.h"

#include <cstdint>

namespace {

using zorvik::optical::resources::counter;
using zorvik::optical::resources::Kind;

void store(std::size_t* target, const std::atomic<std::int64_t>& value) {
    if (target != nullptr) {
        *target = static_cast<std::size_t>(value.load(std::memory_order_relaxed));
    }
}

} // namespace

extern "C" {

ZORVIK_EXPORT ZorvikFocusRequest* zorvik_focus_request_create(void) {
    try {
        // The stop source allocates its shared state and may throw.
        return new ZorvikFocusRequest();
    } catch (...) {
        return nullptr;
    }
}

ZORVIK_EXPORT void zorvik_focus_request_cancel(ZorvikFocusRequest* request) {
    if (request != nullptr) {
        request->cancel();
    }
}

ZORVIK_EXPORT bool zorvik_focus_request_is_cancelled(const ZorvikFocusRequest* request) {
    return request != nullptr && request->cancelled();
}

ZORVIK_EXPORT void zorvik_focus_request_free(ZorvikFocusRequest* request) {
    delete request;
}

ZORVIK_EXPORT void zorvik_optical_resource_statistics(
    size_t* models, size_t* peak_models, size_t* inputs, size_t* input_bytes,
    size_t* peak_input_bytes, size_t* cached_heads, size_t* cached_head_bytes, size_t* requests,
    size_t* active_calls, size_t* analyses, size_t* analysis_bytes, size_t* peak_analysis_bytes) {
    store(models, counter(Kind::SharedModelOwners).live);
    store(peak_models, counter(Kind::SharedModelOwners).peak);
    store(inputs, counter(Kind::Inputs).live);
    store(input_bytes, counter(Kind::Inputs).bytes);
    store(peak_input_bytes, counter(Kind::Inputs).peakBytes);
    store(cached_heads, counter(Kind::CachedHeads).live);
    store(cached_head_bytes, counter(Kind::CachedHeads).bytes);
    store(requests, counter(Kind::RequestHandles).live);
    store(active_calls, counter(Kind::ActiveAnalysisCalls).live);
    store(analyses, counter(Kind::ResultHandles).live);
    store(analysis_bytes, counter(Kind::ResultHandles).bytes);
    store(peak_analysis_bytes, counter(Kind::ResultHandles).peakBytes);
}

} // extern "C"
