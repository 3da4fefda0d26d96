/*
 * Carries a file operation plan and its member plans to and from JSON. The plan writes its members
 * as a nested list, and reading asks for a vector of FileMemberPlan, so the two pairs of functions
 * have to stay in step. No path, count or version is checked here; FileOperationRecord::validate()
 * does that for the record that holds the plan.
 */
#include "ZorvikCore/FileOperations/FileOperationPlan.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

Json FileMemberPlan::toJson() const {
    return json::ObjectWriter()
        .put("memberID", memberID)
        .put("kind", kind)
        .put("sourcePath", sourcePath)
        .put("sourceVersion", sourceVersion)
        .put("originalRelativePath", originalRelativePath)
        .put("destinationPath", destinationPath)
        .put("stagingPath", stagingPath)
        .put("sourceHoldingPath", sourceHoldingPath)
        .done();
}

FileMemberPlan FileMemberPlan::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    // Designated initialisers follow declaration order and a braced list is evaluated left to
    // right, so the keys are read in that order and the first unreadable one decides which error
    // is reported.
    return FileMemberPlan{
        .memberID = reader.required<MemberID>("memberID"),
        .kind = reader.required<AssetMemberKind>("kind"),
        .sourcePath = reader.required<std::string>("sourcePath"),
        .sourceVersion = reader.optional<SourceVersion>("sourceVersion"),
        .originalRelativePath = reader.required<std::string>("originalRelativePath"),
        .destinationPath = reader.optional<std::string>("destinationPath"),
        .stagingPath = reader.optional<std::string>("stagingPath"),
        .sourceHoldingPath = reader.required<std::string>("sourceHoldingPath"),
    };
}

// The key names are part of the stored journal payload. Renaming one here, even together with
// fromJson(), would leave records already stored with the old name.
Json FileOperationPlan::toJson() const {
    return json::ObjectWriter()
        .put("id", id)
        .put("projectID", projectID)
        .put("groupID", groupID)
        .put("decisionRevision", decisionRevision)
        .put("rules", rules)
        .put("source", source)
        .put("action", action)
        .put("members", members)
        .put("issues", issues)
        .put("decisionBefore", decisionBefore)
        .put("undoOf", undoOf)
        .done();
}

FileOperationPlan FileOperationPlan::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    // A missing "undoOf" reads as a forward operation, and validation then applies the forward
    // rules instead of the undo rules.
    return FileOperationPlan{
        .id = reader.required<OperationID>("id"),
        .projectID = reader.required<ProjectID>("projectID"),
        .groupID = reader.required<GroupID>("groupID"),
        .decisionRevision = reader.required<std::int64_t>("decisionRevision"),
        .rules = reader.required<ProjectRules>("rules"),
        .source = reader.required<SourceReference>("source"),
        .action = reader.required<FileAction>("action"),
        .members = reader.required<std::vector<FileMemberPlan>>("members"),
        .issues = reader.required<std::vector<std::string>>("issues"),
        .decisionBefore = reader.optional<DecisionRecord>("decisionBefore"),
        .undoOf = reader.optional<OperationID>("undoOf"),
    };
}

} // namespace zorvik
