/*
 * Converts the browse state of one tab to and from a flat JSON object. Reading builds the tab from
 * its two identifiers, then overwrites the remaining defaults one field at a time. A field added
 * to the struct needs a line in both functions: missing from the reader, it silently falls back to
 * its default on restore; missing from the writer but required by the reader, it makes every newly
 * written tab unreadable.
 */
#include "ZorvikCore/ProjectModel/TabSnapshot.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

Json TabSnapshot::toJson() const {
    return json::ObjectWriter()
        .put("schemaVersion", schemaVersion)
        .put("id", id)
        .put("projectID", projectID)
        .put("mode", mode)
        .put("searchText", searchText)
        .put("filter", filter)
        .put("sort", sort)
        .put("descending", descending)
        .put("thumbnailSize", thumbnailSize)
        .put("gridAnchor", gridAnchor)
        .put("groupID", groupID)
        .put("memberID", memberID)
        .put("detailZoom", detailZoom)
        .put("detailPixelScale", detailPixelScale)
        .put("detailFill", detailFill)
        .put("detailFit", detailFit)
        .put("photoViews", photoViews)
        .put("panXPoints", panXPoints)
        .put("panYPoints", panYPoints)
        .put("clarityOverlay", clarityOverlay)
        .put("faceOverlay", faceOverlay)
        .put("focusOverlay", focusOverlay)
        .put("histogramMode", histogramMode)
        .put("histogramExpanded", histogramExpanded)
        .put("inspectorOffsetPoints", inspectorOffsetPoints)
        .put("filmstripAnchorID", filmstripAnchorID)
        .put("filmstripOffsetPoints", filmstripOffsetPoints)
        .put("filmstripAnchor", filmstripAnchor)
        .put("collapsedGroupKeys", collapsedGroupKeys)
        .put("groupedLayout", groupedLayout)
        .put("browsingGroupKey", browsingGroupKey)
        .put("fileInfoExpanded", fileInfoExpanded)
        .done();
}

TabSnapshot TabSnapshot::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    // Fields are read in declaration order so that the first failure reported
    // is the first broken field.
    const auto schemaVersion = r.required<std::int64_t>("schemaVersion");
    // Read in its own statement because C++ leaves the evaluation order of function arguments
    // unspecified; with both reads inside the constructor call, a bad projectID could be reported
    // before a bad id.
    auto id = r.required<TabID>("id");
    TabSnapshot tab(std::move(id), r.required<ProjectID>("projectID"));
    // Stored as read: a version of 7 stays 7 here, and it is left to the later validation to
    // refuse it.
    tab.schemaVersion = schemaVersion;
    tab.mode = r.required<BrowserMode>("mode");
    tab.searchText = r.required<std::string>("searchText");
    tab.filter = r.required<BrowserFilter>("filter");
    tab.sort = r.required<BrowserSort>("sort");
    tab.descending = r.required<bool>("descending");
    // A required key does not fall back to the struct's default: without "thumbnailSize" the read
    // fails instead of giving 200.
    tab.thumbnailSize = r.required<double>("thumbnailSize");
    tab.gridAnchor = r.required<GridAnchor>("gridAnchor");
    tab.groupID = r.optional<GroupID>("groupID");
    tab.memberID = r.optional<MemberID>("memberID");
    tab.detailZoom = r.required<double>("detailZoom");
    tab.detailPixelScale = r.optional<double>("detailPixelScale");
    tab.detailFill = r.optional<bool>("detailFill");
    tab.detailFit = r.optional<bool>("detailFit");
    // An absent list and an empty one are different values: they compare unequal, so code that
    // clears the list must choose which of them it means.
    tab.photoViews = r.optional<std::vector<PhotoViewSnapshot>>("photoViews");
    tab.panXPoints = r.required<double>("panXPoints");
    tab.panYPoints = r.required<double>("panYPoints");
    tab.clarityOverlay = r.required<bool>("clarityOverlay");
    tab.faceOverlay = r.required<bool>("faceOverlay");
    // Absence is kept rather than resolved to true here. The accessor supplies the true, while ==
    // still tells an absent flag from an explicit true.
    tab.focusOverlay = r.optional<bool>("focusOverlay");
    tab.histogramMode = r.required<HistogramMode>("histogramMode");
    tab.histogramExpanded = r.required<bool>("histogramExpanded");
    tab.inspectorOffsetPoints = r.required<double>("inspectorOffsetPoints");
    tab.filmstripAnchorID = r.optional<GroupID>("filmstripAnchorID");
    tab.filmstripOffsetPoints = r.required<double>("filmstripOffsetPoints");
    tab.filmstripAnchor = r.optional<GridAnchor>("filmstripAnchor");
    // Required even when nothing is collapsed, so the writer has to put an empty list too.
    tab.collapsedGroupKeys = r.required<std::vector<std::string>>("collapsedGroupKeys");
    tab.groupedLayout = r.optional<bool>("groupedLayout");
    tab.browsingGroupKey = r.optional<std::string>("browsingGroupKey");
    tab.fileInfoExpanded = r.optional<bool>("fileInfoExpanded");
    return tab;
}

} // namespace zorvik
