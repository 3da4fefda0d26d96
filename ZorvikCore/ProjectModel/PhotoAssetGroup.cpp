/*
 * Picks the member that represents a photo group and converts the group, with its nested members
 * and decision, to and from JSON.
 */
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

std::optional<PhotoAssetMember> PhotoAssetGroup::preferredMember() const {
    // Kind is the outer loop so that it outranks list order: for a jpeg followed by a raw, the raw
    // is returned. A group with neither kind falls through to nullopt.
    for (const auto kind : {AssetMemberKind::raw, AssetMemberKind::jpeg}) {
        for (const auto& member : members) {
            if (member.kind == kind) {
                return member;
            }
        }
    }
    return std::nullopt;
}

Json PhotoAssetGroup::toJson() const {
    return json::ObjectWriter()
        .put("id", id)
        .put("pairingKey", pairingKey)
        .put("members", members)
        .put("issues", issues)
        .put("decision", decision)
        .done();
}

PhotoAssetGroup PhotoAssetGroup::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return PhotoAssetGroup{
        .id = r.required<GroupID>("id"),
        .pairingKey = r.required<std::string>("pairingKey"),
        .members = r.required<std::vector<PhotoAssetMember>>("members"),
        .issues = r.required<std::vector<std::string>>("issues"),
        .decision = r.optional<DecisionRecord>("decision"),
    };
}

} // namespace zorvik
