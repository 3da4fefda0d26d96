/*
 * Builds the whole snapshot in one constructor run: it first indexes the journal, the catalogue
 * records and the member paths, then walks the groups and joins each RAW or JPEG member against
 * those indexes. The indexes are local and hold pointers or views into the arguments, so they
 * serve only while the constructor runs, whereas the public tables receive copies. A caller that
 * wants to load few operations asks groupsAwayFromSource first and passes the journal of those
 * groups to the constructor. Both must agree on which members need the journal.
 */
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"

#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace zorvik::app {

namespace {

// Gives "2024/trip" for "2024/trip/IMG_1.CR3" and an empty string for "IMG_1.CR3", which lies
// directly in the source folder.
std::string folderPart(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(relativePath.substr(0, slash));
}

// A version and the folder it was recorded in, pointing into the operations.
struct RecordedLocation {
    const SourceVersion* version;
    const SourceReference* folder;
};

// A folder recorded without a volume ID gives no volume, and the member concerned then gets no
// read request from the constructor.
std::optional<UUID> volumeOf(const SourceReference& folder) {
    if (!folder.volumeID) {
        return std::nullopt;
    }
    return UUID::parse(*folder.volumeID);
}

// Whether the group has a photo file the folder still holds or an operation
// put elsewhere: not when every RAW and JPEG file of it is `missing` (moved
// out of the folder or deleted there by hand).
bool stillHasItsFiles(const PhotoAssetGroup& group) {
    // A group without members, or with sidecars alone, gives false here and so stays out of the
    // photo list.
    return std::any_of(group.members.begin(), group.members.end(), [](const auto& member) {
        return member.kind != AssetMemberKind::sidecar &&
               member.availability != AssetAvailability::missing;
    });
}

// The result points into `group.members`, because the constructor recognises the preferred member
// by its address. Availability plays no part: a missing RAW is still chosen over a present JPEG.
const PhotoAssetMember* preferredMember(const PhotoAssetGroup& group) {
    // Kinds form the outer loop so that RAW wins whatever the member order: for a JPEG followed by
    // a RAW, the first pass skips the JPEG and returns the RAW.
    for (const auto kind : {AssetMemberKind::raw, AssetMemberKind::jpeg}) {
        for (const auto& member : group.members) {
            if (member.kind == kind) {
                return &member;
            }
        }
    }
    return nullptr;
}

} // namespace

std::vector<GroupID>
ProjectPhotoSnapshot::groupsAwayFromSource(const std::vector<PhotoAssetGroup>& groups) {
    std::vector<GroupID> away;
    for (const auto& group : groups) {
        // The condition mirrors the constructor's volume lookup, which turns to the journal for a
        // member that is not present but has a version. If one changes, the other must follow, or
        // members lose their volume for want of a loaded operation.
        const bool needsJournal =
            std::any_of(group.members.begin(), group.members.end(), [](const auto& member) {
                return member.kind != AssetMemberKind::sidecar &&
                       member.availability != AssetAvailability::present && member.sourceVersion;
            });
        if (needsJournal) {
            away.push_back(group.id);
        }
    }
    return away;
}

