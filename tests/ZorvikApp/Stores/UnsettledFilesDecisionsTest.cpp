// Decisions while a photo's files are still moving: refused only from where
// the journal and the files are when the decision is planned, each refusal
// naming the one thing that ends it; a key on another photo never waits for
// this photo's files; and the user's pause stays until the user continues.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace unsettled_files_decisions_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

// Whether the store's facts (what a decision is planned from) read the
// photo group undecided.
bool groupReadsUndecided(const ProjectStore& store, const GroupID& group) {
    for (const PhotoAssetGroup& shown : store.groups.value()) {
        if (shown.id == group) {
            return !shown.decision || !shown.decision->value;
        }
    }
    return false;
}

// Ctrl+Z takes back the rejection that put a photo in the Trash; at once,
// while the undo is still queued, or while it runs (held before it puts the
// file back), the user decides the photo again. The decision waits for the
// undo and is then carried out from the photo's folder: never the "in the
// Trash" refusal, whose way back (Ctrl+Z) the user has just taken.
TEST(UnsettledFilesDecisions, ADecisionRightAfterCtrlZOfTheRejectionWaitsForTheUndo) {
    const struct {
        const char* name;
        bool undoRunning;
        std::optional<PhotoDecision> decision;
        const char* reads;
        const char* files;
    } cases[] = {
        {"P, the undo queued", false, PhotoDecision::selected, "selected", "source+output"},
        {"P, the undo running", true, PhotoDecision::selected, "selected", "source+output"},
        {"X, the undo running", true, PhotoDecision::skipped, "rejected", "trash"},
        {"clear, the undo running", true, std::nullopt, "undecided", "source"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
        BoundaryGate gate(harness.runtime.main,
                          FileOperationBoundary{FileOperationBoundary::Kind::beforeUndoRestore, 0});
        ProjectStore& store = harness.loadStore(gate.hook());
        const GroupID group = harness.shoot.group(1);
        const std::string digest = fileDigest(harness.shoot.source / "IMG_0001.JPG");
        harness.run(store.decide(PhotoDecision::skipped, group));
        settleQueue(harness);
        ASSERT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "trash");

        const SharedTask<void> undo = spawn(harness.runtime.main, store.undoLastDecision());
        if (testCase.undoRunning) {
            ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
        } else {
            gate.open();
        }
        const bool clear = !testCase.decision.has_value();
        if (clear) {
            // A clear asks nothing of the files: once the store has read
            // the photo back to undecided (the undo's reload), it changes
            // nothing the photo reads and stores nothing, while the undo
            // still runs. Pressed before that reload, it waits for the undo
            // like a pick; either way the photo ends undecided in its folder.
            ASSERT_TRUE(harness.runUntilWithin(
                [&] { return !store.readingFacts() && groupReadsUndecided(store, group); }));
        }
        const std::size_t journaled = harness.shoot.journal().size();
        const SharedTask<void> decided =
            spawn(harness.runtime.main, store.decide(testCase.decision, group));
        if (testCase.undoRunning) {
            harness.runtime.main.runUntilIdle();
            if (clear) {
                ASSERT_TRUE(harness.runUntilWithin([&] { return decided.isDone(); }));
                EXPECT_FALSE(harness.shoot.journalHasNothingToRun()) << "the undo still runs";
                EXPECT_EQ(harness.shoot.journal().size(), journaled) << "the clear stored nothing";
            } else {
                EXPECT_FALSE(decided.isDone()) << outcome(decided);
            }
            gate.open();
        }
        harness.runUntil([&] { return undo.isDone() && decided.isDone(); });
        EXPECT_EQ(outcome(undo), "ok");
        EXPECT_EQ(outcome(decided), "ok");
        settleQueue(harness);
        EXPECT_EQ(harness.shoot.decision(1), testCase.reads);
        EXPECT_EQ(shownDecision(store, group), testCase.reads);
        EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), testCase.files);
        expectNoTaskStopped(harness);
    }
}

