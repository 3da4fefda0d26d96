/*
 * Turns one wheel event into a limited zoom step, reading the angle delta only when there is no
 * pixel delta.
 */
#include "ZorvikApp/PhotoCanvas/PhotoWheelZoom.h"

#include <QWheelEvent>

#include <algorithm>

namespace zorvik::app::PhotoWheelZoom {

std::optional<double> steps(const QWheelEvent& event) {
    if (event.phase() == Qt::ScrollMomentum) {
        return std::nullopt;
    }
    double step = 0;
    if (!event.pixelDelta().isNull()) {
        step = event.pixelDelta().y() / 20.0;
    } else {
        step = event.angleDelta().y() / 120.0;
    }
    if (step == 0) {
        return std::nullopt;
    }
    // A pixel delta of 30 gives 1.5; 100 gives 5, cut to 3.
    return std::clamp(step, -3.0, 3.0);
}

} // namespace zorvik::app::PhotoWheelZoom
