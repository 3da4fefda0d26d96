/*
 * Computes what an analysis costs in memory from the byte sizes of its two bitmaps, counting a
 * shared image once and stopping at the largest int64.
 */
#include "ZorvikApp/Engine/FocusAnalysis.h"

#include <limits>

namespace zorvik::app {

namespace {

constexpr std::int64_t kMaximum = std::numeric_limits<std::int64_t>::max();

std::int64_t imageBytes(const ThumbnailBitmap* bitmap) {
    if (bitmap == nullptr) {
        return 0;
    }
    const std::int64_t row = bitmap->image().bytesPerLine();
    const std::int64_t height = bitmap->image().height();
    if (row <= 0 || height <= 0) {
        return 0;
    }
    // Both factors are positive here, so dividing first detects an overflow without performing it.
    return row > kMaximum / height ? kMaximum : row * height;
}

} // namespace

std::int64_t FocusAnalysis::cacheCost() const {
    const std::int64_t overlay = imageBytes(bitmap.get());
    // "Another image" is another pixel buffer: two bitmaps over one shared
    // QImage hold their bytes once.
    const bool sameImage =
        bitmap == faceBitmap ||
        (bitmap && faceBitmap && bitmap->image().cacheKey() == faceBitmap->image().cacheKey());
    // Two null pointers also count as the same image and cost 0.
    if (sameImage) {
        return overlay;
    }
    const std::int64_t face = imageBytes(faceBitmap.get());
    // The overlay is at most kMaximum, so this subtraction cannot go below 0.
    return face > kMaximum - overlay ? kMaximum : overlay + face;
}

} // namespace zorvik::app
