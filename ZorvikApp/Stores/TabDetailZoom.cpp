/*
 * Turns a photo's sizes and its viewport into a fit scale and a fill zoom, then uses the two to
 * read or rewrite a snapshot's zoom state. The caller computes the fit scale first, since the fill
 * zoom is capped by it, and hands both on as Scales. Nothing is kept between calls, so new sizes
 * or a new viewport need new Scales.
 */
#include "ZorvikApp/Stores/TabDetailZoom.h"

#include "ZorvikCore/ProjectModel/BrowserZoom.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorvik::app::TabDetailZoom {

namespace {

// Guards the divisions by a fit scale that could be 0 or tiny.
constexpr double smallestScale = 0.001;

bool usable(const CGSize& size) {
    return size.width > 0 && size.height > 0;
}

bool landscape(const CGSize& size) {
    return size.height < size.width;
}

} // namespace

double zoomCapForPixelScale(double fitPixelScale) {
    return BrowserZoom::maximumScale / std::max(fitPixelScale, smallestScale);
}

double fitPixelScale(const PhotoSizes& sizes, CGSize viewport, double backingScale) {
    CGSize image = sizes.original.value_or(sizes.catalogue);
    if (!usable(image)) {
        return 1;
    }
    // Catalogue sizes of rotated photos can be in the sensor's orientation;
    // what the views display is upright.
    if (!sizes.original && sizes.display && landscape(*sizes.display) != landscape(image)) {
        // A 6000 x 4000 catalogue size with a 2000 x 3000 display becomes 4000 x 6000: only the
        // direction comes from the display, not its pixel count.
        std::swap(image.width, image.height);
    }
    return BrowserZoom::fit(image.width, image.height, viewport.width, viewport.height,
                            backingScale);
}

double fillZoom(const PhotoSizes& sizes, CGSize viewport, double fitPixelScale) {
    if (!usable(viewport)) {
        return 1;
    }
    const CGSize image = sizes.display.value_or(sizes.catalogue);
    if (!usable(image)) {
        return 1;
    }
    const double a = viewport.width / image.width;
    const double b = viewport.height / image.height;
    // Fitting takes the smaller ratio and covering the larger, so their quotient is the zoom over
    // fit: 6000 x 3000 in 1200 x 800 gives 0.2 and 0.267, hence about 1.33.
    const double ratio = std::max(a, b) / std::min(a, b);
    // The lower bound is applied last, so 1 wins even when the cap falls below it.
    return std::max(1.0, std::min(ratio, zoomCapForPixelScale(fitPixelScale)));
}

double pixelScale(const TabSnapshot& snapshot, Scales scales) {
    if (snapshot.fillsDetail()) {
        return scales.fit * scales.fill;
    }
    if (snapshot.fitsDetail()) {
        return scales.fit;
    }
    if (snapshot.detailPixelScale) {
        return *snapshot.detailPixelScale;
    }
    return scales.fit * snapshot.detailZoom;
}

// Tests the choices in the same order as pixelScale(); otherwise the two would disagree about one
// snapshot.
double zoom(const TabSnapshot& snapshot, Scales scales) {
    if (snapshot.fillsDetail()) {
        return scales.fill;
    }
    if (snapshot.fitsDetail()) {
        return 1;
    }
    if (!snapshot.detailPixelScale) {
        return snapshot.detailZoom;
    }
    return *snapshot.detailPixelScale / std::max(scales.fit, smallestScale);
}

TabSnapshot withPixelScale(const TabSnapshot& snapshot, double scale, Scales scales) {
    const double clamped = BrowserZoom::clamp(scale);
    double ratio = clamped / std::max(pixelScale(snapshot, scales), smallestScale);
    // A restored session can hold a scale that is not a number; the pan then
    // stays rather than turning into one.
    if (!std::isfinite(ratio)) {
        ratio = 1;
    }
    TabSnapshot next = snapshot;
    next.panXPoints *= ratio;
    next.panYPoints *= ratio;
    next.detailFill = false;
    next.detailFit = false;
    next.detailPixelScale = clamped;
    // With fit 0.1 and scale 1 the quotient 10 is stored as 8, yet zoom() still gives 10 because
    // it reads the explicit scale first.
    next.detailZoom = std::clamp(clamped / std::max(scales.fit, smallestScale), 1.0, 8.0);
    return next;
}

} // namespace zorvik::app::TabDetailZoom
