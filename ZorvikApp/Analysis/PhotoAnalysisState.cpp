#include "ZorvikApp/Analysis/PhotoAnalysisState.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"

#include "ZorvikApp/Images/DisplayResourceDescriptors.h"

#include <algorithm>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace zorvik::app {

PhotoAnalysisState::PhotoAnalysisState(Executor& main, Analyze analyze,
                                       std::shared_ptr<DisplayResourceLedger> ledger)
    : main_(main), analyze_(std::move(analyze)), ledger_(std::move(ledger)) {
    if (!analyze_) {
        throw std::invalid_argument("PhotoAnalysisState needs an analysis source");
    }
}

PhotoAnalysisState::PhotoAnalysisState(Executor& main, FocusOverlayService& service,
                                       std::shared_ptr<DisplayResourceLedger> ledger)
    : PhotoAnalysisState(
          main,
          [&service](AssetReadRequest request, Lane priority) {
              return service.image(std::move(request), priority);
          },
          std::move(ledger)) {}

void PhotoAnalysisState::release() {
    ++generation_;
    request = std::nullopt;
    heldAnalysis = nullptr;
    loading = false;
    error = std::nullopt;
}

Task<void> PhotoAnalysisState::load(std::optional<AssetReadRequest> asked,
                                    std::vector<AssetReadRequest> nextRequests,
                                    std::optional<DisplayResourceOwner> owner) {
    co_await resumeOn(main_);
    const std::stop_token stop = co_await this_task::stopToken();
    if (stop.stop_requested()) {
        co_return;
    }
    const std::uint64_t generation = ++generation_;
    const auto stale = [&] {
        return stop.stop_requested() || generation != generation_;
    };
    request = asked;
    // The previous holding ends here unless a view still holds it.
    heldAnalysis = nullptr;
    error = std::nullopt;
    loading = asked.has_value();
    if (!asked) {
        co_return;
    }

    // A copy in this frame outlives every call made through it.
    const Analyze analyze = analyze_;
    FocusAnalysisResult result = co_await analyze(*asked, Lane::userInitiated);
    // A cancelled load publishes nothing (loading stays until the next load
    // or release); a superseded one neither.
    if (stale()) {
        co_return;
    }
    loading = false;
    switch (result.kind()) {
    case FocusAnalysisResult::Kind::available:
        heldAnalysis = Holding::make(result.analysis(), owner, DisplayResourceRole::analysis,
                                     displayResources::of(*result.analysis()), ledger_);
        break;
    case FocusAnalysisResult::Kind::unavailable:
        error = result.message();
        break;
    case FocusAnalysisResult::Kind::cancelled:
        co_return;
    }

    // Warm the next photos, one after the other: the service keeps what it
    // makes, so stepping on finds it in memory.
    const std::size_t count = std::min<std::size_t>(nextRequests.size(), 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (stale()) {
            co_return;
        }
        (void)co_await analyze(nextRequests[i], Lane::utility);
    }
}

} // namespace zorvik::app
