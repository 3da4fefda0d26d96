#pragma once

#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

class FocusOverlayService;

// The focus and face analysis of the photo in a tab's detail view, for the
// overlays, the review card and the faces-and-focus panel; it also warms the
// analyses of the next two photos so that stepping on finds them ready. The
// held analysis is registered with the display resource ledger under the
// tab (role "analysis", one raster per mask) for as long as anyone holds it.
//
// Lives on the main thread (the executor given at construction): every
// operation and every publication happens there. Only the newest load
// publishes; release() makes every outstanding load stale.
class PhotoAnalysisState {
public:
    using Holding = DisplayResourceHolding<std::shared_ptr<const FocusAnalysis>>;
    // Where analyses come from: the focus overlay service's image(for:priority:).
    using Analyze = std::function<Task<FocusAnalysisResult>(AssetReadRequest, Lane)>;

    PhotoAnalysisState(Executor& main, Analyze analyze,
                       std::shared_ptr<DisplayResourceLedger> ledger);
    // Over a focus overlay service (the program passes the shared one).
    // REQUIRES: `service` outlives the state.
    PhotoAnalysisState(Executor& main, FocusOverlayService& service,
                       std::shared_ptr<DisplayResourceLedger> ledger);
    PhotoAnalysisState(const PhotoAnalysisState&) = delete;
    PhotoAnalysisState& operator=(const PhotoAnalysisState&) = delete;

    // Loads the analysis of `request` at user-initiated priority (none: the
    // state empties), then warms the first two of `nextRequests` one after
    // the other at utility priority. Never throws.
    Task<void> load(std::optional<AssetReadRequest> request,
                    std::vector<AssetReadRequest> nextRequests,
                    std::optional<DisplayResourceOwner> owner);
    void release();

    // What the views observe; set only by the state, on the main thread.
    Published<std::optional<AssetReadRequest>> request;
    Published<std::shared_ptr<const Holding>> heldAnalysis;
    Published<bool> loading{false};
    Published<std::optional<std::string>> error;

private:
    // Set at construction.
    Executor& main_;
    const Analyze analyze_;
    const std::shared_ptr<DisplayResourceLedger> ledger_;

    // On the main thread only.
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
