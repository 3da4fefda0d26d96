#pragma once

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <functional>
#include <memory>

namespace zorvik::app {

class PhotoAnalysisState;
class UserPreferences;

// What the browsing views of a window share: the main executor their tasks
// run on, the continuous clock, the user's preferences, where a body gets
// its analysis state and how a strip prefetches a thumbnail. The program
// makes one over the process-wide services (program()); tests make their
// own. Everything referenced outlives the views.
struct BrowserServices {
    Executor& main;
    Clock& clock;
    UserPreferences& preferences;
    // A new analysis state for one foreground body.
    std::function<std::shared_ptr<PhotoAnalysisState>()> makeAnalysis;
    // The 512-pixel prefetch of one thumbnail.
    ViewportThumbnailPrefetch::Prefetch prefetch;
    // Where the small photo views of thumbnails load their previews.
    std::function<PhotoImage::Services()> images = [] {
        return PhotoImage::Services::shared();
    };

    // Over EngineRuntime::shared(), the system's continuous clock, the shared
    // focus overlay and thumbnail services and the shared ledger.
    static BrowserServices program(UserPreferences& preferences);
};

} // namespace zorvik::app
