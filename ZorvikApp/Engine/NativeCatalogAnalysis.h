#pragma once

#include "ZorvikApp/Engine/ScanPayload.h"

#include "Bridge/ZorvikBridge.h"

#include <memory>
#include <string>
#include <vector>

namespace zorvik::app {

// The native handle of one photo's catalogue analysis, from prepare to
// release: prepare decides (from the catalogue row) whether the file needs
// analysis, the compute step (BackgroundCatalogAnalyzer) analyses into the
// handle, store() commits. Shared; the last holder releases the handle.
// Every call here blocks: run it through runBlocking. One handle is never
// used by two calls at once (the analyzer's per-member key sees to it).
class NativeCatalogAnalysis {
public:
    // zorvik_catalog_analysis_prepare. A native error text fails with
    // BridgeError::message (a handle that came back with it is released); no
    // handle and no text with BridgeError::noMemory.
    static std::shared_ptr<NativeCatalogAnalysis> prepare(const std::string& photoPath,
                                                          const std::string& database);
    ~NativeCatalogAnalysis();

    NativeCatalogAnalysis(const NativeCatalogAnalysis&) = delete;
    NativeCatalogAnalysis& operator=(const NativeCatalogAnalysis&) = delete;

    // Whether the library judged that the file needs analysis (read once).
    bool needsCompute() const noexcept { return needsCompute_; }
    // Never null.
    ZorvikCatalogAnalysis* handle() const noexcept { return handle_; }

    // Commits the computed analysis: the reply as EngineBridge treats JSON
    // replies (noMemory, the decoder's error, BridgeError::message).
    ScanPayload store(const std::string& database) const;
    // Commits several computed analyses in one catalogue transaction (all or
    // none stored, one sync): their payloads in the order given, else the
    // errors as store(). None at all: nothing is done.
    static std::vector<ScanPayload>
    storeAll(const std::vector<std::shared_ptr<NativeCatalogAnalysis>>& analyses,
             const std::string& database);

private:
    explicit NativeCatalogAnalysis(ZorvikCatalogAnalysis* handle) noexcept;

    // Set at construction.
    ZorvikCatalogAnalysis* const handle_;
    const bool needsCompute_;
};

} // namespace zorvik::app