// Ctrl+Z while the photo's own copy or move runs stops it (resumable) and
// queues the undo ahead of it; a decision on the photo at that moment waits
// for the undo to put the files back, instead of being refused with a Retry
// that has nothing to act on.
TEST(UnsettledFilesDecisions, ADecisionAfterCtrlZStoppedThePhotosRunningCopyWaitsForTheUndo) {
    for (const SelectedAction action : {SelectedAction::copy, SelectedAction::move}) {
        SCOPED_TRACE(rawValue(action));
        StoreHarness harness(2, action, RejectedAction::markOnly);
        BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
        ProjectStore& store = harness.loadStore(gate.hook());
        const GroupID group = harness.shoot.group(1);
        const std::string digest = fileDigest(harness.shoot.source / "IMG_0001.JPG");
        harness.run(store.decide(PhotoDecision::selected, group));
        ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));

        const SharedTask<void> undo = spawn(harness.runtime.main, store.undoLastDecision());
        const SharedTask<void> rejected =
            spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, group));
        harness.runUntil([&] { return undo.isDone() && rejected.isDone(); });
        EXPECT_EQ(outcome(undo), "ok");
        EXPECT_EQ(outcome(rejected), "ok");
        settleQueue(harness);
        EXPECT_EQ(harness.shoot.decision(1), "rejected");
        EXPECT_EQ(shownDecision(store, group), "rejected");
        EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "source");
        expectNoTaskStopped(harness);
    }
}

// An undo that stopped (the rejection's Trash entry was emptied meanwhile):
// a decision on the photo is refused naming that undo and Retry, in the
// interface language, not sent back to Ctrl+Z.
TEST(UnsettledFilesDecisions, ADecisionBehindAStoppedUndoNamesRetry) {
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const GroupID group = harness.shoot.group(1);
    harness.run(store.decide(PhotoDecision::skipped, group));
    settleQueue(harness);
    const fs::path trash = harness.shoot.home.dataHome() / "Trash/files";
    ASSERT_TRUE(fs::exists(trash));
    fs::remove_all(trash);
    fs::create_directories(trash);

    harness.run(store.undoLastDecision());
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !store.fileQueue().worker() && !store.fileOperations->failures().empty(); }));
    const struct {
        std::optional<std::string> language;
        std::string said;
        std::string way;
    } cases[] = {
        {std::nullopt, "废纸篓已被清空", "“重试”"},
        {"en", "The Trash was emptied", "choose Retry"},
    };
    const std::size_t journaled = harness.shoot.journal().size();
    for (const auto& testCase : cases) {
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        const SharedTask<void> picked =
            spawn(harness.runtime.main, store.decide(PhotoDecision::selected, group));
        harness.runUntil([&] { return picked.isDone(); });
        const std::string refused = outcome(picked);
        EXPECT_TRUE(contains(refused, "IMG_0001.JPG")) << refused;
        EXPECT_TRUE(contains(refused, testCase.said)) << refused;
        EXPECT_TRUE(contains(refused, testCase.way)) << refused;
        EXPECT_FALSE(contains(refused, "is in the Trash") || contains(refused, "在废纸篓中"))
            << refused;
        EXPECT_FALSE(contains(refused, "saved packet")) << "the engine's words: " << refused;
    }
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";
}

