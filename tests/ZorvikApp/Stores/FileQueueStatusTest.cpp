// What the project store publishes about its file queue says what is true:
// work left from the moment a decision or an undo shows until the journal
// has nothing left to run, and paused only when somebody paused the queue.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace file_queue_status_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectFileOperationStatus;
using app::ProjectStore;
using S = FileOperationState;
namespace fs = std::filesystem;

// Notes each publication of the queue's status or of the decisions at which
// the status says nothing is left to run while the journal still holds work
// to run: a window showing a decision whose file work the bar calls done.
class StatusAudit {
public:
    explicit StatusAudit(StoreHarness& harness) : harness_(harness) {
        ProjectStore& store = *harness.store;
        // An observer hears a value before the property takes it.
        queue_ = store.fileOperations.subscribe(
            [this](const ProjectFileOperationStatus& status) { check(status, "the queue's"); });
        decisions_ = store.decisions.subscribe([this](const auto&) {
            check(harness_.store->fileOperations.value(), "the decisions'");
        });
    }
    const std::vector<std::string>& untrue() const { return untrue_; }

private:
    void check(const ProjectFileOperationStatus& status, const char* publication) {
        if (status.pending() == 0 && !status.activeID && !harness_.shoot.journalHasNothingToRun()) {
            untrue_.push_back(std::string(publication) + " publication");
        }
    }
    StoreHarness& harness_;
    std::vector<std::string> untrue_;
    Subscription queue_;
    Subscription decisions_;
};

// Until the published status says the queue has run everything (no worker,
// nothing pending, its reads landed).
void awaitStatusDone(StoreHarness& harness) {
    harness.runUntil([&] {
        const auto& status = harness.store->fileOperations.value();
        return !status.activeID && status.pending() == 0 && !harness.store->fileQueue().worker() &&
               !harness.store->readingFacts();
    });
}

// The program waits half a second after the last decision before the queue
// runs: all that time the decision shows, and the bar must count its copy
// as work left. Through the copy and its undo, the status is checked at
// every publication of it and of the decisions.
TEST(FileQueueStatus, ADecisionAndItsUndoCountAsWorkLeftUntilTheJournalHasNothingToRun) {
    using namespace std::chrono_literals;
    StoreHarness harness(2);
    harness.decisionSettling = 500ms;
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    const StatusAudit audit(harness);

    std::optional<std::int64_t> pendingWhenShown;
    const SharedTask<void> decided =
        spawn(harness.runtime.main,
              store.decide(PhotoDecision::selected, harness.shoot.group(1),
                           [&] { pendingWhenShown = store.fileOperations->pendingGroups(); }));
    harness.runUntil([&] { return pendingWhenShown.has_value(); });
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(*pendingWhenShown, 1) << "its copy is listed before the decision shows";
    EXPECT_EQ(store.fileOperations->pendingGroups(), 1) << "while the queue waits to start";
    EXPECT_FALSE(store.fileOperations->activeID.has_value());
    EXPECT_FALSE(store.fileOperations->paused);

    harness.clock.advance(500ms);
    harness.runUntil([&] { return gate.reached(); });
    EXPECT_EQ(store.fileOperations->pendingGroups(), 1);
    EXPECT_TRUE(store.fileOperations->activeID.has_value());
    gate.open();
    awaitStatusDone(harness);
    EXPECT_EQ(outcome(decided), "ok");
    EXPECT_TRUE(harness.shoot.journalHasNothingToRun()) << "the status said done too early";
    EXPECT_EQ(store.fileOperations->completed(), 1);
    ASSERT_TRUE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));

    harness.run(store.undoLastDecision());
    EXPECT_EQ(harness.shoot.decision(1), "undecided");
    EXPECT_EQ(store.fileOperations->pendingGroups(), 1)
        << "the undo of the copy is listed once the restored decision shows";
    awaitStatusDone(harness);
    EXPECT_TRUE(harness.shoot.journalHasNothingToRun()) << "the status said done too early";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_EQ(store.fileOperations->completed(), 0);

    EXPECT_TRUE(audit.untrue().empty()) << "nothing pending said at " << audit.untrue().front()
                                        << " (of " << audit.untrue().size() << ")";
}

// An undo stops the worker while it journals (the operation it reverses
// must not run meanwhile), but nobody paused the queue: no publication says
// paused, and what the stop interrupted goes on by itself.
TEST(FileQueueStatus, AnUndoStopsTheQueueWithoutSayingItIsPaused) {
    StoreHarness harness(2);
    BoundaryGate gate(harness.runtime.main, FileOperationBoundary::afterCommit(0));
    ProjectStore& store = harness.loadStore(gate.hook());
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(1)));
    harness.runUntil([&] { return gate.reached(); });
    harness.run(store.decide(PhotoDecision::selected, harness.shoot.group(2)));
    auto& statuses = harness.record(store.fileOperations);

    // Takes back the second pick, whose copy waits behind the first.
    harness.run(store.undoLastDecision());
    EXPECT_EQ(harness.shoot.decision(2), "undecided");
    gate.open();
    awaitStatusDone(harness);

    const OperationID copy = harness.shoot.journal().at(0).plan.id;
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&copy](const auto& status) {
        return std::any_of(status.records.begin(), status.records.end(), [&copy](const auto& r) {
            return r.plan.id == copy && r.state == S::paused;
        });
    })) << "the undo stopped the running copy";
    EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(), [](const auto& status) {
        return status.paused;
    })) << "the bar would have offered Continue for a pause nobody made";
    EXPECT_EQ(harness.shoot.decision(1), "selected");
    EXPECT_EQ(fileDigest(harness.shoot.output / "IMG_0001.JPG"),
              fileDigest(harness.shoot.source / "IMG_0001.JPG"))
        << "the copy the undo stopped went on";
    EXPECT_FALSE(fs::exists(harness.shoot.output / "IMG_0002.JPG"));
    EXPECT_TRUE(harness.shoot.journalHasNothingToRun());
}

} // namespace file_queue_status_test

namespace file_queue_status_test {

// "Files completed" counts the photos whose files are done: a photo copied
// and then put in the Trash is one photo, not two operations.
TEST(FileQueueStatus, FilesCompletedCountsPhotosNotOperations) {
    StoreHarness harness(3, SelectedAction::copy, RejectedAction::trash);
    ProjectStore& store = *harness.store;
    harness.run(store.load());
    const auto decideAndRun = [&](PhotoDecision decision, int photo) {
        harness.run(store.decide(decision, harness.shoot.group(photo)));
        ASSERT_TRUE(harness.runUntilWithin([&] {
            return !store.fileQueue().worker() && harness.shoot.journalHasNothingToRun() &&
                   store.fileOperations->pending() == 0;
        }));
    };
    decideAndRun(PhotoDecision::selected, 1);
    decideAndRun(PhotoDecision::skipped, 1);
    decideAndRun(PhotoDecision::selected, 2);
    harness.run(store.fileQueue().refresh());
    EXPECT_EQ(store.fileOperations->completed(), 2);
}

} // namespace file_queue_status_test
