/*
 * Ties the grid's scroll position to the thumbnail prefetcher and to the tab's recorded anchor.
 * evaluated() captures the generation that report() checks, and beginRestore() sets the offset to
 * return to. While that restore runs, report() goes on planning prefetches but records no anchor,
 * so offsets passed on the way do not overwrite the saved place. A report close to the target, or
 * the user taking hold of the grid, ends the restore.
 */
#include "ZorvikApp/Library/GridScrollTracking.h"

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <algorithm>
#include <cmath>

namespace zorvik::app {

GridScrollTracking::GridScrollTracking(TabStore& tab, ViewportThumbnailPrefetch& prefetch)
    : tab_(tab), prefetch_(prefetch), generation_(tab.lifecycle().generation()) {}

double GridScrollTracking::reportedOffset(double contentOffset) {
    // A value that is not a number fails the comparison and becomes 0 too, like a negative offset.
    return contentOffset >= 0 ? contentOffset : 0;
}

void GridScrollTracking::evaluated() {
    generation_ = tab_.lifecycle().generation();
}

bool GridScrollTracking::accepts() const {
    const TabSuspensionState& lifecycle = tab_.lifecycle();
    const auto phase = lifecycle.phase();
    return (phase == TabSuspensionState::Phase::active ||
            phase == TabSuspensionState::Phase::restoring) &&
           lifecycle.generation() == generation_;
}

std::vector<AssetReadRequest>
GridScrollTracking::prefetchRequests(const ThumbnailDemandPlan& plan,
                                     const BrowserGridLayout& layout) const {
    const auto& photos = tab_.presentation.value().visiblePhotos;
    std::vector<AssetReadRequest> requests;
    for (const std::int64_t index : plan.prefetch) {
        // Skips indices outside the current photos, which would otherwise be read out of bounds.
        if (index < 0 || index >= static_cast<std::int64_t>(photos.size())) {
            continue;
        }
        const Photo& photo = photos[static_cast<std::size_t>(index)];
        if (!photo.assetGroupID || !photo.readRequest) {
            continue;
        }
        const auto group = GroupID::parse(*photo.assetGroupID);
        // Photos the layout does not display get no request, as the grid has no tile for them.
        if (group && layout.displays(*group)) {
            requests.push_back(*photo.readRequest);
        }
    }
    return requests;
}

void GridScrollTracking::plan(double offset, double height, const BrowserGridLayout& layout,
                              bool settled) {
    const auto total = static_cast<std::int64_t>(tab_.presentation.value().visiblePhotos.size());
    const ThumbnailDemandPlan demand =
        prefetch_.plan(layout.visibleRange(offset, height), total, offset, height, settled);
    prefetch_.update(prefetchRequests(demand, layout));
}

void GridScrollTracking::report(double offset, double height, const BrowserGridLayout& layout) {
    if (!accepts()) {
        return;
    }
    // Kept for phaseChanged() and beginRestore(), which are given no offset of their own.
    measuredOffset_ = offset;
    plan(offset, height, layout, false);
    // Tested before the anchor is recorded, so the report that arrives also records it. For a
    // target of 500, 499.5 ends the restore and 499 does not.
    if (restoreTarget_ && std::fabs(offset - *restoreTarget_) < 1) {
        restoring_ = false;
        restoreTarget_.reset();
    }
    if (!restoring_ && !tab_.presentation.value().visiblePhotos.empty()) {
        tab_.recordGridAnchor(layout.anchor(offset));
    }
}

void GridScrollTracking::phaseChanged(Phase phase, double height, const BrowserGridLayout& layout) {
    switch (phase) {
    case Phase::tracking:
    case Phase::interacting:
        // The user's hold wins over a restore still under way: later reports record anchors again,
        // however far from the target.
        restoring_ = false;
        restoreTarget_.reset();
        return;
    case Phase::idle:
        plan(measuredOffset_, height, layout, true);
        return;
    case Phase::decelerating:
    case Phase::animating:
        return;
    }
}

std::string GridScrollTracking::restoreKey(const BrowserGridLayout& layout, std::int64_t revision,
                                           double height) {
    // The content height belongs in the key because it limits the offset that beginRestore() can
    // reach.
    return layout.signature() + ":" + numberText::integer(revision) + ":" +
           numberText::decimal(height) + ":" + numberText::decimal(layout.contentHeight());
}

namespace {

// The largest offset of a content `height` high in a viewport: 0 when the
// content is shorter (or the difference is not a number).
double scrollRoom(const BrowserGridLayout& layout, double height) {
    const double room = layout.contentHeight() - height;
    return room > 0 ? room : 0;
}

} // namespace

double GridScrollTracking::revealing(const BrowserGridLayout& layout, const GroupID& group,
                                     double offset, double height) {
    const auto span = layout.span(group);
    // The negated test also catches a height that is not a number; the offset is then returned
    // unclamped.
    if (!span || !(height > 0) || !std::isfinite(offset)) {
        return offset;
    }
    const double top = span->top - BrowserGridLayout::spacing;
    const double bottom = span->bottom + BrowserGridLayout::spacing;
    double target = offset;
    // A group too tall for the viewport is shown from its top. Otherwise the grid moves as little
    // as needed: at offset 100 and height 600, a bottom of 900 gives 300, and a group already in
    // view keeps the offset.
    if (bottom - top > height || top < offset) {
        target = top;
    } else if (bottom > offset + height) {
        target = bottom - height;
    }
    // scrollRoom() is never negative, which keeps the bounds in the order that clamp() requires.
    return std::clamp(target, 0.0, scrollRoom(layout, height));
}

double GridScrollTracking::beginRestore(const BrowserGridLayout& layout, double height,
                                        const std::optional<GroupID>& keepInView) {
    const double restored = layout.restoredOffset(tab_.snapshot().gridAnchor);
    double target = std::min(scrollRoom(layout, height), restored);
    if (keepInView) {
        // Starts from the limited offset, so the saved place is left only when the group would be
        // out of view there.
        target = revealing(layout, *keepInView, target, height);
    }
    // Within 1 of the target there is nothing to wait for; a scroll that moves nothing might bring
    // no report to end the restore.
    restoring_ = std::fabs(measuredOffset_ - target) >= 1;
    if (restoring_) {
        restoreTarget_ = target;
    } else {
        restoreTarget_.reset();
    }
    return target;
}

void GridScrollTracking::appeared(double offset) {
    // With no target set, reports cannot end this state, so no anchor is recorded until
    // beginRestore() has run or the user takes hold.
    restoring_ = true;
    restoreTarget_.reset();
    measuredOffset_ = offset;
}

void GridScrollTracking::disappeared() {
    prefetch_.cancel();
}

} // namespace zorvik::app
