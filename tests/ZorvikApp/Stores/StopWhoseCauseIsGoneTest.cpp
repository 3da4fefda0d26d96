// A task stopped because its photo's file or the photo folder was away goes
// on by itself once it is back unchanged, in the open project and after a
// reopen; one whose cause is still there stays, and its row says in the
// interface's language what happened and what ends it. The user's pause
// outlives closing the project.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace stop_whose_cause_is_gone_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

// The first stopped record of the store's published status, if any.
std::optional<FileOperationRecord> firstStopped(const ProjectStore& store) {
    const std::vector<FileOperationRecord> failed = store.fileOperations->failures();
    if (failed.empty()) {
        return std::nullopt;
    }
    return failed.front();
}

// Each row: the rules, the decision, the point where the photo's file (or
// its whole folder) is taken away, and where the photo must end up once it
// is back. Without the kinds, these stops read "Open source file: No such
// file or directory [2]" or "Trash source parent is not writable" and
// stayed until Retry, one of them with the photo in a "Zorvik Trash" folder
// inside the user's folder, reading rejected.
TEST(StopWhoseCauseIsGone, AStopForAFileOrFolderAwayEndsByItselfOnceItIsBack) {
    struct Case {
        const char* name;
        SelectedAction selected;
        RejectedAction rejected;
        PhotoDecision decision;
        FileOperationBoundary at;
        bool wholeFolder;
        bool reopen;
        FileOperationStopKind kind;
        const char* landsIn;
    };
    const Case cases[] = {
        {"photo moved out as its move commits", SelectedAction::move, RejectedAction::markOnly,
         PhotoDecision::selected, FileOperationBoundary::beforeCommit(0), false, false,
         FileOperationStopKind::sourceFileAway, "output"},
        {"the same, back while the project is closed", SelectedAction::move,
         RejectedAction::markOnly, PhotoDecision::selected, FileOperationBoundary::beforeCommit(0),
         false, true, FileOperationStopKind::sourceFileAway, "output"},
        {"folder taken away with the photo in its Trash packet", SelectedAction::copy,
         RejectedAction::trash, PhotoDecision::skipped, FileOperationBoundary::beforeTrash(0), true,
         false, FileOperationStopKind::sourceFolderAway, "trash"},
        {"the same, back while the project is closed", SelectedAction::copy, RejectedAction::trash,
         PhotoDecision::skipped, FileOperationBoundary::beforeTrash(0), true, true,
         FileOperationStopKind::sourceFolderAway, "trash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, c.selected, c.rejected);
        const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
        const std::string digest = fileDigest(photo);
        const fs::path taken = c.wholeFolder ? harness.shoot.source : photo;
        const fs::path away = awayPlaceFor(harness.shoot.disk, taken);
        // Taken away by the engine's own thread at the point, so the engine
        // meets its absence before the folder watch can stop the queue. A
        // folder's absence shows in whichever step comes next, in that
        // step's own words: the point's failure stands for it (the Trash
        // took the packet by its open folder here, which an unplugged card
        // would not let it do).
        std::atomic<bool> tookAway{false};
        ProjectStore* store = &harness.loadStore([&](FileOperationBoundary point) -> Task<void> {
            if (point == c.at && !tookAway.exchange(true)) {
                fs::rename(taken, away);
                if (c.wholeFolder) {
                    throw ProjectError::storage("Trash source parent is not writable");
                }
            }
            co_return;
        });

        harness.run(store->decide(c.decision, harness.shoot.group(1)));
        ASSERT_TRUE(harness.runUntilWithin(
            [&] { return firstStopped(*store) && !store->fileOperations->activeID; }));
        const FileOperationRecord stopped = *firstStopped(*store);
        EXPECT_EQ(stopped.stopKind, c.kind) << stopped.error.value_or("");
        const std::string row = store->fileOperations->shownFailure(stopped, false).value_or("");
        EXPECT_NE(row.find("自动"), std::string::npos) << row;
        EXPECT_EQ(row.find(stopped.error.value_or("-")), std::string::npos)
            << "the engine's English stays out of the Chinese row: " << row;

        if (c.reopen) {
            harness.run(store->close());
            fs::rename(away, taken);
            store = &harness.loadStore();
            harness.run(store->resumeOpened());
        } else {
            fs::rename(away, taken);
            // As the program's volume check tells every open project when a
            // card comes back; a file put back is the folder watch's report.
            if (c.wholeFolder) {
                harness.run(store->sourceChanged());
            }
        }
        ASSERT_TRUE(harness.runUntilWithin([&] {
            const auto& status = store->fileOperations.value();
            return status.failures().empty() && !status.activeID &&
                   harness.shoot.journalHasNothingToRun();
        })) << firstStopped(*store).value_or(stopped).error.value_or("");
        settleQueue(harness);
        EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), c.landsIn);
        EXPECT_EQ(trashPacketsIn(harness.shoot.source), std::vector<std::string>{});
    }
}

