#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zorvik::app {

// Where a popover opens next to the control it belongs to. A popup window is
// placed in screen coordinates and the window system keeps it neither on
// screen nor over its window: hung below a control near the window's right
// edge it would stick out of the window, near the screen's edge it would be
// cut off, so every popover of the program is placed through here.
namespace PopupPlacement {

// The top-left corner, in screen coordinates, of a popup of `size` that
// belongs to the control occupying `anchor`: `gap` pixels below it when it
// fits there, else `gap` pixels above it, else as low as the screen allows;
// its left edge at `preferredLeft`, moved as little as needed to keep it
// inside `available` (the left edge wins when the popup is the wider).
QPoint placed(const QRect& anchor, QSize size, int preferredLeft, int gap, const QRect& available);

// The area a popup of `size` may take: the screen's available area `screen`,
// narrowed to the columns the window `window` covers on it when the popup is
// no wider than they are. A popover thus stays over its window sideways, as
// it would be drawn inside it, and still hangs below its control (or above)
// as far as the screen allows.
QRect within(const QRect& window, const QRect& screen, QSize size);

// placed() for a control within its window's columns and its own screen's
// available area (within()), with the popup's left edge `offsetLeft` pixels
// right of the control's.
QPoint nextTo(const QWidget& anchor, QSize size, int offsetLeft, int gap);

} // namespace PopupPlacement

} // namespace zorvik::app
