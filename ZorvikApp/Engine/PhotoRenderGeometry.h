#pragma once

#include "ZorvikApp/Engine/CGSize.h"

namespace zorvik::app {

// How a photo bitmap sits in a view. The bitmap is drawn centred at
// (viewport.width / 2 + pan.width, viewport.height / 2 + pan.height) at
// fit × zoom points per pixel, fit being min(viewport.width / image.width,
// viewport.height / image.height). View points and bitmap pixels both grow
// to the right and downwards from the top-left corner.
//
// A plain value; equal when the seven numbers are equal field by field (so a
// geometry holding a NaN equals nothing).
struct PhotoRenderGeometry {
    // Size of the view in points.
    CGSize viewport;
    // Pixel size of the upright bitmap being shown.
    CGSize image;
    // Magnification over fit: 1 shows the whole bitmap as large as it fits.
    double zoom = 1;
    // Offset of the bitmap's centre from the viewport's centre, in points.
    CGSize pan;

    friend bool operator==(const PhotoRenderGeometry&, const PhotoRenderGeometry&) = default;
};

} // namespace zorvik::app