// A row says a stopped task's file "is back" only once it was seen back.
// Taken out of the folder at the point, the photo is gone before the
// project's facts know: right after the stop, and again after the folder
// was read, the row says it is gone and waits for it (under move rules it
// said "is back" for good, the facts never marking the file missing). Put
// back, the task goes on by itself.
TEST(StopWhoseCauseIsGone, ARowSaysTheFileIsBackOnlyOnceItWasSeenBack) {
    const struct {
        const char* name;
        SelectedAction selected;
        FileOperationBoundary at;
    } cases[] = {
        {"photo moved out as its move commits", SelectedAction::move,
         FileOperationBoundary::beforeCommit(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness(2, c.selected, RejectedAction::markOnly);
        const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
        const fs::path away = awayPlaceFor(harness.shoot.disk, photo);
        std::atomic<bool> tookAway{false};
        ProjectStore& store = harness.loadStore([&](FileOperationBoundary point) -> Task<void> {
            if (point == c.at && !tookAway.exchange(true)) {
                fs::rename(photo, away);
            }
            co_return;
        });
        harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
        const auto stoppedRecord = [&] {
            return firstStopped(store) && !store.fileOperations->activeID;
        };
        ASSERT_TRUE(harness.runUntilWithin(stoppedRecord));
        const auto rows = [&] {
            const FileOperationRecord stopped = *firstStopped(store);
            return store.fileOperations->shownFailure(stopped, false).value_or("") + " | " +
                   store.fileOperations->shownFailure(stopped, true).value_or("");
        };
        const auto saysGone = [&](const char* when) {
            const std::string said = rows();
            EXPECT_EQ(said.find("is back in the folder"), std::string::npos)
                << when << ": " << said;
            EXPECT_EQ(said.find("已经回到文件夹"), std::string::npos) << when << ": " << said;
            EXPECT_NE(said.find("is no longer in the folder"), std::string::npos)
                << when << ": " << said;
        };
        EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceFileAway);
        saysGone("right after the stop");
        harness.run(store.sourceChanged());
        ASSERT_TRUE(harness.runUntilWithin([&] { return !store.readingFacts(); }));
        ASSERT_TRUE(firstStopped(store));
        saysGone("once the folder was read again");

        fs::rename(away, photo);
        ASSERT_TRUE(harness.runUntilWithin([&] {
            const auto& status = store.fileOperations.value();
            return status.failures().empty() && !status.activeID &&
                   harness.shoot.journalHasNothingToRun();
        })) << rows();
    }
}

// A stop whose cause is still there stays, however often the folder is
// read: a photo edited after the decision is not carried out by itself.
TEST(StopWhoseCauseIsGone, AStopForAnEditedPhotoStaysUntilTheUserDecides) {
    StoreHarness harness(2, SelectedAction::move, RejectedAction::markOnly);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";

    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
    {
        std::ofstream edit(photo, std::ios::binary | std::ios::app);
        edit << "edited";
    }
    gate.open();
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return firstStopped(store) && !store.fileOperations->activeID; }));
    EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceChanged);

    harness.run(store.sourceChanged());
    settleQueue(harness);
    ASSERT_TRUE(firstStopped(store));
    EXPECT_EQ(firstStopped(store)->stopKind, FileOperationStopKind::sourceChanged);
    EXPECT_TRUE(fs::exists(photo));
}

// The user's pause outlived nothing: every opening lifted it. Paused, closed
// and opened again, the project's queue stays paused and runs nothing until
// Continue, which the next opening remembers too.
TEST(StopWhoseCauseIsGone, TheUsersPauseOutlivesClosingTheProject) {
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::markOnly);
    ProjectStore* store = harness.store.get();
    harness.run(store->load());
    harness.run(store->resumeOpened());
    harness.run(store->fileQueue().pause());
    harness.run(store->decide(PhotoDecision::selected, harness.shoot.group(1)));
    harness.run(store->close());

    store = &harness.loadStore();
    harness.run(store->resumeOpened());
    harness.runtime.main.runUntilIdle();
    EXPECT_TRUE(store->fileOperations->paused);
    EXPECT_FALSE(harness.shoot.journalHasNothingToRun()) << "the pick waits for Continue";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    harness.run(store->resumeOperations(true));
    settleQueue(harness);
    EXPECT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    harness.run(store->close());

    store = &harness.loadStore();
    harness.run(store->resumeOpened());
    EXPECT_FALSE(store->fileOperations->paused) << "Continue is remembered as well";
}

} // namespace stop_whose_cause_is_gone_test
