/*
 * Drives a project store through closing and through suspension for a project switch, and checks
 * what becomes of a running copy, a decision in flight and later requests. Tasks are spawned on
 * the harness's main executor without waiting, so the order of the spawn calls sets which request
 * the store meets first; the harness then steps until they are done. Results are read in three
 * places: the store's observable values, the journal on disk and the output folder. A closed store
 * stays invalid, while a suspended one can be given back with acceptDecisions followed by
 * resumeOperations.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace project_store_closing_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectStore;
using S = FileOperationState;
namespace fs = std::filesystem;

// A store over three photos whose first copy is held just before its commit.
struct HeldCopy {
    // The gate's hook goes in with loadStore, before the decision that queues the copy, so the
    // copy cannot run past the boundary unheld. On return the journal's first entry is that copy
    // and the gate has been reached.
    HeldCopy() {
        harness.loadStore(gate.hook());
        harness.run(store().decide(PhotoDecision::selected, harness.shoot.group(1)));
        copy = harness.shoot.journal().at(0).plan.id;
        harness.runUntil([this] { return gate.reached(); });
    }
    ProjectStore& store() { return *harness.store; }

    // Declared ahead of the gate, which takes this harness's main executor in its initializer;
    // members are built in declaration order and destroyed in reverse.
    StoreHarness harness{3};
    BoundaryGate gate{harness.runtime.main, FileOperationBoundary::beforeCommit(0)};
    // A placeholder until the constructor stores the ID of the journal's first plan.
    OperationID copy = OperationID::random();
};

TEST(ProjectStoreClosing, ClosingDuringACopyAndAScanLeavesTheCopyPausedAndTheStoreInvalid) {
    HeldCopy held;
    ProjectStore& store = held.store();
    store.scan(false);
    // Checked before the executor is stepped again, so the closing below really meets a scan under
    // way.
    ASSERT_TRUE(store.busy.value());

    // Two closings asked in one turn: one closing runs, both wait for it.
    const SharedTask<void> first = spawn(held.harness.runtime.main, store.close());
    const SharedTask<void> second = spawn(held.harness.runtime.main, store.close());
    held.harness.runUntil([&] { return first.isDone() && second.isDone(); });
    EXPECT_EQ(outcome(first), "ok");
    EXPECT_EQ(outcome(second), "ok");

    EXPECT_FALSE(store.valid());
    EXPECT_FALSE(store.busy.value());
    EXPECT_FALSE(store.scanning.value());
    EXPECT_FALSE(store.canUndo());
    EXPECT_EQ(held.harness.shoot.record(held.copy).state, S::paused);
    ASSERT_EQ(store.fileOperations->records.size(), 1u);
    EXPECT_EQ(store.fileOperations->records[0].state, S::paused)
        << "the final refresh shows the interrupted copy";
    // The copy was held before its commit, so pausing it must leave no file under the final name.
    EXPECT_FALSE(fs::exists(held.harness.shoot.output / "IMG_0001.JPG"));

    // Nothing reaches a closed store any more.
    const auto groupsBefore = store.groups.value();
    // A new photo gives sourceChanged something to find: had the closed store still scanned, the
    // groups compared below could differ.
    held.harness.shoot.disk.write("Shoot/IMG_0009.JPG", capturedJpeg(9, "2024:05:01 10:00:09"));
    held.harness.run(store.sourceChanged());
    held.harness.run(store.resumeOperations(true));
    held.harness.run(store.retryOperations(std::nullopt));
    held.harness.runtime.main.runUntilIdle();
    EXPECT_EQ(store.groups.value(), groupsBefore);
    EXPECT_EQ(held.harness.shoot.record(held.copy).state, S::paused);
    EXPECT_THROW(
        held.harness.run(store.decide(PhotoDecision::selected, held.harness.shoot.group(2))),
        ProjectError);
}

// The closing is spawned between two decisions. The first is already admitted, so the closing lets
// it reach the journal; the second comes after and is refused without changing its photo.
TEST(ProjectStoreClosing, ADecisionAdmittedBeforeClosingIsStoredAndWaitsInTheJournal) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const SharedTask<void> admitted =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    const SharedTask<void> closing = spawn(harness.runtime.main, store.close());
    const SharedTask<void> late =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(2)));
    harness.runUntil([&] { return admitted.isDone() && closing.isDone() && late.isDone(); });

    EXPECT_EQ(outcome(admitted), "ok");
    EXPECT_EQ(outcome(late), "Project is closing");
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    const auto journal = harness.shoot.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].state, S::queued) << "the closed queue does not start it";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    // Both the stored and the refused decision must have left the pending count, or it would stay
    // above 0.
    EXPECT_EQ(store.pendingDecisions.value(), 0);
}

TEST(ProjectStoreClosing, SuspensionWaitsForTheDecisionInFlightAndStillAllowsRetries) {
    StoreHarness harness(2);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const SharedTask<void> deciding =
        spawn(harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    const SharedTask<void> suspending =
        spawn(harness.runtime.main, store.suspendForProjectSwitch());
    // Waits for the suspension alone; waiting for the decision too would hide a suspension that
    // returned early.
    harness.runUntil([&] { return suspending.isDone(); });

    EXPECT_TRUE(deciding.isDone()) << "the suspension returned before the decision ended";
    EXPECT_EQ(outcome(deciding), "ok");
    EXPECT_TRUE(store.decisions->contains(harness.shoot.group(1).description()))
        << "its facts were reloaded first";
    const auto journal = harness.shoot.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].state, S::queued) << "the paused queue did not start it";

    // A retry asked from the task sheet still runs while suspended.
    harness.run(store.retryOperations(std::nullopt));
    harness.runUntilQueueRan();
    EXPECT_EQ(harness.shoot.record(journal[0].plan.id).state, S::completed);
    // The retry ran the queue without ending the suspension: decisions are still refused.
    EXPECT_FALSE(store.acceptingDecisions());
}

TEST(ProjectStoreClosing, ASuspendedStoreRefusesDecisionsUntilGivenBackThenRunsItsQueueAgain) {
    HeldCopy held;
    ProjectStore& store = held.store();
    held.harness.run(store.suspendForProjectSwitch());
    EXPECT_TRUE(store.valid());
    EXPECT_EQ(held.harness.shoot.record(held.copy).state, S::paused);
    EXPECT_TRUE(store.fileQueue().stopped());
    EXPECT_FALSE(store.fileOperations->paused) << "a stop, not the user's pause";

    const SharedTask<void> refused =
        spawn(held.harness.runtime.main,
              store.decide(PhotoDecision::selected, held.harness.shoot.group(2)));
    held.harness.runUntil([&] { return refused.isDone(); });
    EXPECT_EQ(outcome(refused), "Project is closing");
    EXPECT_EQ(store.pendingDecisions.value(), 0);
    // The one entry is the held copy; the refused decision for group 2 added none.
    EXPECT_EQ(held.harness.shoot.journal().size(), 1u);
    // Resuming is for stores that accept decisions.
    held.harness.run(store.resumeOperations(true));
    // The resume request ends without an error but has no effect while decisions are refused,
    // which is why acceptDecisions has to come first below.
    EXPECT_TRUE(store.fileQueue().stopped());

    // The switch was abandoned: the window gives the store back.
    store.acceptDecisions();
    held.harness.run(store.resumeOperations(true));
    held.harness.run(store.decide(PhotoDecision::selected, held.harness.shoot.group(2)));
    held.harness.runUntilQueueRan();
    // Equal digests show that the interrupted copy of photo 1 was finished whole after the resume,
    // along with the new copy of photo 2.
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
        EXPECT_EQ(fileDigest(held.harness.shoot.output / name),
                  fileDigest(held.harness.shoot.source / name));
    }

    // Closing after a suspension is an ordinary closing.
    held.harness.run(store.close());
    EXPECT_FALSE(store.valid());
    // Giving back a closed store does not revive it: undo stays unavailable.
    store.acceptDecisions();
    EXPECT_FALSE(store.canUndo());
}

} // namespace project_store_closing_test
