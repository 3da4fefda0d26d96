#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"

#include "ZorvikCore/ProjectModel/DecisionRecord.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik::app {

// Whether `text` is the text form of `id` (StableID::description()), told
// without writing that text: the walks over every member of a large folder
// compare identifiers by the ten thousand.
bool describes(std::string_view text, const UUID& id) noexcept;

// The lookups over the photo snapshot a project store last published: a
// group by its identifier, a member by its current path, a photo by its
// member. Replaced whole with each snapshot, so every answer comes from the
// same one. Answers never fail: unknown input gives absent or empty.
//
// Main executor only (a field of the project store).
class ProjectPhotoIndex {
public:
    // Takes the snapshot's lookup maps; its photos and decisions stay.
    void replace(ProjectPhotoSnapshot& snapshot);
    // Whether `group`, replacing the group with its identifier, leaves every
    // current path the index knows as one member's (or as shared) as it was:
    // neither its old nor its new members' paths are shared, nor held by a
    // member of another group. Then replaceGroups() may replace it.
    bool replaceable(const PhotoAssetGroup& group) const;
    // Replaces the groups of `part`, a snapshot of only some groups of the
    // project, each replaceable(): their lookups are taken from it. Returns
    // the decision keys of the groups replaced (their identifiers and their
    // members' unique paths, as ProjectPhotoSnapshot::decisions keys them).
    std::vector<std::string> replaceGroups(ProjectPhotoSnapshot& part);
    // A decision stored after the snapshot was read: the group's decision,
    // and its members' photos' conflict flag, as that decision has them. An
    // unknown group changes nothing.
    void replaceDecision(const DecisionRecord& decision);
    // Sets the counts of selected, rejected and conflicting groups in
    // `counts` from the groups' decisions as held here.
    void countDecisions(ProjectCounts& counts) const;

    // The group of the member at `path` (a path a Photo carries).
    std::optional<GroupID> group(const std::string& path) const;
    // By the photo's group identifier when it has one (a text that is not a
    // UUID, or a group not in the snapshot, gives absent: never the path),
    // else by its path.
    std::optional<GroupID> group(const Photo& photo) const;
    // By the photo's member identifier within its group when it has one,
    // else by its path.
    std::optional<PhotoAssetMember> member(const Photo& photo) const;
    // The group as the snapshot holds it; null when unknown. Valid until the
    // next replace().
    const PhotoAssetGroup* find(const GroupID& groupID) const;
    std::optional<PhotoAssetGroup> assetGroup(const Photo& photo) const;
    // The group's RAW and JPEG members in stored order.
    std::vector<PhotoAssetMember> members(const GroupID& groupID) const;
    // The photo of `memberID` when it belongs to `groupID`, else the photo
    // of the group's preferred member.
    std::optional<Photo> photo(const GroupID& groupID,
                               const std::optional<MemberID>& memberID) const;
    // The same photo without a copy; null when there is none. Valid until
    // the next change of the index.
    const Photo* findPhoto(const GroupID& groupID, const std::optional<MemberID>& memberID) const;
    // Whether the photo's read request names project `projectID`, the
    // photo's member, the member's current path and recorded version, and
    // the member is present (while `sourceAvailable`) or relocated.
    bool canRead(const Photo& photo, const ProjectID& projectID, bool sourceAvailable) const;

private:
    std::unordered_map<std::string, PhotoAssetMember> memberByPath_;
    std::unordered_map<MemberID, Photo> photoByMember_;
    std::unordered_map<GroupID, PhotoAssetGroup> groupByID_;
    std::unordered_set<std::string> sharedPaths_;
};

} // namespace zorvik::app
