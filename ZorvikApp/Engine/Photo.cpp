/*
 * Converts photo records to and from the catalogue's JSON and hashes them for use as keys.
 * toJson() and fromJson() must agree on their key names, since each spells them out separately.
 * The hash covers the project's own fields too, which the JSON leaves out.
 */
#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik::app {

Photo Photo::placeholder(std::string path) {
    Photo photo;
    photo.path = std::move(path);
    photo.analysisState = "unknown";
    photo.exposure = "unknown";
    photo.faceState = "unknown";
    photo.eyeState = "unknown";
    photo.focusState = "unknown";
    return photo;
}

Json Photo::toJson() const {
    json::ObjectWriter writer;
    writer.put("path", path)
        .put("mtime_ns", modifiedNanoseconds)
        .put("size_bytes", byteCount)
        .put("capture_time", captureTime)
        .put("camera_model", cameraModel)
        .put("width", width)
        .put("height", height)
        .put("iso", iso)
        .put("analysis_state", analysisState)
        .put("analysis_error", analysisError)
        .put("exposure", exposure)
        .put("face_state", faceState)
        .put("face_count", faceCount)
        .put("eye_state", eyeState)
        .put("focus_state", focusState)
        .put("preview_focus_score", previewFocusScore)
        .put("cluster_id", clusterId)
        .put("cluster_kind", clusterKind);
    return writer.done();
}

// The six project fields keep their defaults here, so a record that goes through toJson() and back
// loses its group and member identifiers, and availableForRead returns as true.
Photo Photo::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    Photo photo;
    photo.path = reader.required<std::string>("path");
    photo.captureTime = reader.required<std::string>("capture_time");
    photo.cameraModel = reader.required<std::string>("camera_model");
    photo.width = reader.required<std::int64_t>("width");
    photo.height = reader.required<std::int64_t>("height");
    photo.iso = reader.required<std::int64_t>("iso");
    photo.analysisState = reader.required<std::string>("analysis_state");
    photo.analysisError = reader.optional<std::string>("analysis_error");
    photo.exposure = reader.required<std::string>("exposure");
    photo.faceState = reader.required<std::string>("face_state");
    photo.faceCount = reader.optional<std::int64_t>("face_count");
    photo.eyeState = reader.required<std::string>("eye_state");
    photo.focusState = reader.required<std::string>("focus_state");
    photo.previewFocusScore = reader.optional<double>("preview_focus_score");
    photo.clusterId = reader.optional<std::string>("cluster_id");
    photo.clusterKind = reader.optional<std::string>("cluster_kind");
    photo.modifiedNanoseconds = reader.optional<std::int64_t>("mtime_ns");
    photo.byteCount = reader.optional<std::int64_t>("size_bytes");
    return photo;
}

const char* photoDecisionText(PhotoDecision decision) {
    return decision == PhotoDecision::selected ? "selected" : "skipped";
}

} // namespace zorvik::app

namespace {

// Folds values into one seed. Each step mixes in the seed so far, so the order of the add() calls
// affects the result.
struct Hasher {
    std::size_t seed = 0;

    template <class T>
    void add(const T& value) {
        seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    // Being no template, this overload wins for doubles, including those inside an optional. The
    // explicit add<double> picks the generic template; a plain add() would call itself forever.
    void add(double value) {
        // -0.0 == 0.0, so both must hash alike.
        add<double>(value == 0.0 ? 0.0 : value);
    }
    template <class T>
    void add(const std::optional<T>& value) {
        // The flag keeps absent and zero apart: an absent face count adds only false, while a
        // count of 0 adds true and then 0.
        add<bool>(value.has_value());
        if (value) {
            add(*value);
        }
    }
};

} // namespace

// operator== is defaulted and takes in new fields by itself, but this list does not. Omitting a
// compared field only costs collisions; hashing something that equal photos can differ in would
// break lookups.
std::size_t
std::hash<zorvik::app::Photo>::operator()(const zorvik::app::Photo& photo) const noexcept {
    Hasher h;
    h.add(photo.path);
    h.add(photo.captureTime);
    h.add(photo.cameraModel);
    h.add(photo.width);
    h.add(photo.height);
    h.add(photo.iso);
    h.add(photo.analysisState);
    h.add(photo.analysisError);
    h.add(photo.exposure);
    h.add(photo.faceState);
    h.add(photo.faceCount);
    h.add(photo.eyeState);
    h.add(photo.focusState);
    h.add(photo.previewFocusScore);
    h.add(photo.clusterId);
    h.add(photo.clusterKind);
    h.add(photo.modifiedNanoseconds);
    h.add(photo.byteCount);
    h.add(photo.relativeDirectory);
    h.add(photo.decisionConflict);
    h.add(photo.assetGroupID);
    h.add(photo.assetMemberID);
    // The request goes in through its cache key, so the presence flag that the optional overload
    // would add is written by hand. Requests that compare equal must give equal keys.
    h.add<bool>(photo.readRequest.has_value());
    if (photo.readRequest) {
        h.add(photo.readRequest->cacheKey());
    }
    h.add(photo.availableForRead);
    return h.seed;
}
