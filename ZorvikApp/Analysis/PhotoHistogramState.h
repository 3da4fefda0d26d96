#pragma once

#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/PreviewHistogram.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

// The preview histogram of one photo for a histogram panel or a card's small
// histogram, held under the panel's tab in the display resource ledger
// (role "histogram", its bins) for as long as anyone holds it.
//
// Lives on the main thread (the executor given at construction). Only the
// newest load publishes; release() makes every outstanding load stale.
class PhotoHistogramState {
public:
    using Holding = DisplayResourceHolding<std::shared_ptr<const PreviewHistogram>>;
    // Where histograms come from: the histogram service's histogram(for:).
    using Histogram = std::function<Task<PreviewHistogramResult>(AssetReadRequest)>;

    PhotoHistogramState(Executor& main, Histogram histogram,
                        std::shared_ptr<DisplayResourceLedger> ledger);
    PhotoHistogramState(const PhotoHistogramState&) = delete;
    PhotoHistogramState& operator=(const PhotoHistogramState&) = delete;

    // Loads the histogram of `request` (none: the state empties). Never
    // throws.
    Task<void> load(std::optional<AssetReadRequest> request,
                    std::optional<DisplayResourceOwner> owner);
    void release();

    // What the views observe; set only by the state, on the main thread.
    Published<std::optional<AssetReadRequest>> request;
    Published<std::shared_ptr<const Holding>> heldHistogram;
    Published<bool> loading{false};
    Published<std::optional<std::string>> error;

private:
    // Set at construction.
    Executor& main_;
    const Histogram histogram_;
    const std::shared_ptr<DisplayResourceLedger> ledger_;

    // On the main thread only.
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
