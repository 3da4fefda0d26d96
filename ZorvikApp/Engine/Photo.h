#pragma once

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Foundation/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zorvik::app {

// The application's record of one photo, as every view, store and image
// service sees it. The first 18 fields come from the native catalogue's JSON
// (keys in snake_case, listed at each field); the last six are never decoded
// and are filled by the project photo snapshot.
//
// JSON: required "path", "capture_time", "camera_model", "width", "height",
// "iso", "analysis_state", "exposure", "face_state", "eye_state",
// "focus_state" (present and not null); optional "analysis_error",
// "face_count", "preview_focus_score", "cluster_id", "cluster_kind",
// "mtime_ns", "size_bytes" (missing or null: absent). A value of the wrong
// kind fails the decoding (a fraction where an integer is expected included).
// Written with the same 18 keys, absent optionals left out.
struct Photo {
    std::string path;
    std::string captureTime;
    std::string cameraModel;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t iso = 0;
    std::string analysisState;
    // Why the catalogue's analysis failed, as the native library put it.
    std::optional<std::string> analysisError;
    std::string exposure;
    std::string faceState;
    std::optional<std::int64_t> faceCount;
    std::string eyeState;
    std::string focusState;
    std::optional<double> previewFocusScore;
    std::optional<std::string> clusterId;
    // "singleton", "burst" or "near_duplicate"; other texts are kept as they come.
    std::optional<std::string> clusterKind;
    // The file version the catalogue analysed.
    std::optional<std::int64_t> modifiedNanoseconds;
    std::optional<std::int64_t> byteCount;

    // Folder part of the member's original relative path ("" in the source
    // folder itself).
    std::optional<std::string> relativeDirectory;
    bool decisionConflict = false;
    // Lower-case UUID texts.
    std::optional<std::string> assetGroupID;
    std::optional<std::string> assetMemberID;
    // Absent when the file's volume or version is unknown.
    std::optional<AssetReadRequest> readRequest;
    // The member's file can be read where the project expects it.
    bool availableForRead = true;

    // The record of a photo the catalogue does not describe: the path, empty
    // texts, zero sizes, every state word "unknown", nothing else.
    static Photo placeholder(std::string path);

    // The group identifier when known, else the path. All keyed state of the
    // views (decisions, selection, index maps) uses this text.
    const std::string& id() const { return assetGroupID ? *assetGroupID : path; }

    // All 24 fields (the score as a number: -0.0 equals 0.0).
    friend bool operator==(const Photo&, const Photo&) = default;

    Json toJson() const;
    static Photo fromJson(const Json& json);
};

// The user interface's decision value; JSON is the text.
enum class PhotoDecision { selected, skipped };

const char* photoDecisionText(PhotoDecision decision);

} // namespace zorvik::app

// Consistent with operator==: every field in order, each optional as a
// presence flag and its value, the read request through its cacheKey().
template <>
struct std::hash<zorvik::app::Photo> {
    std::size_t operator()(const zorvik::app::Photo& photo) const noexcept;
};
