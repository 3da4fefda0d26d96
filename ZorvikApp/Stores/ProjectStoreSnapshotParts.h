#pragma once

// What the two files of a project store's photo snapshot share
// (ProjectStoreSnapshot.cpp builds and publishes it, whole or in part;
// ProjectStoreWholeSnapshot.cpp builds it whole): included by them only.

#include "ZorvikApp/Engine/PhotoList.h"
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"
#include "ZorvikApp/Stores/AnalysisCandidates.h"
#include "ZorvikApp/Stores/ProjectStore.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// The catalogue records by the last component of their path.
struct SnapshotRecordNames {
    std::shared_ptr<const std::vector<Photo>> records;
    std::unordered_map<std::string_view, std::vector<std::size_t>> byName;
};

// The catalogue records by name, made for `records` unless `known` is
// theirs already (then null): once for each read of the catalogue, as a
// whole snapshot reads every record anyway.
std::shared_ptr<const SnapshotRecordNames>
snapshotRecordNames(const std::shared_ptr<const std::vector<Photo>>& records,
                    const std::shared_ptr<const SnapshotRecordNames>& known);

// Where an item of `key` goes in `list`, sorted by key as `keyOf` gives it.
template <typename List, typename KeyOf>
std::size_t insertionPlace(const List& list, const std::string& key, const KeyOf& keyOf) {
    return static_cast<std::size_t>(
        std::partition_point(
            list.begin(), list.end(),
            [&](const typename List::value_type& item) { return keyOf(item) < key; }) -
        list.begin());
}

// What a build makes: the whole snapshot, or only the changed groups'.
struct ProjectStore::SnapshotBuilt {
    ProjectPhotoSnapshot snapshot;
    bool inPart = false;
    // Whole: the groups to publish, when they are new.
    std::optional<std::vector<PhotoAssetGroup>> groups;
    // Whole: the photos, and whether they differ from those published.
    bool photosChanged = false;
    PhotoList shownPhotos;
    // The catalogue records by name, when made anew for the records.
    std::shared_ptr<const SnapshotRecordNames> names;
    // Whole: the groups read on their own that it wrote over the list.
    std::unordered_map<GroupID, GroupFacts> overlay;
    // Whole: what the folder's own analysis may take of its photos.
    std::shared_ptr<const AnalysisCandidates> candidates;
    // Whole: the places of the photos that differ from `basis`'s, when
    // their lists have the same length; a list of the photos (shared and
    // never changed), for the next whole build to compare with.
    std::optional<std::vector<std::size_t>> changedAt;
    std::shared_ptr<const PhotoList> basis;
    std::shared_ptr<const PhotoList> kept;
};

// What a whole build is made of. All of it is owned, or shared and never
// changed, but for what the pointers show, which the caller keeps as it is
// until the build ends.
struct ProjectStore::WholeInputs {
    std::shared_ptr<const std::vector<PhotoAssetGroup>> loaded;
    std::uint64_t loadedSerial = 0;
    std::shared_ptr<const std::vector<Photo>> records;
    std::shared_ptr<const std::vector<FileOperationRecord>> operations;
    std::shared_ptr<const SnapshotRecordNames> knownNames;
    // The group list of the published snapshot, and what its publication
    // wrote over it.
    std::shared_ptr<const std::vector<PhotoAssetGroup>> publishedBase;
    std::shared_ptr<const std::unordered_map<GroupID, GroupFacts>> appliedBase;
    Project project;
    // The groups read on their own and not published yet, and those
    // published in part since `appliedBase`; null for none.
    const std::unordered_map<GroupID, GroupFacts>* changes = nullptr;
    const std::unordered_map<GroupID, GroupFacts>* since = nullptr;
    // The photos as published; null when they may change meanwhile (the
    // build's photos then count as changed).
    const PhotoList* previous = nullptr;
    // ProjectStoreServices::wholeSnapshotBuilds.
    std::function<void()> begins;
    // The photos of the last whole publication, which `previous` may have
    // changed since; null for none.
    std::shared_ptr<const PhotoList> previousWhole;
};

// A whole snapshot built ahead of its publication, with the inputs it was
// built of (prebuildSnapshot()).
struct ProjectStore::PrebuiltSnapshot {
    std::shared_ptr<const std::vector<PhotoAssetGroup>> loaded;
    std::uint64_t loadedSerial = 0;
    std::shared_ptr<const std::vector<Photo>> records;
    std::shared_ptr<const std::vector<FileOperationRecord>> operations;
    std::shared_ptr<const SnapshotRecordNames> knownNames;
    Project project;
    std::uint64_t publications = 0;
    SnapshotBuilt built;
};

} // namespace zorvik::app
