// The photo snapshot of a project store: built off the main thread from the
// facts read last, and published in parts that changed only.

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/ProjectStoreSnapshotParts.h"

#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"
#include "ZorvikApp/Stores/AnalysisCandidates.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

namespace {

// The catalogue records a snapshot of only `groups` can match: those named
// as one of their RAW or JPEG members is, now or when discovered
// (ProjectPhotoSnapshot matches by either path, else by the discovered name).
// In catalogue order, so that the first of two records at one path wins as
// it does in a snapshot of every group. Looked up by name, not compared one
// by one: the catalogue holds every photo of the folder.
std::vector<Photo> recordsNamedIn(const std::vector<PhotoAssetGroup>& groups,
                                  const SnapshotRecordNames& names) {
    std::vector<std::size_t> found;
    const auto add = [&](std::string_view name) {
        if (const auto named = names.byName.find(name); named != names.byName.end()) {
            found.insert(found.end(), named->second.begin(), named->second.end());
        }
    };
    for (const PhotoAssetGroup& group : groups) {
        for (const PhotoAssetMember& member : group.members) {
            if (member.kind != AssetMemberKind::sidecar) {
                add(SourcePaths::lastComponent(member.currentPath));
                add(SourcePaths::lastComponent(member.originalRelativePath));
            }
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<Photo> named;
    named.reserve(found.size());
    for (const std::size_t at : found) {
        named.push_back((*names.records)[at]);
    }
    return named;
}

// Whether the group counts as missing in the project's summary
// (ProjectRepository::summary), and shows no photo (ProjectPhotoSnapshot):
// none of its RAW and JPEG files is anywhere but missing, or it has none.
bool allPhotoFilesMissing(const PhotoAssetGroup& group) {
    return std::none_of(group.members.begin(), group.members.end(),
                        [](const PhotoAssetMember& member) {
                            return member.kind != AssetMemberKind::sidecar &&
                                   member.availability != AssetAvailability::missing;
                        });
}

// One change of a sorted list at a place of the list as it was.
template <typename T>
struct ListEdit {
    enum class Kind { replace, remove, insert } kind;
    std::size_t at;
    // Replace, insert: the item; and the key an insert is sorted by.
    std::optional<T> item;
    std::string key;
};

// Applies `edits`, each placed in the list as it was before any: from the
// end, so that each place still holds; at one place, the item there is
// replaced or removed before the others go in before it, in key order.
template <typename List, typename T>
void applyEdits(List& list, std::vector<ListEdit<T>>& edits) {
    std::sort(edits.begin(), edits.end(), [](const ListEdit<T>& a, const ListEdit<T>& b) {
        if (a.at != b.at) {
            return a.at > b.at;
        }
        const bool aInserts = a.kind == ListEdit<T>::Kind::insert;
        const bool bInserts = b.kind == ListEdit<T>::Kind::insert;
        if (aInserts != bInserts) {
            return bInserts;
        }
        return a.key > b.key;
    });
    for (ListEdit<T>& edit : edits) {
        const auto at = list.begin() + static_cast<std::ptrdiff_t>(edit.at);
        switch (edit.kind) {
        case ListEdit<T>::Kind::replace:
            *at = std::move(*edit.item);
            break;
        case ListEdit<T>::Kind::remove:
            list.erase(at);
            break;
        case ListEdit<T>::Kind::insert:
            list.insert(at, std::move(*edit.item));
            break;
        }
    }
}

// Where `id`'s item is in `list`, sorted by key as `keyOf` gives it, when
// its key was `key`: found by halving, and by a look at every item when the
// list is not in that order after all (a shown list is, but the answer must
// not rest on it). Absent when the list does not hold it.
template <typename List, typename KeyOf, typename IsID>
std::optional<std::size_t> placeOf(const List& list, const std::string& key, const KeyOf& keyOf,
                                   const IsID& isID) {
    const auto sorted =
        std::partition_point(list.begin(), list.end(), [&](const typename List::value_type& item) {
            return keyOf(item) < key;
        });
    if (sorted != list.end() && isID(*sorted)) {
        return static_cast<std::size_t>(sorted - list.begin());
    }
    const auto any = std::find_if(list.begin(), list.end(), isID);
    if (any == list.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(any - list.begin());
}

// The changes of the shown photos that replacing the groups of `changes`
// makes (`shownBefore`: the photo each showed; `changedPhotos`: those they
// show now), placed in `list`, the shown photos in the order of their
// groups' keys, by those keys as `index` holds them. A group keeps its key
// here. Each photo changed, as it was and is, is added to `changed`.
template <typename Changes>
std::vector<ListEdit<Photo>>
placeChangedPhotos(const ProjectPhotoIndex& index, const PhotoList& list, const Changes& changes,
                   const std::unordered_map<GroupID, std::optional<Photo>>& shownBefore,
                   const std::vector<Photo>& changedPhotos,
                   std::vector<LibraryPresentation::Change>& changed) {
    const auto keyOf = [&index](const Photo& photo) -> std::string_view {
        const std::optional<GroupID> id =
            photo.assetGroupID ? GroupID::parse(*photo.assetGroupID) : std::nullopt;
        const PhotoAssetGroup* group = id ? index.find(*id) : nullptr;
        return group ? std::string_view(group->pairingKey) : std::string_view();
    };
    std::unordered_map<std::string_view, const Photo*> now;
    for (const Photo& photo : changedPhotos) {
        if (photo.assetGroupID) {
            now.emplace(*photo.assetGroupID, &photo);
        }
    }
    std::vector<ListEdit<Photo>> edits;
    for (const auto& [id, before] : shownBefore) {
        const std::string text = id.description();
        const auto shown = now.find(text);
        const Photo* next = shown == now.end() ? nullptr : shown->second;
        if (before && next && *before == *next) {
            continue;
        }
        if (before || next) {
            changed.push_back({before, next ? std::optional(*next) : std::nullopt});
        }
        const std::string& key = changes.at(id).group.pairingKey;
        std::optional<std::size_t> at;
        if (before) {
            at = placeOf(list, key, keyOf,
                         [&text](const Photo& photo) { return photo.assetGroupID == text; });
        }
        if (at) {
            if (next) {
                edits.push_back({ListEdit<Photo>::Kind::replace, *at, *next, {}});
            } else {
                edits.push_back({ListEdit<Photo>::Kind::remove, *at, std::nullopt, {}});
            }
        } else if (next) {
            // A group new to the list, or one that showed no photo.
            edits.push_back(
                {ListEdit<Photo>::Kind::insert, insertionPlace(list, key, keyOf), *next, key});
        }
    }
    return edits;
}

} // namespace

Task<void> ProjectStore::publishSnapshot(std::optional<std::vector<PhotoAssetGroup>> loaded,
                                         std::vector<FileOperationRecord> operations,
                                         ProjectShownDecisions::Mark read,
                                         std::optional<ProjectCounts> readCounts,
                                         std::uint64_t serial) {
    if (loaded && serial > snapshotSerial_) {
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
    const auto knownNames = recordNames_;
    const auto publishedBase = publishedGroups_;
    // The groups read on their own since the group list was read: those
    // published already and the new ones. Those read before the list are in
    // it.
    std::unordered_map<GroupID, GroupFacts> changes = std::exchange(snapshotChanges_, {});
    const auto older = [loadedSerial](const auto& change) {
        return change.second.serial < loadedSerial;
    };
    std::erase_if(changes, older);
    // The tabs scope the photos by the rules they were published under.
    const bool newScope = rules->includeSubfolders != publishedScope_;
    const ProjectShownDecisions::Mark read = snapshotRead_;
    std::optional<ProjectCounts> readCounts = std::exchange(snapshotCounts_, std::nullopt);
    const Project project = definition.value();
    // Only the new changes are built when nothing else changed since the
    // last publication and replacing them leaves every other group's
    // lookups and place as they are (a group keeps its key). Their photos
    // as published before, to tell what changes in the photo list.
    bool inPart = !changes.empty() && loaded == publishedBase && records == publishedRecords_ &&
                  operations == publishedOperations_ && !newScope && !readCounts;
    std::unordered_map<GroupID, std::optional<Photo>> shownBefore;
    for (const auto& [id, change] : changes) {
        const PhotoAssetGroup* before = index_.find(id);
        inPart = inPart && index_.replaceable(change.group) &&
                 (!before || before->pairingKey == change.group.pairingKey);
        if (inPart) {
            // A group whose files are all gone is in the index, not the list.
            shownBefore.emplace(id, before && !allPhotoFilesMissing(*before)
                                        ? index_.photo(id, std::nullopt)
                                        : std::nullopt);
        }
    }
    // The list the window shows next is built on the threads of what it
    // shows now, when the program has them: on the blocking pool it queued
    // behind the analysis's and the prefetches' jobs, each seconds long on a
    // busy machine, with a folder change waiting for it.
    Executor& buildLane = services_.runtime.onScreen != nullptr
                              ? services_.runtime.onScreen->lane(Lane::userInitiated)
                              : services_.runtime.blocking.lane(Lane::userInitiated);
    // A snapshot built ahead of these very inputs is this build.
    const std::shared_ptr<PrebuiltSnapshot> prebuilt = std::exchange(prebuilt_, nullptr);
    const bool builtAhead = prebuilt && changes.empty() && prebuilt->loaded == loaded &&
                            prebuilt->loadedSerial == loadedSerial &&
                            prebuilt->records == records && prebuilt->operations == operations &&
                            prebuilt->knownNames == knownNames && prebuilt->project == project &&
                            prebuilt->publications == publications_;

    std::optional<SnapshotBuilt> made;
    if (builtAhead) {
        made.emplace(std::move(prebuilt->built));
    } else if (inPart) {
        // Only a few groups: the catalogue's names, when known, need no
        // trip to a blocking lane, which cost a folder change more than the
        // build, and the more so the more the lane had to do for a large
        // folder.
        auto build = [&]() {
            const UIProfileInterval stage("Photo.Snapshot.Part");
            SnapshotBuilt built{ProjectPhotoSnapshot({}, {}, project, {}),
                                true,
                                std::nullopt,
                                false,
                                {},
                                {},
                                {},
                                {},
                                std::nullopt,
                                nullptr,
                                nullptr};
            built.names = snapshotRecordNames(records, knownNames);
            std::vector<PhotoAssetGroup> changed;
            std::vector<FileOperationRecord> changedOperations;
            for (const auto& [id, change] : changes) {
                changed.push_back(change.group);
                changedOperations.insert(changedOperations.end(), change.operations.begin(),
                                         change.operations.end());
            }
            built.snapshot = ProjectPhotoSnapshot(
                changed, recordsNamedIn(changed, built.names ? *built.names : *knownNames), project,
                changedOperations);
            return built;
        };
        if (knownNames && knownNames->records == records) {
            made.emplace(build());
        } else {
            const UIProfileInterval building("Photo.Snapshot.Wait");
            made.emplace(co_await runBlocking(buildLane, std::move(build)));
        }
    } else {
        // The photos as published and the groups published in part: only
        // this build's own publication below changes them (builds run one
        // at a time), so the blocking lane may read them meanwhile.
        WholeInputs inputs{loaded,           loadedSerial,    records,
                           operations,       knownNames,      publishedBase,
                           appliedBase_,     project,         &changes,
                           &appliedChanges_, &photos.value(), services_.wholeSnapshotBuilds,
                           wholePhotos_};
        auto build = [&inputs]() {
            return buildWhole(inputs);
        };
        const UIProfileInterval building("Photo.Snapshot.Wait");
        made.emplace(co_await runBlocking(buildLane, std::move(build)));
    }
    if (!valid_) {
        co_return;
    }
    SnapshotBuilt& built = *made;
    const UIProfileInterval applying(built.inPart ? "Photo.Apply.Part" : "Photo.Apply");

    // What this publication replaces, freed off the main thread.
    struct Replaced {
        ProjectPhotoIndex index;
        std::vector<PhotoAssetGroup> groups;
        PhotoList photos;
        std::shared_ptr<const std::vector<PhotoAssetGroup>> builtGroups;
        std::shared_ptr<const std::unordered_map<GroupID, GroupFacts>> overlay;
        std::unordered_map<GroupID, GroupFacts> since;
        ProjectShownDecisions::Decisions decisions;
        // The catalogue read before, and its names.
        std::shared_ptr<const std::vector<Photo>> records;
        std::shared_ptr<const SnapshotRecordNames> names;
        std::shared_ptr<const AnalysisCandidates> candidates;
        std::shared_ptr<const AnalysisCandidates::Changes> analysisChanges;
        std::shared_ptr<const PhotoList> wholePhotos;
    };
    auto replaced = std::make_unique<Replaced>();
    if (built.names) {
        replaced->names = std::exchange(recordNames_, std::move(built.names));
    }
    ProjectCounts shownCounts = counts.value();
    // The changed groups that became missing, less those no longer missing.
    std::int64_t missingMoved = 0;
    for (const auto& [id, change] : changes) {
        const PhotoAssetGroup* before = index_.find(id);
        missingMoved += (allPhotoFilesMissing(change.group) ? 1 : 0) -
                        (before && allPhotoFilesMissing(*before) ? 1 : 0);
    }
    std::vector<ListEdit<Photo>> photoEdits;
    std::vector<LibraryPresentation::Change> changedPhotos;
    if (built.inPart) {
        // Only the changed groups: their lookups, their place in the group
        // and photo lists, their decisions and the counts their stored
        // decisions moved. Each found in the lists by its key, so that one
        // file's change costs the same in any size of folder.
        photoEdits = placeChangedPhotos(index_, photos.value(), changes, shownBefore,
                                        built.snapshot.photos, changedPhotos);
        std::vector<ListEdit<PhotoAssetGroup>> groupEdits;
        const std::vector<PhotoAssetGroup>& listed = groups.value();
        const auto groupKey = [](const PhotoAssetGroup& group) -> const std::string& {
            return group.pairingKey;
        };
        for (const auto& [id, change] : changes) {
            const PhotoAssetGroup* before = index_.find(id);
            ProjectShownDecisions::recount(before ? before->decision : std::nullopt,
                                           change.group.decision, shownCounts);
            const std::optional<std::size_t> at =
                placeOf(listed, change.group.pairingKey, groupKey,
                        [&id](const PhotoAssetGroup& group) { return group.id == id; });
            if (!at) {
                ++shownCounts.total;
                groupEdits.push_back({ListEdit<PhotoAssetGroup>::Kind::insert,
                                      insertionPlace(listed, change.group.pairingKey, groupKey),
                                      change.group, change.group.pairingKey});
            } else if (!(listed[*at] == change.group)) {
                groupEdits.push_back(
                    {ListEdit<PhotoAssetGroup>::Kind::replace, *at, change.group, {}});
            }
        }
        shownCounts.missing += missingMoved;
        const std::vector<std::string> keys = index_.replaceGroups(built.snapshot);
        // What the analysis may take of them, as they are now.
        AnalysisCandidates::Changes analysed{analysisChanges_, {}};
        const auto findPhoto = [this](const GroupID& group, const MemberID& member) {
            return index_.findPhoto(group, member);
        };
        for (const auto& [id, change] : changes) {
            if (const PhotoAssetGroup* group = index_.find(id)) {
                analysed.groups.push_back(AnalysisCandidates::of(*group, findPhoto));
            }
        }
        analysisChanges_ = std::make_shared<const AnalysisCandidates::Changes>(std::move(analysed));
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
        if (!groupEdits.empty()) {
            groups.update([&groupEdits](std::vector<PhotoAssetGroup>& list) {
                applyEdits(list, groupEdits);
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
            // The changed groups' stored decisions may have moved the counts,
            // and their files the missing ones; a group new to the list is
            // one more.
            index_.countDecisions(shownCounts);
            shownCounts.missing += missingMoved;
            for (const auto& [id, change] : changes) {
                shownCounts.total += replaced->index.find(id) ? 0 : 1;
            }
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
    replaced->records = std::exchange(publishedRecords_, records);
    if (built.inPart) {
        // The groups kept since the list was read are none older than it
        // (an in-part build reads no new list): the changes join them.
        for (auto& [id, change] : changes) {
            const auto [was, added] = appliedChanges_.try_emplace(id, change);
            if (!added && was->second.serial < change.serial) {
                was->second = std::move(change);
            }
        }
    } else {
        replaced->overlay = std::exchange(
            appliedBase_, std::make_shared<const std::unordered_map<GroupID, GroupFacts>>(
                              std::move(built.overlay)));
        replaced->since = std::exchange(appliedChanges_, {});
        replaced->candidates = std::exchange(analysisCandidates_, std::move(built.candidates));
        replaced->analysisChanges = std::exchange(analysisChanges_, nullptr);
    }
    ++publications_;
    if (built.photosChanged || !photoEdits.empty() || newScope) {
        publishedScope_ = rules->includeSubfolders;
    }
    // Whether the whole build's photos differ from those published at
    // built.changedAt only: it compared them with the photos of the last
    // whole publication, and nothing was published in part since.
    const bool changedAtKnown =
        !built.inPart && built.changedAt && built.basis && built.basis == wholePhotos_;
    if (!photoEdits.empty()) {
        // The tabs place the changed photos in their presentations by key.
        photoChanges_ = &changedPhotos;
        photos.update([&photoEdits](PhotoList& list) { applyEdits(list, photoEdits); });
        photoChanges_ = nullptr;
    } else if ((built.photosChanged && !(changedAtKnown && built.changedAt->empty())) || newScope) {
        photosChangedAt_ = changedAtKnown ? &*built.changedAt : nullptr;
        replaced->photos = photos.exchange(std::move(built.shownPhotos));
        photosChangedAt_ = nullptr;
    } else {
        replaced->photos = std::move(built.shownPhotos);
    }
    if (!photoEdits.empty()) {
        replaced->wholePhotos = std::exchange(wholePhotos_, nullptr);
    } else if (!built.inPart) {
        // The photos published are the build's now (or were already).
        replaced->wholePhotos = std::exchange(wholePhotos_, std::move(built.kept));
    }
    if (readCounts || !(shownCounts == counts.value())) {
        counts = shownCounts;
    }
    // The facts may have seen a stopped task's file go or come back.
    showFileReturns();
    services_.runtime.blocking.lane(Lane::background).post([replaced = std::move(replaced)] {});
}

} // namespace zorvik::app
