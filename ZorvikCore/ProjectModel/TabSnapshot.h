#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"
#include "ZorvikCore/ProjectModel/GridAnchor.h"
#include "ZorvikCore/ProjectModel/PhotoViewSnapshot.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// The restorable browse state of one tab: mode, library search, filter, sort
// and grouping, current photo, detail zoom and pan, overlays, panels and the
// scroll positions of grid and filmstrip. A plain value: the tab store replaces
// it by a changed copy on every action and compares old and new with ==.
//
// `id` and `projectID` are set by the constructor and must not change
// afterwards. Limits (schema version, ranges, list sizes) are checked only by
// WindowSessionSnapshot::validate, never here and never while reading.
//
// Absent optionals read as: focusOverlay true, groupedLayout true, detailFill
// and detailFit false, fileInfoExpanded false, detailPixelScale "follow
// detailZoom", the rest "nothing chosen" (see the accessors below).
//
// JSON: one object whose keys are the field names; the twenty non-optional
// fields are required, the twelve optional ones are left out when absent and
// read as absent when missing or null.
struct TabSnapshot {
    // A new tab: every other field takes the default below.
    TabSnapshot(TabID id, ProjectID projectID)
        : id(std::move(id)), projectID(std::move(projectID)) {}

    std::int64_t schemaVersion = 1;
    TabID id;
    ProjectID projectID;
    BrowserMode mode = BrowserMode::grid;
    std::string searchText;
    BrowserFilter filter = BrowserFilter::all;
    BrowserSort sort = BrowserSort::filename;
    bool descending = false;
    // Points.
    double thumbnailSize = 200;
    GridAnchor gridAnchor;
    // The current photo; absent or no longer shown: the first photo shown.
    std::optional<GroupID> groupID;
    // The member shown; absent or not in the group: the group's default member.
    std::optional<MemberID> memberID;
    // Magnification over the fitted scale (1 = fitted).
    double detailZoom = 1;
    // Screen pixels per image pixel, when an absolute scale was chosen.
    std::optional<double> detailPixelScale;
    std::optional<bool> detailFill;
    std::optional<bool> detailFit;
    std::optional<std::vector<PhotoViewSnapshot>> photoViews;
    double panXPoints = 0;
    double panYPoints = 0;
    bool clarityOverlay = false;
    bool faceOverlay = true;
    std::optional<bool> focusOverlay;
    HistogramMode histogramMode = HistogramMode::rgb;
    bool histogramExpanded = true;
    double inspectorOffsetPoints = 0;
    // The filmstrip's position is recorded as these three fields together.
    std::optional<GroupID> filmstripAnchorID;
    double filmstripOffsetPoints = 0;
    std::optional<GridAnchor> filmstripAnchor;
    // Keys of displayed photo groups whose sections are collapsed (opaque).
    std::vector<std::string> collapsedGroupKeys;
    std::optional<bool> groupedLayout;
    // When present, only the photos of the displayed group with this key.
    std::optional<std::string> browsingGroupKey;
    std::optional<bool> fileInfoExpanded;

    // How every reader interprets the absent optionals.
    bool showsFocusOverlay() const { return focusOverlay.value_or(true); }
    bool isGroupedLayout() const { return groupedLayout.value_or(true); }
    bool fillsDetail() const { return detailFill.value_or(false); }
    bool fitsDetail() const { return detailFit.value_or(false); }
    bool showsFileInfo() const { return fileInfoExpanded.value_or(false); }

    // Field by field; floating point compares as numbers (0 == -0, NaN equals
    // nothing); lists element by element in order.
    friend bool operator==(const TabSnapshot&, const TabSnapshot&) = default;

    Json toJson() const;
    static TabSnapshot fromJson(const Json& json);
};

} // namespace zorvik
