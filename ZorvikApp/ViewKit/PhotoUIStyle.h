#pragma once

#include <QColor>

namespace zorvik::app {

// The program's fixed palette. Every view takes its surfaces, accent and
// hairlines from here rather than from the desktop theme, so the windows look
// the same under a light or a dark theme.
namespace PhotoUIStyle {

// Background of the window content and of most panels and cards.
const QColor& paper();
// Background of a project window's top bar.
const QColor& titlePaper();
// Dark ink; the base of raised() and line().
const QColor& graphite();
// The accent: selections, active states, highlights.
const QColor& cobalt();
// Graphite at 6.5 %: a faint fill behind secondary buttons.
const QColor& raised();
// Graphite at 18 %: hairlines and outlines.
const QColor& line();

} // namespace PhotoUIStyle

} // namespace zorvik::app
