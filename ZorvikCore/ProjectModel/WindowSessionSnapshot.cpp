/*
 * Builds, checks, converts and shrinks the stored state of one window. Decoding only fills the
 * fields, so a decoded snapshot counts as acceptable only after validate() has passed it. That
 * check moves from schema and identity to layout, closed tabs and browse state, stopping at the
 * first failure. Shrinking edits the snapshot itself and measures its encoded text again after
 * each round, so the text returned matches what the object then holds.
 */
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cmath>
#include <unordered_set>

namespace zorvik {

namespace {

constexpr std::int64_t kSchemaVersion = 1;
constexpr std::size_t kMaxTabs = 1000;
constexpr std::size_t kMaxClosedTabs = 20;
constexpr double kMinSidebarWidth = 120;
constexpr double kMaxSidebarWidth = 800;
constexpr double kMaxWindowOrigin = 100'000;
constexpr double kMaxWindowSize = 20'000;
constexpr double kMinWindowWidth = 320;
constexpr double kMinWindowHeight = 240;
constexpr double kMinPixelScale = 0.05;
constexpr double kMaxPixelScale = 4;
constexpr std::size_t kMaxPhotoViews = 200;
constexpr double kMaxOffset = 100'000'000;
constexpr double kMinThumbnailSize = 100;
constexpr double kMaxThumbnailSize = 260;
constexpr double kMinDetailZoom = 1;
constexpr double kMaxDetailZoom = 8;
constexpr std::size_t kMaxNeighbors = 8;
constexpr std::size_t kMaxSearchBytes = 4096;
constexpr std::size_t kMaxCollapsedKeys = 10'000;

// Written so that NaN fails: every comparison with NaN is false.
bool within(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

bool boundedOffset(double value) {
    return within(value, -kMaxOffset, kMaxOffset);
}

// The index has no upper limit here, so a caller can't take it as a position that exists.
bool validAnchor(const GridAnchor& anchor) {
    return anchor.fallbackIndex >= 0 && anchor.neighbors.size() <= kMaxNeighbors &&
           boundedOffset(anchor.offsetPoints);
}

bool validPhotoView(const PhotoViewSnapshot& view) {
    // An absent scale passes; only a stored one has to lie in range.
    if (view.pixelScale && !within(*view.pixelScale, kMinPixelScale, kMaxPixelScale)) {
        return false;
    }
    return boundedOffset(view.legacyZoom) && boundedOffset(view.panX) && boundedOffset(view.panY);
}

// Gives one verdict for all the browse ranges of a tab, so the caller can't tell which field
// failed. Optional parts that are absent count as valid.
bool validBrowseState(const TabSnapshot& tab) {
    if (tab.detailPixelScale && !within(*tab.detailPixelScale, kMinPixelScale, kMaxPixelScale)) {
        return false;
    }
    if (tab.photoViews) {
        if (tab.photoViews->size() > kMaxPhotoViews) {
            return false;
        }
        for (const auto& view : *tab.photoViews) {
            if (!validPhotoView(view)) {
                return false;
            }
        }
    }
    if (!within(tab.thumbnailSize, kMinThumbnailSize, kMaxThumbnailSize) ||
        !within(tab.detailZoom, kMinDetailZoom, kMaxDetailZoom)) {
        return false;
    }
    if (!boundedOffset(tab.panXPoints) || !boundedOffset(tab.panYPoints) ||
        !boundedOffset(tab.gridAnchor.offsetPoints) || !boundedOffset(tab.inspectorOffsetPoints) ||
        !boundedOffset(tab.filmstripOffsetPoints)) {
        return false;
    }
    if (!validAnchor(tab.gridAnchor) ||
        (tab.filmstripAnchor && !validAnchor(*tab.filmstripAnchor))) {
        return false;
    }
    return tab.searchText.size() <= kMaxSearchBytes &&
           tab.collapsedGroupKeys.size() <= kMaxCollapsedKeys;
}

} // namespace

// The project ID is copied, not moved, because the default tab still reads the parameter
// afterwards. The active tab is taken through this->tabs since the parameter of the same name may
// already be moved from; this relies on tabs being declared before activeTabID.
WindowSessionSnapshot::WindowSessionSnapshot(ProjectID projectID, WindowID windowID,
                                             std::optional<std::vector<TabSnapshot>> tabs)
    : projectID(projectID), windowID(std::move(windowID)),
      tabs(tabs ? std::move(*tabs)
                : std::vector<TabSnapshot>{TabSnapshot(TabID::random(), projectID)}),
      activeTabID(this->tabs.empty() ? TabID::random() : this->tabs.front().id) {}

void WindowSessionSnapshot::validate(const ProjectID& expectedProjectID) const {
    // A named empty list lets the reference below bind to either list without copying the closed
    // tabs, and it has to live as long as that reference.
    const std::vector<TabSnapshot> noTabs;
    const auto& closed = recentlyClosedTabs ? *recentlyClosedTabs : noTabs;

    // Schema.
    if (schemaVersion != kSchemaVersion) {
        throw ProjectError::incompatibleSchema("Unsupported browser session schema");
    }
    // Open tabs only: a closed tab with another schema is reported further down as a history error
    // instead.
    for (const auto& tab : tabs) {
        if (tab.schemaVersion != kSchemaVersion) {
            throw ProjectError::incompatibleSchema("Unsupported browser session schema");
        }
    }

    // Identity.
    const auto identityError = [] {
        return ProjectError::invalid("Invalid project or tab session identity");
    };
    if (projectID != expectedProjectID || tabs.empty() || tabs.size() > kMaxTabs) {
        throw identityError();
    }
    // Filled while looking for repeats, then used again for the active tab and to keep closed tabs
    // apart from open ones.
    std::unordered_set<TabID> openIDs;
    for (const auto& tab : tabs) {
        if (!openIDs.insert(tab.id).second) {
            throw identityError();
        }
    }
    if (!openIDs.contains(activeTabID)) {
        throw identityError();
    }
    for (const auto& tab : tabs) {
        if (tab.projectID != projectID) {
            throw identityError();
        }
    }

    // Sidebars.
    for (const auto* sidebar : {&leftSidebar, &rightSidebar}) {
        if (!within(sidebar->width, kMinSidebarWidth, kMaxSidebarWidth)) {
            throw ProjectError::invalid("Invalid sidebar width");
        }
    }

    // Window frame.
    if (geometry) {
        const auto& g = *geometry;
        const bool finite = std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.width) &&
                            std::isfinite(g.height);
        // The comparisons here look for values to refuse, and NaN makes each of them false, so
        // without the finite test a NaN frame would be accepted. A width of 320 passes and 319 is
        // refused.
        if (!finite || std::fabs(g.x) > kMaxWindowOrigin || std::fabs(g.y) > kMaxWindowOrigin ||
            g.width > kMaxWindowSize || g.height > kMaxWindowSize || g.width < kMinWindowWidth ||
            g.height < kMinWindowHeight) {
            throw ProjectError::invalid("Invalid window geometry");
        }
    }

