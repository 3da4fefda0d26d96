#pragma once

#include "ZorvikApp/Engine/PhotoCaptureInfo.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/PreviewHistogram.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>

namespace zorvik::app {

class UserPreferences;

// What the review panels ask of the rest of the program: the main-thread
// executor their tasks run on, the preferences (the interface language), and
// the services that load what they show. The program passes shared(); tests
// pass the same services built over their own executors and caches.
// REQUIRES: the executor and the preferences outlive every panel.
struct ReviewPanelServices {
    using Histogram = std::function<Task<PreviewHistogramResult>(AssetReadRequest)>;
    using ModelScore = std::function<Task<std::optional<double>>(AssetReadRequest)>;
    // The photo's upright 2048-pixel preview, or null.
    using Preview = std::function<Task<std::shared_ptr<const ThumbnailBitmap>>(AssetReadRequest)>;
    using Capture =
        std::function<Task<std::optional<PhotoCaptureInfo>>(std::optional<AssetReadRequest>)>;

    Executor& main;
    UserPreferences& preferences;
    Histogram histogram;
    ModelScore modelScore;
    Preview preview;
    Capture capture;
    std::shared_ptr<DisplayResourceLedger> ledger;

    // Over the process-wide histogram, model clarity and thumbnail services,
    // the light image slots and the display resource ledger.
    static ReviewPanelServices shared(Executor& main, UserPreferences& preferences);
};

} // namespace zorvik::app
