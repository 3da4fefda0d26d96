#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/AssetAvailability.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

// One member file of a photo group. `id`, `groupID` and
// `originalRelativePath` are set at creation and never change; the other
// fields may be assigned on a copy. Identified by `id` in lists and views.
//
// JSON: required "id", "groupID", "originalRelativePath", "currentPath",
// "kind", "availability"; optional "outputPath", "sourceVersion".
struct PhotoAssetMember {
    MemberID id;
    GroupID groupID;
    // Relative to the source folder when first discovered (no leading "/").
    std::string originalRelativePath;
    // Full path where the file is now.
    std::string currentPath;
    // Full path of the member's file in an output folder after a copy or move.
    std::optional<std::string> outputPath;
    AssetMemberKind kind = AssetMemberKind::raw;
    // The version when last seen; absent when unknown (then the member counts
    // as unavailable for new file operations).
    std::optional<SourceVersion> sourceVersion;
    AssetAvailability availability = AssetAvailability::present;

    friend bool operator==(const PhotoAssetMember&, const PhotoAssetMember&) = default;

    Json toJson() const;
    static PhotoAssetMember fromJson(const Json& json);
    // The member a JSON text holds: the result and the errors of
    // json::decodeText<PhotoAssetMember>(text). A text of the shape toJson()
    // writes is read straight into the fields, without a document in
    // between (a project's groups hold some 100,000 members, read at every
    // load and scan); any other text (unknown or repeated keys, nulls,
    // numbers with a fraction, errors) takes the document's way.
    static PhotoAssetMember fromJsonText(std::string_view text);
    // The text json::encodeText(member) writes, with its errors; written
    // straight from the fields when no string needs escaping.
    std::string toJsonText() const;
};

} // namespace zorvik
