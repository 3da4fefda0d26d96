#pragma once

#include "native/analysis/face/m4/postprocess.h"
#include "native/analysis/focus/native/face_focus_summary.h"
#include "native/core/image/owned_image.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"

#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// The clarity of each detected face, measured by the defocus model on the
// face's own pixels. The photo's overview (the whole photo at 512 pixels)
// cannot tell a sharp face from a blurred one on a large photo, and the
// local map covers only the focus region; a window around each face can,
// at full resolution for faces of up to kFaceWindowSide pixels and reduced
// by a whole factor for larger ones so that the face still fits. A face
// between two whole factors is measured at both, its clarity blended by
// where its size lies between them: the clarity then follows the face's
// size without a jump, so the same face found a pixel larger or smaller
// (as in the photo stored turned) reads alike. Chosen by a whole factor
// alone, a face of 257 pixels was halved where one of 255 was not, and its
// clarity jumped from 0.45 to 0.76.
namespace zorvik::optical {

// The largest face side measured at full resolution, in photo pixels.
inline constexpr int kFaceWindowSide = 256;

// A 512 x 512 window of the photo around one face, `scale` window pixels per
// photo pixel (1 / k for a whole k >= 1), top left corner at photo pixel
// (left, top); parts outside the photo repeat its edge pixels.
struct FaceWindow {
    OwnedImage pixels;
    double left = 0;
    double top = 0;
    double scale = 1;
};

// How far a detection's face (box normalised to the photo) is reduced to
// measure it: its side over kFaceWindowSide, at least 1. A whole value is
// measured at that factor alone; one between two whole factors at both.
double faceReduction(const OwnedImage& photo, const face::m4::Detection& detection);

// The window of a detection reduced by the whole `factor` (at least 1).
// REQUIRES: the photo is tightly packed RGB8 and the box finite.
FaceWindow faceWindow(const OwnedImage& photo, const face::m4::Detection& detection, int factor);

// One entry per detection: the map of each that counts as a face
// (rawaf::countsAsFace), nothing for the others. One defocus prediction per
// face, two for a face between two whole factors, on the calling thread: the caller holds the model
// lock. Stops early (the remaining faces get nothing) when `stop` is requested. Throws the engine's
// and packing's failures.
std::vector<std::optional<rawaf::FaceClarityMap>>
measureFaceClarity(rawaf::Engine& engine, const OwnedImage& photo,
                   std::span<const face::m4::Detection> detections, bool vectorized,
                   const std::stop_token& stop);

} // namespace zorvik::optical
