#pragma once

// The detail view's zoom as a pixel scale (screen pixels per image pixel, so
// 1 shows the photo at 100 %): its range, the scale that fits a photo, and
// the logarithmic position of the zoom slider.
namespace zorvik::BrowserZoom {

inline constexpr double minimumScale = 0.05;
inline constexpr double maximumScale = 4;

// `scale` within 0.05 ... 4; a non-finite scale gives 1.
double clamp(double scale);

// backingScale × min(viewportWidth / width, viewportHeight / height): the
// scale at which the whole image (in pixels) fits the viewport (in points).
// 1 unless every argument is finite and above 0. Not clamped.
double fit(double width, double height, double viewportWidth, double viewportHeight,
           double backingScale);

// Slider position 0 ... 1 of a scale: ln(scale / 0.05) / ln(80), the scale
// first limited to 0.05 ... 4 (non-finite counts as 1).
double slider(double scale);

// The scale at a slider position (limited to 0 ... 1, NaN counting as 0):
// 0.05 × 80^position. scale(slider(z)) gives z back up to rounding.
double scale(double position);

} // namespace zorvik::BrowserZoom
