#pragma once

#include "native/analysis/face/m4/postprocess.h"
#include "native/analysis/focus/native/raw_af_pipeline_clarity.h"
#include "native/core/engine/raw_af_record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// For every confidently detected face (confidence at least 0.5, a box that
// is not empty): its box, its mean clarity over 32 x 32 sample points, how
// much of it the local clarity map covers, and whether it holds the focus
// point.
namespace zorvik::rawaf {

struct FaceFocusRegion {
    // The detection box normalised to the photo: left, top, width, height.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::int32_t pixels = 1024; // clarity samples taken (32 x 32)
    double meanProbability = 0; // the detection's confidence
    // The mean of the samples that had data; absent when none had.
    std::optional<double> meanClarity;
    // Share of the 1,024 points the local map (Record::composedClarity)
    // covers with data.
    double nativeDetailFraction = 0;
    // The reported focus point lies in the box (edges included).
    bool containsFocus = false;
};

// A face's own clarity window: the defocus model's answer for a 512 x 512
// window of the photo around the face, sampled at `scale` window pixels per
// photo pixel (1, full resolution, for faces of up to a few hundred pixels;
// a whole reduction for larger ones, so that the face fits the window),
// whose top left corner is photo pixel (left, top). Every face is measured this way at a
// resolution where focus shows, whatever the local map covers, so that faces
// of one photo and of different photos read alike.
struct FaceClarityWindow {
    ClarityMap map; // over the window, in window pixels
    double left = 0;
    double top = 0;
    double scale = 1;
};

// A face measured at one scale, or between two: at the scale of `finer`
// and, with the share `coarserShare` (0..1) of each sample, at `coarser`'s,
// so that its clarity follows its size without a jump.
struct FaceClarityMap {
    FaceClarityWindow finer;
    std::optional<FaceClarityWindow> coarser;
    double coarserShare = 0;
};

// Whether a detection is summarised as a face: confidence at least 0.5 and a
// box that is not empty.
bool countsAsFace(const face::m4::Detection& detection) noexcept;

struct FaceFocusSummary {
    double pointX = 0; // reported focus point, normalised 0..1
    double pointY = 0;
    bool cameraRecorded = false;          // the point is the camera's own
    bool focusOnFace = false;             // some region contains the point
    std::vector<FaceFocusRegion> regions; // in detection order
};

// Whether the faces are numerous enough (16,384 cells per counted face) to
// pay for composing the full-photo map rather than sampling it lazily.
// Throws std::runtime_error "Invalid detection summary geometry" (width or
// height below 512, more than 100,000,000 pixels or 1,000 detections),
// "Invalid detection confidence" and "Invalid detection box".
bool planComposedClaritySampling(int width, int height,
                                 std::span<const face::m4::Detection> detections);

// The summary of `record`'s photo. `cameraPoint`, when given, is the
// camera-recorded focus point normalised to 0..1 and replaces the found one.
// `faceClarity`, when not empty, holds one entry per detection: a face that
// has its own map takes its clarity samples from it (the local map still
// gives nativeDetailFraction); the others read the record's clarity.
// Throws the failures of planComposedClaritySampling, "Invalid face clarity
// geometry", "Invalid face clarity maps" (neither empty nor one per
// detection, or a scale outside 0..1), "Invalid lazy clarity record",
// "Invalid display focus point", "Invalid face clarity value" and those of
// composeClarity and the ComposedClaritySampler constructor.
FaceFocusSummary
summarizeDetectedFaceFocus(const Record& record, std::span<const face::m4::Detection> detections,
                           std::optional<PixelPoint> cameraPoint,
                           std::span<const std::optional<FaceClarityMap>> faceClarity = {});

namespace detail {

// Throws "Invalid face clarity geometry" for a map without cells, an empty
// rectangle or arrays of another length.
void validateMap(const ClarityMap& map);

// Bilinear clarity at a pixel position over the cells that have data;
// absent outside the map or when no neighbouring cell has data. Throws
// "Invalid face clarity value" for a sampled cell whose clarity is outside
// 0..1 or not finite.
std::optional<double> clarityAt(const ClarityMap& map, double x, double y);

} // namespace detail

} // namespace zorvik::rawaf
