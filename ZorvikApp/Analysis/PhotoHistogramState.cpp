/*
 * Loads one photo's histogram through an injected source function and publishes it, with the
 * request, loading flag and error, as properties that views watch. load() first moves to the main
 * executor, clears the old state, awaits the source, then checks that it is still the newest load
 * before it publishes. It shares the generation counter with release(), and each of them raises
 * it.
 */
#include "ZorvikApp/Analysis/PhotoHistogramState.h"

#include <stdexcept>
#include <stop_token>
#include <utility>

namespace zorvik::app {

PhotoHistogramState::PhotoHistogramState(Executor& main, Histogram histogram,
                                         std::shared_ptr<DisplayResourceLedger> ledger)
    : main_(main), histogram_(std::move(histogram)), ledger_(std::move(ledger)) {
    if (!histogram_) {
        throw std::invalid_argument("PhotoHistogramState needs a histogram source");
    }
}

void PhotoHistogramState::release() {
    ++generation_;
    request = std::nullopt;
    heldHistogram = nullptr;
    loading = false;
    error = std::nullopt;
}

Task<void> PhotoHistogramState::load(std::optional<AssetReadRequest> asked,
                                     std::optional<DisplayResourceOwner> owner) {
    co_await resumeOn(main_);
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    const std::uint64_t generation = ++generation_;
    request = asked;
    heldHistogram = nullptr;
    error = std::nullopt;
    loading = asked.has_value();
    if (!asked) {
        co_return;
    }
    // A copy in this frame outlives the call made through it.
    const Histogram histogram = histogram_;
    PreviewHistogramResult result = co_await histogram(*asked);
    // If load A takes generation 4 and load B then takes 5, A returns here without touching what B
    // published, the loading flag included.
    if (stop.stop_requested() || generation != generation_) {
        co_return;
    }
    loading = false;
    switch (result.kind()) {
    case PreviewHistogramResult::Kind::available: {
        const PreviewHistogram* bins = result.histogram().get();
        // The ledger entry is keyed by the histogram object's address, and its size is eight per
        // bin, so 256 bins count as 2048.
        const std::vector<DisplayResourceDescriptor> descriptors{
            {bins, "histogramBins", static_cast<std::int64_t>(bins->bins().size()) * 8}};
        heldHistogram = Holding::make(result.histogram(), owner, DisplayResourceRole::histogram,
                                      descriptors, ledger_);
        break;
    }
    case PreviewHistogramResult::Kind::unavailable:
        error = result.message();
        break;
    // Loading is already off, and neither a histogram nor an error is set.
    case PreviewHistogramResult::Kind::cancelled:
        break;
    }
}

} // namespace zorvik::app
