#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <string>

class QWidget;

namespace zorvik::test {

// Shows `widget` (if it is not shown), lets the event loop lay it out and
// paint it, grabs it and saves the picture as <name>.png in the screenshot
// folder (ZORVIK_SCREENSHOT_DIR, set by the test's registration; else the
// working folder). The returned image has the widget's device pixel ratio.
QImage takeScreenshot(QWidget& widget, const std::string& name);

// The colour at `point`, given in the widget's own (device-independent)
// coordinates of the grabbed picture.
QColor pixelAt(const QImage& image, QPoint point);

// Whether two colours differ by at most `tolerance` in each 8-bit channel
// (antialiasing and colour conversion move a channel by one or two).
bool sameColour(const QColor& actual, const QColor& expected, int tolerance = 2);

} // namespace zorvik::test
