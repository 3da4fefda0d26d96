// The photo snapshot of a project store: built off the main thread from the
// facts read last, and published in parts that changed only.

#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

namespace {

// The catalogue records a snapshot of only `groups` can match: those named
// as one of their RAW or JPEG members is, now or when discovered
// (ProjectPhotoSnapshot matches by either path, else by the discovered name).
// In catalogue order, so that the first of two records at one path wins as
// it does in a snapshot of every group.
std::vector<Photo> recordsNamedIn(const std::vector<PhotoAssetGroup>& groups,
                                  const std::vector<Photo>& records) {
    std::unordered_set<std::string_view> names;
    for (const PhotoAssetGroup& group : groups) {
        for (const PhotoAssetMember& member : group.members) {
            if (member.kind != AssetMemberKind::sidecar) {
                names.insert(SourcePaths::lastComponent(member.currentPath));
                names.insert(SourcePaths::lastComponent(member.originalRelativePath));
            }
        }
    }
    std::vector<Photo> named;
    for (const Photo& record : records) {
        if (names.contains(SourcePaths::lastComponent(record.path))) {
            named.push_back(record);
        }
    }
    return named;
}

} // namespace

Task<void> ProjectStore::publishSnapshot(std::optional<std::vector<PhotoAssetGroup>> loaded,
                                         std::vector<FileOperationRecord> operations,
                                         ProjectShownDecisions::Mark read,
                                         std::optional<ProjectCounts> readCounts,
                                         std::uint64_t serial) {
    if (loaded) {
        snapshotGroups_ = std::make_shared<const std::vector<PhotoAssetGroup>>(std::move(*loaded));
        snapshotOperations_ =
            std::make_shared<const std::vector<FileOperationRecord>>(std::move(operations));
        snapshotRead_ = read;
        snapshotCounts_ = readCounts;
        snapshotSerial_ = serial;
    }
    co_await snapshotBuild_.request();
}

Task<void> ProjectStore::publishGroupChanges(std::vector<GroupFacts> changes) {
    for (GroupFacts& change : changes) {
        const auto [kept, added] = snapshotChanges_.try_emplace(change.group.id, change);
        if (!added && kept->second.serial < change.serial) {
            kept->second = std::move(change);
        }
    }
    co_await snapshotBuild_.request();
}

