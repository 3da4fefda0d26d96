// The optical exports of ZorvikBridge.h: focus requests, the optical
// resource and decoded-source statistics, model preparation, the focus and
// face analysis with its handle, and the model clarity score. No exception
// crosses the C boundary: a failure becomes the message of the error
// out-parameter.
#include "Bridge/ZorvikBridge.h"

#include "Bridge/ZorvikSourceBridge.h"
#include "native/core/c_boundary.h"
#include "native/core/io/descriptor_path.h"
#include "native/model_runtime/shipped_model_digests.h"
#include "native/optical/active_call.h"
#include "native/optical/clarity_score.h"
#include "native/optical/decoded_sources.h"
#include "native/optical/focus_face_analysis.h"
#include "native/optical/optical_state.h"
#include "native/optical/request.h"
#include "native/optical/resources.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace {

using zorvik::optical::resources::counter;
using zorvik::optical::resources::Kind;

// A null target means the caller does not want that figure, so it is skipped. The relaxed load
// yields one whole value but orders nothing against the other counters, which is enough for a
// statistic and not for anything that guards memory.
void store(std::size_t* target, const std::atomic<std::int64_t>& value) {
    if (target != nullptr) {
        *target = static_cast<std::size_t>(value.load(std::memory_order_relaxed));
    }
}

// The same null rule for plain figures already copied out of a statistics object, so both
// statistics exports can use one call form.
void store(std::size_t* target, std::size_t value) {
    if (target != nullptr) {
        *target = value;
    }
}

// Runs `body`; a thrown failure becomes the error message and `failed`.
template <class T, class Body>
T guarded(char** error, T failed, Body&& body) {
    try {
        return body();
    } catch (const std::exception& failure) {
        zorvik::storeError(error, failure.what());
    } catch (...) {
        zorvik::storeError(error, "Unexpected optical failure");
    }
    // Both handlers fall through to here, so the caller receives the failure value it chose, false
    // for the prepare export and NULL for the handle exports, next to the stored message.
    return failed;
}

// Turns the owning pointer into the raw handle of the C caller, who gives it back through
// zorvik_focus_face_free. A null analysis passes through as NULL without a message, so NULL alone
// does not mean that an error text exists.
ZorvikFocusFaceAnalysis* handOut(std::unique_ptr<ZorvikFocusFaceAnalysis> analysis) {
    if (!analysis) {
        return nullptr;
    }
    // The accounted size is the JSON text plus both pixel buffers. A JSON of 1,000 bytes with two
    // masks of 40,000 bytes each counts as 81,000.
    const auto bytes = analysis->json.size() + analysis->clarityMask.pixels.size() +
                       analysis->faceMask.pixels.size();
    // The accounting happens while the unique_ptr still owns the analysis. Should it throw, the
    // analysis is destroyed instead of leaking, which would not hold after release().
    analysis->lifetime.update(1, static_cast<std::int64_t>(bytes));
    return analysis.release();
}

// A failure met after the stop request is the stop: NULL without a message.
ZorvikFocusFaceAnalysis* analyzeExport(const zorvik::optical::AnalysisSource& source,
                                       const char* modelDirectory,
                                       const ZorvikFocusRequest* request, char** error) {
    // The failure text goes to a local first, because whether the caller may see it depends on the
    // request's state after the analysis has ended.
    char* message = nullptr;
    ZorvikFocusFaceAnalysis* analysis = guarded<ZorvikFocusFaceAnalysis*>(&message, nullptr, [&] {
        return handOut(zorvik::optical::analyze(source, modelDirectory, *request));
    });
    // The stop is asked for after the failure, so a real error that coincides with a cancellation
    // is dropped as well. Callers tell the two apart by NULL with or without a message.
    if (message != nullptr && !request->cancelled()) {
        zorvik::storeError(error, message);
    }
    // The local text is released on every path that reaches here; when nothing failed it is null,
    // which free accepts.
    std::free(message);
    return analysis;
}

} // namespace