    // Closed-tab history.
    const auto historyError = [] {
        return ProjectError::invalid("Invalid closed tab history");
    };
    if (closed.size() > kMaxClosedTabs) {
        throw historyError();
    }
    std::unordered_set<TabID> closedIDs;
    for (const auto& tab : closed) {
        if (!closedIDs.insert(tab.id).second) {
            throw historyError();
        }
    }
    for (const auto& tab : closed) {
        if (tab.schemaVersion != kSchemaVersion) {
            throw historyError();
        }
    }
    for (const auto& tab : closed) {
        // A tab belongs to one list at a time; an ID that is both open and closed fails the
        // session.
        if (tab.projectID != projectID || openIDs.contains(tab.id)) {
            throw historyError();
        }
    }

    // Browse state of every open, then every closed tab.
    for (const auto* list : {&tabs, &closed}) {
        for (const auto& tab : *list) {
            if (!validBrowseState(tab)) {
                throw ProjectError::invalid("Invalid tab browse state");
            }
        }
    }
}

Json SidebarSnapshot::toJson() const {
    return json::ObjectWriter().put("visible", visible).put("width", width).done();
}

SidebarSnapshot SidebarSnapshot::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return SidebarSnapshot{
        .visible = r.required<bool>("visible"),
        .width = r.required<double>("width"),
    };
}

Json WindowGeometry::toJson() const {
    return json::ObjectWriter()
        .put("x", x)
        .put("y", y)
        .put("width", width)
        .put("height", height)
        .done();
}

WindowGeometry WindowGeometry::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return WindowGeometry{
        .x = r.required<double>("x"),
        .y = r.required<double>("y"),
        .width = r.required<double>("width"),
        .height = r.required<double>("height"),
    };
}

