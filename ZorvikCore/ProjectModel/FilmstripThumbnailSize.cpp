/*
 * Keeps thumbnail sizes in screen pixels and applies the display scale only where points come in
 * or go out. points() and resized() both pass the size through pixels() first, so they start from
 * a finite size in range.
 */
#include "ZorvikCore/ProjectModel/FilmstripThumbnailSize.h"

#include <algorithm>
#include <cmath>

namespace zorvik::FilmstripThumbnailSize {
namespace {

double limited(double size) {
    return std::min(std::max(size, minimumPixels), maximumPixels);
}

double usableScale(double displayScale) {
    return std::isfinite(displayScale) && displayScale > 0 ? displayScale : 1;
}

} // namespace

double pixels(double size) {
    return std::isfinite(size) ? limited(size) : defaultPixels;
}

double points(double size, double displayScale) {
    return pixels(size) / usableScale(displayScale);
}

double resized(double size, double verticalTranslation, double displayScale) {
    if (!std::isfinite(verticalTranslation)) {
        return pixels(size);
    }
    // From 300 pixels, a drag of 20 points down at scale 2 gives 260.
    const double next = pixels(size) - verticalTranslation * usableScale(displayScale);
    // Huge finite inputs can overflow the product; the drag's direction then picks the limit.
    if (!std::isfinite(next)) {
        return verticalTranslation > 0 ? minimumPixels : maximumPixels;
    }
    return limited(next);
}

} // namespace zorvik::FilmstripThumbnailSize
