/*
 * Builds the set of services that browsing views share from the process-wide instances. The
 * initialiser follows the field order of the struct and leaves out the last field, so small photo
 * views use its default image source.
 */
#include "ZorvikApp/Library/BrowserServices.h"

#include "ZorvikApp/Analysis/FocusOverlayService.h"
#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/ThumbnailService.h"

#include "ZorvikCore/Runtime/SystemClock.h"

namespace zorvik::app {

namespace {

Task<void> prefetchThumbnail(AssetReadRequest request) {
    (void)co_await ThumbnailService::shared().displayThumbnail(std::move(request), true);
}

} // namespace

BrowserServices BrowserServices::program(UserPreferences& preferences) {
    Executor& main = EngineRuntime::shared().main;
    return {main, SystemClock::shared(), preferences,
            [&main] {
                return std::make_shared<PhotoAnalysisState>(main, FocusOverlayService::shared(),
                                                            DisplayResourceLedger::shared());
            },
            prefetchThumbnail};
}

} // namespace zorvik::app