Json WindowSessionSnapshot::toJson() const {
    return json::ObjectWriter()
        .put("schemaVersion", schemaVersion)
        .put("projectID", projectID)
        .put("windowID", windowID)
        .put("tabs", tabs)
        .put("activeTabID", activeTabID)
        .put("leftSidebar", leftSidebar)
        .put("rightSidebar", rightSidebar)
        .put("projectsExpanded", projectsExpanded)
        .put("filmstripVisible", filmstripVisible)
        .put("geometry", geometry)
        .put("recentlyClosedTabs", recentlyClosedTabs)
        .done();
}

// Reads fields without judging their values; ranges and identities are left to validate().
WindowSessionSnapshot WindowSessionSnapshot::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    const auto schemaVersion = r.required<std::int64_t>("schemaVersion");
    auto projectID = r.required<ProjectID>("projectID");
    auto windowID = r.required<WindowID>("windowID");
    WindowSessionSnapshot snapshot(std::move(projectID), std::move(windowID),
                                   r.required<std::vector<TabSnapshot>>("tabs"));
    // Assigned after construction because the constructor leaves 1 here, which would hide an
    // unsupported stored version from validate(). The active tab is replaced for a like reason:
    // the constructor picks the first one.
    snapshot.schemaVersion = schemaVersion;
    snapshot.activeTabID = r.required<TabID>("activeTabID");
    snapshot.leftSidebar = r.required<SidebarSnapshot>("leftSidebar");
    snapshot.rightSidebar = r.required<SidebarSnapshot>("rightSidebar");
    snapshot.projectsExpanded = r.required<bool>("projectsExpanded");
    snapshot.filmstripVisible = r.required<bool>("filmstripVisible");
    snapshot.geometry = r.optional<WindowGeometry>("geometry");
    snapshot.recentlyClosedTabs = r.optional<std::vector<TabSnapshot>>("recentlyClosedTabs");
    return snapshot;
}

// Encodes first, so a session that already fits is returned untouched. The result can still exceed
// the limit once no views remain, so a caller with a hard limit has to check its size.
std::string WindowSessionSnapshot::fittedText(std::size_t maximumBytes) {
    std::string text = json::encodeText(*this);
    if (text.size() <= maximumBytes) {
        return text;
    }
    // The tabs whose views go first come first.
    std::vector<TabSnapshot*> order;
    // The pointers collected here stay valid because the tab lists themselves never grow or shrink
    // below; only the views inside the tabs are erased.
    if (recentlyClosedTabs) {
        for (auto& tab : *recentlyClosedTabs) {
            order.push_back(&tab);
        }
    }
    TabSnapshot* active = nullptr;
    for (auto& tab : tabs) {
        if (tab.id == activeTabID) {
            active = &tab;
        } else {
            order.push_back(&tab);
        }
    }
    // Last in the order, so the active tab loses views only when the others could not cover the
    // excess. It is null when the active ID matches no open tab.
    if (active != nullptr) {
        order.push_back(active);
    }
    // Each round gives up views worth the excess by their own text (plus the
    // separating comma), then measures the whole again.
    while (text.size() > maximumBytes) {
        std::size_t excess = text.size() - maximumBytes;
        // Tells a round that removed something from one that found no views left.
        bool gaveUp = false;
        for (TabSnapshot* tab : order) {
            if (excess == 0) {
                break;
            }
            if (!tab->photoViews || tab->photoViews->empty()) {
                continue;
            }
            auto& views = *tab->photoViews;
            std::size_t count = 0;
            while (count < views.size() && excess > 0) {
                const std::size_t bytes = json::encodeText(views[count]).size() + 1;
                // Sizes are unsigned, so subtracting a larger view would wrap to a huge excess.
                // With 50 over and views counting 30 and 40, the excess goes to 20 and then 0, and
                // two views go.
                excess = bytes >= excess ? 0 : excess - bytes;
                ++count;
            }
            // Erases the counted views from the front in one step, so the remaining ones keep
            // their order.
            views.erase(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(count));
            gaveUp = gaveUp || count > 0;
        }
        // Without this exit, a session too large even without views would loop forever.
        if (!gaveUp) {
            break;
        }
        // The excess was only an estimate: removing a tab's sole view frees no comma though one
        // was counted, so the text may still be a byte over and need another round.
        text = json::encodeText(*this);
    }
    return text;
}

} // namespace zorvik
