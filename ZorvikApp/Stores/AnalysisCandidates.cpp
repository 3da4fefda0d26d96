/*
 * Works out once, from a whole snapshot, which members of each photo group still need analysis,
 * and later merges that with a chain of newer changes. The constructor runs of() over the groups
 * and keeps each group's position and its count of members without a record. gather() then swaps
 * changed groups in at their old positions and appends new ones, while anyUnrecorded() works from
 * the counts. Both walk the chain newest first and use the first entry met for a group, so its
 * older entries are ignored.
 */
#include "ZorvikApp/Stores/AnalysisCandidates.h"

#include "ZorvikApp/Stores/ProjectPhotoIndex.h"

#include <utility>

namespace zorvik::app {

namespace {

std::size_t unrecordedCount(const AnalysisCandidates::Group& group) {
    std::size_t count = 0;
    for (const AnalysisCandidates::Member& member : group.members) {
        count += member.unrecorded ? 1 : 0;
    }
    return count;
}

} // namespace

AnalysisCandidates::AnalysisCandidates(const std::vector<PhotoAssetGroup>& groups,
                                       const std::unordered_map<MemberID, Photo>& photoByMember) {
    groups_.reserve(groups.size());
    unrecordedIn_.reserve(groups.size());
    placeOf_.reserve(groups.size());
    // As ProjectPhotoIndex::findPhoto finds a member's own photo.
    const auto findPhoto = [&photoByMember](const GroupID& group,
                                            const MemberID& member) -> const Photo* {
        const auto found = photoByMember.find(member);
        // A photo whose group identifier is absent or does not match is treated as no photo, and
        // the member is then taken for analysis.
        return found != photoByMember.end() && found->second.assetGroupID &&
                       describes(*found->second.assetGroupID, group.value())
                   ? &found->second
                   : nullptr;
    };
    for (const PhotoAssetGroup& group : groups) {
        // placeOf_ gets the index the group is about to have. Skipping a repeated id before either
        // push keeps groups_ and unrecordedIn_ aligned and counts no group twice.
        if (!placeOf_.try_emplace(group.id, groups_.size()).second) {
            continue;
        }
        groups_.push_back(of(group, findPhoto));
        unrecordedIn_.push_back(unrecordedCount(groups_.back()));
        unrecorded_ += unrecordedIn_.back();
    }
}

bool AnalysisCandidates::analysable(const PhotoAssetMember& member) {
    return member.kind != AssetMemberKind::sidecar &&
           member.availability == AssetAvailability::present;
}

// A member without a source version gives false and so is taken. A record made at 100 bytes no
// longer matches once the file is seen with 120.
bool AnalysisCandidates::analysedAsItIs(const Photo* photo, const PhotoAssetMember& member) {
    return photo != nullptr && member.sourceVersion && photo->assetMemberID &&
           describes(*photo->assetMemberID, member.id.value()) &&
           photo->analysisState == "complete" &&
           photo->byteCount == member.sourceVersion->byteCount &&
           photo->modifiedNanoseconds == member.sourceVersion->modifiedNanoseconds;
}

bool AnalysisCandidates::unrecorded(const Photo* photo) {
    return photo != nullptr && photo->readRequest && !photo->byteCount;
}

AnalysisCandidates::Changes::~Changes() {
    // A use count of 1 means only `next` holds the link. Its older link is moved out before it is
    // destroyed, so its own destructor finds nothing to descend into. A link held elsewhere ends
    // the loop, as its holder still needs the rest of the chain.
    std::shared_ptr<const Changes> next = std::move(older);
    // A link no one else holds goes here, its own older one taken first.
    while (next && next.use_count() == 1) {
        next = std::move(next->older);
    }
}

AnalysisCandidates::Gathered
AnalysisCandidates::gather(const std::shared_ptr<const Changes>& changed,
                           const std::optional<std::unordered_set<MemberID>>& only,
                           bool unrecordedOnly) const {
    // Each changed group as its newest change has it.
    std::unordered_map<GroupID, const Group*> newest;
    std::vector<const Group*> added;
    for (const Changes* link = changed.get(); link != nullptr; link = link->older.get()) {
        for (const Group& group : link->groups) {
            if (newest.try_emplace(group.id, &group).second && !placeOf_.contains(group.id)) {
                // Collected as the chain is walked, so groups from the newest link come first
                // among the new ones.
                added.push_back(&group);
            }
        }
    }
    Gathered gathered;
    const auto take = [&](const Group& group) {
        // Counted before the filters, so the total covers every group whatever `only` leaves out.
        gathered.photoFiles += group.photoFiles;
        for (const Member& member : group.members) {
            if ((only && !only->contains(member.member.id)) ||
                (unrecordedOnly && !member.unrecorded)) {
                continue;
            }
            gathered.members.push_back(member.member);
        }
    };
    for (const Group& group : groups_) {
        const auto now = newest.find(group.id);
        take(now != newest.end() ? *now->second : group);
    }
    // New since: after every other.
    for (const Group* group : added) {
        take(*group);
    }
    return gathered;
}

bool AnalysisCandidates::anyUnrecorded(const std::shared_ptr<const Changes>& changed) const {
    // Starts as the snapshot's total and loses the share of each changed group. With 5 in all, 3
    // of them in a group that now has none, 2 are left and the answer is true.
    std::size_t elsewhere = unrecorded_;
    std::unordered_set<GroupID> seen;
    for (const Changes* link = changed.get(); link != nullptr; link = link->older.get()) {
        for (const Group& group : link->groups) {
            if (!seen.insert(group.id).second) {
                continue;
            }
            if (unrecordedCount(group) > 0) {
                return true;
            }
            if (const auto place = placeOf_.find(group.id); place != placeOf_.end()) {
                // `seen` lets each group be subtracted only once, which keeps this unsigned count
                // from wrapping below zero.
                elsewhere -= unrecordedIn_[place->second];
            }
        }
    }
    return elsewhere > 0;
}

} // namespace zorvik::app
