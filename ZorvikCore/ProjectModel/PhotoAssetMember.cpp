#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

namespace zorvik {

Json PhotoAssetMember::toJson() const {
    return json::ObjectWriter()
        .put("id", id)
        .put("groupID", groupID)
        .put("originalRelativePath", originalRelativePath)
        .put("currentPath", currentPath)
        .put("outputPath", outputPath)
        .put("kind", kind)
        .put("sourceVersion", sourceVersion)
        .put("availability", availability)
        .done();
}

PhotoAssetMember PhotoAssetMember::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return PhotoAssetMember{
        .id = r.required<MemberID>("id"),
        .groupID = r.required<GroupID>("groupID"),
        .originalRelativePath = r.required<std::string>("originalRelativePath"),
        .currentPath = r.required<std::string>("currentPath"),
        .outputPath = r.optional<std::string>("outputPath"),
        .kind = r.required<AssetMemberKind>("kind"),
        .sourceVersion = r.optional<SourceVersion>("sourceVersion"),
        .availability = r.required<AssetAvailability>("availability"),
    };
}

} // namespace zorvik