// The undo of a rejection stops (its Trash entry was emptied). Its decision
// is taken back already, so its row names Retry alone: sent to Ctrl+Z, the
// user would take back another photo's pick, or, with no other decision,
// Ctrl+Z did nothing while Undo stayed offered. That Ctrl+Z now says that
// nothing is left to take back, and names Retry.
TEST(UnsettledFilesDecisions, AStoppedUndoIsEndedByRetryNotByCtrlZ) {
    for (const bool otherPick : {false, true}) {
        SCOPED_TRACE(otherPick ? "photo 2 picked before" : "no other decision");
        StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
        ProjectStore& store = *harness.store;
        harness.run(store.load());
        if (otherPick) {
            harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
            settleQueue(harness);
        }
        harness.run(store.decide(PhotoDecision::skipped, harness.shoot.group(1)));
        settleQueue(harness);
        const fs::path trash = harness.shoot.home.dataHome() / "Trash/files";
        fs::remove_all(trash);
        fs::create_directories(trash);
        harness.run(store.undoLastDecision());
        ASSERT_TRUE(harness.runUntilWithin([&] {
            return !store.fileQueue().worker() && !store.fileOperations->failures().empty();
        }));
        const FileOperationRecord stopped = store.fileOperations->failures().front();
        ASSERT_TRUE(stopped.plan.undoOf.has_value());

        const struct {
            bool english;
            const char* retry;
            const char* undo;
        } rows[] = {{false, "“重试”", "撤销（Ctrl+Z）"}, {true, "Retry", "Undo (Ctrl+Z)"}};
        for (const auto& row : rows) {
            const std::string said =
                store.fileOperations->shownFailure(stopped, row.english).value_or("");
            EXPECT_TRUE(contains(said, "IMG_0001.JPG")) << said;
            EXPECT_TRUE(contains(said, row.retry)) << said;
            EXPECT_FALSE(contains(said, "Ctrl+Z")) << said;
            EXPECT_FALSE(contains(said, row.undo)) << said;
        }
        if (otherPick) {
            // Ctrl+Z is the user's to press: it takes back photo 2's pick,
            // which no row asked for.
            continue;
        }
        EXPECT_TRUE(store.canUndo());
        const struct {
            std::optional<std::string> language;
            const char* nothing;
            const char* retry;
        } cases[] = {{std::nullopt, "没有可以撤销的决定", "“重试”"},
                     {"en", "no decision left to undo", "choose Retry"}};
        const std::size_t journaled = harness.shoot.journal().size();
        for (const auto& testCase : cases) {
            if (testCase.language) {
                harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
            }
            const SharedTask<void> undo = spawn(harness.runtime.main, store.undoLastDecision());
            harness.runUntil([&] { return undo.isDone(); });
            const std::string refused = outcome(undo);
            EXPECT_TRUE(contains(refused, testCase.nothing)) << refused;
            EXPECT_TRUE(contains(refused, "IMG_0001.JPG")) << refused;
            EXPECT_TRUE(contains(refused, testCase.retry)) << refused;
            EXPECT_EQ(refusalKind(undo), app::RefusalKind::undo);
        }
        EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";
        EXPECT_EQ(harness.shoot.decision(1), "undecided");
    }
}

// X on photo 1, its move to the Trash held at its first step; P on photo 1
// waits for that move. P on photo 2 meanwhile is stored and shown before the
// move is let go, and Ctrl+Z takes back the newest key first: the pick of
// photo 2, then the waiting pick of photo 1, which is never stored.
TEST(UnsettledFilesDecisions, AKeyOnAnotherPhotoDoesNotWaitForThisPhotosFiles) {
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeTrash(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const GroupID first = harness.shoot.group(1);
    const GroupID second = harness.shoot.group(2);
    harness.run(store.decide(PhotoDecision::skipped, first));
    ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));

    bool firstShown = false;
    bool secondShown = false;
    const SharedTask<void> waits =
        spawn(harness.runtime.main,
              store.decide(PhotoDecision::selected, first, [&firstShown] { firstShown = true; }));
    const SharedTask<void> other =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, second,
                                                 [&secondShown] { secondShown = true; }));
    EXPECT_TRUE(harness.runUntilWithin([&] { return secondShown && other.isDone(); }))
        << "the pick of photo 2 waited for the files of photo 1";
    EXPECT_EQ(outcome(other), "ok");
    EXPECT_EQ(harness.shoot.decision(2), "selected");
    EXPECT_EQ(shownDecision(store, second), "selected");
    EXPECT_FALSE(waits.isDone());
    EXPECT_FALSE(firstShown);
    EXPECT_EQ(shownDecision(store, first), "rejected");
    EXPECT_TRUE(store.canUndo());

    // The newest key first, though photo 1's pick still waits. (The undo
    // stops the queue while it journals: the held move may stop before its
    // first file, and photo 1's pick be planned then.)
    harness.run(store.undoLastDecision());
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_EQ(shownDecision(store, second), "undecided");
    // Then photo 1's pick: taken back before it is stored, or after.
    harness.run(store.undoLastDecision());
    harness.runUntil([&] { return waits.isDone(); });
    EXPECT_EQ(outcome(waits), "ok");

    gate.open();
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(shownDecision(store, first), "rejected");
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    EXPECT_FALSE(fs::exists(harness.shoot.source / "IMG_0001.JPG")) << "in the Trash";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0002.JPG"));
    expectNoTaskStopped(harness);
}

