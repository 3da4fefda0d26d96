#pragma once

#include <optional>

class QWheelEvent;

namespace zorvik::app {

// The wheel over the detail photo: every event over it is taken (so nothing
// beneath scrolls), and a vertical scroll becomes one zoom step between −3
// and 3, positive for a positive vertical delta: trackpads' pixel deltas ÷ 20,
// wheels' lines (angle ÷ 120) as they are. Horizontal-only scrolling and the
// momentum that coasts after a swipe zoom nothing. The detail screen
// multiplies its pixel scale by 1.2 to the power of the step.
namespace PhotoWheelZoom {

// The step of one event, or nothing when it zooms nothing.
std::optional<double> steps(const QWheelEvent& event);

} // namespace PhotoWheelZoom

} // namespace zorvik::app
