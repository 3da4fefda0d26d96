#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"
#include "ZorvikCore/ProjectModel/ThumbnailDemandPlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

class TabStore;
class ViewportThumbnailPrefetch;

// The scrolling side of the photo grid, without any widget: it turns the
// scroll offsets the grid reports into the tab's saved anchor, maps that
// anchor back into an offset whenever the layout or the grid's height
// changes (and while such a restore is under way records nothing, so a
// restore never overwrites the anchor it restores), and feeds the grid's
// prefetcher with the thumbnails just outside the viewport in the direction
// of travel.
//
// Offsets are content coordinates of the viewport's top in points; the
// height is the grid's viewport height. Times come from the prefetcher's
// clock (the continuous clock).
//
// Main thread only. REQUIRES: the tab and the prefetcher outlive this.
class GridScrollTracking {
public:
    enum class Phase { idle, tracking, interacting, decelerating, animating };

    GridScrollTracking(TabStore& tab, ViewportThumbnailPrefetch& prefetch);

    // The offset a scroll view reports: its content offset when 0 or more,
    // else 0 (not a number also gives 0).
    static double reportedOffset(double contentOffset);

    // The grid was evaluated: later reports are checked against the tab's
    // lifecycle generation of this moment.
    void evaluated();

    // A new offset. Ignored unless the tab is active or restoring under the
    // generation of the last evaluation; otherwise measures, plans a
    // prefetch while moving, ends a restore that has arrived (within 1
    // point) and, unless restoring, records the anchor at the offset.
    void report(double offset, double height, const BrowserGridLayout& layout);

    // Tracking or interacting: the user has taken hold, a restore gives way.
    // Idle: the settled plan at the last measured offset. Decelerating and
    // animating change nothing.
    void phaseChanged(Phase phase, double height, const BrowserGridLayout& layout);

    // What restarts the restore: "<signature>:<revision>:<height>:<content
    // height>".
    static std::string restoreKey(const BrowserGridLayout& layout, std::int64_t revision,
                                  double height);

    // The first two steps of a restore run: the saved anchor's offset in
    // `layout`, clamped to the content, and whether a restore is under way
    // (the measured offset lies 1 point or more away). The caller yields once
    // and then, unless cancelled, scrolls to the returned target. With
    // `keepInView`, the target moves as little as it must to show that group
    // whole (the tab's selected photo is always on screen).
    double beginRestore(const BrowserGridLayout& layout, double height,
                        const std::optional<GroupID>& keepInView = std::nullopt);

    // The offset nearest to `offset` at which the group's span lies wholly in
    // a viewport `height` high, with the grid's spacing around it (a span
    // taller than that shows its top), clamped to the content; `offset`
    // itself when the group is already in view or the layout does not hold it.
    static double revealing(const BrowserGridLayout& layout, const GroupID& group, double offset,
                            double height);

    // The grid came on screen (again) at `offset`: as a new grid, nothing is
    // recorded until a restore has compared the offset with the anchor.
    void appeared(double offset);

    // The grid left the screen: the prefetch stops and forgets its history
    // (the next report has velocity 0); the direction stays.
    void disappeared();

    bool restoring() const noexcept { return restoring_; }
    const std::optional<double>& restoreTarget() const noexcept { return restoreTarget_; }
    double measuredOffset() const noexcept { return measuredOffset_; }

    // The read requests of a plan's prefetch positions, in plan order: only
    // photos with a group identifier that parses, shown in a row of
    // `layout` (not in a collapsed section), and with a read request.
    std::vector<AssetReadRequest> prefetchRequests(const ThumbnailDemandPlan& plan,
                                                   const BrowserGridLayout& layout) const;

private:
    bool accepts() const;
    void plan(double offset, double height, const BrowserGridLayout& layout, bool settled);

    // Set at construction.
    TabStore& tab_;
    ViewportThumbnailPrefetch& prefetch_;

    // Main thread only.
    bool restoring_ = true;
    std::optional<double> restoreTarget_;
    double measuredOffset_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace zorvik::app
