#pragma once

#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"

#include <cstdint>
#include <optional>

namespace zorvik {

// A filmstrip layout placed in a visible area of a given width, optionally
// with empty space at both ends so that the first and the last item can be
// scrolled to the centre. Offsets here are content coordinates of the
// viewport, whose content is: leading space, the strip, trailing space.
//
// An immutable value; it shares the layout's storage. Any thread may use it.
class BrowserFilmstripViewport {
public:
    // `width` below 1 or not finite counts as 1. With `centerEnds`, a
    // non-empty strip gets (width − end item's width) / 2 − 4 of space at
    // each end (the layout's padding already gives 4), never negative.
    BrowserFilmstripViewport(BrowserFilmstripLayout layout, double width, bool centerEnds);

    const BrowserFilmstripLayout& layout() const noexcept { return layout_; }
    // Width of the visible area, at least 1.
    double width() const noexcept { return width_; }
    double leadingSpace() const noexcept { return leadingSpace_; }
    // Leading space, strip and trailing space; at least width().
    double contentWidth() const noexcept { return contentWidth_; }

    // contentWidth() − width(), never negative.
    double maximumOffset() const noexcept;
    // `offset` within 0 ... maximumOffset(); non-finite gives 0.
    double clampedOffset(double offset) const;
    // Leading edge of an item in viewport coordinates.
    // REQUIRES: 0 <= position < layout().count().
    double itemOffset(std::int64_t position) const;
    // The offset that centres `group`, within 0 ... maximumOffset(); 0 for an
    // absent or unknown group.
    double centeredOffset(const std::optional<GroupID>& group) const;
    // The layout's ranges at (offset − leadingSpace()) with this width.
    IndexRange visibleRange(double offset) const;
    IndexRange viewportRange(double offset) const;
    // The layout's anchor at (offset − leadingSpace()), whose offsetPoints is
    // measured from the item's edge in viewport coordinates with `offset`
    // taken as given: inside the leading space it is negative.
    GridAnchor anchor(double offset) const;
    // The item the layout restores to, plus the anchor's offset (not limited
    // to the item here), within 0 ... maximumOffset(); non-finite gives 0.
    double restoredOffset(const GridAnchor& anchor) const;

private:
    BrowserFilmstripLayout layout_;
    double width_ = 1;
    double leadingSpace_ = 0;
    double contentWidth_ = 1;
};

} // namespace zorvik
