#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/TabSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One sidebar of a project window. JSON: {"visible", "width"}, both required.
struct SidebarSnapshot {
    bool visible = true;
    // Points.
    double width = 180;

    friend bool operator==(const SidebarSnapshot&, const SidebarSnapshot&) = default;

    Json toJson() const;
    static SidebarSnapshot fromJson(const Json& json);
};

// A window frame in screen points. JSON: {"x", "y", "width", "height"}, all
// required.
struct WindowGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;

    Json toJson() const;
    static WindowGeometry fromJson(const Json& json);
};

// The restorable state of one project window: open tabs in tab-bar order,
// the active tab, sidebars, panel toggles, frame and recently closed tabs.
//
// validate() is the single gate for a stored session: the save coordinator
// runs it on every submitted snapshot, the project database before writing
// and after reading each stored one. `projectID` and `windowID` are set by
// the constructor and must not change afterwards.
//
// JSON: required "schemaVersion", "projectID", "windowID", "tabs",
// "activeTabID", "leftSidebar", "rightSidebar", "projectsExpanded",
// "filmstripVisible"; optional "geometry", "recentlyClosedTabs".
struct WindowSessionSnapshot {
    // A new window session: schema 1, sidebars visible at 180 and 230 points,
    // projects collapsed, filmstrip shown, no geometry and no closed tabs.
    // Absent `tabs` gives one new tab of this project; a given list is kept as
    // it is. The active tab is the first tab; for an empty list it is a fresh
    // identity of no tab, which validation refuses.
    WindowSessionSnapshot(ProjectID projectID, WindowID windowID,
                          std::optional<std::vector<TabSnapshot>> tabs);

    std::int64_t schemaVersion = 1;
    ProjectID projectID;
    WindowID windowID;
    std::vector<TabSnapshot> tabs;
    TabID activeTabID;
    SidebarSnapshot leftSidebar{true, 180};
    SidebarSnapshot rightSidebar{true, 230};
    bool projectsExpanded = false;
    bool filmstripVisible = true;
    std::optional<WindowGeometry> geometry;
    // Absent counts as an empty list.
    std::optional<std::vector<TabSnapshot>> recentlyClosedTabs;

    // Checks the session against the project the caller has open. Rules run in
    // a fixed order and the first failure throws; nothing is corrected.
    // Throws ProjectError:
    //   incompatibleSchema "Unsupported browser session schema"  (window or open tab schema)
    //   invalid "Invalid project or tab session identity"        (project, tab count 1...1000,
    //                                                             unique ids, active tab, tab
    //                                                             project)
    //   invalid "Invalid sidebar width"                          (120...800, finite)
    //   invalid "Invalid window geometry"                        (finite, |x|,|y| <= 1e5,
    //                                                             320...20000 x 240...20000)
    //   invalid "Invalid closed tab history"                     (<= 20, unique, schema 1,
    //                                                             same project, not open)
    //   invalid "Invalid tab browse state"                       (ranges of every open, then
    //                                                             every closed tab)
    void validate(const ProjectID& expectedProjectID) const;

    // The largest JSON text of a session a project stores.
    static constexpr std::size_t maximumStoredBytes = 1'048'576;

    // Makes the JSON text fit in `maximumBytes` by giving up remembered photo
    // views (TabSnapshot::photoViews), the least visible first: those of
    // closed tabs, the earliest closed first, then those of open tabs other
    // than the active one, then the active tab's; within a tab the oldest
    // view first. Nothing else changes; a session that does not fit without
    // any photo view keeps none. Returns the JSON text of the result.
    std::string fittedText(std::size_t maximumBytes = maximumStoredBytes);

    friend bool operator==(const WindowSessionSnapshot&, const WindowSessionSnapshot&) = default;

    Json toJson() const;
    static WindowSessionSnapshot fromJson(const Json& json);
};

// What loading a project's stored window session found.
struct SessionLoadResult {
    // The newest stored snapshot that decoded and validated; absent when none did.
    std::optional<WindowSessionSnapshot> snapshot;
    // Its stored revision; absent exactly when `snapshot` is absent.
    std::optional<std::int64_t> revision;
    // The description of each stored snapshot examined and rejected, newest first.
    std::vector<std::string> warnings;
};

} // namespace zorvik
