#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik::app {

// What the folder's own analysis may take of a project's photos, as one
// photo snapshot has them: each group in list order, how many RAW and JPEG
// files it has, and which of them the analysis would take (present, and
// without a whole analysis of their present version in the catalogue).
// Made with a whole snapshot, off the main thread, and never changed: the
// analysis gathers its members from it on another thread, and only the
// groups changed since the snapshot (a few, as a folder change reads them)
// on the main thread, instead of walking every group there.
//
// A plain value; thread-compatible.
class AnalysisCandidates {
public:
    // One member the analysis would take.
    struct Member {
        PhotoAssetMember member;
        // The catalogue describes no version of it: its photo has no record.
        bool unrecorded = false;
    };
    // One group's part.
    struct Group {
        GroupID id;
        std::size_t photoFiles = 0;
        std::vector<Member> members;
    };

    AnalysisCandidates() = default;
    // Of `groups` in list order, each member's photo as `photoByMember`
    // holds it.
    AnalysisCandidates(const std::vector<PhotoAssetGroup>& groups,
                       const std::unordered_map<MemberID, Photo>& photoByMember);

    // What the analysis takes of RAW and JPEG files: present ones.
    static bool analysable(const PhotoAssetMember& member);
    // Whether the catalogue's record `photo` holds a whole analysis of the
    // very version of `member` the folder was last seen with: the folder's
    // own analysis does not take such a member again.
    static bool analysedAsItIs(const Photo* photo, const PhotoAssetMember& member);
    // Whether the photo is listed without a catalogue record.
    static bool unrecorded(const Photo* photo);
    // `group`'s part, each member's photo as `findPhoto` gives it
    // (ProjectPhotoIndex::findPhoto, say).
    template <typename FindPhoto>
    static Group of(const PhotoAssetGroup& group, const FindPhoto& findPhoto) {
        Group part{group.id, 0, {}};
        for (const PhotoAssetMember& member : group.members) {
            part.photoFiles += member.kind != AssetMemberKind::sidecar ? 1 : 0;
            if (!analysable(member)) {
                continue;
            }
            const Photo* photo = findPhoto(group.id, member.id);
            if (!analysedAsItIs(photo, member)) {
                part.members.push_back({member, unrecorded(photo)});
            }
        }
        return part;
    }

    // The groups published in part since the candidates were made, newest
    // first: each publication adds its groups as they are then in a link of
    // their own, never changed after, so that the analysis walks them on
    // another thread while the main thread adds more.
    struct Changes {
        // Mutable only so that the destructor lets go of a long chain link
        // by link instead of recursing through it.
        mutable std::shared_ptr<const Changes> older;
        std::vector<Group> groups;

        ~Changes();
    };

    // What the analysis gathers: its members in list order and the folder's
    // RAW and JPEG files.
    struct Gathered {
        std::vector<PhotoAssetMember> members;
        std::size_t photoFiles = 0;
    };
    // The members to analyse: every group's here, but those `changed` since
    // as the newest change has them, in their place, and a group new since
    // after every other; of those, only the members in `only` when given,
    // and only those without a record when `unrecordedOnly`.
    Gathered gather(const std::shared_ptr<const Changes>& changed,
                    const std::optional<std::unordered_set<MemberID>>& only,
                    bool unrecordedOnly) const;
    // Whether a member without a record is among them, `changed` as for
    // gather(): looked for in the changed groups, newest first, and counted
    // in the others, not looked for through every group.
    bool anyUnrecorded(const std::shared_ptr<const Changes>& changed) const;

private:
    std::vector<Group> groups_;
    std::unordered_map<GroupID, std::size_t> placeOf_;
    // How many members without a record each group has, and all of them.
    std::vector<std::size_t> unrecordedIn_;
    std::size_t unrecorded_ = 0;
};

} // namespace zorvik::app
