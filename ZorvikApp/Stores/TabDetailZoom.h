#pragma once

#include "ZorvikApp/Engine/CGSize.h"

#include "ZorvikCore/ProjectModel/TabSnapshot.h"

#include <optional>

// The detail view's zoom arithmetic of a tab. The pixel scale is screen
// (backing) pixels per image pixel, 1 showing actual pixels, kept within
// 0.05 ... 4; the zoom is the pixel scale over the fit scale (1 = the whole
// photo fits), stored within 1 ... 8; the pan is the offset in points of the
// image centre from the viewport centre. Pure; missing or unusable sizes
// fall back to 1, never to a non-finite value.
namespace zorvik::app::TabDetailZoom {

// The largest zoom over fit that keeps the pixel scale at or below 4 when
// the fit scale is `fitPixelScale`.
double zoomCapForPixelScale(double fitPixelScale);

// Sizes a tab knows of its current photo.
struct PhotoSizes {
    // From the catalogue, in the camera's orientation for some files.
    CGSize catalogue;
    // Recorded by the views, each absent until reported.
    std::optional<CGSize> original;
    std::optional<CGSize> display;
};

// The pixel scale at which the photo fits the viewport: the recorded
// original size as given, else the catalogue size turned to the displayed
// image's orientation; 1 when the size or the viewport is unusable.
double fitPixelScale(const PhotoSizes& sizes, CGSize viewport, double backingScale);

// The zoom at which the displayed image (else the catalogue size) covers the
// viewport, at least 1 and capped so the pixel scale stays at or below 4;
// 1 without a usable viewport or size.
double fillZoom(const PhotoSizes& sizes, CGSize viewport, double fitPixelScale);

// The scales of the current photo in its viewport; both 1 without one.
struct Scales {
    double fit = 1;
    double fill = 1;
};

// The effective pixel scale: fill, fit, the explicit scale, or fit × zoom,
// the first that the snapshot chose.
double pixelScale(const TabSnapshot& snapshot, Scales scales);

// The effective zoom over fit, by the same choice.
double zoom(const TabSnapshot& snapshot, Scales scales);

// `snapshot` set to the explicit pixel scale `scale` (non-finite: 1; else
// within 0.05 ... 4): fill and fit switched off, the zoom over fit stored
// within 1 ... 8, and the pan scaled by new / old scale so the image point
// at the viewport centre stays there.
TabSnapshot withPixelScale(const TabSnapshot& snapshot, double scale, Scales scales);

} // namespace zorvik::app::TabDetailZoom