extern "C" {

ZORVIK_EXPORT ZorvikFocusRequest* zorvik_focus_request_create(void) {
    try {
        // The stop source allocates its shared state and may throw.
        return new ZorvikFocusRequest();
    } catch (...) {
        // There is no error parameter here, so NULL is the only sign of the failure.
        return nullptr;
    }
}

ZORVIK_EXPORT void zorvik_focus_request_cancel(ZorvikFocusRequest* request) {
    if (request != nullptr) {
        request->cancel();
    }
}

// A null request counts as not cancelled.
ZORVIK_EXPORT bool zorvik_focus_request_is_cancelled(const ZorvikFocusRequest* request) {
    return request != nullptr && request->cancelled();
}

ZORVIK_EXPORT void zorvik_focus_request_free(ZorvikFocusRequest* request) {
    delete request;
}

// Each figure is loaded on its own, with no lock around the group, so while analyses run the
// values may belong to slightly different moments. A live count can, for instance, be newer than
// the byte count beside it. Callers pass null for figures they do not need.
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

ZORVIK_EXPORT void zorvik_decoded_source_statistics(size_t* active, size_t* waiting,
                                                    size_t* peak_active, size_t* payload_bytes,
                                                    size_t* peak_payload_bytes) {
    // One statistics object is fetched and then split into the outputs, rather than asking the
    // slots again for each figure.
    const auto statistics = zorvik::optical::decodedSourceSlots().statistics();
    store(active, statistics.active);
    store(waiting, statistics.waiting);
    store(peak_active, statistics.peakActive);
    store(payload_bytes, statistics.payloadBytes);
    store(peak_payload_bytes, statistics.peakPayloadBytes);
}

ZORVIK_EXPORT bool zorvik_focus_face_prepare(const char* model_directory, char** error) {
    zorvik::clearError(error);
    return guarded(error, false, [&] {
        // The default stop token has no stop source, so this preparation cannot be cancelled
        // through it. The call object stays alive until the lambda returns and thereby spans the
        // whole model preparation.
        const zorvik::optical::ActiveCall call{std::stop_token{}};
        // A refusal is an ordinary return, not an exception, so the message has to be stored here;
        // guarded only fills it in for thrown failures.
        if (!call.admitted()) {
            zorvik::storeError(error, "Optical analyses ended at process exit");
            return false;
        }
        auto& state = zorvik::optical::opticalState();
        // The lock is held through the whole preparation, so two concurrent prepare calls run one
        // after the other. Being declared after the call object, it is released before that object
        // is destroyed.
        std::lock_guard lock(state.modelLock);
        zorvik::optical::prepareProcessModels(state, model_directory);
        return true;
    });
}

ZORVIK_EXPORT ZorvikFocusFaceAnalysis* zorvik_focus_face_analyze(const char* path,
                                                                 const char* model_directory,
                                                                 const ZorvikFocusRequest* request,
                                                                 char** error) {
    zorvik::clearError(error);
    if (path == nullptr || model_directory == nullptr || request == nullptr) {
        zorvik::storeError(error, "Invalid focus/face request");
        return nullptr;
    }
    // This outer guard covers what analyzeExport's own guard does not, above all the string copies
    // into the source, which can throw when memory runs out.
    return guarded<ZorvikFocusFaceAnalysis*>(error, nullptr, [&] {
        zorvik::optical::AnalysisSource source;
        source.label = path;
        source.name = path;
        return analyzeExport(source, model_directory, request, error);
    });
}

ZORVIK_EXPORT ZorvikFocusFaceAnalysis*
zorvik_focus_face_analyze_fd(int fd, uint32_t raw, const char* model_directory,
                             const ZorvikFocusRequest* request, char** error) {
    zorvik::clearError(error);
    // The flag arrives as an integer, and values other than 0 and 1 are refused instead of being
    // read as true.
    if (fd < 0 || raw > 1 || model_directory == nullptr || request == nullptr) {
        zorvik::storeError(error, "Invalid focus/face descriptor request");
        return nullptr;
    }
    return guarded<ZorvikFocusFaceAnalysis*>(error, nullptr, [&] {
        zorvik::optical::AnalysisSource source;
        // The label is a fixed word here, while the path the descriptor resolves to goes into the
        // name.
        source.label = "pinned-image";
        source.name = zorvik::descriptorPath(fd);
        source.descriptor = fd;
        source.raw = raw == 1;
        return analyzeExport(source, model_directory, request, error);
    });
}

ZORVIK_EXPORT ZorvikFocusFaceAnalysis*
zorvik_focus_face_analyze_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t raw,
                                   const char* model_directory, const ZorvikFocusRequest* request,
                                   char** error) {
    zorvik::clearError(error);
    if (snapshot == nullptr || raw > 1 || model_directory == nullptr || request == nullptr) {
        zorvik::storeError(error, "Invalid focus/face snapshot request");
        return nullptr;
    }
    return guarded<ZorvikFocusFaceAnalysis*>(error, nullptr, [&] {
        zorvik::optical::AnalysisSource source;
        source.label = "frozen-image";
        source.name = snapshot->name;
        source.raw = raw == 1;
        // The source borrows the frozen bytes by address, so the caller must keep the snapshot
        // handle alive until this call returns.
        source.snapshot = &snapshot->snapshot;
        return analyzeExport(source, model_directory, request, error);
    });
}

