#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a file operation and an undo read again of a project's facts, and
// that what they changed is published all the same: a copy, a move to the
// Trash or an undo changes one photo, and reading every photo's facts after
// each of their steps made a copy in a shoot of 25,000 photos take seconds.
namespace project_store_facts_test {

using namespace zorvik;
using namespace zorvik::test;
using app::Photo;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

constexpr int kPhotos = 8;

void waitForWorker(StoreHarness& harness) {
    harness.runUntil([&] {
        const auto& status = harness.store->fileOperations.value();
        return !status.activeID && status.pending() == 0 && !harness.store->readingFacts();
    });
}

// The published photo of the shoot's photo `number`.
Photo shownPhoto(const StoreHarness& harness, int number) {
    const std::string group = harness.shoot.group(number).description();
    for (const Photo& photo : harness.store->photos.value()) {
        if (photo.assetGroupID == group) {
            return photo;
        }
    }
    ADD_FAILURE() << "photo " << number << " is not shown";
    return Photo::placeholder("");
}

// The photos whose facts the store's reads of single photos bring, in the
// order they bring them, by key ("IMG_0003"), from the time it is made on.
class PhotosRead {
public:
    explicit PhotosRead(StoreHarness& harness) : harness_(harness) {
        harness.store->groupFactsRead = [this](const std::vector<GroupID>& groups) {
            for (const GroupID& group : groups) {
                read_.push_back(keyOf(group));
            }
        };
    }
    ~PhotosRead() { harness_.store->groupFactsRead = nullptr; }
    PhotosRead(const PhotosRead&) = delete;
    PhotosRead& operator=(const PhotosRead&) = delete;

    std::size_t count() const { return read_.size(); }
    // The distinct photos read from position `from` on.
    std::set<std::string> since(std::size_t from) const {
        return {read_.begin() + static_cast<std::ptrdiff_t>(from), read_.end()};
    }

private:
    std::string keyOf(const GroupID& group) const {
        for (int number = 1; number <= kPhotos; ++number) {
            if (harness_.shoot.group(number) == group) {
                return ShootProject::key(number);
            }
        }
        return "a group of no photo";
    }

    StoreHarness& harness_;
    std::vector<std::string> read_;
};

// A pick's copy and its undo each read the facts of the picked photo only,
// and everything a whole read would publish is current after each: the
// member's output in the group list and the lookups, the undo target, the
// decisions and counts, the summary told to the registry; the photos, which
// neither changes, are not published again.
TEST(ProjectStoreFacts, ACopyAndItsUndoReadOnlyThePickedPhotosFacts) {
    StoreHarness harness(kPhotos);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    std::vector<ProjectCounts> told;
    store.summaryChanged = [&told](const ProjectSummary& summary) {
        told.push_back(summary.counts);
    };
    auto& photos = harness.record(store.photos);
    auto& statuses = harness.record(store.fileOperations);
    const PhotosRead read(harness);
    const fs::path copy = harness.shoot.output / "IMG_0003.JPG";

    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(3)));
    const std::uint64_t beforeCopy = store.groupsRead();
    const std::size_t readBeforeCopy = read.count();
    const std::size_t statusesBeforeCopy = statuses.size();
    waitForWorker(harness);
    ASSERT_EQ(fileDigest(copy), fileDigest(harness.shoot.source / "IMG_0003.JPG"));
    ASSERT_TRUE(harness.runUntilWithin([&] { return store.undoTarget->has_value(); }));
    harness.settle();
    const std::uint64_t copyRead = store.groupsRead() - beforeCopy;
    // Each of the queue's publications reads at most the one photo's facts
    // (several share a read); a whole read would bring all eight.
    EXPECT_GE(copyRead, 1u);
    EXPECT_LE(copyRead, statuses.size() - statusesBeforeCopy)
        << "the copy's steps read every photo's facts again";
    EXPECT_EQ(read.since(readBeforeCopy), std::set<std::string>{"IMG_0003"})
        << "the copy's steps read other photos' facts";
    EXPECT_EQ(read.count() - readBeforeCopy, copyRead) << "a whole read was made";
    const Photo picked = shownPhoto(harness, 3);
    EXPECT_EQ(fs::path(store.member(picked)->outputPath.value_or("")).filename(), copy.filename());
    const PhotoAssetGroup& listed = *std::find_if(
        store.groups->begin(), store.groups->end(),
        [&](const PhotoAssetGroup& group) { return group.id == harness.shoot.group(3); });
    EXPECT_EQ(listed.members.at(0).outputPath, store.member(picked)->outputPath);
    ASSERT_TRUE(store.undoTarget->has_value());
    EXPECT_EQ(store.undoTarget.value()->state, FileOperationState::completed);
    EXPECT_EQ(store.fileOperations->completed(), 1);

    const std::uint64_t beforeUndo = store.groupsRead();
    const std::size_t readBeforeUndo = read.count();
    const std::size_t statusesBeforeUndo = statuses.size();
    harness.run(store.undoLastDecision());
    // The undone photo's facts, and those the queue's first steps of the
    // undo asked for meanwhile, one photo each.
    EXPECT_LT(store.groupsRead() - beforeUndo, static_cast<std::uint64_t>(kPhotos))
        << "the undo read every photo's facts again";
    EXPECT_FALSE(store.decisions->contains(harness.shoot.group(3).description()))
        << "shown when Undo returns";
    EXPECT_EQ(store.counts->selected, 0);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().selected, 0) << "the summary is told";
    waitForWorker(harness);
    harness.settle();
    // The read the undo's last step asked for may still be on its way.
    EXPECT_TRUE(
        harness.runUntilWithin([&] { return !store.member(shownPhoto(harness, 3))->outputPath; },
                               std::chrono::seconds(10)));
    const std::uint64_t undoRead = store.groupsRead() - beforeUndo;
    // The undo's own read, and one photo per publication of its steps.
    EXPECT_GE(undoRead, 1u);
    EXPECT_LE(undoRead, 1 + statuses.size() - statusesBeforeUndo)
        << "the undo and its steps read every photo's facts again";
    EXPECT_EQ(read.since(readBeforeUndo), std::set<std::string>{"IMG_0003"})
        << "the undo and its steps read other photos' facts";
    EXPECT_EQ(read.count() - readBeforeUndo, undoRead) << "a whole read was made";
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(store.member(shownPhoto(harness, 3))->outputPath, std::nullopt);
    EXPECT_FALSE(store.undoTarget->has_value());
    EXPECT_FALSE(store.canUndo());
    EXPECT_TRUE(photos.empty()) << photos.size() << " publications of the same photos";
}

