#pragma once

namespace zorvik::app {

// A point in double precision: view points from the top-left corner, x to
// the right, y downwards.
struct CGPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

} // namespace zorvik::app
