#pragma once

namespace zorvik::app {

// A width and a height in double precision: viewport sizes in points, photo
// sizes in pixels, pan offsets in points (positive width to the right,
// positive height downwards). Equal when both numbers compare equal (NaN
// equals nothing, 0 equals -0).
struct CGSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const CGSize&, const CGSize&) = default;
};

} // namespace zorvik::app