// A move to the Trash changes the photo itself (where it is, whether it can
// be read), and its undo changes it back: the photo is published anew each
// time, the others stay as they were.
TEST(ProjectStoreFacts, ARejectionsTrashAndItsUndoRepublishTheChangedPhoto) {
    StoreHarness harness(kPhotos, SelectedAction::copy, RejectedAction::trash);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const Photo before = shownPhoto(harness, 2);
    const Photo other = shownPhoto(harness, 5);
    ASSERT_TRUE(store.canRead(before));

    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(2)));
    waitForWorker(harness);
    ASSERT_FALSE(fs::exists(harness.shoot.source / "IMG_0002.JPG"));
    ASSERT_TRUE(harness.runUntilWithin([&] { return !shownPhoto(harness, 2).availableForRead; }));
    harness.settle();
    const Photo trashed = shownPhoto(harness, 2);
    EXPECT_NE(trashed.path, before.path);
    EXPECT_FALSE(store.canRead(trashed));
    EXPECT_EQ(store.member(trashed)->availability, AssetAvailability::trashed);
    EXPECT_EQ(store.group(trashed), harness.shoot.group(2));
    EXPECT_FALSE(store.group(before.path)) << "the old path is no longer the photo's";
    EXPECT_EQ(store.decisions->at(harness.shoot.group(2).description()), PhotoDecision::skipped);
    EXPECT_EQ(store.decisions->count(before.path), 0u);
    EXPECT_EQ(store.decisions->at(trashed.path), PhotoDecision::skipped);
    EXPECT_EQ(shownPhoto(harness, 5), other);

    harness.run(store.undoLastDecision());
    waitForWorker(harness);
    ASSERT_TRUE(harness.runUntilWithin([&] { return shownPhoto(harness, 2).availableForRead; }));
    harness.settle();
    EXPECT_EQ(shownPhoto(harness, 2), before);
    EXPECT_TRUE(store.canRead(before));
    EXPECT_EQ(store.group(before.path), harness.shoot.group(2));
    EXPECT_FALSE(store.decisions->contains(harness.shoot.group(2).description()));
    EXPECT_EQ(store.counts->rejected, 0);
}

