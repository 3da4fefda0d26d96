/*
 * Binds the review panels' loaders to the process-wide services, with lambdas that look up the
 * service at each call, not when the struct is built.
 */
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"

#include "ZorvikApp/Analysis/ModelClarityService.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/HistogramService.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Images/ThumbnailSlots.h"

namespace zorvik::app {

ReviewPanelServices ReviewPanelServices::shared(Executor& main, UserPreferences& preferences) {
    // The values are matched to the members by position, so a member added to the struct needs its
    // initialiser at the same place here.
    return ReviewPanelServices{
        main,
        preferences,
        [](AssetReadRequest request) {
            return HistogramService::shared().histogram(std::move(request));
        },
        [](AssetReadRequest request) {
            return ModelClarityService::shared().score(std::move(request));
        },
        [](AssetReadRequest request) {
            return ThumbnailService::shared().image(std::move(request), 2048);
        },
        [](std::optional<AssetReadRequest> request) {
            // The request is passed on even when absent.
            return PhotoCaptureInfo::read(
                std::move(request), ThumbnailSlots::shared(),
                EngineRuntime::shared().blocking.lane(Lane::userInitiated));
        },
        DisplayResourceLedger::shared(),
    };
}

} // namespace zorvik::app
