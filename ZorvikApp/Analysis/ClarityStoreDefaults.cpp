// The clarity stores' default analyses, over the shared analysis services.
// They live apart from the stores so that the stores themselves build and
// are tested (also under ThreadSanitizer) without the analysis services above them.

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Analysis/ModelClarityService.h"
#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"

#include <utility>

namespace zorvik::app {

FaceClarityStore::Analyze FaceClarityStore::defaultAnalyze() {
    return [](AssetReadRequest request) -> Task<std::optional<FaceClarityResult>> {
        const FocusAnalysisResult result =
            co_await FocusOverlayService::shared().image(std::move(request), Lane::utility);
        if (result.kind() != FocusAnalysisResult::Kind::available) {
            co_return std::nullopt;
        }
        co_return FaceClarityResult(result.analysis()->metadata.regions);
    };
}

ModelClarityStore::Analyze ModelClarityStore::defaultAnalyze() {
    return [](AssetReadRequest request) -> Task<std::optional<double>> {
        co_return co_await ModelClarityService::shared().score(std::move(request));
    };
}

} // namespace zorvik::app
