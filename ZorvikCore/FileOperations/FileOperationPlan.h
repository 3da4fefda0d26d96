#pragma once

#include "ZorvikCore/FileOperations/FileAction.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/ProjectModel/DecisionRecord.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/SourceVersion.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One member file as planned. Fixed once the record is created; an undo plan
// repeats its forward plan's members, and so its staging and holding names.
//
// JSON: {"memberID", "kind", "sourcePath", "sourceVersion"?,
//        "originalRelativePath", "destinationPath"?, "stagingPath"?,
//        "sourceHoldingPath"}.
struct FileMemberPlan {
    MemberID memberID;
    AssetMemberKind kind = AssetMemberKind::raw;
    // Absolute path of the member file when the plan was made.
    std::string sourcePath;
    // The version the project recorded for the member; absent for an
    // unversioned member (the operation is then created blocked).
    std::optional<SourceVersion> sourceVersion{};
    // Path below the source folder as first discovered; reproduced below the
    // destination folder.
    std::string originalRelativePath;
    // `copy` and `move`: absolute, standardised path of the output file.
    std::optional<std::string> destinationPath{};
    // Present exactly when destinationPath is: the staging file beside it.
    std::optional<std::string> stagingPath{};
    // Where the source waits before removal: "held" inside the private holding
    // folder, or for `trash` the file under its own name inside the packet.
    std::string sourceHoldingPath;

    friend bool operator==(const FileMemberPlan&, const FileMemberPlan&) = default;

    Json toJson() const;
    static FileMemberPlan fromJson(const Json& json);
};

// The immutable intent of one file operation on one photo group, fixed when
// the record is created.
//
// JSON: {"id", "projectID", "groupID", "decisionRevision", "rules", "source",
//        "action", "members", "issues", "decisionBefore"?, "undoOf"?}.
struct FileOperationPlan {
    // A new random identifier per plan; also the record's identifier.
    OperationID id;
    ProjectID projectID;
    GroupID groupID;
    // The decision this forward operation carries out, or that an undo
    // restores (at least 1).
    std::int64_t decisionRevision = 1;
    // The rules in force for the decision (an undo copies the forward one's).
    ProjectRules rules;
    // The project's source folder when the plan was made.
    SourceReference source;
    FileAction action = FileAction::markOnly;
    // One entry per member file, in the group's member order (1 to 1000).
    std::vector<FileMemberPlan> members;
    // The group's pairing issues; a non-empty list creates the operation blocked.
    std::vector<std::string> issues{};
    // Forward: the decision before this one; undo: the decision being undone.
    std::optional<DecisionRecord> decisionBefore{};
    // Absent for a forward operation; for an undo, the operation it reverses.
    std::optional<OperationID> undoOf{};

    friend bool operator==(const FileOperationPlan&, const FileOperationPlan&) = default;

    Json toJson() const;
    static FileOperationPlan fromJson(const Json& json);
};

} // namespace zorvik