// The user closes the project (or switches the window to another) while a
// decision waits for its photo's files: the queue goes on ending the
// operation it waits for, and the decision is stored, or refused as it would
// be had the project stayed open, before the queue stops; the user's last key
// on a photo is not lost at the close. Only a wait longer than the limit ends
// the decision unstored.
TEST(UnsettledFilesDecisions, ADecisionWaitingForItsFilesAtTheCloseIsStoredFirst) {
    enum class Ending { close, suspension };
    const struct {
        const char* name;
        bool afterUndo; // P after Ctrl+Z of the rejection, else P during X's move
        Ending ending;
        bool pastLimit; // the operation is held past the limit
        const char* outcome;
        const char* reads;
        const char* filesAtReopen;
    } cases[] = {
        {"Ctrl+Z, P, close", true, Ending::close, false, "ok", "selected", "source+output"},
        {"Ctrl+Z, P, switch", true, Ending::suspension, false, "ok", "selected", "source+output"},
        {"X, P during the move, close", false, Ending::close, false, "它在废纸篓中", "rejected",
         "trash"},
        {"Ctrl+Z, P, close, the undo held past the limit", true, Ending::close, true,
         "Project is closing", "undecided", "source"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
        BoundaryGate gate(
            harness.runtime.main,
            testCase.afterUndo
                ? FileOperationBoundary{FileOperationBoundary::Kind::beforeUndoRestore, 0}
                : FileOperationBoundary::beforeTrash(0));
        ProjectStore& store = harness.loadStore(gate.hook());
        const GroupID group = harness.shoot.group(1);
        const std::string digest = fileDigest(harness.shoot.source / "IMG_0001.JPG");
        harness.run(store.decide(PhotoDecision::skipped, group));
        if (testCase.afterUndo) {
            settleQueue(harness);
            harness.run(store.undoLastDecision());
        }
        ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
        const SharedTask<void> decided =
            spawn(harness.runtime.main, store.decide(PhotoDecision::selected, group));
        harness.runtime.main.runUntilIdle();
        ASSERT_FALSE(decided.isDone()) << outcome(decided);

        const SharedTask<void> ending = spawn(
            harness.runtime.main,
            testCase.ending == Ending::close ? store.close() : store.suspendForProjectSwitch());
        harness.runtime.main.runUntilIdle();
        EXPECT_FALSE(ending.isDone()) << "the close did not wait for the waiting decision";
        EXPECT_FALSE(decided.isDone()) << outcome(decided);
        if (!testCase.pastLimit) {
            gate.open();
        }
        // Past the limit (counted from when the close finds the decision
        // waiting), the close stops the queue, which ends the held undo
        // resumable: the decision ends unstored.
        ASSERT_TRUE(harness.runUntilWithin([&] {
            if (testCase.pastLimit) {
                harness.clock.advance(ProjectStore::waitingDecisionsLimit);
            }
            return ending.isDone() && decided.isDone();
        }));
        EXPECT_TRUE(contains(outcome(decided), testCase.outcome)) << outcome(decided);
        EXPECT_EQ(harness.shoot.decision(1), testCase.reads);

        // The next opening carries out what the journal holds.
        if (testCase.ending == Ending::suspension) {
            harness.run(store.close());
        }
        harness.loadStore();
        harness.run(harness.store->resumeOperations(true));
        settleQueue(harness);
        EXPECT_EQ(harness.shoot.decision(1), testCase.reads);
        EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), testCase.filesAtReopen);
        expectNoTaskStopped(harness);
    }
}

