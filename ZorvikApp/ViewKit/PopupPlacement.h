#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zorvik::app {

// Where a popover opens next to the control it belongs to. A popup window is
// placed in screen coordinates and the window system does not keep it on
// screen: hung below a control near the screen's right or bottom edge it
// would be cut off, so every popover of the program is placed through here.
namespace PopupPlacement {

// The top-left corner, in screen coordinates, of a popup of `size` that
// belongs to the control occupying `anchor`: `gap` pixels below it when it
// fits there, else `gap` pixels above it, else as low as the screen allows;
// its left edge at `preferredLeft`, moved as little as needed to keep it
// inside `available` (the left edge wins when the popup is the wider).
QPoint placed(const QRect& anchor, QSize size, int preferredLeft, int gap, const QRect& available);

// placed() for a control on its own screen's available area, with the
// popup's left edge `offsetLeft` pixels right of the control's.
QPoint nextTo(const QWidget& anchor, QSize size, int offsetLeft, int gap);

} // namespace PopupPlacement

} // namespace zorvik::app
