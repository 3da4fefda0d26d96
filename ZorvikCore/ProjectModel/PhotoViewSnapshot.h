#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>

namespace zorvik {

// How one member file was shown in a tab's detail view (zoom, fit and fill,
// pan), so that returning to it shows it as it was left. Kept in
// TabSnapshot::photoViews; ranges are checked by the window-session
// validation, never while reading.
//
// JSON: required "memberID", "fit", "legacyZoom", "panX", "panY"; optional
// "pixelScale", "fill".
struct PhotoViewSnapshot {
    MemberID memberID;
    // Screen pixels per image pixel; absent when the tab had none.
    std::optional<double> pixelScale;
    // The tab's fill flag at the time; absent when the tab had none.
    std::optional<bool> fill;
    // True when the tab's zoom was 1 and its fit flag was true or absent.
    bool fit = true;
    // The tab's detailZoom at the time.
    double legacyZoom = 1;
    double panX = 0;
    double panY = 0;

    // Floating-point fields compare as numbers (0 == -0, NaN equals nothing).
    friend bool operator==(const PhotoViewSnapshot&, const PhotoViewSnapshot&) = default;

    Json toJson() const;
    static PhotoViewSnapshot fromJson(const Json& json);
};

} // namespace zorvik