// P on photo 1 (its copy held at its last step), X on it (waits for the
// copy), P on photo 2 (stored at once): the X is stored after photo 2's pick,
// here by the close letting it end. Ctrl+Z takes back the newest key, photo
// 2's pick, then photo 1's X, also after the project is closed and opened
// anew on the same database: the key order is kept in the journal, not only
// in the memory of the store that saw the keys.
TEST(UnsettledFilesDecisions, CtrlZFollowsTheKeysAlsoAfterAReopen) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "closed and opened again" : "open all along");
        StoreHarness harness(2, SelectedAction::copy, RejectedAction::markOnly);
        BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
        harness.loadStore(gate.hook());
        harness.run(harness.store->decide(PhotoDecision::selected, harness.shoot.group(1)));
        ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
        const SharedTask<void> rejected =
            spawn(harness.runtime.main,
                  harness.store->decide(PhotoDecision::skipped, harness.shoot.group(1)));
        harness.runtime.main.runUntilIdle();
        ASSERT_FALSE(rejected.isDone()) << outcome(rejected);
        harness.run(harness.store->decide(PhotoDecision::selected, harness.shoot.group(2)));
        ASSERT_FALSE(rejected.isDone()) << outcome(rejected);

        if (reopen) {
            const SharedTask<void> closing = spawn(harness.runtime.main, harness.store->close());
            harness.runtime.main.runUntilIdle();
            gate.open();
            ASSERT_TRUE(
                harness.runUntilWithin([&] { return closing.isDone() && rejected.isDone(); }));
            EXPECT_EQ(outcome(rejected), "ok");
            harness.shoot.repository =
                syncWait(harness.shoot.registry->open(harness.shoot.project.id, false));
            harness.loadStore();
            harness.run(harness.store->resumeOperations(true));
        } else {
            gate.open();
            ASSERT_TRUE(harness.runUntilWithin([&] { return rejected.isDone(); }));
            EXPECT_EQ(outcome(rejected), "ok");
        }
        settleQueue(harness);
        // Stored in this order: the X after photo 2's pick.
        const std::vector<FileOperationRecord> journal = harness.shoot.journal();
        ASSERT_EQ(journal.size(), 3u);
        EXPECT_EQ(journal[1].plan.groupID, harness.shoot.group(2));
        EXPECT_EQ(journal[2].plan.groupID, harness.shoot.group(1));
        EXPECT_EQ(harness.shoot.decision(1), "rejected");
        EXPECT_EQ(harness.shoot.decision(2), "selected");

        harness.run(harness.store->undoLastDecision());
        settleQueue(harness);
        EXPECT_EQ(harness.shoot.decision(2), "undecided") << "photo 2's pick, the newest key";
        EXPECT_EQ(harness.shoot.decision(1), "rejected");
        harness.run(harness.store->undoLastDecision());
        settleQueue(harness);
        EXPECT_EQ(harness.shoot.decision(1), "selected") << "then photo 1's X";
        EXPECT_EQ(harness.shoot.decision(2), "undecided");
        expectNoTaskStopped(harness);
    }
}

// The user pauses the file tasks while a copy runs; a change in the source
// folder (a camera import writing into it), or a Ctrl+Z of another photo's
// decision, lets nothing run: the queue reads paused until the user
// continues. The folder going away and coming back stops and restarts the
// queue without ever reading paused.
TEST(UnsettledFilesDecisions, TheUsersPauseStaysUntilTheUserContinues) {
    enum class Meanwhile { folderChange, undoOfAnotherPhoto };
    for (const Meanwhile meanwhile : {Meanwhile::folderChange, Meanwhile::undoOfAnotherPhoto}) {
        SCOPED_TRACE(meanwhile == Meanwhile::folderChange ? "a folder change"
                                                          : "an undo of another photo");
        StoreHarness harness(3);
        BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
        ProjectStore& store = harness.loadStore(gate.hook());
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
        ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
        harness.run(store.fileQueue().pause());
        ASSERT_FALSE(store.fileQueue().worker().has_value());

        if (meanwhile == Meanwhile::folderChange) {
            const fs::path written = harness.shoot.source / "IMG_0009.JPG";
            std::ofstream(written, std::ios::binary) << capturedJpeg(9, "2024:06:11 10:00:09");
            harness.run(store.sourceChanged());
        } else {
            harness.run(store.undoLastDecision());
            EXPECT_EQ(harness.shoot.decision(2), "undecided") << "the undo is shown at once";
        }
        harness.runtime.main.runUntilIdle();
        EXPECT_TRUE(store.fileOperations->paused);
        EXPECT_FALSE(store.fileQueue().worker().has_value()) << "paused, nothing runs";
        EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

        harness.run(store.resumeOperations(true));
        gate.open();
        settleQueue(harness);
        EXPECT_FALSE(store.fileOperations->paused);
        EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
                  fileDigest(harness.shoot.source / "IMG_0001.JPG"));
        EXPECT_EQ(fs::exists(harness.shoot.output / "IMG_0002.JPG"),
                  meanwhile == Meanwhile::folderChange);
        expectNoTaskStopped(harness);
    }

    // Nobody paused: the folder going away stops the queue without saying
    // paused, and its return lets the queue go on.
    StoreHarness harness(2);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
    // Deep enough that the search for a moved folder does not find it.
    const fs::path away = harness.shoot.disk.makeDirectory("Unplugged/Deep") / "Shoot";
    fs::rename(harness.shoot.source, away);
    const SharedTask<void> check = spawn(harness.runtime.main, store.refreshSource());
    harness.runUntil([&] { return check.isDone(); });
    EXPECT_FALSE(store.sourceStatus->available());
    EXPECT_FALSE(store.fileOperations->paused) << "nobody paused";
    EXPECT_TRUE(store.fileQueue().stopped());
    // Another look at the folder (its watch saw the move) may be the one
    // that stops the queue: the worker ends once that stop has come.
    EXPECT_TRUE(harness.runUntilWithin([&] { return !store.fileQueue().worker().has_value(); }));
    fs::rename(away, harness.shoot.source);
    harness.run(store.sourceChanged());
    settleQueue(harness);
    EXPECT_FALSE(store.fileOperations->paused);
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
              fileDigest(harness.shoot.source / "IMG_0001.JPG"));
    expectNoTaskStopped(harness);
}

