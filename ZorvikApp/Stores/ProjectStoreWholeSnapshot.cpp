// The whole photo snapshot of a project store: built from inputs that
// nothing changes while it is built, in the store's one build at a time or
// ahead of it, in the analysis's own task.

#include "ZorvikApp/Stores/ProjectStoreSnapshotParts.h"

#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <iterator>
#include <stop_token>
#include <unordered_set>
#include <utility>

namespace zorvik::app {

std::shared_ptr<const SnapshotRecordNames>
snapshotRecordNames(const std::shared_ptr<const std::vector<Photo>>& records,
                    const std::shared_ptr<const SnapshotRecordNames>& known) {
    if (known && known->records == records) {
        return nullptr;
    }
    auto names = std::make_shared<SnapshotRecordNames>();
    names->records = records;
    for (std::size_t i = 0; i < records->size(); ++i) {
        names->byName[SourcePaths::lastComponent((*records)[i].path)].push_back(i);
    }
    return names;
}

ProjectStore::SnapshotBuilt ProjectStore::buildWhole(const WholeInputs& in) {
    if (in.begins) {
        in.begins();
    }
    const UIProfileInterval stage("Photo.Snapshot");
    SnapshotBuilt built{ProjectPhotoSnapshot({}, {}, in.project, {}),
                        false,
                        std::nullopt,
                        false,
                        {},
                        {},
                        {},
                        {},
                        std::nullopt,
                        nullptr,
                        nullptr};
    built.names = snapshotRecordNames(in.records, in.knownNames);
    // The group list with every change written over it (a new group in its
    // place by key), and the journal's records of the changed groups as
    // read with them: those the last whole publication wrote, those
    // published in part since and the new ones, each the newest read, none
    // read before the list.
    const std::uint64_t loadedSerial = in.loadedSerial;
    const auto older = [loadedSerial](const auto& change) {
        return change.second.serial < loadedSerial;
    };
    std::unordered_map<GroupID, GroupFacts>& overlay = built.overlay;
    overlay = *in.appliedBase;
    for (const auto* more : {in.since, in.changes}) {
        if (more == nullptr) {
            continue;
        }
        for (const auto& [id, change] : *more) {
            const auto [was, added] = overlay.try_emplace(id, change);
            if (!added && was->second.serial < change.serial) {
                was->second = change;
            }
        }
    }
    std::erase_if(overlay, older);
    const bool newGroups =
        in.loaded != in.publishedBase || (in.changes != nullptr && !in.changes->empty());
    std::vector<PhotoAssetGroup> written;
    std::vector<FileOperationRecord> writtenOperations;
    if (newGroups || !overlay.empty()) {
        written = *in.loaded;
        std::unordered_set<GroupID> listed;
        for (PhotoAssetGroup& group : written) {
            if (const auto change = overlay.find(group.id); change != overlay.end()) {
                group = change->second.group;
                listed.insert(group.id);
            }
        }
        for (const auto& [id, change] : overlay) {
            if (!listed.contains(id)) {
                const std::size_t at =
                    insertionPlace(written, change.group.pairingKey,
                                   [](const PhotoAssetGroup& group) -> const std::string& {
                                       return group.pairingKey;
                                   });
                written.insert(written.begin() + static_cast<std::ptrdiff_t>(at), change.group);
            }
        }
    }
    if (!overlay.empty()) {
        for (const FileOperationRecord& operation : *in.operations) {
            if (!overlay.contains(operation.plan.groupID)) {
                writtenOperations.push_back(operation);
            }
        }
        for (const auto& [id, change] : overlay) {
            writtenOperations.insert(writtenOperations.end(), change.operations.begin(),
                                     change.operations.end());
        }
    }
    const std::vector<PhotoAssetGroup>& listed =
        newGroups || !overlay.empty() ? written : *in.loaded;
    built.snapshot = ProjectPhotoSnapshot(listed, *in.records, in.project,
                                          overlay.empty() ? *in.operations : writtenOperations);
    built.candidates =
        std::make_shared<const AnalysisCandidates>(listed, built.snapshot.photoByMember);
    if (newGroups) {
        built.groups = std::move(written);
    }
    built.photosChanged = in.previous == nullptr || built.snapshot.photos != *in.previous;
    // The photos that changed since the last whole publication, found here
    // rather than by each tab on the main thread: an analysis publishes
    // every photo of the folder again and again, few of them changed.
    if (in.previousWhole && in.previousWhole->size() == built.snapshot.photos.size()) {
        std::vector<std::size_t>& changedAt = built.changedAt.emplace();
        for (std::size_t at = 0; at < built.snapshot.photos.size(); ++at) {
            if (!(built.snapshot.photos[at] == (*in.previousWhole)[at])) {
                changedAt.push_back(at);
            }
        }
        built.basis = in.previousWhole;
    }
    built.kept = std::make_shared<const PhotoList>(built.snapshot.photos.begin(),
                                                   built.snapshot.photos.end());
    // With room for the photos a folder change places in it later.
    built.shownPhotos.reserve(LibraryPresentation::capacityFor(built.snapshot.photos.size()));
    std::move(built.snapshot.photos.begin(), built.snapshot.photos.end(),
              std::back_inserter(built.shownPhotos));
    return built;
}

Task<void> ProjectStore::prebuildSnapshot(std::shared_ptr<const std::vector<Photo>> records) {
    if (!snapshotChanges_.empty()) {
        // A build with changes of its own is due: it builds what it needs.
        co_return;
    }
    const std::uint64_t publications = publications_;
    WholeInputs inputs{snapshotGroups_,
                       snapshotSerial_,
                       std::move(records),
                       snapshotOperations_,
                       recordNames_,
                       publishedGroups_,
                       appliedBase_,
                       definition.value(),
                       nullptr,
                       nullptr,
                       nullptr,
                       services_.wholeSnapshotBuilds,
                       wholePhotos_};
    // Copied: changes published in part while it builds add to them. They
    // are the groups of the changes since the last whole publication, not
    // every photo.
    auto since = std::make_shared<const std::unordered_map<GroupID, GroupFacts>>(appliedChanges_);
    auto build = [inputs, since = std::move(since)]() mutable {
        inputs.since = since.get();
        return buildWhole(inputs);
    };
    std::optional<UIProfileInterval> waiting(std::in_place, "Photo.Snapshot.Ahead");
    SnapshotBuilt built =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::utility), std::move(build));
    waiting.reset();
    const std::stop_token stop = co_await this_task::stopToken();
    if (valid_ && !stop.stop_requested()) {
        prebuilt_ = std::make_shared<PrebuiltSnapshot>(PrebuiltSnapshot{
            std::move(inputs.loaded), inputs.loadedSerial, std::move(inputs.records),
            std::move(inputs.operations), std::move(inputs.knownNames), std::move(inputs.project),
            publications, std::move(built)});
    }
}

} // namespace zorvik::app
