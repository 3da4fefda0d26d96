/*
 * Stateless conversions between a pixel scale and a slider position, logarithmic so that equal
 * slider steps multiply the scale by equal factors. slider() and scale() undo each other only
 * while both use the same ratio of 80 between the limits.
 */
#include "ZorvikCore/ProjectModel/BrowserZoom.h"

#include <algorithm>
#include <cmath>

namespace zorvik::BrowserZoom {
namespace {

// ln(maximumScale / minimumScale) = ln(80), fixed so that every build maps
// scales to the same slider positions.
constexpr double kLogRange = 4.382026634673881;

bool usable(double value) {
    return std::isfinite(value) && value > 0;
}

} // namespace

double clamp(double scale) {
    if (!std::isfinite(scale)) {
        return 1;
    }
    return std::min(std::max(scale, minimumScale), maximumScale);
}

double fit(double width, double height, double viewportWidth, double viewportHeight,
           double backingScale) {
    if (!usable(width) || !usable(height) || !usable(viewportWidth) || !usable(viewportHeight) ||
        !usable(backingScale)) {
        return 1;
    }
    // A 6000 × 4000 image in a 1200 × 1000 viewport at backing scale 2 gives 2 × min(0.2, 0.25) =
    // 0.4.
    return backingScale * std::min(viewportWidth / width, viewportHeight / height);
}

double slider(double scale) {
    double value = 1;
    if (std::isfinite(scale)) {
        value = scale < minimumScale ? minimumScale : std::min(scale, maximumScale);
    }
    return std::log(value / minimumScale) / kLogRange;
}

double scale(double position) {
    const double p = std::isnan(position) ? 0 : std::min(std::max(position, 0.0), 1.0);
    // The literal 80 and kLogRange must change together with the limits; position 0.5 gives about
    // 0.447.
    const double result = std::pow(80.0, p) * minimumScale;
    if (!std::isfinite(result)) {
        return 1;
    }
    return std::min(std::max(result, minimumScale), maximumScale);
}

} // namespace zorvik::BrowserZoom