// A copy stopped because another file took its output name while it ran (the
// user put one there; Zorvik never overwrites), its bytes already written
// beside it. X on the photo is refused, and the
// refusal says, in the interface's language, what the task's row says ends
// it: move that file away and Retry, or Undo. It never quotes the file
// engine's English, and Retry meeting the same file is not all it offers:
// once the file is moved away, Retry makes the copy and X is carried out.
TEST(UnsettledFilesDecisions, ADecisionBehindACopyStoppedByAnotherFileNamesWhatEndsIt) {
    const std::string photo = "IMG_0001.JPG";
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::markOnly);
    // The copy's bytes are written and proven; it is about to take its name.
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const GroupID group = harness.shoot.group(1);
    const std::string digest = fileDigest(harness.shoot.source / photo);

    harness.run(store.decide(PhotoDecision::selected, group));
    harness.runUntil([&] { return gate.reached(); });
    std::ofstream(harness.shoot.output / photo, std::ios::binary) << "another photo";
    gate.open();
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !store.fileQueue().worker() && !store.fileOperations->failures().empty(); }));
    ASSERT_EQ(store.fileOperations->failures().front().stopKind,
              FileOperationStopKind::outputOccupied);

    const struct {
        std::optional<std::string> language;
        const char* move;
        const char* retry;
        const char* undo;
    } cases[] = {{std::nullopt, "移走或改名", "“重试”", "撤销（Ctrl+Z）"},
                 {"en", "Move or rename that file", "Retry", "Undo (Ctrl+Z)"}};
    const std::size_t journaled = harness.shoot.journal().size();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.language.value_or("zh"));
        if (testCase.language) {
            harness.preferences.setValue(app::UserPreferences::language, *testCase.language);
        }
        const SharedTask<void> skipped =
            spawn(harness.runtime.main, store.decide(PhotoDecision::skipped, group));
        harness.runUntil([&] { return skipped.isDone(); });
        const std::string refused = outcome(skipped);
        EXPECT_TRUE(contains(refused, photo)) << refused;
        EXPECT_TRUE(contains(refused, testCase.move)) << refused;
        EXPECT_TRUE(contains(refused, testCase.retry)) << refused;
        EXPECT_TRUE(contains(refused, testCase.undo)) << refused;
        EXPECT_FALSE(contains(refused, "occupied")) << "the engine's words: " << refused;
        EXPECT_EQ(refusalKind(skipped), app::RefusalKind::decision);
    }
    EXPECT_EQ(harness.shoot.journal().size(), journaled) << "nothing was journaled";

    // What the refusal said ends it does.
    fs::rename(harness.shoot.output / photo, harness.shoot.disk.path() / "moved away.JPG");
    harness.run(store.retryOperations(std::nullopt));
    settleQueue(harness);
    expectNoTaskStopped(harness);
    EXPECT_EQ(fileDigest(harness.shoot.output / photo), digest);
    harness.run(store.decide(PhotoDecision::skipped, group));
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(whereThePhotoIs(harness, photo, digest), "source+output")
        << "a rejection only marks, and leaves the pick's copy";
}

} // namespace unsettled_files_decisions_test
