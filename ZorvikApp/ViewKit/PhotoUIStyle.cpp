/*
 * Builds each palette colour on its first call as a function-local static and hands out a
 * reference, so callers share one object. The translucent colours derive from the dark ink, so
 * changing that ink changes them too.
 */
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

namespace zorvik::app::PhotoUIStyle {

namespace {

QColor srgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue), static_cast<float>(opacity));
}

QColor graphiteAt(double opacity) {
    // A copy, so setting the alpha leaves the shared ink opaque.
    QColor colour = graphite();
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace

const QColor& paper() {
    static const QColor colour = srgb(0.983, 0.978, 0.972);
    return colour;
}

const QColor& titlePaper() {
    static const QColor colour = srgb(0.942, 0.934, 0.927);
    return colour;
}

const QColor& graphite() {
    static const QColor colour = srgb(0.14, 0.14, 0.15);
    return colour;
}

const QColor& cobalt() {
    static const QColor colour = srgb(0.02, 0.38, 1.0);
    return colour;
}

const QColor& raised() {
    // Calling graphite() from here builds it first, whichever colour is asked for first.
    static const QColor colour = graphiteAt(0.065);
    return colour;
}

const QColor& line() {
    static const QColor colour = graphiteAt(0.18);
    return colour;
}

} // namespace zorvik::app::PhotoUIStyle
