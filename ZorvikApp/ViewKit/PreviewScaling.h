#pragma once

#include <QImage>
#include <QSize>

namespace zorvik::app {

// The copy of a preview that a small picture paints (grid tiles, filmstrip
// thumbnails): `image` scaled smoothly to `device` pixels, either whole
// inside them with its aspect kept (fit: at most `device`) or covering them
// with the overflow cut evenly from both sides (fill: exactly `device`).
//
// Made on the main thread whenever a thumbnail shows a new photo, so made
// cheaply: only the part that shows is scaled, and while that part is at
// least twice the copy in both directions it is first halved by averaging
// 2 x 2 blocks, which costs a fraction of the smooth scale it spares and
// gives Qt's smooth scale's picture to within a source pixel's shift.
//
// An empty image or size gives an empty image.
QImage scaledPreview(const QImage& image, QSize device, bool fill);

// `image` at half its width and height (odd last rows and columns left
// out), each pixel the rounded mean of a 2 x 2 block, channel by channel.
// REQUIRES: a 32-bit format whose channels average independently
// (Format_RGB32 or Format_ARGB32_Premultiplied).
QImage halvedPreview(const QImage& image);

} // namespace zorvik::app
