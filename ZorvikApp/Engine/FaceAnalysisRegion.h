#pragma once

#include "ZorvikApp/Engine/CGRect.h"
#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/PhotoRenderGeometry.h"

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

// One detected face of a focus and face analysis, in coordinates normalised
// to 0...1 of the upright analysed image. Decoding checks types and presence
// only; PhotoAnalysisMetadata::validate() holds the value rules.
//
// JSON: required "x", "y", "width", "height", "pixels" (integer),
// "meanProbability", "nativeDetailFraction", "containsFocus"; optional
// "meanClarity" (missing or null: absent; left out when absent).
struct FaceAnalysisRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Sample points the region was measured over (a 32 x 32 grid: 1024).
    std::int64_t pixels = 0;
    double meanProbability = 0;
    // Mean clarity of the sample points that have one; absent when none has.
    std::optional<double> meanClarity;
    double nativeDetailFraction = 0;
    // The focus point lies inside the box, edges included.
    bool containsFocus = false;

    // The row identity in lists of faces: "x,y,width,height", each the
    // shortest decimal text that reads back as the same number.
    std::string identity() const;

    // The region of largest area (width x height, counted only when both
    // sides are positive and the area finite); the first of equal areas;
    // absent when none counts.
    static std::optional<FaceAnalysisRegion>
    largest(const std::vector<FaceAnalysisRegion>& regions);

    // The geometry that zooms the detail view onto this face: the face box
    // covers 65 % of the viewport's tighter side, the zoom (over fit) at
    // least 1.5 and then at most `maximumZoom` (the cap wins over the floor),
    // and the face is centred as far as the photo's edges allow (an axis on
    // which the zoomed photo is no larger than the viewport stays centred).
    // `viewport` in points, `source` the pixel size the box is normalised to.
    // Absent unless the viewport and source sides, the box's sides and
    // `maximumZoom` are all greater than 0 (NaN is not; infinity is), and
    // when the zoom or the pan would come out not finite: the caller then
    // leaves its view as it is.
    std::optional<PhotoRenderGeometry> detailGeometry(CGSize viewport, CGSize source,
                                                      double maximumZoom) const;

    // The square of a bitmap of `size` pixels that shows this face: side the
    // box's longer side in pixels, at most the bitmap's shorter side (no
    // margin), centred on the face and then moved inside the bitmap.
    CGRect squareCrop(CGSize size) const;

    friend bool operator==(const FaceAnalysisRegion&, const FaceAnalysisRegion&) = default;
    Json toJson() const;
    static FaceAnalysisRegion fromJson(const Json& json);
};

// The two numbers that clarity sorting and thumbnail badges take from the
// faces of one validated analysis: the mean of the faces' clarities that are
// finite and within 0...1, and the largest face's clarity (not replaced by
// another face's when the largest face has none).
struct FaceClarityResult {
    std::optional<double> score;
    std::optional<double> largestFaceScore;

    FaceClarityResult() = default;
    FaceClarityResult(std::optional<double> score, std::optional<double> largestFaceScore)
        : score(score), largestFaceScore(largestFaceScore) {}
    explicit FaceClarityResult(const std::vector<FaceAnalysisRegion>& regions);

    friend bool operator==(const FaceClarityResult&, const FaceClarityResult&) = default;
};

} // namespace zorvik::app
