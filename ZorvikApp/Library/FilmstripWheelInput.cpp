/*
 * Filters wheel events off the strip's viewport and the watched thumbnails, reduces each to one
 * signed offset change and hands it to the callback. Pixel deltas win when the event carries them;
 * otherwise the angle delta is converted to wheel lines.
 */
#include "ZorvikApp/Library/FilmstripWheelInput.h"

#include <QAbstractScrollArea>
#include <QWheelEvent>

#include <cmath>

namespace zorvik::app {

namespace {

// Points the strip moves per wheel line.
constexpr double pointsPerLine = 40;
// angleDelta() units of one wheel line.
constexpr double unitsPerLine = 120;

} // namespace

FilmstripWheelInput::FilmstripWheelInput(QAbstractScrollArea& strip, OnScroll onScroll)
    : QObject(&strip), strip_(&strip), onScroll_(std::move(onScroll)) {
    strip.viewport()->installEventFilter(this);
    hideScrollBars();
}

double FilmstripWheelInput::offsetChange(double dx, double dy, bool precise) {
    const double dominant = std::fabs(dx) > std::fabs(dy) ? dx : dy;
    return precise ? -dominant : dominant * -pointsPerLine;
}

void FilmstripWheelInput::hideScrollBars() {
    if (strip_) {
        strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

bool FilmstripWheelInput::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) {
        return QObject::eventFilter(watched, event);
    }
    // Repeated at each wheel event, so a policy switched on since construction does not last.
    hideScrollBars();
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint pixels = wheel->pixelDelta();
    double change = 0;
    if (!pixels.isNull()) {
        change = offsetChange(pixels.x(), pixels.y(), true);
    } else {
        const QPoint angle = wheel->angleDelta();
        // Divided in floating point to keep partial lines: 30 units are 0.25 lines and move the
        // strip by -10 points.
        change = offsetChange(angle.x() / unitsPerLine, angle.y() / unitsPerLine, false);
    }
    if (change != 0 && onScroll_) {
        onScroll_(change);
    }
    // Consumed also when the change is 0 or no callback is set.
    event->accept();
    return true;
}

} // namespace zorvik::app
