#pragma once

// The filmstrip's thumbnail size in screen pixels: its range, its size in
// points and how a drag of the filmstrip's resize handle changes it.
namespace zorvik::FilmstripThumbnailSize {

inline constexpr double minimumPixels = 128;
inline constexpr double maximumPixels = 512;
inline constexpr double defaultPixels = 512;

// `size` within 128 ... 512; a non-finite size gives 512.
double pixels(double size);

// pixels(size) / displayScale; a display scale that is not finite or not
// above 0 counts as 1.
double points(double size, double displayScale);

// The size after a vertical drag of `verticalTranslation` points (positive
// downwards) that began at `size`: one pixel smaller per screen pixel dragged
// down, within 128 ... 512. A non-finite translation keeps pixels(size).
double resized(double size, double verticalTranslation, double displayScale);

} // namespace zorvik::FilmstripThumbnailSize
