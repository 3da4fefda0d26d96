/*
 * Works out which positions to show and which to load next, all within the constructor. The
 * requested range is first cut to the existing positions, then pressure, speed or an empty range
 * may end the plan with no prefetch. Otherwise the run ahead of the scroll direction is appended
 * before the shorter run behind it.
 */
#include "ZorvikCore/ProjectModel/ThumbnailDemandPlan.h"

#include <algorithm>
#include <cmath>

namespace zorvik {
namespace {

// Appends from, from + 1, ... for `count` positions.
void appendUp(std::vector<std::int64_t>& out, std::int64_t from, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        out.push_back(from + i);
    }
}

// Appends from − 1, from − 2, ... for `count` positions.
void appendDown(std::vector<std::int64_t>& out, std::int64_t from, std::int64_t count) {
    for (std::int64_t i = 1; i <= count; ++i) {
        out.push_back(from - i);
    }
}

} // namespace

ThumbnailDemandPlan::ThumbnailDemandPlan(IndexRange range, std::int64_t total,
                                         double velocityInScreens, bool settled,
                                         bool memoryPressure) {
    const std::int64_t end = std::max<std::int64_t>(total, 0);
    const std::int64_t lo = std::min(std::max<std::int64_t>(range.lowerBound, 0), end);
    // With total 4, a request for -3 to 9 becomes 0 to 4; an upper bound below lo gives an empty
    // range.
    const std::int64_t hi = std::min(std::max(range.upperBound, lo), end);
    visible = {lo, hi};
    // NaN needs its own test: it would pass the speed comparison and then be planned as scrolling
    // down.
    if (memoryPressure || !std::isfinite(velocityInScreens) ||
        std::fabs(velocityInScreens) >= fastScrolling ||
        std::max<std::int64_t>(range.lowerBound, 0) >= hi) {
        return;
    }
    const std::int64_t shown = hi - lo;
    const std::int64_t ahead = std::min(shown, aheadLimit);
    const std::int64_t behind = settled ? std::min(shown, behindLimit) : 0;
    // Counts are limited by the room on each side, so no position leaves
    // 0 ..< total and nothing overflows near the largest totals.
    const std::int64_t roomAbove = end - hi;
    const std::int64_t roomBelow = lo;
    if (velocityInScreens >= 0) {
        prefetch.reserve(static_cast<std::size_t>(ahead + behind));
        // Showing 10 to 20 of 25, settled, at velocity 0.5: ahead is 10 but only 5 remain above,
        // giving 20 to 24, then 9 and 8.
        appendUp(prefetch, hi, std::min(ahead, roomAbove));
        appendDown(prefetch, lo, std::min(behind, roomBelow));
    } else {
        prefetch.reserve(static_cast<std::size_t>(ahead + behind));
        appendDown(prefetch, lo, std::min(ahead, roomBelow));
        appendUp(prefetch, hi, std::min(behind, roomAbove));
    }
}

} // namespace zorvik
