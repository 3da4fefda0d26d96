/*
 * Computes where a zoomed and panned image lands in a viewport, and converts that placement for
 * drawing and for fullscreen. Everything rests on drawnScale(), the scale that fits the image
 * times the zoom. The public conversions call valid() before dividing and return nothing when an
 * input or result is unusable. fullscreen() builds a geometry for the screen and, unless
 * magnification is kept, uses mappedPan() to carry the pan over.
 */
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"

#include <algorithm>
#include <cmath>

namespace zorvik::app {

namespace {

bool positive(double value) noexcept {
    return std::isfinite(value) && value > 0;
}

bool landscape(CGSize size) noexcept {
    // A square counts as not landscape.
    return size.height < size.width;
}

} // namespace

bool PhotoRenderGeometry::valid() const noexcept {
    return positive(viewport.width) && positive(viewport.height) && positive(image.width) &&
           positive(image.height) && positive(zoom) && std::isfinite(pan.width) &&
           std::isfinite(pan.height);
}

double PhotoRenderGeometry::fitScale() const noexcept {
    // The smaller ratio keeps the whole image visible: 4000 x 2000 in 1000 x 800 gives min(0.25,
    // 0.4) = 0.25, drawn 1000 x 500.
    return std::min(viewport.width / image.width, viewport.height / image.height);
}

double PhotoRenderGeometry::drawnScale() const noexcept {
    return fitScale() * zoom;
}

std::optional<std::array<float, 4>> PhotoRenderGeometry::uniforms(PixelRect r) const noexcept {
    if (!valid()) {
        return std::nullopt;
    }
    // Written so that NaN sides fail too.
    if (!(r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0 && r.x + r.width <= image.width &&
          r.y + r.height <= image.height)) {
        return std::nullopt;
    }
    const double s = drawnScale();
    const double midX = r.x + r.width * 0.5;
    const double midY = r.y + r.height * 0.5;
    // Two sizes as fractions of the viewport, then the centre in device coordinates, which span 2
    // units, hence the factor 2. In the example above, the left half (2000 x 2000 at 0, 0) gives
    // sizes 0.5 and 0.625 with its centre at x -0.5, y 0.
    const std::array<float, 4> result{
        static_cast<float>((r.width * s) / viewport.width),
        static_cast<float>((r.height * s) / viewport.height),
        static_cast<float>(((pan.width + (midX - image.width * 0.5) * s) * 2) / viewport.width),
        // Normalised device y grows upwards, the view's downwards.
        static_cast<float>(((pan.height + (midY - image.height * 0.5) * s) * -2) / viewport.height),
    };
    // Extreme zoom or pan can leave the finite range even though each input is finite.
    for (const float value : result) {
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return result;
}

std::optional<CGSize>
PhotoRenderGeometry::mappedPan(CGSize offset, const PhotoRenderGeometry& target) const noexcept {
    if (!valid() || !target.valid() || !std::isfinite(offset.width) ||
        !std::isfinite(offset.height)) {
        return std::nullopt;
    }
    const double from = drawnScale();
    const double to = target.drawnScale();
    // Keeps the offset the same fraction of the drawn image: 100 on an image drawn 1000 wide
    // becomes 200 on one drawn 2000 wide.
    const double x = (offset.width * (target.image.width * to)) / (image.width * from);
    const double y = (offset.height * (target.image.height * to)) / (image.height * from);
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    return CGSize{x, y};
}

std::optional<PhotoRenderGeometry>
PhotoRenderGeometry::fullscreen(CGSize screen, CGSize sourcePixels, double backingScale,
                                bool preserveMagnification) const noexcept {
    if (!valid() || !positive(screen.width) || !positive(screen.height)) {
        return std::nullopt;
    }
    const double screenFit = std::min(screen.width / image.width, screen.height / image.height);
    if (preserveMagnification) {
        // Dividing by the screen's fit makes the new drawnScale() equal the present one: 0.25
        // drawn with a fit of 0.5 gives zoom 0.5. The pan can then stay unchanged.
        const PhotoRenderGeometry kept{screen, image, drawnScale() / screenFit, pan};
        return kept.valid() ? std::optional(kept) : std::nullopt;
    }
    if (!positive(backingScale) || !positive(sourcePixels.width) ||
        !positive(sourcePixels.height)) {
        return std::nullopt;
    }
    // Source sides given in the other orientation are swapped, so that width is compared with
    // width.
    const CGSize oriented = landscape(sourcePixels) == landscape(image)
                                ? sourcePixels
                                : CGSize{sourcePixels.height, sourcePixels.width};
    const double sourceRatio =
        std::min(oriented.width / image.width, oriented.height / image.height);
    // The scale at which one source pixel covers one device pixel: a 4000 wide source for a 1000
    // wide image gives 4, and a backing scale of 2 makes it 2.
    const double actualPixels = sourceRatio / backingScale;
    const double fill = std::max(screen.width / image.width, screen.height / image.height);
    // Capped at the scale that fills the screen. The zoom falls below 1 when the source has too
    // few pixels to reach the fit. The pan starts at zero because mapping it needs this
    // candidate's scale.
    PhotoRenderGeometry candidate{screen, image, std::min(actualPixels, fill) / screenFit, {}};
    const auto mapped = mappedPan(pan, candidate);
    // mappedPan() also checks the candidate, so an unusable zoom ends here too.
    if (!mapped) {
        return std::nullopt;
    }
    candidate.pan = *mapped;
    return candidate;
}

} // namespace zorvik::app
