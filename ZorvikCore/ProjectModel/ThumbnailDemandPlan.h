#pragma once

#include "ZorvikCore/ProjectModel/IndexRange.h"

#include <cstdint>
#include <vector>

namespace zorvik {

// Which thumbnails a scrolling list or strip loads: the visible positions,
// and further positions to prefetch, most urgent first. Scrolling slowly
// (under two viewport lengths per second) prefetches up to one visible
// count, at most 12, ahead in the scroll direction; once scrolling has come
// to rest, also up to 2 behind. Fast scrolling, memory pressure or nothing
// visible prefetch nothing.
//
// A plain value, equal field by field.
struct ThumbnailDemandPlan {
    // Most positions prefetched ahead of the scroll direction.
    static constexpr std::int64_t aheadLimit = 12;
    // Most positions prefetched behind it once scrolling has settled.
    static constexpr std::int64_t behindLimit = 2;
    // Viewport lengths per second at and above which nothing is prefetched.
    static constexpr double fastScrolling = 2;

    // `visible` is cut to 0 ... total (a negative total counts as 0);
    // `velocityInScreens` is negative toward lower positions, 0 counting as
    // toward higher ones.
    ThumbnailDemandPlan(IndexRange visible, std::int64_t total, double velocityInScreens,
                        bool settled, bool memoryPressure);

    // The visible positions, within 0 ... total.
    IndexRange visible;
    // Positions to load next, nearest to the visible range first within each
    // run, the run ahead of the scroll direction first. Never overlaps
    // `visible`, never repeats, always within 0 ..< total.
    std::vector<std::int64_t> prefetch;

    friend bool operator==(const ThumbnailDemandPlan&, const ThumbnailDemandPlan&) = default;
};

} // namespace zorvik
