#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <span>
#include <string_view>

class QPainter;

namespace zorvik::app {

// The program's own small line icons, named as the views name them
// ("folder.fill", "xmark", "chevron.down", ...). They are drawn, not loaded,
// so no icon theme needs to be installed and they stay sharp at every scale.
// Names ending in ".fill" are solid shapes with their inner mark cut out.
namespace Symbols {

// Every name that can be drawn, sorted.
std::span<const std::string_view> names();
bool contains(std::string_view name);

// Draws `name` centred in `box` (a square of the box's shorter side) in
// `colour`. Returns false, drawing nothing, for an unknown name.
bool paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour);

// A pixmap of `side` device-independent pixels at `devicePixelRatio`; a null
// pixmap for an unknown name.
QPixmap pixmap(std::string_view name, int side, const QColor& colour, qreal devicePixelRatio = 1.0);

// An icon in `colour` for buttons and actions, with a lighter disabled form.
QIcon icon(std::string_view name, const QColor& colour);

} // namespace Symbols

} // namespace zorvik::app
