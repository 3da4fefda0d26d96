/*
 * Places a filmstrip layout in a visible area by shifting it right by a leading space fixed at
 * construction. Questions passed on to the layout have that space subtracted from their offset,
 * and edges read from the layout have it added. Offsets to scroll to pass through clampedOffset,
 * while range and anchor queries take theirs as given.
 */
#include "ZorvikCore/ProjectModel/BrowserFilmstripViewport.h"

#include <algorithm>
#include <cmath>

namespace zorvik {
namespace {

// The space that lets an end item's centre reach the middle of the visible
// area; the layout's own padding already provides part of it.
double centringSpace(double width, double itemWidth) {
    return std::max((width - itemWidth) * 0.5 - BrowserFilmstripLayout::padding, 0.0);
}

} // namespace

BrowserFilmstripViewport::BrowserFilmstripViewport(BrowserFilmstripLayout layout, double width,
                                                   bool centerEnds)
    : layout_(std::move(layout)) {
    width_ = std::isfinite(width) ? std::max(width, 1.0) : 1;
    double trailingSpace = 0;
    if (centerEnds && layout_.count() > 0) {
        // For a width of 800 and a first item of 100 this gives 700 / 2 - 4 = 346, so the item's
        // centre lies at 346 + 4 + 50 = 400, half the width.
        leadingSpace_ = centringSpace(width_, layout_.widths().front());
        trailingSpace = centringSpace(width_, layout_.widths().back());
    }
    // Never below the width, so maximumOffset is 0 for a strip that fits.
    contentWidth_ = std::max(width_, (leadingSpace_ + layout_.contentWidth()) + trailingSpace);
}

double BrowserFilmstripViewport::maximumOffset() const noexcept {
    return std::max(contentWidth_ - width_, 0.0);
}

double BrowserFilmstripViewport::clampedOffset(double offset) const {
    if (!std::isfinite(offset)) {
        return 0;
    }
    return std::clamp(offset, 0.0, maximumOffset());
}

double BrowserFilmstripViewport::itemOffset(std::int64_t position) const {
    return leadingSpace_ + layout_.itemOffset(position);
}

double BrowserFilmstripViewport::centeredOffset(const std::optional<GroupID>& group) const {
    if (!group) {
        return 0;
    }
    const auto found = layout_.index(*group);
    if (!found) {
        return 0;
    }
    const auto i = static_cast<std::size_t>(*found);
    const double centred =
        ((leadingSpace_ + layout_.starts()[i]) + layout_.widths()[i] * 0.5) - width_ * 0.5;
    return clampedOffset(centred);
}

IndexRange BrowserFilmstripViewport::visibleRange(double offset) const {
    return layout_.visibleRange(offset - leadingSpace_, width_);
}

IndexRange BrowserFilmstripViewport::viewportRange(double offset) const {
    return layout_.viewportRange(offset - leadingSpace_, width_);
}

GridAnchor BrowserFilmstripViewport::anchor(double offset) const {
    GridAnchor result = layout_.anchor(offset - leadingSpace_);
    if (layout_.count() > 0) {
        const auto i = static_cast<std::size_t>(result.fallbackIndex);
        // Measured again here so that restoredOffset, adding the same edge, returns `offset` when
        // it finds the same item and no clamping applies. An empty strip has no starts() entry to
        // read.
        result.offsetPoints = offset - (leadingSpace_ + layout_.starts()[i]);
    }
    return result;
}

double BrowserFilmstripViewport::restoredOffset(const GridAnchor& anchor) const {
    if (layout_.count() == 0) {
        return 0;
    }
    const auto t = static_cast<std::size_t>(layout_.restoredIndex(anchor));
    return clampedOffset((leadingSpace_ + layout_.starts()[t]) + anchor.offsetPoints);
}

} // namespace zorvik
