#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace project_store_loading_test {

using namespace zorvik;
using namespace zorvik::test;
using app::ProjectStore;
namespace fs = std::filesystem;

std::vector<std::string> photoNames(const ProjectStore& store) {
    std::vector<std::string> names;
    for (const app::Photo& photo : store.photos.value()) {
        names.push_back(fs::path(photo.path).filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces the stored payload of operation `id` with the start of a JSON
// object, as a write cut short would leave it.
void cutShort(ShootProject& shoot, const std::string& id) {
    SQLiteConnection db(shoot.repository->databasePath(), false);
    db.execute("UPDATE file_operations SET payload=? WHERE operation_id=?",
               {SQLValue::blob(std::string("{\"plan\":")), SQLValue::text(id)});
}

// How many operations the journal holds, read without decoding any.
std::size_t journalRows(const ShootProject& shoot) {
    SQLiteConnection db(shoot.repository->databasePath(), false);
    return db.rows("SELECT operation_id FROM file_operations", {}).size();
}

// A project preparation: photos 1 and 2 rejected (both records finished when
// stored: rejections only mark), then the oldest record (`newest` false) or
// the newest cut short, its identifier kept in `damaged`.
std::function<void(ShootProject&)> rejectTwoAndCutOneShort(std::string& damaged, bool newest) {
    return [&damaged, newest](ShootProject& shoot) {
        for (const int photo : {1, 2}) {
            (void)syncWait(
                shoot.repository->decideAndEnqueue(shoot.group(photo), GroupDecision::rejected));
        }
        const std::vector<FileOperationRecord> journal = shoot.journal();
        damaged = (newest ? journal.back() : journal.front()).plan.id.description();
        cutShort(shoot, damaged);
    };
}

// The message `task` fails with ("" when it succeeds).
std::string refusalOf(StoreHarness& harness, Task<void> task) {
    try {
        harness.run(std::move(task));
    } catch (const ProjectError& error) {
        return error.message();
    }
    return "";
}

// How the store's refusals name a damaged record, in each interface language.
struct NamedRefusal {
    std::optional<std::string> language;
    std::string start;
};

// How the repository refuses to find the undo of `photo`'s decision ("" when
// it finds it).
std::string undoRefusal(StoreHarness& harness, int photo) {
    try {
        (void)syncWait(harness.shoot.repository->undoTarget(harness.shoot.group(photo)));
    } catch (const ProjectError& error) {
        return error.message();
    }
    return "";
}

TEST(StoreLoading, ReconcilesTheFolderAndPublishesItsPhotos) {
    StoreHarness harness(3, [](ShootProject& shoot) {
        shoot.disk.write("Shoot/IMG_0004.JPG", capturedJpeg(4, "2024:05:01 10:00:04"));
        fs::remove(shoot.source / "IMG_0003.JPG");
    });
    ProjectStore& store = *harness.store;
    std::vector<ProjectSummary> summaries;
    store.summaryChanged = [&summaries](const ProjectSummary& summary) {
        summaries.push_back(summary);
    };
    const std::vector<bool>& busy = harness.record(store.busy);

    harness.run(store.load());
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(store.generation(), 1);
    // A file gone from the folder is marked missing and no longer shown;
    // the project still counts it.
    EXPECT_EQ(photoNames(store),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG"}));
    EXPECT_EQ(store.counts->total, 4);
    EXPECT_EQ(store.counts->missing, 1);
    ASSERT_FALSE(summaries.empty());
    EXPECT_EQ(summaries.back().counts, store.counts.value());
    EXPECT_TRUE(store.sourceStatus->available());
    EXPECT_FALSE(store.error.value());
    const std::optional<app::Photo> missing = store.photo(harness.shoot.group(3), std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(store.canRead(*missing));
    EXPECT_TRUE(store.canRead(photoNamed(store, "IMG_0004.JPG")));
}

// A journal record whose payload no longer decodes made every load fail
// ("Invalid file operation record"): no photo appeared and none could be
// decided. The project opens with the record named in the store's error, the
// other photos can be decided and undone, and only what needs the damaged
// record is refused: the undo of its photo's decision, and a new decision on
// that photo, whose files the record may say were moved, copied or put in
// the Trash (a decision planned without it was accepted, its files unknown).
TEST(StoreLoading, ADamagedJournalRecordIsReportedAndOnlyItsPhotoRefused) {
    std::string damaged;
    StoreHarness harness(3, rejectTwoAndCutOneShort(damaged, /*newest=*/false));
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    EXPECT_EQ(photoNames(store),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
    EXPECT_EQ(store.counts->total, 3);
    const std::optional<std::string> error = store.error.value();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(damaged + ": Invalid file operation record"), std::string::npos)
        << *error;
    ASSERT_TRUE(store.undoTarget.value());
    EXPECT_EQ(store.undoTarget.value()->plan.groupID, harness.shoot.group(2));

    harness.run(store.decide(app::PhotoDecision::skipped, harness.shoot.group(3)));
    EXPECT_EQ(harness.shoot.decision(3), "rejected");
    EXPECT_EQ(undoRefusal(harness, 1), "Invalid file operation record");

    const std::size_t journaled = journalRows(harness.shoot);
    const NamedRefusal cases[] = {
        {std::nullopt, "“IMG_0001.JPG”的决定没有记下"},
        {"en", "“IMG_0001.JPG” was not decided"},
    };
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        for (const auto decision :
             {std::optional(app::PhotoDecision::selected), std::optional<app::PhotoDecision>()}) {
            const std::string refusal =
                refusalOf(harness, store.decide(decision, harness.shoot.group(1)));
            EXPECT_EQ(refusal.rfind(testCase.start, 0), 0u) << refusal;
            EXPECT_NE(refusal.find(damaged + ": Invalid file operation record"), std::string::npos)
                << refusal;
        }
    }
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(journalRows(harness.shoot), journaled) << "nothing was journaled";
}

// The newest record of the journal no longer decodes: the undo lookup failed
// at it, so Undo had no target anywhere and was simply off. Undo stays
// offered; asked for, it names the record and its photo and changes nothing,
// and the rest of the project goes on: the other photos are decided and
// undone, after which Undo stops at the damaged record again.
TEST(StoreLoading, UndoAtADamagedNewestRecordNamesItAndItsPhoto) {
    std::string damaged;
    StoreHarness harness(3, rejectTwoAndCutOneShort(damaged, /*newest=*/true));
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    ASSERT_TRUE(store.error.value());
    EXPECT_NE(store.error.value()->find(damaged + ": Invalid file operation record"),
              std::string::npos)
        << *store.error.value();
    ASSERT_EQ(store.error.pending().size(), 1u);
    EXPECT_EQ(store.error.pending().front().kind, app::RefusalKind::none)
        << "the load's failure is no refusal";
    EXPECT_FALSE(store.undoTarget.value());

    std::size_t journaled = journalRows(harness.shoot);
    const auto expectRefused = [&] {
        const NamedRefusal cases[] = {
            {std::nullopt, "撤销停在“IMG_0002.JPG”"},
            {"en", "Undo stopped at “IMG_0002.JPG”"},
        };
        for (const auto& testCase : cases) {
            harness.preferences.setValue(app::UserPreferences::language,
                                         testCase.language.value_or("zh-Hans"));
            EXPECT_TRUE(store.canUndo());
            const SharedTask<void> undoing = spawn(harness.runtime.main, store.undoLastDecision());
            harness.runUntil([&] { return undoing.isDone(); });
            const std::string refusal = outcome(undoing);
            EXPECT_EQ(refusal.rfind(testCase.start, 0), 0u) << refusal;
            EXPECT_NE(refusal.find(damaged + ": Invalid file operation record"), std::string::npos)
                << refusal;
            EXPECT_EQ(refusalKind(undoing), app::RefusalKind::undo);
        }
        EXPECT_EQ(harness.shoot.decision(2), "rejected");
        EXPECT_EQ(journalRows(harness.shoot), journaled) << "nothing was journaled";
        EXPECT_FALSE(store.fileOperations->paused) << "nor the queue paused";
    };
    expectRefused();

    harness.run(store.decide(app::PhotoDecision::skipped, harness.shoot.group(3)));
    ASSERT_TRUE(store.undoTarget.value());
    EXPECT_EQ(store.undoTarget.value()->plan.groupID, harness.shoot.group(3));
    harness.run(store.undoLastDecision());
    EXPECT_EQ(harness.shoot.decision(3), "undecided");
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_FALSE(store.undoTarget.value());
    journaled = journalRows(harness.shoot);
    expectRefused();
}

// Every load listed and decoded the whole journal (some 0.5 s for 10,000
// operations). It now decodes the unfinished records, the records of photos
// away from their folder and the undo target, and has SQLite check that every
// finished payload is JSON and count the finished copies. A finished record
// whose JSON disagrees with its row is not decoded, so it does not stop the
// load or show as its error; what needs it is still refused.
TEST(StoreLoading, FinishedRecordsOfPhotosInTheirFolderAreNotDecoded) {
    std::string damaged;
    StoreHarness harness(3, [&damaged](ShootProject& shoot) {
        // Rejections only mark: both records are finished when stored.
        for (const int photo : {1, 2}) {
            (void)syncWait(
                shoot.repository->decideAndEnqueue(shoot.group(photo), GroupDecision::rejected));
        }
        damaged = shoot.journal().front().plan.id.description();
        SQLiteConnection db(shoot.repository->databasePath(), false);
        db.execute("UPDATE file_operations SET state='undone' WHERE operation_id=?",
                   {SQLValue::text(damaged)});
    });
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    EXPECT_EQ(photoNames(store),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
    EXPECT_FALSE(store.error.value()) << *store.error.value();
    EXPECT_TRUE(store.fileOperations->records.empty());
    EXPECT_EQ(store.fileOperations->completed(), 0) << "marking changed no file";
    ASSERT_TRUE(store.undoTarget.value());
    EXPECT_EQ(store.undoTarget.value()->plan.groupID, harness.shoot.group(2));
    EXPECT_EQ(undoRefusal(harness, 1),
              "File operation payload disagrees with its journal identity");
    harness.preferences.setValue(app::UserPreferences::language, "en");
    const std::string refusal =
        refusalOf(harness, store.decide(app::PhotoDecision::selected, harness.shoot.group(1)));
    EXPECT_NE(refusal.find("“IMG_0001.JPG” was not decided: a record of its file operations is "
                           "damaged (" +
                           damaged +
                           ": File operation payload disagrees with its journal identity)"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
}

// A moved photo is read where the move put it, on the volume only the move's
// record names: the load reads the records of such photos' groups.
TEST(StoreLoading, AMovedPhotoIsReadableAfterALoad) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    ProjectRules rules = store.rules.value();
    rules.selectedAction = SelectedAction::move;
    harness.run(store.updateRules(rules));
    harness.run(store.decide(app::PhotoDecision::selected, harness.shoot.group(1)));
    harness.runUntil([&] {
        const auto& status = store.fileOperations.value();
        return !status.activeID && status.pending() == 0 && !store.readingFacts();
    });
    ASSERT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    ASSERT_FALSE(fs::exists(harness.shoot.source / "IMG_0001.JPG"));

    harness.run(store.load());
    EXPECT_FALSE(store.error.value());
    EXPECT_TRUE(store.fileOperations->records.empty());
    EXPECT_EQ(store.fileOperations->completed(), 1);
    const app::Photo moved = photoNamed(store, "IMG_0001.JPG");
    EXPECT_EQ(moved.path, (harness.shoot.output / "IMG_0001.JPG").string());
    EXPECT_TRUE(store.canRead(moved));
    EXPECT_TRUE(store.canRead(photoNamed(store, "IMG_0002.JPG")));
}

// A file whose name is not valid UTF-8 cannot be imported; what the walk
// left out is published with the photos (the browser names it), and goes
// once the file is renamed.
TEST(StoreLoading, WhatTheWalkLeftOutIsPublishedUntilItIsMended) {
    const std::string badName = "IMG_\xff\xfe.JPG";
    StoreHarness harness(2, [&badName](ShootProject& shoot) {
        shoot.disk.write("Shoot/" + badName, capturedJpeg(9, "2024:05:01 10:00:09"));
    });
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    EXPECT_EQ(photoNames(store), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    ASSERT_EQ(store.sourceIssues->size(), 1u);
    EXPECT_EQ(store.sourceIssues->front(),
              "Name is not valid UTF-8: " + harness.shoot.source.string() + "/IMG_\\xff\\xfe.JPG");
    EXPECT_FALSE(store.error.value()) << "the rest of the folder loads";

    fs::rename(harness.shoot.source / badName, harness.shoot.source / "IMG_0003.JPG");
    harness.run(store.load());
    EXPECT_TRUE(store.sourceIssues->empty());
    EXPECT_EQ(photoNames(store),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
}

TEST(StoreLoading, FolderMovedWhileWaitingForAdmissionChangesNothing) {
    StoreHarness harness(2, [](ShootProject& shoot) {
        shoot.disk.write("Shoot/IMG_0003.JPG", capturedJpeg(3, "2024:05:01 10:00:03"));
    });
    ProjectStore& store = *harness.store;
    const std::string before = databaseDump(*harness.shoot.repository);
    // The state when the load gives up: the folder watcher then follows the
    // move and loads the folder where it went.
    std::optional<std::string> dumpAtFailure;
    std::size_t photosAtFailure = 0;
    Subscription failing = store.error.subscribe([&](const std::optional<std::string>& text) {
        if (text) {
            dumpAtFailure = databaseDump(*harness.shoot.repository);
            photosAtFailure = store.photos->size();
        }
    });
    {
        DatabaseHold hold(harness);
        SharedTask<void> loading = spawn(harness.runtime.main, store.load());
        hold.awaitWaiter();
        // Renamed beside itself: the source check follows it to a new path.
        fs::rename(harness.shoot.source, harness.shoot.disk / "Shoot renamed");
        hold.open();
        harness.runUntil([&loading] { return loading.isDone(); });
    }
    EXPECT_EQ(store.error.value(), "Source moved while discovery waited for admission");
    ASSERT_TRUE(dumpAtFailure);
    EXPECT_EQ(*dumpAtFailure, before);
    EXPECT_EQ(photosAtFailure, 0u) << "nothing published";
}

TEST(StoreLoading, AnUnreachableFolderStillShowsTheStoredPhotos) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    fs::rename(harness.shoot.source, harness.shoot.disk.makeDirectory("Away/Deeper") / "Gone");
    harness.run(store.load());
    EXPECT_FALSE(store.sourceStatus->available());
    EXPECT_EQ(photoNames(store), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_TRUE(store.fileQueue().stopped()) << "the check stopped the file-operation queue";
    EXPECT_FALSE(store.fileOperations->paused) << "nobody paused";
    EXPECT_FALSE(store.error.value());
    EXPECT_EQ(store.rootPath(), harness.shoot.source.string());
}

// Files copied into the folder while a change is being handled, after the
// walk has passed them, are picked up by one more run when it ends.
TEST(StoreLoading, FilesCopiedInDuringARefreshAppearAfterIt) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    ASSERT_EQ(store.generation(), 1);

    bool copied = false;
    store.summaryChanged = [&](const ProjectSummary&) {
        if (copied || store.generation() != 2) {
            return;
        }
        copied = true;
        harness.shoot.disk.write("Shoot/IMG_0003.JPG", capturedJpeg(3, "2024:05:01 10:00:03"));
        harness.shoot.disk.write("Shoot/IMG_0004.JPG", capturedJpeg(4, "2024:05:01 10:00:04"));
        // Let the watcher's report reach the main thread while the refresh
        // still runs.
        harness.runtime.main.waitForWork();
    };
    harness.shoot.disk.write("Shoot/IMG_0002.JPG", capturedJpeg(2, "2024:05:01 10:00:02"));
    ASSERT_TRUE(harness.runUntilWithin([&] {
        return store.generation() >= 3 && !store.busy.value() && store.photos->size() == 4;
    })) << "generation "
        << store.generation() << ", " << store.photos->size() << " photos";
    harness.settle();
    EXPECT_TRUE(copied);
    EXPECT_EQ(photoNames(store), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG",
                                                           "IMG_0003.JPG", "IMG_0004.JPG"}));
    // The watcher reports what one read of the kernel's queue holds: the two
    // copies come as one report, or as two when its thread woke between
    // them and the second report reached the main thread after the refresh.
    // That changes runs in during the refresh make exactly one more is
    // ProjectSourceWatch's rule, checked on its own without a real watcher.
    EXPECT_GE(store.generation(), 3) << "changes during the refresh: one more load";
    EXPECT_LE(store.generation(), 4) << "at most one load for each of the watcher's reports";
}

TEST(StoreLoading, AFolderThatCannotBeWatchedIsTriedAgainOnTheNextCheck) {
    StoreHarness harness(1);
    ProjectStore& store = *harness.store;
    const std::string folder = fs::canonical(harness.shoot.source).string();
    const fs::path aside = harness.shoot.disk.makeDirectory("Away/Deeper") / "Aside";
    // The folder vanishes between its check and the watch.
    bool armed = false;
    bool moved = false;
    Subscription vanishing = store.sourceStatus.subscribe([&](const SourceStatus& status) {
        if (armed && !moved && status.available()) {
            moved = true;
            fs::rename(harness.shoot.source, aside);
        }
    });
    armed = true;
    harness.run(store.refreshSource());
    ASSERT_TRUE(moved);
    EXPECT_TRUE(store.status->starts_with("Cannot watch source directory: " + folder + ": "))
        << store.status.value();

    fs::rename(aside, harness.shoot.source);
    harness.run(store.refreshSource());
    harness.shoot.disk.write("Shoot/IMG_0002.JPG", capturedJpeg(2, "2024:05:01 10:00:02"));
    EXPECT_TRUE(harness.runUntilWithin([&] { return store.photos->size() == 2; }))
        << "the second check watches the folder";
}

} // namespace project_store_loading_test
