/*
 * Checks a photo's focus and face analysis record, converts it to and from JSON, and builds the
 * key prefix under which analyses are cached. fromJson() fills a record without judging its
 * values, so a decoded record has to go through validate() before its numbers are relied on.
 * validate() and cacheVersion() take the model digests from the same two bridge calls, so a record
 * made by other models is rejected and the cache prefix changes along with the models.
 */
#include "ZorvikApp/Engine/PhotoAnalysisMetadata.h"

#include "ZorvikApp/Engine/BridgeError.h"

#include "Bridge/ZorvikBridge.h"

#include "ZorvikCore/Foundation/Json.h"

#include <cmath>

namespace zorvik::app {

namespace {

bool isUnitValue(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

bool isValidRegion(const FaceAnalysisRegion& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
        !std::isfinite(r.height)) {
        return false;
    }
    // The region must lie wholly inside the unit square, with no rounding tolerance: x 0.75 with
    // width 0.25 sums to exactly 1 and passes, while a sum slightly above 1 fails.
    if (r.x < 0 || r.y < 0 || !(r.width > 0) || !(r.height > 0) || r.x + r.width > 1 ||
        r.y + r.height > 1) {
        return false;
    }
    if (r.pixels < 1 || !isUnitValue(r.meanProbability) || !isUnitValue(r.nativeDetailFraction)) {
        return false;
    }
    // Clarity is optional: an absent value is accepted, a present one must be a unit value like
    // the others.
    return !r.meanClarity || isUnitValue(*r.meanClarity);
}

} // namespace

const char* PhotoAnalysisMetadata::expectedFocusSHA() {
    return zorvik_focus_model_sha256();
}

const char* PhotoAnalysisMetadata::expectedFaceSHA() {
    return zorvik_face_model_sha256();
}

void PhotoAnalysisMetadata::validate() const {
    // The comparisons with C strings go through std::string, so they compare text, not pointers.
    // The region limit is tested here so that the loop below never walks an oversized list.
    const bool metadataValid = schema == schemaVersion && focusSHA == expectedFocusSHA() &&
                               faceSHA == expectedFaceSHA() && imageWidth >= 512 &&
                               imageHeight >= 512 && isUnitValue(pointX) && isUnitValue(pointY) &&
                               regions.size() <= 1000;
    if (!metadataValid) {
        throw BridgeError::message("Invalid focus/face metadata");
    }
    // With no regions this stays false, so a record that claims focusOnFace without a face is
    // rejected below.
    bool anyContainsFocus = false;
    for (const auto& region : regions) {
        if (!isValidRegion(region)) {
            throw BridgeError::message("Invalid face region");
        }
        anyContainsFocus = anyContainsFocus || region.containsFocus;
    }
    if (focusOnFace != anyContainsFocus) {
        throw BridgeError::message("Inconsistent face focus result");
    }
}

const std::string& PhotoAnalysisMetadata::cacheVersion() {
    // Built once, on the first call, and returned by reference afterwards. Changing the schema, a
    // digest or the recipe text gives new keys, so analyses stored under the former prefix are no
    // longer matched.
    static const std::string version =
        std::string(schemaVersion) + ":" + expectedFocusSHA() + ":" + expectedFaceSHA() +
        ":upright-srgb:whole512-m4-canvas9-boxes-score050-grid32-clarity2048-local16-display-"
        "ellipse-v2-camera-first-v1:";
    return version;
}

Json PhotoAnalysisMetadata::toJson() const {
    json::ObjectWriter writer;
    writer.put("schema", schema)
        .put("focusSHA", focusSHA)
        .put("faceSHA", faceSHA)
        .put("imageWidth", imageWidth)
        .put("imageHeight", imageHeight)
        .put("pointX", pointX)
        .put("pointY", pointY)
        .put("cameraRecorded", cameraRecorded)
        .put("focusOnFace", focusOnFace)
        .put("regions", regions);
    return writer.done();
}

// The key names must match those in toJson(). A field added on only one side either fails here as
// missing or is lost in a round trip.
PhotoAnalysisMetadata PhotoAnalysisMetadata::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    PhotoAnalysisMetadata metadata;
    metadata.schema = reader.required<std::string>("schema");
    metadata.focusSHA = reader.required<std::string>("focusSHA");
    metadata.faceSHA = reader.required<std::string>("faceSHA");
    metadata.imageWidth = reader.required<std::int64_t>("imageWidth");
    metadata.imageHeight = reader.required<std::int64_t>("imageHeight");
    metadata.pointX = reader.required<double>("pointX");
    metadata.pointY = reader.required<double>("pointY");
    metadata.cameraRecorded = reader.required<bool>("cameraRecorded");
    metadata.focusOnFace = reader.required<bool>("focusOnFace");
    metadata.regions = reader.required<std::vector<FaceAnalysisRegion>>("regions");
    return metadata;
}

} // namespace zorvik::app