Task<void> ProjectStore::buildSnapshot() {
    if (!valid_) {
        co_return;
    }
    // The newest inputs, as this build begins; requests made from here on
    // share the next build.
    const auto loaded = snapshotGroups_;
    const std::uint64_t loadedSerial = snapshotSerial_;
    const auto records = nativeRecords_;
    const auto operations = snapshotOperations_;
    const auto previous = publishedPhotos_;
    const auto publishedBase = publishedGroups_;
    // The groups read on their own since the group list was read: those
    // published already and the new ones. Those read before the list are in
    // it.
    std::unordered_map<GroupID, GroupFacts> changes = std::exchange(snapshotChanges_, {});
    std::unordered_map<GroupID, GroupFacts> overlay = appliedChanges_;
    for (const auto& [id, change] : changes) {
        const auto [kept, added] = overlay.try_emplace(id, change);
        if (!added && kept->second.serial < change.serial) {
            kept->second = change;
        }
    }
    const auto older = [loadedSerial](const auto& change) {
        return change.second.serial < loadedSerial;
    };
    std::erase_if(changes, older);
    std::erase_if(overlay, older);
    // The tabs scope the photos by the rules they were published under.
    const bool newScope = rules->includeSubfolders != publishedScope_;
    const ProjectShownDecisions::Mark read = snapshotRead_;
    std::optional<ProjectCounts> readCounts = std::exchange(snapshotCounts_, std::nullopt);
    const Project project = definition.value();
    // Only the new changes are built when nothing else changed since the
    // last publication and replacing them leaves every other group's
    // lookups as they are. Their photos as published before, to tell
    // whether the photo list changes at all.
    bool inPart = !changes.empty() && loaded == publishedBase && records == publishedRecords_ &&
                  operations == publishedOperations_ && !newScope && !readCounts;
    std::unordered_map<GroupID, std::optional<Photo>> shownBefore;
    for (const auto& [id, change] : changes) {
        inPart = inPart && index_.replaceable(change.group);
        if (inPart) {
            shownBefore.emplace(id, index_.photo(id, std::nullopt));
        }
    }

    struct Built {
        // The whole snapshot, or only the changed groups'.
        ProjectPhotoSnapshot snapshot;
        bool inPart = false;
        // In part: where each changed group is in the list, and the group.
        std::vector<std::pair<std::size_t, PhotoAssetGroup>> placed;
        // Whole: the groups to publish, when they are new.
        std::optional<std::vector<PhotoAssetGroup>> groups;
        // When the photos differ from `previous`: their copy the next build
        // compares with, and the value to publish.
        std::shared_ptr<const std::vector<Photo>> photos;
        std::vector<Photo> shownPhotos;
    };
    // In part: the changed groups' photos in place of their old ones, when
    // any differs.
    const auto placePhotos = [&previous, &shownBefore](Built& built) {
        std::unordered_map<std::string, const Photo*> changedPhotos;
        bool differs = false;
        for (const Photo& photo : built.snapshot.photos) {
            changedPhotos.emplace(photo.assetGroupID.value_or(std::string()), &photo);
        }
        std::size_t shown = 0;
        for (const auto& [id, before] : shownBefore) {
            const auto now = changedPhotos.find(id.description());
            shown += before ? 1 : 0;
            differs =
                differs || !before || now == changedPhotos.end() || !(*before == *now->second);
        }
        if (!differs && shown == changedPhotos.size()) {
            return true;
        }
        std::vector<Photo> photos;
        photos.reserve(previous->size());
        std::size_t replaced = 0;
        for (const Photo& photo : *previous) {
            const auto now =
                photo.assetGroupID ? changedPhotos.find(*photo.assetGroupID) : changedPhotos.end();
            if (now == changedPhotos.end()) {
                photos.push_back(photo);
            } else {
                photos.push_back(*now->second);
                ++replaced;
            }
        }
        if (replaced != changedPhotos.size()) {
            // A group gained or lost its photo: the whole snapshot says
            // where the others go.
            return false;
        }
        if (photos != *previous) {
            built.photos = std::make_shared<const std::vector<Photo>>(photos);
            built.shownPhotos = std::move(photos);
        }
        return true;
    };
    auto build = [&]() {
        const UIProfileInterval stage(inPart ? "Photo.Snapshot.Part" : "Photo.Snapshot");
        if (inPart) {
            std::vector<PhotoAssetGroup> changed;
            std::vector<FileOperationRecord> changedOperations;
            Built built{
                ProjectPhotoSnapshot({}, {}, project, {}), true, {}, std::nullopt, nullptr, {}};
            for (std::size_t i = 0; i < loaded->size(); ++i) {
                const auto change = changes.find((*loaded)[i].id);
                if (change == changes.end()) {
                    continue;
                }
                changed.push_back(change->second.group);
                changedOperations.insert(changedOperations.end(), change->second.operations.begin(),
                                         change->second.operations.end());
                built.placed.emplace_back(i, change->second.group);
            }
            if (changed.size() == changes.size()) {
                built.snapshot = ProjectPhotoSnapshot(changed, recordsNamedIn(changed, *records),
                                                      project, changedOperations);
                if (placePhotos(built)) {
                    return built;
                }
            }
        }
        // The whole snapshot: the group list with every change written over
        // it, and the journal's records of the changed groups as read with
        // them.
        const bool newGroups = loaded != publishedBase || !changes.empty();
        std::vector<PhotoAssetGroup> written;
        std::vector<FileOperationRecord> writtenOperations;
        if (newGroups || !overlay.empty()) {
            written = *loaded;
            for (PhotoAssetGroup& group : written) {
                if (const auto change = overlay.find(group.id); change != overlay.end()) {
                    group = change->second.group;
                }
            }
        }
        if (!overlay.empty()) {
            for (const FileOperationRecord& operation : *operations) {
                if (!overlay.contains(operation.plan.groupID)) {
                    writtenOperations.push_back(operation);
                }
            }
            for (const auto& [id, change] : overlay) {
                writtenOperations.insert(writtenOperations.end(), change.operations.begin(),
                                         change.operations.end());
            }
        }
        Built built{ProjectPhotoSnapshot(newGroups || !overlay.empty() ? written : *loaded,
                                         *records, project,
                                         overlay.empty() ? *operations : writtenOperations),
                    false,
                    {},
                    std::nullopt,
                    nullptr,
                    {}};
        if (newGroups) {
            built.groups = std::move(written);
        }
        if (built.snapshot.photos != *previous) {
            built.photos = std::make_shared<const std::vector<Photo>>(built.snapshot.photos);
        }
        built.shownPhotos = std::move(built.snapshot.photos);
        return built;
    };
    Built built = co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated),
                                       std::move(build));
    if (!valid_) {
        co_return;
    }

    // What this publication replaces, freed off the main thread.
    struct Replaced {
        ProjectPhotoIndex index;
        std::vector<PhotoAssetGroup> groups;
        std::vector<Photo> photos;
        std::shared_ptr<const std::vector<Photo>> comparedPhotos;
        std::shared_ptr<const std::vector<PhotoAssetGroup>> builtGroups;
        std::unordered_map<GroupID, GroupFacts> overlay;
        ProjectShownDecisions::Decisions decisions;
    };
    auto replaced = std::make_unique<Replaced>();
    ProjectCounts shownCounts = counts.value();
    if (built.inPart) {
        // Only the changed groups: their lookups, their place in the group
        // list, their decisions and the counts their stored decisions moved.
        for (const auto& [id, change] : changes) {
            const PhotoAssetGroup* before = index_.find(id);
            ProjectShownDecisions::recount(before ? before->decision : std::nullopt,
                                           change.group.decision, shownCounts);
        }
        const std::vector<std::string> keys = index_.replaceGroups(built.snapshot);
        ProjectShownDecisions::Decisions part = std::move(built.snapshot.decisions);
        for (const auto& [id, change] : changes) {
            shownDecisions_.groupsReadPublished(change.read, std::vector<GroupID>(1, id), index_,
                                                part, shownCounts);
        }
        const ProjectShownDecisions::Decisions& current = decisions.value();
        bool decisionsChanged = false;
        for (const std::string& key : keys) {
            const auto now = current.find(key);
            const auto next = part.find(key);
            decisionsChanged =
                decisionsChanged ||
                (now == current.end() ? next != part.end()
                                      : next == part.end() || next->second != now->second);
        }
        for (const auto& [key, value] : part) {
            const auto now = current.find(key);
            decisionsChanged = decisionsChanged || now == current.end() || now->second != value;
        }
        if (decisionsChanged) {
            decisions.update([&keys, &part](ProjectShownDecisions::Decisions& shown) {
                for (const std::string& key : keys) {
                    shown.erase(key);
                }
                for (auto& [key, value] : part) {
                    shown.insert_or_assign(key, value);
                }
            });
        }
        const std::vector<PhotoAssetGroup>& listed = groups.value();
        const bool groupsChanged =
            std::any_of(built.placed.begin(), built.placed.end(), [&listed](const auto& place) {
                return place.first >= listed.size() || !(listed[place.first] == place.second);
            });
        if (groupsChanged) {
            groups.update([&built](std::vector<PhotoAssetGroup>& list) {
                for (auto& [position, group] : built.placed) {
                    if (position < list.size()) {
                        list[position] = std::move(group);
                    }
                }
            });
        }
    } else {
        replaced->index = std::exchange(index_, ProjectPhotoIndex());
        index_.replace(built.snapshot);
        ProjectShownDecisions::Decisions shown = std::move(built.snapshot.decisions);
        shownDecisions_.readPublished(read, index_, shown, readCounts ? &*readCounts : nullptr);
        if (readCounts) {
            shownCounts = *readCounts;
        } else if (!changes.empty()) {
            // The changed groups' stored decisions may have moved the counts.
            index_.countDecisions(shownCounts);
        }
        if (built.groups) {
            replaced->groups = groups.exchange(std::move(*built.groups));
        }
        // The decisions of a reload after a decision are those already shown.
        if (shown != decisions.value()) {
            replaced->decisions = decisions.exchange(std::move(shown));
        } else {
            replaced->decisions = std::move(shown);
        }
    }
    replaced->builtGroups = std::exchange(publishedGroups_, loaded);
    publishedOperations_ = operations;
    publishedRecords_ = records;
    replaced->overlay = std::exchange(appliedChanges_, std::move(overlay));
    if (built.photos || newScope) {
        publishedScope_ = rules->includeSubfolders;
    }
    if (built.photos) {
        replaced->comparedPhotos = std::exchange(publishedPhotos_, std::move(built.photos));
        replaced->photos = photos.exchange(std::move(built.shownPhotos));
    } else if (newScope) {
        replaced->photos = photos.exchange(std::move(built.shownPhotos));
    } else {
        replaced->photos = std::move(built.shownPhotos);
    }
    if (readCounts || !(shownCounts == counts.value())) {
        counts = shownCounts;
    }
    services_.runtime.blocking.lane(Lane::background).post([replaced = std::move(replaced)] {});
}

} // namespace zorvik::app
