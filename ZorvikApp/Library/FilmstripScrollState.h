#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Library/BrowserScrollTracking.h"
#include "ZorvikApp/Library/FilmstripSelectionTracking.h"

#include "ZorvikCore/ProjectModel/BrowserFilmstripViewport.h"
#include "ZorvikCore/ProjectModel/IndexRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::app {

class TabStore;
class ViewportThumbnailPrefetch;

// The filmstrip's bookkeeping without the widgets: which items to build,
// where the strip belongs after a change, what a wheel step, a geometry
// report, a click or the user's hold does to the scroll tracking, the
// follow-or-browse state, the tab's recorded anchor and the prefetch plan.
// The widget calls these and only moves its scroll bar to the offsets they
// answer.
//
// Items are the tab's filmstrip layout items; item i shows the presented
// photo of the layout's group i (looked up in the presentation's index),
// never visiblePhotos[i]: the layout leaves out photos whose group
// identifier does not parse, and reading by position would put every later
// photo on its neighbour's thumbnail. Such a photo is not in the strip, as
// the grid leaves it out.
//
// Staleness: evaluate() captures the tab's lifecycle generation; the wheel
// and the geometry reaction change nothing, and a placement does not
// scroll, unless the tab is active or restoring under that generation.
//
// Main thread only; the tab and the prefetcher outlive the state.
class FilmstripScrollState {
public:
    // The scroll phases the widget reports: the user holds or drags the
    // strip (tracking), scrolling came to rest (idle).
    enum class Phase { idle, tracking, interacting, decelerating, animating };

    FilmstripScrollState(TabStore& tab, ViewportThumbnailPrefetch& prefetch);

    // Re-reads the tab for a strip of thumbnails `maximumSide` points and a
    // width: layout, items, selected group, generation. The layout and its
    // items are read again only when the presentation was rebuilt or the
    // size, grouping or generation changed: a strip refreshes at every
    // change of its tab (each decision), and at 25,000 photos reading them
    // cost tens of milliseconds each time.
    void evaluate(double maximumSide, double width);

    const BrowserFilmstripViewport& viewport() const noexcept { return viewport_; }
    std::int64_t itemCount() const noexcept { return viewport_.layout().count(); }
    // The presented photo of an item; absent when the presentation does not
    // hold the item's group.
    std::optional<Photo> photo(std::int64_t item) const;
    // The item of the tab's current photo, absent when it is not in the strip.
    std::optional<std::int64_t> currentItem() const noexcept { return currentItem_; }
    const std::optional<GroupID>& selectedGroup() const noexcept { return selectedGroup_; }
    // The items to build: one viewport width around the visible area at the
    // rendered offset.
    IndexRange renderedRange() const { return viewport_.visibleRange(renderedOffset); }

    // Changes whenever a new placement is due: presentation revision,
    // selected group, width and layout signature.
    std::string placementKey() const;
    // The placement's bookkeeping (the follow-or-browse target, the tracking
    // and the rendered offset); returns the target.
    double beginPlacement();
    // Whether a placement may scroll now (the staleness check).
    bool fresh() const;

    // A wheel change in points, positive towards the end: the offset to
    // scroll to, absent when the strip is stale.
    std::optional<double> wheel(double delta);
    // The scroll view reports offset `offset` in a container `width` wide.
    void geometry(double offset, double width);
    void phase(Phase phase);
    // A click on an item: selects its photo, follows it; the offset to
    // scroll to.
    double click(std::int64_t item);
    // The strip leaves the screen: prefetching stops, its history goes.
    void disappear();

    // The group label on an item: on the first item of each run of photos
    // with the same boundary key, in grouped layout only; in the language of
    // the preference "language".
    std::optional<std::string_view> boundaryTitle(std::int64_t item,
                                                  std::string_view language) const;

    // View-local state, read by the widget and by tests.
    BrowserScrollTracking scroll;
    FilmstripSelectionTracking selectionTracking;
    double renderedOffset = 0;

private:
    void prefetchPlan(double offset, double width, bool settled);
    void moveTracking(double target);

    // Set at construction.
    TabStore& tab_;
    ViewportThumbnailPrefetch& prefetch_;

    // Refreshed by evaluate().
    BrowserFilmstripViewport viewport_;
    std::vector<std::int64_t> photoIndices_;
    std::optional<GroupID> selectedGroup_;
    std::optional<std::int64_t> currentItem_;
    std::uint64_t generation_ = 0;
    double width_ = 0;
    bool grouped_ = true;
    // What the layout and items were read for; absent before the first
    // evaluate().
    std::optional<std::int64_t> itemsRevision_;
    double itemsSide_ = 0;
};

} // namespace zorvik::app
