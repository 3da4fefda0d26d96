#pragma once

namespace zorvik::app {

// A rectangle in double precision: origin (top-left corner) and size, in the
// units of the space it lies in (bitmap pixels for crops).
struct CGRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const CGRect&, const CGRect&) = default;
};

} // namespace zorvik::app
