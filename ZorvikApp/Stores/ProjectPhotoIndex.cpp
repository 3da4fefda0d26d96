/*
 * Answers lookups by group, member and path from maps that are moved in whole by replace() or
 * patched group by group by replaceGroups(). A patch is valid only for groups that replaceable()
 * has accepted, since patching never updates the set of shared paths. Queries that start from a
 * photo trust the identifiers it carries before its path, and canRead() builds on them to compare
 * a read request with the member as recorded here.
 */
#include "ZorvikApp/Stores/ProjectPhotoIndex.h"

#include <utility>

namespace zorvik::app {

// Walks the bytes and the text together, with no allocation. Only lower-case digits match, so an
// upper-case form of the same identifier gives false.
bool describes(std::string_view text, const UUID& id) noexcept {
    static constexpr std::string_view digits = "0123456789abcdef";
    // 32 digits and 4 dashes; this check also keeps every index below within the text.
    if (text.size() != 36) {
        return false;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        // The dashes stand before bytes 4, 6, 8 and 10, at text offsets 8, 13, 18 and 23. The
        // position advances past a dash only at those bytes.
        if ((i == 4 || i == 6 || i == 8 || i == 10) && text[at++] != '-') {
            return false;
        }
        // High half first: a byte 0x3f must read as '3' and then 'f'.
        if (text[at++] != digits[id.bytes[i] >> 4] || text[at++] != digits[id.bytes[i] & 0x0f]) {
            return false;
        }
    }
    return true;
}

// Moves the four maps out, so the caller must not use them in the snapshot afterwards.
void ProjectPhotoIndex::replace(ProjectPhotoSnapshot& snapshot) {
    groupByID_ = std::move(snapshot.groupByID);
    photoByMember_ = std::move(snapshot.photoByMember);
    memberByPath_ = std::move(snapshot.memberByPath);
    sharedPaths_ = std::move(snapshot.sharedPaths);
}

bool ProjectPhotoIndex::replaceable(const PhotoAssetGroup& group) const {
    // A path passes when it is unknown or held by this very group; a shared path fails even if
    // this group is one of its holders.
    const auto ownPath = [this, &group](const std::string& path) {
        if (sharedPaths_.contains(path)) {
            return false;
        }
        const auto found = memberByPath_.find(path);
        return found == memberByPath_.end() || found->second.groupID == group.id;
    };
    for (const PhotoAssetMember& member : group.members) {
        if (!ownPath(member.currentPath)) {
            return false;
        }
    }
    // Two members of the group at one path would share it.
    for (std::size_t i = 0; i < group.members.size(); ++i) {
        for (std::size_t j = i + 1; j < group.members.size(); ++j) {
            if (group.members[i].currentPath == group.members[j].currentPath) {
                return false;
            }
        }
    }
    // The paths being given up count too: if an old member's path is shared with another group,
    // dropping it would change who holds that path, which replaceGroups() cannot record. A group
    // not known yet skips this step.
    if (const PhotoAssetGroup* old = find(group.id)) {
        for (const PhotoAssetMember& member : old->members) {
            if (!ownPath(member.currentPath)) {
                return false;
            }
        }
    }
    return true;
}

// Works in two passes: the old groups' entries are erased, then the new ones written. In the
// reverse order the erasing would remove fresh entries of members that stayed, and without it a
// member that left the group would still be found.
std::vector<std::string> ProjectPhotoIndex::replaceGroups(ProjectPhotoSnapshot& part) {
    std::vector<std::string> keys;
    for (const auto& [id, group] : part.groupByID) {
        keys.push_back(id.description());
        const auto old = groupByID_.find(id);
        if (old == groupByID_.end()) {
            continue;
        }
        for (const PhotoAssetMember& member : old->second.members) {
            photoByMember_.erase(member.id);
            const auto path = memberByPath_.find(member.currentPath);
            if (path != memberByPath_.end() && path->second.groupID == id) {
                // A sidecar's path leaves the lookup like the others but is not reported as a
                // decision key.
                if (member.kind != AssetMemberKind::sidecar) {
                    keys.push_back(member.currentPath);
                }
                memberByPath_.erase(path);
            }
        }
    }
    for (auto& [id, group] : part.groupByID) {
        groupByID_.insert_or_assign(id, std::move(group));
    }
    for (auto& [id, photo] : part.photoByMember) {
        photoByMember_.insert_or_assign(id, std::move(photo));
    }
    for (auto& [path, member] : part.memberByPath) {
        memberByPath_.insert_or_assign(path, std::move(member));
    }
    return keys;
}

void ProjectPhotoIndex::replaceDecision(const DecisionRecord& decision) {
    const auto found = groupByID_.find(decision.groupID);
    if (found == groupByID_.end()) {
        return;
    }
    // The group and its photos each carry the conflict state, so both are updated here; a member
    // with no photo entry is passed over.
    found->second.decision = decision;
    for (const PhotoAssetMember& member : found->second.members) {
        if (const auto photo = photoByMember_.find(member.id); photo != photoByMember_.end()) {
            photo->second.decisionConflict = decision.migrationConflict;
        }
    }
}

void ProjectPhotoIndex::countDecisions(ProjectCounts& counts) const {
    counts.selected = 0;
    counts.rejected = 0;
    counts.unresolved = 0;
    for (const auto& [id, group] : groupByID_) {
        if (!group.decision) {
            continue;
        }
        // The conflict is tested first, so each group counts at most once. With one group
        // selected, one selected but in conflict and one undecided, the result is selected 1,
        // unresolved 1, rejected 0.
        if (group.decision->migrationConflict) {
            ++counts.unresolved;
        } else if (group.decision->value == GroupDecision::selected) {
            ++counts.selected;
        } else if (group.decision->value == GroupDecision::rejected) {
            ++counts.rejected;
        }
    }
}

std::optional<GroupID> ProjectPhotoIndex::group(const std::string& path) const {
    const auto found = memberByPath_.find(path);
    if (found == memberByPath_.end()) {
        return std::nullopt;
    }
    return found->second.groupID;
}

std::optional<GroupID> ProjectPhotoIndex::group(const Photo& photo) const {
    if (!photo.assetGroupID) {
        return group(photo.path);
    }
    // A photo that names a group is that group's or nobody's: falling back
    // to its path could hand a decision to another group sharing the file.
    const std::optional<GroupID> id = GroupID::parse(*photo.assetGroupID);
    if (!id || !groupByID_.contains(*id)) {
        return std::nullopt;
    }
    return id;
}

// With a member identifier, the search stays inside the group that group(photo) gives, so an
// identifier belonging to another group's member yields nothing rather than that member.
std::optional<PhotoAssetMember> ProjectPhotoIndex::member(const Photo& photo) const {
    if (!photo.assetMemberID) {
        const auto found = memberByPath_.find(photo.path);
        if (found == memberByPath_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    const std::optional<MemberID> id = MemberID::parse(*photo.assetMemberID);
    const std::optional<GroupID> groupID = group(photo);
    const PhotoAssetGroup* found = id && groupID ? find(*groupID) : nullptr;
    if (!found) {
        return std::nullopt;
    }
    for (const PhotoAssetMember& candidate : found->members) {
        if (candidate.id == *id) {
            return candidate;
        }
    }
    return std::nullopt;
}

const PhotoAssetGroup* ProjectPhotoIndex::find(const GroupID& groupID) const {
    const auto found = groupByID_.find(groupID);
    return found == groupByID_.end() ? nullptr : &found->second;
}

std::optional<PhotoAssetGroup> ProjectPhotoIndex::assetGroup(const Photo& photo) const {
    const std::optional<GroupID> id = group(photo);
    const PhotoAssetGroup* found = id ? find(*id) : nullptr;
    if (!found) {
        return std::nullopt;
    }
    return *found;
}

std::vector<PhotoAssetMember> ProjectPhotoIndex::members(const GroupID& groupID) const {
    std::vector<PhotoAssetMember> shown;
    if (const PhotoAssetGroup* found = find(groupID)) {
        for (const PhotoAssetMember& candidate : found->members) {
            if (candidate.kind != AssetMemberKind::sidecar) {
                shown.push_back(candidate);
            }
        }
    }
    return shown;
}

std::optional<Photo> ProjectPhotoIndex::photo(const GroupID& groupID,
                                              const std::optional<MemberID>& memberID) const {
    const Photo* found = findPhoto(groupID, memberID);
    return found ? std::optional<Photo>(*found) : std::nullopt;
}

const Photo* ProjectPhotoIndex::findPhoto(const GroupID& groupID,
                                          const std::optional<MemberID>& memberID) const {
    if (memberID) {
        const auto found = photoByMember_.find(*memberID);
        // A member that is known but belongs to another group is not returned; control falls
        // through to the preferred member, as it does for an unknown member. The comparison by
        // describes() avoids parsing the photo's group text.
        if (found != photoByMember_.end() && found->second.assetGroupID &&
            describes(*found->second.assetGroupID, groupID.value())) {
            return &found->second;
        }
    }
    const PhotoAssetGroup* group = find(groupID);
    const std::optional<PhotoAssetMember> preferred =
        group ? group->preferredMember() : std::nullopt;
    if (!preferred) {
        return nullptr;
    }
    const auto found = photoByMember_.find(preferred->id);
    // The preferred member may have no photo entry, so null is possible for a known group too.
    return found == photoByMember_.end() ? nullptr : &found->second;
}

// Checks run from the photo's own flags to the recorded member, and the first mismatch refuses the
// read.
bool ProjectPhotoIndex::canRead(const Photo& photo, const ProjectID& projectID,
                                bool sourceAvailable) const {
    if (!photo.availableForRead || !photo.readRequest) {
        return false;
    }
    const std::optional<PhotoAssetMember> found = member(photo);
    if (!found) {
        return false;
    }
    const AssetReadRequest& request = *photo.readRequest;
    // A request made before the file moved or changed fails here on its path or version. A member
    // with no recorded version is refused, and that test must precede the dereference.
    if (request.projectID != projectID || request.memberID != found->id ||
        request.path != found->currentPath || !found->sourceVersion ||
        !(*found->sourceVersion == request.version)) {
        return false;
    }
    switch (found->availability) {
    case AssetAvailability::present:
        // Only this case depends on the source folder being available.
        return sourceAvailable;
    case AssetAvailability::relocated:
        // Moved to an output folder: readable wherever the source is.
        return true;
    case AssetAvailability::missing:
    case AssetAvailability::inaccessible:
    case AssetAvailability::trashed:
        return false;
    }
    return false;
}

} // namespace zorvik::app