ProjectPhotoSnapshot::ProjectPhotoSnapshot(const std::vector<PhotoAssetGroup>& groups,
                                           const std::vector<Photo>& records,
                                           const Project& definition,
                                           const std::vector<FileOperationRecord>& operations) {
    // Where operations recorded each member's file, in journal order.
    std::unordered_map<MemberID, std::vector<RecordedLocation>> locations;
    for (const auto& operation : operations) {
        const auto& members = operation.plan.members;
        // Member and checkpoint belong together by index. Where one list is shorter, the surplus
        // of the other is ignored.
        for (std::size_t i = 0; i < members.size() && i < operation.checkpoints.size(); ++i) {
            const auto& checkpoint = operation.checkpoints[i];
            // Version and directory are both needed, since the lookup further down compares the
            // version and takes path and volume from the directory.
            const bool destination =
                checkpoint.destinationVersion && checkpoint.destinationDirectory;
            const bool holding = checkpoint.sourceHoldingVersion && checkpoint.sourceDirectory;
            if (!destination && !holding) {
                continue;
            }
            auto& list = locations[members[i].memberID];
            if (destination) {
                list.push_back(
                    {&*checkpoint.destinationVersion, &*checkpoint.destinationDirectory});
            }
            // Appended after the destination, so the backward search below meets an operation's
            // holding place before its destination.
            if (holding) {
                list.push_back({&*checkpoint.sourceHoldingVersion, &*checkpoint.sourceDirectory});
            }
        }
    }

    std::unordered_map<std::string, const Photo*> recordsByPath;
    std::unordered_map<std::string_view, std::vector<const Photo*>> recordsByName;
    recordsByPath.reserve(records.size());
    recordsByName.reserve(records.size());
    for (const auto& record : records) {
        // Of several records with the same standardised path, the first one stays.
        recordsByPath.try_emplace(paths::standardized(record.path), &record);
        recordsByName[SourcePaths::lastComponent(record.path)].push_back(&record);
    }

    std::unordered_map<std::string_view, const PhotoAssetMember*> uniquePaths;
    {
        std::unordered_map<std::string_view, int> counts;
        for (const auto& group : groups) {
            for (const auto& member : group.members) {
                // The count never returns to 1, so a path seen three times is added, erased, and
                // then left out for good. Sidecars count here too: a photo sharing its path with a
                // sidecar has no unique path.
                if (++counts[member.currentPath] == 1) {
                    uniquePaths.emplace(member.currentPath, &member);
                } else {
                    uniquePaths.erase(member.currentPath);
                    sharedPaths.emplace(member.currentPath);
                }
            }
        }
    }
    memberByPath.reserve(uniquePaths.size());
    for (const auto& [path, member] : uniquePaths) {
        memberByPath.emplace(std::string(path), *member);
    }

    // The slash lets a relative path be appended directly: "/photos/" and "a/IMG_1.CR3" give
    // "/photos/a/IMG_1.CR3".
    const std::string sourceRoot = definition.source.lastKnownPath + "/";
    const std::optional<UUID> sourceVolume = volumeOf(definition.source);

    photos.reserve(groups.size());
    photoByMember.reserve(groups.size());
    for (const auto& group : groups) {
        // A photo gone from the folder leaves the list, as it leaves the
        // folder; its group, decision and members stay, so a file put back
        // shows again with its decision.
        const PhotoAssetMember* preferred =
            stillHasItsFiles(group) ? preferredMember(group) : nullptr;
        // A decision object without a value counts as undecided; the `skipped` computed next is
        // then never stored.
        const bool decided = group.decision && group.decision->value;
        const PhotoDecision decision = decided && *group.decision->value == GroupDecision::selected
                                           ? PhotoDecision::selected
                                           : PhotoDecision::skipped;
        const std::string groupText = group.id.description();
        for (const auto& member : group.members) {
            if (member.kind == AssetMemberKind::sidecar) {
                continue;
            }
            const auto& version = member.sourceVersion;
            // A member without a known version matches no record, so it ends up with a placeholder
            // even if a record has its exact path.
            const auto matches = [&version](const Photo* record) {
                return version && record->modifiedNanoseconds == version->modifiedNanoseconds &&
                       record->byteCount == version->byteCount;
            };

            // The expected source path is tried only when no record has the current path. A record
            // found at the current path with other content does not lead back to it; the search by
            // name follows instead.
            const Photo* direct = nullptr;
            if (const auto it = recordsByPath.find(paths::standardized(member.currentPath));
                it != recordsByPath.end()) {
                direct = it->second;
            } else if (const auto expected = recordsByPath.find(
                           paths::standardized(sourceRoot + member.originalRelativePath));
                       expected != recordsByPath.end()) {
                direct = expected->second;
            }
            const Photo* found = nullptr;
            if (direct != nullptr && matches(direct)) {
                found = direct;
            } else if (const auto named = recordsByName.find(
                           SourcePaths::lastComponent(member.originalRelativePath));
                       named != recordsByName.end()) {
                // The leading slash makes the match start at a whole folder name: "/a/IMG_1.CR3"
                // fits "/old/a/IMG_1.CR3" but not "/old/beta/IMG_1.CR3".
                const std::string suffix = "/" + member.originalRelativePath;
                int count = 0;
                for (const Photo* candidate : named->second) {
                    if (candidate->path.ends_with(suffix) && matches(candidate)) {
                        found = candidate;
                        ++count;
                    }
                }
                // With two or more equally good candidates nothing tells which one is this file,
                // so none is used and the member gets a placeholder.
                if (count != 1) {
                    found = nullptr;
                }
            }

            Photo photo = found != nullptr ? *found : Photo::placeholder(member.currentPath);
            // The record may come from another place, so location and identity are overwritten
            // with the member's own, while the fields not set here keep the record's values.
            photo.path = member.currentPath;
            photo.relativeDirectory = folderPart(member.originalRelativePath);
            photo.decisionConflict = group.decision && group.decision->migrationConflict;
            photo.assetGroupID = groupText;
            photo.assetMemberID = member.id.description();
            photo.availableForRead = member.availability == AssetAvailability::present ||
                                     member.availability == AssetAvailability::relocated;

            std::optional<UUID> volume;
            if (member.availability == AssetAvailability::present) {
                volume = sourceVolume;
            } else if (version) {
                if (const auto recorded = locations.find(member.id); recorded != locations.end()) {
                    const auto& list = recorded->second;
                    // Newest entry first, as a file may have been moved several times. An entry
                    // counts only if it recorded this very version and its folder contains the
                    // member's current path. The search ends there, even if that folder has no
                    // usable volume.
                    for (auto it = list.rbegin(); it != list.rend(); ++it) {
                        if (*it->version == *version &&
                            member.currentPath.starts_with(it->folder->lastKnownPath + "/")) {
                            volume = volumeOf(*it->folder);
                            break;
                        }
                    }
                }
            }
            if (volume && version) {
                photo.readRequest = AssetReadRequest{definition.id, member.id, member.currentPath,
                                                     *volume, *version};
            }

            // Compares addresses, so `member` has to stay a reference into the group. The copy
            // must be taken before `photo` is moved into photoByMember below.
            if (&member == preferred) {
                photos.push_back(photo);
            }
            // Reached only for RAW and JPEG members: a group of sidecars alone leaves no entry,
            // and neither does a sidecar's own path. Repeating the group's entry for each member
            // writes the same value.
            if (decided) {
                decisions[groupText] = decision;
                if (uniquePaths.contains(member.currentPath)) {
                    decisions[member.currentPath] = decision;
                }
            }
            photoByMember.insert_or_assign(member.id, std::move(photo));
        }
    }

    groupByID.reserve(groups.size());
    for (const auto& group : groups) {
        // Should two groups carry the same ID, the later one replaces the earlier.
        groupByID.insert_or_assign(group.id, group);
    }
}

} // namespace zorvik::app
