#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/Project.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik::app {

// The photo list a project window shows, built from the project's asset
// groups, the catalogue's analysis records and the project's file-operation
// journal. Each non-sidecar member gets the catalogue record that describes
// the same file content (matched by modification time and byte count, first
// at its current or expected source path, else by its relative path), moved
// to the member's present place and tied to its group, member and read
// request; a member without such a record gets a placeholder. The journal
// only supplies the volume of a member whose file is not in its source
// place, so only the operations of such members' groups
// (groupsAwayFromSource) are needed.
//
// Catalogue paths are matched in their standardised form ("." and ".."
// components and doubled separators removed); member paths are used as
// stored. A pure computation: one pass per table; never fails.
struct ProjectPhotoSnapshot {
    // One record per group that has a preferred member and a RAW or JPEG
    // file that is not `missing`, in group order: a photo moved out of the
    // folder or deleted there is not shown (photoByMember still has it).
    std::vector<Photo> photos;
    // Decided groups by lower-case group UUID text, and by member current
    // path where exactly one member has that path.
    std::unordered_map<std::string, PhotoDecision> decisions;
    // Each current path that exactly one member of the project has.
    std::unordered_map<std::string, PhotoAssetMember> memberByPath;
    // Each current path that more than one member has.
    std::unordered_set<std::string> sharedPaths;
    // The record built for every non-sidecar member.
    std::unordered_map<MemberID, Photo> photoByMember;
    std::unordered_map<GroupID, PhotoAssetGroup> groupByID;

    // `records`: the catalogue's photos (empty when its list was absent);
    // `operations`: the file operations in journal order, at least every
    // one of the groups groupsAwayFromSource(groups) names (operations of
    // other groups change nothing).
    ProjectPhotoSnapshot(const std::vector<PhotoAssetGroup>& groups,
                         const std::vector<Photo>& records, const Project& definition,
                         const std::vector<FileOperationRecord>& operations);

    // The groups with a RAW or JPEG member that is not present in the source
    // folder and has a known version: the members whose volume only the
    // journal knows. In group order.
    static std::vector<GroupID> groupsAwayFromSource(const std::vector<PhotoAssetGroup>& groups);
};

} // namespace zorvik::app
