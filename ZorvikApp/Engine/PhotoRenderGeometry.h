#pragma once

#include "ZorvikApp/Engine/CGPoint.h"
#include "ZorvikApp/Engine/CGSize.h"

#include <array>
#include <optional>
#include <vector>

namespace zorvik::app {

struct FaceAnalysisRegion;

// A rectangle of a bitmap in pixels, origin top-left.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// How a photo bitmap sits in a view. The bitmap is drawn centred at
// (viewport.width / 2 + pan.width, viewport.height / 2 + pan.height) at
// fit × zoom points per pixel, fit being min(viewport.width / image.width,
// viewport.height / image.height). View points and bitmap pixels both grow
// to the right and downwards from the top-left corner.
//
// A plain value; equal when the seven numbers are equal field by field (so a
// geometry holding a NaN equals nothing). The operations are pure and answer
// nothing rather than a non-finite or degenerate placement; none of them
// clamps the pan (the views that move it do).
struct PhotoRenderGeometry {
    // Size of the view in points.
    CGSize viewport;
    // Pixel size of the upright bitmap being shown.
    CGSize image;
    // Magnification over fit: 1 shows the whole bitmap as large as it fits.
    double zoom = 1;
    // Offset of the bitmap's centre from the viewport's centre, in points.
    CGSize pan;

    // The face under `point` (view points): of the regions whose box holds
    // the point (left and top edges in, right and bottom edges out) the one
    // of smallest area, the first of equal areas, so the inner of nested
    // boxes wins. Null when the whole bitmap has no placement (uniforms),
    // the point lies
    // outside the viewport (x = viewport width included) or no box holds it.
    // The pointer is into `regions`.
    const FaceAnalysisRegion* face(CGPoint point,
                                   const std::vector<FaceAnalysisRegion>& regions) const;

    friend bool operator==(const PhotoRenderGeometry&, const PhotoRenderGeometry&) = default;

    // Finite positive viewport and image sides, a finite zoom above 0 and a
    // finite pan: the test every drawing of the geometry starts with.
    bool valid() const noexcept;

    // Points per bitmap pixel at zoom 1, and as drawn (fit × zoom).
    double fitScale() const noexcept;
    double drawnScale() const noexcept;

    // Where the rectangle `r` of the bitmap lands, in normalised device
    // coordinates of the viewport (-1...1, y up): half-extents x and y, then
    // the centre x and y, as 32-bit floats. Nothing for an invalid geometry,
    // an empty rectangle, one not inside the bitmap, or a non-finite result.
    std::optional<std::array<float, 4>> uniforms(PixelRect r) const noexcept;

    // `offset`, given in this geometry, scaled to keep the same relative
    // position in `target` (by the ratio of the displayed sizes per axis).
    std::optional<CGSize> mappedPan(CGSize offset,
                                    const PhotoRenderGeometry& target) const noexcept;

    // The same bitmap on a screen of `screen` points. With
    // `preserveMagnification` it keeps its drawn scale and pan; without, it
    // fills the screen but never beyond one source pixel per device pixel
    // (`sourcePixels` may be in the camera's unrotated orientation), and the
    // pan is mapped.
    std::optional<PhotoRenderGeometry> fullscreen(CGSize screen, CGSize sourcePixels,
                                                  double backingScale,
                                                  bool preserveMagnification) const noexcept;
};

} // namespace zorvik::app