// A decision and an undo change one photo each: after either only that
// photo's facts are read again, and the undone photo shows undecided as soon
// as the undo is stored, before that read (which, in a large shoot, waits
// behind every build of the photo list the analysis asks for).
TEST(ProjectStoreFacts, ADecisionAndAnUndoReadOnlyTheirPhotoAndTheUndoShowsBeforeItsRead) {
    StoreHarness harness(kPhotos);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const std::string decided = harness.shoot.group(4).description();
    const auto listedDecision = [&]() -> std::optional<GroupDecision> {
        for (const PhotoAssetGroup& group : store.groups.value()) {
            if (group.id == harness.shoot.group(4) && group.decision) {
                return group.decision->value;
            }
        }
        return std::nullopt;
    };

    // A rejection is only marked: no file work reads anything meanwhile.
    const PhotosRead read(harness);
    const std::uint64_t beforeDecision = store.groupsRead();
    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(4)));
    waitForWorker(harness);
    harness.settle();
    EXPECT_GE(store.groupsRead() - beforeDecision, 1u);
    EXPECT_LT(store.groupsRead() - beforeDecision, static_cast<std::uint64_t>(kPhotos))
        << "the decision read every photo's facts again";
    EXPECT_EQ(read.since(0), std::set<std::string>{"IMG_0004"})
        << "the decision read other photos' facts";
    EXPECT_EQ(read.count(), store.groupsRead() - beforeDecision) << "a whole read was made";
    EXPECT_EQ(listedDecision(), GroupDecision::rejected) << "the group list has the decision";
    EXPECT_EQ(store.counts->rejected, 1);
    ASSERT_TRUE(store.undoTarget->has_value());

    std::optional<std::uint64_t> readWhenShown;
    const Subscription shown = store.decisions.subscribe([&](const auto& published) {
        if (!readWhenShown && !published.contains(decided)) {
            readWhenShown = store.groupsRead();
        }
    });
    const std::uint64_t beforeUndo = store.groupsRead();
    const std::size_t readBeforeUndo = read.count();
    harness.run(store.undoLastDecision());
    ASSERT_TRUE(readWhenShown.has_value());
    EXPECT_EQ(*readWhenShown, beforeUndo) << "the undo showed only once its photo was read";
    EXPECT_GT(store.groupsRead(), beforeUndo);
    waitForWorker(harness);
    harness.settle();
    EXPECT_LT(store.groupsRead() - beforeUndo, static_cast<std::uint64_t>(kPhotos))
        << "the undo read every photo's facts again";
    EXPECT_EQ(read.since(readBeforeUndo), std::set<std::string>{"IMG_0004"})
        << "the undo read other photos' facts";
    EXPECT_EQ(read.count() - readBeforeUndo, store.groupsRead() - beforeUndo)
        << "a whole read was made";
    EXPECT_EQ(listedDecision(), std::nullopt) << "the group list has the photo undecided";
    EXPECT_EQ(store.counts->rejected, 0);
    EXPECT_FALSE(store.decisions->contains(decided));
    EXPECT_EQ(harness.shoot.decision(4), "undecided");
}

// The queue waits for its status observer after every step; the observer
// must not hold it until the facts that step made stale are read and
// published. With the repository held, the observer still returns, and the
// facts follow once the repository is free.
TEST(ProjectStoreFacts, AQueuePublicationDoesNotWaitForTheFactsItMadeStale) {
    StoreHarness harness(3);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    waitForWorker(harness);
    harness.settle();
    // A status listing photo 1's finished copy again: its facts are stale.
    app::ProjectFileOperationStatus status = store.fileOperations.value();
    status.records.push_back(harness.shoot.journal().at(0));
    const std::uint64_t before = store.groupsRead();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    harness.shoot.repository->strand().post([released] { released.wait(); });
    const SharedTask<void> published =
        spawn(harness.runtime.main, store.fileQueue().didChange(status));
    harness.runtime.main.runUntilIdle();
    const bool returned = published.isDone();
    const std::size_t shownRecords = store.fileOperations->records.size();
    release.set_value();
    EXPECT_TRUE(returned) << "the queue waited for the facts its step made stale";
    EXPECT_EQ(shownRecords, status.records.size()) << "the status itself is published at once";

    harness.runUntil([&] { return published.isDone() && store.groupsRead() > before; });
    EXPECT_EQ(store.groupsRead() - before, 1u) << "only photo 1's facts are read";
    harness.run(store.fileQueue().refresh());
    harness.settle();
}

