#pragma once

#include "native/analysis/focus/native/clarity_display.h"
#include "native/analysis/focus/native/face_focus_summary.h"
#include "native/optical/resources.h"

#include <cstdint>
#include <string>

// What one focus and face analysis hands the application: the JSON text of
// schema "m4-focus-face-app-v2" and two RGBA8 masks of the clarity display's
// size (at most 2,048 pixels a side).
namespace zorvik::optical {

struct Analysis {
    // Mask 0: the clarity overlay, every pixel (0, v, v, v).
    rawaf::ClarityDisplay clarityMask;
    // Mask 1: transparent but for a 2-pixel outline, inside the box, of every
    // face region, in (210, 70, 210, 210).
    rawaf::ClarityDisplay faceMask;
    std::string json;
    // The DCT scale the photo was analysed at, in eighths (8: full size;
    // JpegTimings::decodeEighths). The JSON's sizes and positions are the
    // photo's own at every scale.
    std::uint32_t decodeEighths = 8;
    // Counted among the result handles once handed out: count 1, bytes =
    // JSON length + both masks' bytes.
    resources::Lifetime lifetime{resources::Kind::ResultHandles, 0, 0};
};

// The analysis JSON, one line without white space, keys in this order:
// schema, focusSHA, faceSHA, faceThreshold (0.5), faceGeometry ("boxes"),
// imageWidth, imageHeight, pointX, pointY, cameraRecorded, focusOnFace,
// regions (x, y, width, height, pixels, meanProbability, meanClarity or null,
// nativeDetailFraction, containsFocus). Doubles are written as C's "%.17g"
// writes them (through std::to_chars, whatever the process locale); a value
// that is not finite, which has no JSON form, is written as null.
std::string focusFaceJson(const rawaf::FaceFocusSummary& summary, std::int32_t imageWidth,
                          std::int32_t imageHeight);

// A transparent mask of `width` x `height` with the outline of every region
// (normalised boxes) drawn 2 pixels wide inside the box; a box narrower or
// lower than a pixel still gets one pixel. REQUIRES: width, height >= 1.
rawaf::ClarityDisplay faceOutlineMask(std::int32_t width, std::int32_t height,
                                      const std::vector<rawaf::FaceFocusRegion>& regions);

} // namespace zorvik::optical

// What a ZorvikFocusFaceAnalysis handle of ZorvikBridge.h points to.
struct ZorvikFocusFaceAnalysis : zorvik::optical::Analysis {};
