/*
 * Wraps the prepare and commit steps of a catalogue analysis, turning native failures into
 * exceptions. prepare() takes ownership of the native handle, and the destructor gives it back.
 * Both commit paths pass their JSON reply through EngineBridge::decodeReply, so they fail in the
 * same ways.
 */
#include "ZorvikApp/Engine/NativeCatalogAnalysis.h"

#include "ZorvikApp/Engine/BridgeError.h"
#include "ZorvikApp/Engine/EngineBridge.h"

namespace zorvik::app {

std::shared_ptr<NativeCatalogAnalysis> NativeCatalogAnalysis::prepare(const std::string& photoPath,
                                                                      const std::string& database) {
    char* error = nullptr;
    ZorvikCatalogAnalysis* handle =
        zorvik_catalog_analysis_prepare(photoPath.c_str(), database.c_str(), &error);
    const EngineBridge::NativeText message(error);
    // The text decides before the handle does: a handle that comes with an error is not used.
    if (message) {
        zorvik_catalog_analysis_free(handle);
        throw BridgeError::message(message.get());
    }
    if (handle == nullptr) {
        throw BridgeError::noMemory();
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<NativeCatalogAnalysis>(new NativeCatalogAnalysis(handle));
}

NativeCatalogAnalysis::NativeCatalogAnalysis(ZorvikCatalogAnalysis* handle) noexcept
    : handle_(handle), needsCompute_(zorvik_catalog_analysis_needed(handle)) {}

NativeCatalogAnalysis::~NativeCatalogAnalysis() {
    zorvik_catalog_analysis_free(handle_);
}

ScanPayload NativeCatalogAnalysis::store(const std::string& database) const {
    return EngineBridge::decodeReply<ScanPayload>(
        zorvik_catalog_analysis_commit_json(handle_, database.c_str()));
}

std::vector<ScanPayload>
NativeCatalogAnalysis::storeAll(const std::vector<std::shared_ptr<NativeCatalogAnalysis>>& analyses,
                                const std::string& database) {
    if (analyses.empty()) {
        return {};
    }
    // Borrowed pointers: the shared holders in `analyses` keep the handles alive during the native
    // call.
    std::vector<const ZorvikCatalogAnalysis*> handles;
    handles.reserve(analyses.size());
    for (const auto& analysis : analyses) {
        handles.push_back(analysis->handle());
    }
    ScanCommitsPayload reply = EngineBridge::decodeReply<ScanCommitsPayload>(
        zorvik_catalog_analysis_commit_all_json(handles.data(), handles.size(), database.c_str()));
    // Callers match payloads to analyses by position, so a reply of another length cannot be
    // assigned to photos.
    if (reply.commits.size() != analyses.size()) {
        throw BridgeError::message("catalog commit reply does not match its analyses");
    }
    // A member of a local is not moved implicitly on return; without std::move the vector would be
    // copied.
    return std::move(reply.commits);
}

} // namespace zorvik::app
