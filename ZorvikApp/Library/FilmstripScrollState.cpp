/*
 * Decides where the filmstrip scrolls, which offset it renders for and which thumbnails it loads
 * ahead. evaluate() comes first: it refreshes the layout, the item-to-photo mapping and the
 * current selection that the other methods rely on. Placements, clicks and wheel steps then set a
 * target, and geometry() reports are ignored until one arrives there, so only settled or user-made
 * positions reach the tab's recorded anchor. Wheel steps and reports are also dropped when the
 * tab's generation is no longer the one last evaluated.
 */
#include "ZorvikApp/Library/FilmstripScrollState.h"

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <algorithm>
#include <cmath>

namespace zorvik::app {

namespace {

// Offsets less than one point apart count as equal: 100 and 100.9 match, 100 and 101 do not.
bool away(double a, double b) {
    return std::fabs(a - b) >= 1;
}

// The key that decides where a boundary falls: the cluster for a burst or
// near-duplicate photo with one, "other" for singletons, "pending" else.
std::string boundaryKey(const Photo& photo) {
    const std::string kind = photo.clusterKind.value_or("");
    if ((kind == "burst" || kind == "near_duplicate") && photo.clusterId) {
        return *photo.clusterId;
    }
    return kind == "singleton" ? "other" : "pending";
}

} // namespace

FilmstripScrollState::FilmstripScrollState(TabStore& tab, ViewportThumbnailPrefetch& prefetch)
    : tab_(tab), prefetch_(prefetch),
      viewport_(BrowserFilmstripLayout({}, {}, std::nullopt), 1, false),
      generation_(tab.lifecycle().generation()) {}

void FilmstripScrollState::evaluate(double maximumSide, double width) {
    const std::int64_t revision = tab_.presentationRevision();
    const std::uint64_t generation = tab_.lifecycle().generation();
    const bool grouped = tab_.snapshot().isGroupedLayout();
    const LibraryPresentation& presentation = tab_.presentation.value();
    // Laying out is done only when one of these inputs changed. The viewport and photoIndices_ are
    // replaced together, because an item's number in the layout is also its position in that list.
    if (itemsRevision_ != revision || itemsSide_ != maximumSide || width_ != width ||
        generation_ != generation || grouped_ != grouped) {
        viewport_ = BrowserFilmstripViewport(tab_.filmstripLayout(maximumSide), width, false);
        width_ = width;
        generation_ = generation;
        grouped_ = grouped;
        itemsRevision_ = revision;
        itemsSide_ = maximumSide;
        // Told by the layout's own walk: looking each item's photo up by the
        // text of its group cost as much as laying the strip out.
        photoIndices_ = tab_.filmstripPhotoIndices();
    }
    // The selection is looked up on every call, since it can change while the layout inputs stay
    // the same.
    const std::optional<Photo> current = tab_.current();
    selectedGroup_ = current ? tab_.project().group(*current) : std::nullopt;
    currentItem_.reset();
    if (current) {
        // The items are in the order of the visible photos.
        if (const std::optional<std::int64_t> found = presentation.indexByID.find(current->id())) {
            // The binary search relies on ascending indices. With indices 0, 1, 4, 7, photo 4 is
            // item 2, while photo 5 lands on 7, does not match and leaves no current item.
            const auto item = std::lower_bound(photoIndices_.begin(), photoIndices_.end(), *found);
            if (item != photoIndices_.end() && *item == *found) {
                currentItem_ = item - photoIndices_.begin();
            }
        }
    }
}

std::optional<Photo> FilmstripScrollState::photo(std::int64_t item) const {
    if (item < 0 || item >= static_cast<std::int64_t>(photoIndices_.size())) {
        return std::nullopt;
    }
    const std::int64_t index = photoIndices_[static_cast<std::size_t>(item)];
    const auto& photos = tab_.presentation->visiblePhotos;
    // The index was taken at the last evaluate(), while the photos are read now, so a list that
    // has since become shorter yields nothing instead of an access past its end.
    if (index < 0 || index >= static_cast<std::int64_t>(photos.size())) {
        return std::nullopt;
    }
    return photos[static_cast<std::size_t>(index)];
}

// Two equal keys mean the same revision, selected group, width and layout signature. Without a
// selected group its place stays empty, so revision 7 begins with \"7::\".
std::string FilmstripScrollState::placementKey() const {
    std::string key = std::to_string(tab_.presentationRevision());
    key += ':';
    if (selectedGroup_) {
        key += selectedGroup_->description();
    }
    key += ':';
    key += numberText::shortest(width_);
    key += ':';
    key += viewport_.layout().layoutSignature();
    return key;
}

bool FilmstripScrollState::fresh() const {
    using Phase = TabSuspensionState::Phase;
    const TabSuspensionState& lifecycle = tab_.lifecycle();
    return (lifecycle.phase() == Phase::active || lifecycle.phase() == Phase::restoring) &&
           lifecycle.generation() == generation_;
}

void FilmstripScrollState::moveTracking(double target) {
    // A target less than a point from the measured offset counts as reached, so nothing is left
    // pending; otherwise geometry() would wait for the arrival of a scroll that may not happen.
    scroll.restoring = away(scroll.measuredOffset, target);
    scroll.restoreTarget = scroll.restoring ? std::optional<double>(target) : std::nullopt;
}

double FilmstripScrollState::beginPlacement() {
    const double target =
        selectionTracking.target(selectedGroup_, viewport_, tab_.snapshot().filmstripAnchor);
    moveTracking(target);
    // The rendered position jumps to the target at once, so the items there can be shown before
    // the scroll reports its arrival.
    renderedOffset = target;
    return target;
}

std::optional<double> FilmstripScrollState::wheel(double delta) {
    if (!fresh()) {
        return std::nullopt;
    }
    // Steps build on measuredOffset, which is updated below without waiting for a report: two
    // steps of 40 from 100 aim at 140 and then 180.
    double target = scroll.measuredOffset + delta;
    // An infinite or NaN sum becomes 0 before clamping, so it cannot spread into the anchor and
    // the stored offsets.
    if (!std::isfinite(target)) {
        target = 0;
    }
    target = viewport_.clampedOffset(target);
    // A wheel step is browsing: the strip stops following the selection and remembers the place
    // reached instead.
    selectionTracking.followsSelection = false;
    selectionTracking.browsingAnchor = viewport_.anchor(target);
    if (!scroll.restoreTarget) {
        // This must run before measuredOffset takes the new value, because it compares the two to
        // tell whether a scroll is needed.
        moveTracking(target);
    } else {
        // A programmatic scroll is still on its way: head for the new target.
        scroll.restoring = true;
        scroll.restoreTarget = target;
    }
    scroll.measuredOffset = target;
    // The rendered offset changes only when a different range of items becomes visible, so small
    // moves within the same range leave it alone.
    if (viewport_.visibleRange(renderedOffset) != viewport_.visibleRange(target)) {
        renderedOffset = target;
    }
    return target;
}

void FilmstripScrollState::geometry(double offset, double width) {
    if (!fresh()) {
        return;
    }
    // Positions before the start of the strip count as 0.
    offset = std::max(offset, 0.0);
    if (scroll.restoreTarget) {
        // Reports on the way to a programmatic target are not the user's.
        if (away(offset, *scroll.restoreTarget)) {
            return;
        }
        // The target is reached, and this report goes on to be handled like an ordinary one,
        // including the recording of its anchor.
        scroll.restoring = false;
        scroll.restoreTarget.reset();
    }
    scroll.measuredOffset = offset;
    prefetchPlan(offset, width, false);
    if (viewport_.visibleRange(offset) != viewport_.visibleRange(renderedOffset)) {
        renderedOffset = offset;
    }
    // restoring can be set without a target, as it is before the first placement. No anchor is
    // recorded then, nor for an empty strip, so the tab's earlier anchor is kept.
    if (!scroll.restoring && !tab_.presentation->visiblePhotos.empty()) {
        tab_.recordFilmstripAnchor(viewport_.anchor(offset), offset);
    }
}

void FilmstripScrollState::phase(Phase phase) {
    switch (phase) {
    case Phase::tracking:
    case Phase::interacting:
        // The user takes over: a pending programmatic scroll is abandoned
        // and the next placement uses the tab's recorded anchor.
        selectionTracking.followsSelection = false;
        selectionTracking.browsingAnchor.reset();
        scroll.restoring = false;
        scroll.restoreTarget.reset();
        break;
    case Phase::idle:
        // At rest the velocity would be about 0, so a settled plan is asked for, which looks ahead
        // in the last clear direction.
        prefetchPlan(scroll.measuredOffset, width_, true);
        break;
    // Nothing to do here: while the strip is still moving, geometry() makes the plans from its
    // reports.
    case Phase::decelerating:
    case Phase::animating:
        break;
    }
}

void FilmstripScrollState::prefetchPlan(double offset, double width, bool settled) {
    const ThumbnailDemandPlan plan =
        prefetch_.plan(viewport_.viewportRange(offset), itemCount(), offset, width, settled);
    std::vector<AssetReadRequest> requests;
    for (const std::int64_t item : plan.prefetch) {
        const std::optional<Photo> shown = photo(item);
        // Items without a photo or a read request are skipped, and the rest keep the plan's order,
        // which decides what survives the limit in update().
        if (shown && shown->readRequest) {
            requests.push_back(*shown->readRequest);
        }
    }
    // Called even with an empty list, which replaces and so stops a loop still working on an older
    // plan.
    prefetch_.update(std::move(requests));
}

double FilmstripScrollState::click(std::int64_t item) {
    const std::optional<Photo> clicked = photo(item);
    if (!clicked) {
        // A click on an item that no longer maps to a photo changes no selection and leaves the
        // strip where it is.
        return scroll.measuredOffset;
    }
    const std::optional<GroupID> group = tab_.project().group(*clicked);
    // The tracking is set before the tab's selection changes, so it already names the clicked
    // group when that change takes effect.
    selectionTracking.selection = group;
    selectionTracking.followsSelection = true;
    selectionTracking.browsingAnchor.reset();
    tab_.select(*clicked);
    const double target = viewport_.centeredOffset(group);
    moveTracking(target);
    renderedOffset = target;
    return target;
}

void FilmstripScrollState::disappear() {
    // The scroll samples go too, so the first sample after reappearing has velocity 0 instead of
    // one measured across the gap.
    prefetch_.cancel();
}

std::optional<std::string_view>
FilmstripScrollState::boundaryTitle(std::int64_t item, std::string_view language) const {
    if (!grouped_) {
        return std::nullopt;
    }
    const std::optional<Photo> shown = photo(item);
    if (!shown) {
        return std::nullopt;
    }
    // Only the first item of a run gets a title: for keys A, A, B these are items 0 and 2. Two
    // adjoining bursts with different clusters each get their own, since the keys are compared and
    // not the kinds.
    if (item > 0) {
        const std::optional<Photo> previous = photo(item - 1);
        if (previous && boundaryKey(*previous) == boundaryKey(*shown)) {
            return std::nullopt;
        }
    }
    const std::string kind = shown->clusterKind.value_or("");
    if (kind == "burst") {
        return localized(language, "连拍", "Burst");
    }
    if (kind == "near_duplicate") {
        return localized(language, "相似", "Similar");
    }
    if (kind == "singleton") {
        return localized(language, "其他", "Other");
    }
    return localized(language, "待分组", "Pending");
}

} // namespace zorvik::app
