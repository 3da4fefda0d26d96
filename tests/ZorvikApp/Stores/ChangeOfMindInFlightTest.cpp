// A change of mind at the moment a photo's files move: the decision is
// planned once the photo's own operation has ended, from where its files are
// then. A photo never reads one decision while its files show another, and
// no task is left stopped that Retry cannot carry out.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/Stores/SettledQueue.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace change_of_mind_in_flight_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::PhotoDecision;
using app::ProjectStore;
namespace fs = std::filesystem;

// X, then P on the same photo while its move to the Trash is stopped by the
// user halfway (its file already in its private packet): the pick is refused
// with what ends that task, and after Continue, refused again because the
// photo is now in the Trash. One Ctrl+Z brings it back, and then the pick is
// carried out.
TEST(ChangeOfMindInFlight, APickOnAPhotoWhoseMoveToTheTrashStoppedHalfwayIsRefusedUntilItEnds) {
    StoreHarness harness(2, SelectedAction::copy, RejectedAction::trash);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::beforeTrash(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const fs::path photo = harness.shoot.source / "IMG_0001.JPG";
    const std::string digest = fileDigest(photo);
    const GroupID group = harness.shoot.group(1);

    harness.run(store.decide(PhotoDecision::skipped, group));
    ASSERT_TRUE(harness.runUntilWithin([&] { return gate.reached(); }));
    harness.run(store.fileQueue().pause());
    ASSERT_TRUE(harness.runUntilWithin([&] { return !store.fileQueue().worker(); }));

    SharedTask<void> pick =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, group));
    harness.runUntil([&] { return pick.isDone(); });
    const std::string paused = outcome(pick);
    EXPECT_TRUE(contains(paused, "没有重新决定") && contains(paused, "暂停")) << paused;
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(shownDecision(store, group), "rejected");

    harness.run(store.resumeOperations(true));
    settleQueue(harness);
    pick = spawn(harness.runtime.main, store.decide(PhotoDecision::selected, group));
    harness.runUntil([&] { return pick.isDone(); });
    EXPECT_TRUE(contains(outcome(pick), "在废纸篓中")) << outcome(pick);
    EXPECT_EQ(harness.shoot.decision(1), "rejected");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "trash");
    expectNoTaskStopped(harness);

    harness.run(store.undoLastDecision());
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "source");
    harness.run(store.decide(PhotoDecision::selected, group));
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0001.JPG", digest), "source+output");
    expectNoTaskStopped(harness);
}

// A pick stored while the photo is still in its folder, whose file is moved
// out by hand before the queue comes to it: the copy stops, and the pick is
// carried out by itself once the file is back, with nobody choosing Retry.
TEST(ChangeOfMindInFlight, APickOnAPhotoMovedOutByHandIsCarriedOutOnceItsFileIsBack) {
    StoreHarness harness(3);
    harness.decisionSettling = 500ms;
    ProjectStore& store = harness.loadStore();
    const fs::path photo = harness.shoot.source / "IMG_0002.JPG";
    const fs::path away = harness.shoot.disk.path() / "IMG_0002.JPG";
    const std::string digest = fileDigest(photo);

    // Stored and shown; the queue waits for the settling time.
    bool shown = false;
    SharedTask<void> pick =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(2),
                                                 [&shown] { shown = true; }));
    ASSERT_TRUE(harness.runUntilWithin([&] { return shown; }));
    fs::rename(photo, away);
    ASSERT_TRUE(harness.runUntilWithin([&] { return !findPhotoNamed(store, "IMG_0002.JPG"); }));
    harness.clock.advance(500ms);
    ASSERT_TRUE(harness.runUntilWithin([&] { return pick.isDone(); }));
    EXPECT_EQ(outcome(pick), "ok");
    ASSERT_TRUE(harness.runUntilWithin(
        [&] { return !store.fileQueue().worker() && !store.fileOperations->failures().empty(); }));
    EXPECT_EQ(harness.shoot.decision(2), "selected") << "the pick is kept";
    const std::string said = store.fileOperations->shownError(false).value_or("");
    EXPECT_TRUE(contains(said, "IMG_0002.JPG") && contains(said, "不在文件夹里")) << said;

    fs::rename(away, photo);
    ASSERT_TRUE(harness.runUntilWithin([&] {
        return findPhotoNamed(store, "IMG_0002.JPG").has_value() &&
               store.fileOperations->failures().empty() && !store.fileQueue().worker() &&
               harness.shoot.journalHasNothingToRun();
    }));
    settleQueue(harness);
    EXPECT_EQ(harness.shoot.decision(2), "selected");
    EXPECT_EQ(whereThePhotoIs(harness, "IMG_0002.JPG", digest), "source+output");
    expectNoTaskStopped(harness);
    // Carried out by itself: the published status no longer reports the
    // failure, with no queue action by anyone.
    EXPECT_EQ(store.fileOperations->error, std::nullopt);
    EXPECT_EQ(store.fileOperations->shownError(true), std::nullopt);
}

} // namespace change_of_mind_in_flight_test
