#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"

#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::app {

// The record of one focus and face analysis as the native library writes it
// (schema "m4-focus-face-app-v2"): which models made it, the analysed size,
// the focus point and the faces. No record is used before validate() has
// passed; nothing in it is ever corrected or clamped.
//
// JSON: every field below under its own name, all required; integers for the
// image size. Other keys ("faceThreshold", "faceGeometry") are ignored.
// Decoding checks types and presence only.
struct PhotoAnalysisMetadata {
    std::string schema;
    // SHA-256 of the focus and face models, 64 lowercase hexadecimal digits.
    std::string focusSHA;
    std::string faceSHA;
    // The upright analysed image.
    std::int64_t imageWidth = 0;
    std::int64_t imageHeight = 0;
    // Fractions 0...1 of the width from the left and of the height from the top.
    double pointX = 0;
    double pointY = 0;
    // The camera recorded the point (RAW) rather than the model estimating it.
    bool cameraRecorded = false;
    bool focusOnFace = false;
    std::vector<FaceAnalysisRegion> regions;

    static constexpr const char* schemaVersion = "m4-focus-face-app-v2";
    // The digests of the shipped models, as the native library reports them
    // (the same ones it checks its model files against and writes into every
    // analysis).
    static const char* expectedFocusSHA();
    static const char* expectedFaceSHA();

    // Throws BridgeError::message with the first rule broken, in this order:
    // "Invalid focus/face metadata" (schema, digests, a side under 512
    // pixels, a focus point that is not finite or outside 0...1, more than
    // 1000 regions), "Invalid face region" (a box that is not finite, not
    // positive or leaves 0...1, pixels below 1, a probability, detail
    // fraction or present clarity not finite or outside 0...1), "Inconsistent
    // face focus result" (focusOnFace differs from "some region contains the
    // focus").
    void validate() const;

    // The key prefix of cached analyses: schema, both model digests and the
    // recipe, ending with a colon; the photo's content key follows directly.
    static const std::string& cacheVersion();

    friend bool operator==(const PhotoAnalysisMetadata&, const PhotoAnalysisMetadata&) = default;
    Json toJson() const;
    static PhotoAnalysisMetadata fromJson(const Json& json);
};

} // namespace zorvik::app