// The text belongs to the analysis handle: the pointer ends with zorvik_focus_face_free and must
// not be freed by itself.
ZORVIK_EXPORT const char* zorvik_focus_face_json(const ZorvikFocusFaceAnalysis* analysis) {
    return analysis == nullptr ? nullptr : analysis->json.c_str();
}

ZORVIK_EXPORT const uint8_t* zorvik_focus_face_mask(const ZorvikFocusFaceAnalysis* analysis,
                                                    int32_t index, int32_t* width, int32_t* height,
                                                    size_t* length) {
    // The outputs are zeroed before the arguments are checked, so a refused call leaves zero in
    // whichever of them were given, not stale sizes.
    for (int32_t* side : {width, height}) {
        if (side != nullptr) {
            *side = 0;
        }
    }
    if (length != nullptr) {
        *length = 0;
    }
    // The cast to unsigned lets one comparison refuse both ends: index -1 becomes 4294967295,
    // which is greater than 1, just as 2 is.
    if (length == nullptr || analysis == nullptr || static_cast<std::uint32_t>(index) > 1 ||
        width == nullptr || height == nullptr) {
        return nullptr;
    }
    // Index 0 selects the clarity mask and 1 the face mask. The length reported below is four
    // bytes per pixel, so a 200 by 100 mask gives 80,000.
    const auto& mask = index == 0 ? analysis->clarityMask : analysis->faceMask;
    *width = mask.width;
    *height = mask.height;
    *length = static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height) * 4;
    // The pixels are borrowed from the handle, like the JSON text, and end with it.
    return mask.pixels.data();
}

ZORVIK_EXPORT void zorvik_focus_face_free(ZorvikFocusFaceAnalysis* analysis) {
    delete analysis;
}

// The digest is a constant built into the library; it is not computed from the files of a model
// directory.
ZORVIK_EXPORT const char* zorvik_focus_model_sha256(void) {
    return zorvik::modelrt::shipped::kFocusSourceSha256;
}

ZORVIK_EXPORT const char* zorvik_face_model_sha256(void) {
    return zorvik::modelrt::shipped::kFaceSourceSha256;
}

ZORVIK_EXPORT bool zorvik_clarity_score_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t raw,
                                                 const char* model_directory,
                                                 const ZorvikFocusRequest* request, double* score,
                                                 char** error) {
    zorvik::clearError(error);
    if (snapshot == nullptr || raw > 1 || model_directory == nullptr || request == nullptr ||
        score == nullptr) {
        zorvik::storeError(error, "Invalid clarity score request");
        return false;
    }
    // The handlers are written out instead of using guarded, because each must look at the request
    // before it stores a message.
    try {
        const auto value = zorvik::optical::clarityScore(snapshot->snapshot, raw == 1,
                                                         snapshot->name, model_directory, *request);
        // An empty value returns false without a message and leaves the score untouched, so a
        // caller must read the score only after true.
        if (!value) {
            return false;
        }
        *score = *value;
        return true;
    } catch (const std::exception& failure) {
        // A failure met after the stop request is the stop, not an error.
        if (!request->cancelled()) {
            zorvik::storeError(error, failure.what());
        }
    } catch (...) {
        if (!request->cancelled()) {
            zorvik::storeError(error, "Unexpected optical failure");
        }
    }
    return false;
}

ZORVIK_EXPORT void zorvik_clarity_prepare_clear(void) {
    zorvik::optical::clearClarityPreparation();
}

} // extern "C"
