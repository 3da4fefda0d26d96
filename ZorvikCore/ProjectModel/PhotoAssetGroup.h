#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/DecisionRecord.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One photo group: the RAW, JPEG and sidecar files of one shot. `id` and
// `pairingKey` never change. Nothing checks that the members' groupIDs or the
// decision's groupID equal `id`, or that there are members.
//
// JSON: required "id", "pairingKey", "members", "issues" (empty lists are
// written as empty arrays); optional "decision".
struct PhotoAssetGroup {
    GroupID id;
    // The key under which discovery paired the member files.
    std::string pairingKey;
    // In the creator's order; the project database reads them ordered by
    // originalRelativePath.
    std::vector<PhotoAssetMember> members;
    // Pairing problems as short tokens ("duplicate-member-path",
    // "multiple-raw-candidates", "shared-sidecar:<path>", ...).
    std::vector<std::string> issues;
    std::optional<DecisionRecord> decision;

    // The member that stands for the group: the first raw member in list order,
    // else the first jpeg, else absent. Availability plays no part. A copy, so
    // that it outlives a temporary group.
    std::optional<PhotoAssetMember> preferredMember() const;

    friend bool operator==(const PhotoAssetGroup&, const PhotoAssetGroup&) = default;

    Json toJson() const;
    static PhotoAssetGroup fromJson(const Json& json);
};

} // namespace zorvik