// The queue's moves out of the source folder and back (the Trash, a move,
// their undos) are reported by the folder watch like any change, and each
// report walked the folder and read every photo's facts again: in a shoot of
// 25,000 photos that held the project database for 70-120 ms after every
// move, and an undo's steps waited behind it. The queue records its moves
// itself: they check the folder no more, while a photo moved out by hand
// afterwards still leaves the photos.
TEST(ProjectStoreFacts, TheQueuesOwnMovesAreNotReadAsChangesOfTheFolder) {
    StoreHarness harness(kPhotos, SelectedAction::move, RejectedAction::trash);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    harness.settle();
    std::vector<std::string> digests;
    for (int number = 1; number <= kPhotos; ++number) {
        digests.push_back(fileDigest(harness.shoot.source / (ShootProject::key(number) + ".JPG")));
    }
    auto& checks = harness.record(store.sourceStatus);

    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(2)));
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(3)));
    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(5)));
    waitForWorker(harness);
    harness.run(store.undoLastDecision());
    waitForWorker(harness);
    harness.settle();
    // The watcher's reports come when they come: give them time to arrive.
    EXPECT_FALSE(harness.runUntilWithin([&] { return !checks.empty(); }, std::chrono::seconds(2)))
        << "the queue's own moves made the folder be read again";
    EXPECT_TRUE(checks.empty());

    // Where each photo's bytes are, and what the window shows of it.
    const std::vector<std::string> kPlaces = {"source", "trash",  "output", "source",
                                              "source", "source", "source", "source"};
    for (int number = 1; number <= kPhotos; ++number) {
        const std::string name = (ShootProject::key(number) + ".JPG");
        EXPECT_EQ(whereThePhotoIs(harness, name, digests[number - 1]), kPlaces[number - 1]) << name;
        const Photo shown = shownPhoto(harness, number);
        EXPECT_EQ(store.canRead(shown), kPlaces[number - 1] != "trash") << name;
    }
    EXPECT_EQ(store.counts->rejected, 1);
    EXPECT_EQ(store.counts->selected, 1);
    EXPECT_FALSE(store.decisions->contains(harness.shoot.group(5).description()));

    // A change by hand is still one: the folder is read again.
    fs::rename(harness.shoot.source / (ShootProject::key(7) + ".JPG"),
               harness.shoot.disk.path() / (ShootProject::key(7) + ".JPG"));
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !findPhotoNamed(store, (ShootProject::key(7) + ".JPG")).has_value(); }));
    harness.settle();
    EXPECT_FALSE(checks.empty());
    EXPECT_EQ(store.scopedPhotoCount(), static_cast<std::size_t>(kPhotos - 1));
}

// Two reads of the whole facts may overlap: a load's, which reads the
// catalogue after the groups (long in a large folder on a busy machine), and
// one a file task or a rule change asks for. A decision stored between the
// start of the first and the start of the second is in the second's groups
// only; published last, the first must not show the photo undecided again
// (a rejected photo back in the Undecided list, where the next key lands on
// it).
TEST(ProjectStoreFacts, AnOlderWholeReadPublishedLastKeepsTheDecisionsStoredSinceItBegan) {
    StoreHarness harness(kPhotos);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const std::string decided = harness.shoot.group(4).description();

    // A load that reads the groups and then waits for the catalogue.
    DatabaseHold discovery(harness);
    const SharedTask<void> loading = spawn(harness.runtime.main, store.load());
    discovery.awaitWaiter();
    SchedulerKeyHold catalogue(harness, harness.shoot.repository->databasePath());
    const std::uint64_t before = store.groupsRead();
    discovery.open();
    ASSERT_TRUE(harness.runUntilWithin([&] { return store.groupsRead() > before; }));
    catalogue.awaitWaiter();

    harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(4)));
    harness.run(store.reloadDecisionFacts());
    ASSERT_EQ(store.decisions->count(decided), 1u) << "the newer read shows the decision";

    std::vector<app::ProjectShownDecisions::Decisions>& published = harness.record(store.decisions);
    catalogue.open();
    ASSERT_TRUE(harness.runUntilWithin([&] { return loading.isDone(); }));
    harness.settle();
    for (std::size_t at = 0; at < published.size(); ++at) {
        const auto found = published[at].find(decided);
        EXPECT_TRUE(found != published[at].end() && found->second == PhotoDecision::skipped)
            << "publication " << at << " shows IMG_0004 undecided";
    }
    const auto found = store.decisions->find(decided);
    EXPECT_TRUE(found != store.decisions->end() && found->second == PhotoDecision::skipped);
    EXPECT_EQ(store.counts->rejected, 1);
    const auto listed =
        std::find_if(store.groups->begin(), store.groups->end(), [&](const PhotoAssetGroup& group) {
            return group.id == harness.shoot.group(4);
        });
    ASSERT_NE(listed, store.groups->end());
    EXPECT_TRUE(listed->decision && listed->decision->value == GroupDecision::rejected)
        << "the group list shows IMG_0004 undecided";
    EXPECT_EQ(harness.shoot.decision(4), "rejected");
}

} // namespace project_store_facts_test
