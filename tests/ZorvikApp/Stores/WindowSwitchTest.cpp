/*
 * Checks how a window moves from one loaded project to another, and what remains when the move is
 * given up. switchProject() gets the next project, an optional restored session and a token that
 * has to match window->switchToken, also after the old project has suspended. On a mismatch it
 * ends with CancellationError and the old project carries on. On success the old session has been
 * written, the old project is closed, and later snapshots go to the second project's database.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace window_switch_test {

using namespace zorvik;
using namespace zorvik::test;
using app::PhotoDecision;
using app::ProjectStore;
using app::WindowStore;

// This and the next two functions are the services given to the second project's store. They
// finish at once with nothing, so a caller gets its answer without any engine running.
Task<std::optional<app::FaceClarityResult>> noFaceResult(AssetReadRequest) {
    co_return std::nullopt;
}

Task<std::optional<double>> noModelScore(AssetReadRequest) {
    co_return std::nullopt;
}

Task<void> nothingCached() {
    co_return;
}

// Rows are compared by identifier and order only, whatever else the snapshots hold.
std::vector<TabID> idsOf(const std::vector<TabSnapshot>& tabs) {
    std::vector<TabID> ids;
    for (const TabSnapshot& tab : tabs) {
        ids.push_back(tab.id);
    }
    return ids;
}

// A window showing one real project (four TurboJPEG photos), and a second
// real project of two photos, loaded, that a switch may bring into it. Both
// stores run on the same main thread; each project has its own database.
class WindowSwitch : public ::testing::Test {
protected:
    WindowSwitch() : harness(4), second(2) {}

    void SetUp() override {
        // Both projects are loaded before the window exists, so a switch in these tests always
        // brings in a project that is ready.
        harness.run(harness.store->load());
        next = storeOf(second);
        harness.run(next->load());
        window = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                   harness.store, std::nullopt, true);
    }

    void TearDown() override {
        window->closeBrowsers();
        // Writing what is pending also ends the saver's delay, which holds
        // the project store until then.
        harness.run(window->flush());
        // The window goes before the projects it may be showing are closed.
        window.reset();
        // Closing waits for each project's file-operation worker (a decision
        // of a test may have started one).
        harness.run(next->close());
        next.reset();
        // After a successful switch this store has already been closed, so the call then meets a
        // closed store.
        harness.run(harness.store->close());
        harness.runtime.main.runUntilIdle();
    }

    std::shared_ptr<ProjectStore> storeOf(ShootProject& shoot) {
        // Runtime, clock and preferences are the harness's own, which puts both stores on one main
        // thread and one fake clock.
        app::ProjectStoreServices services{harness.runtime.runtime,
                                           harness.clock,
                                           harness.preferences,
                                           noFaceResult,
                                           noModelScore,
                                           nothingCached};
        const Project definition = syncWait(shoot.repository->project());
        const ProjectRules rules = syncWait(shoot.repository->rules());
        // Built with an empty owner, this pointer refers to the harness's scheduler without owning
        // it and will not delete it. The harness therefore has to outlive the store.
        std::shared_ptr<BoundedTaskScheduler> scheduler(std::shared_ptr<void>(),
                                                        &harness.runtime.scheduler);
        return ProjectStore::make(services, shoot.repository, scheduler, definition, rules,
                                  SourceLocator::check(definition.source));
    }

    // Runs the switch to its end; true when it was given up.
    bool switchTo(std::optional<WindowSessionSnapshot> restored, UUID token) {
        // Only CancellationError counts as giving up; another exception passes through and fails
        // the test.
        try {
            harness.run(window->switchProject(next, std::move(restored), token));
            return false;
        } catch (const CancellationError&) {
            return true;
        }
    }

    // Stays empty while nothing has been written to that project's database, unlike a number
    // standing in for it.
    std::optional<std::int64_t> revision(ShootProject& shoot) {
        return harness.run(shoot.repository->loadSession()).revision;
    }

    // Members are destroyed in reverse order, so the window and the second store go before the
    // projects and the runtime they use.
    StoreHarness harness;
    ShootProject second;
    std::shared_ptr<ProjectStore> next;
    std::shared_ptr<WindowStore> window;
};

TEST_F(WindowSwitch, ASuccessfulSwitchSendsLaterSnapshotsToTheNewProjectOnly) {
    const ProjectID otherID = next->definition->id;
    std::vector<TabSnapshot> tabs{TabSnapshot(TabID::random(), otherID),
                                  TabSnapshot(TabID::random(), otherID)};
    WindowSessionSnapshot restored(otherID, WindowID::random(), tabs);
    // The second tab is active, so a fallback to the first would be noticed.
    restored.activeTabID = tabs[1].id;
    restored.rightSidebar = {false, 260};
    restored.filmstripVisible = false;

    // A second tab, so an activation can be asked for during the switch.
    const SharedTask<void> opening = window->newTab();
    harness.runUntil([&opening] { return opening.isDone(); });
    // The newly opened tab is active by now, so asking for the front tab is a real change and
    // yields a task.
    const TabID oldTab = window->tabs->front()->id();

    SharedTask<void> switching =
        spawn(harness.runtime.main, window->switchProject(next, restored, window->switchToken));
    harness.runtime.main.runOne(); // the switch is under way, flushing
    // The request names a tab of the old row. By the end the row belongs to the other project, so
    // the activation has to finish without effect.
    const SharedTask<void> activation = window->activateTab(oldTab);
    ASSERT_TRUE(activation);
    harness.runUntil([&] { return switching.isDone() && activation.isDone(); });
    switching.get();

    EXPECT_EQ(window->project.value(), next);
    EXPECT_FALSE(harness.store->valid()) << "the replaced project is closed";
    EXPECT_EQ(idsOf(window->currentSnapshot().tabs), idsOf(tabs));
    EXPECT_EQ(window->activeTab().id(), tabs[1].id) << "an activation from before applied";
    EXPECT_EQ(window->session().windowID, window->id());
    EXPECT_EQ(window->session().projectID, otherID);
    EXPECT_EQ(window->session().rightSidebar, restored.rightSidebar);
    EXPECT_FALSE(window->session().filmstripVisible);
    EXPECT_EQ(window->requestedActiveTabID(), std::nullopt);

    // Read after the switch and again after one more flush. An unchanged number here, together
    // with a session in the second database, shows where later snapshots go.
    const std::optional<std::int64_t> oldRevision = revision(harness.shoot);
    ASSERT_TRUE(oldRevision) << "the old session was written before the switch";
    harness.run(window->flush());
    EXPECT_EQ(revision(harness.shoot), oldRevision);
    const SessionLoadResult written = harness.run(second.repository->loadSession());
    ASSERT_TRUE(written.snapshot);
    EXPECT_EQ(idsOf(written.snapshot->tabs), idsOf(tabs));
    EXPECT_EQ(written.snapshot->windowID, window->id());
}

TEST_F(WindowSwitch, WithoutARestoredSessionTheWindowGetsOneDefaultTabOfTheNewProject) {
    ASSERT_FALSE(switchTo(std::nullopt, window->switchToken));
    ASSERT_EQ(window->tabs->size(), 1u);
    EXPECT_EQ(window->activeTab().snapshot().projectID, next->definition->id);
}

TEST_F(WindowSwitch, AStaleTokenChangesNothing) {
    const auto tabs = window->currentSnapshot().tabs;
    EXPECT_TRUE(switchTo(std::nullopt, UUID::random()));
    EXPECT_EQ(window->project.value(), harness.store);
    EXPECT_EQ(idsOf(window->currentSnapshot().tabs), idsOf(tabs));
    // A suspended project takes no decisions, so this shows that the refused switch did not leave
    // the old project stopped.
    EXPECT_TRUE(harness.store->acceptingDecisions()) << "suspended although superseded";
}

TEST_F(WindowSwitch, ATokenReplacedWhileTheOldProjectSuspendsGivesItBack) {
    // A reload of the old project waits for the database behind a hold, so
    // its suspension has a job to wait for; the token changes between two
    // main-thread turns of that wait.
    DatabaseHold hold(harness);
    const SharedTask<void> reloading = spawn(harness.runtime.main, harness.store->load());
    // The reload has to be waiting at the hold before the switch begins. Otherwise suspending
    // might find no job to wait for, and there would be no gap in which to change the token.
    hold.awaitWaiter();

    const auto tabs = window->currentSnapshot().tabs;
    const SharedTask<void> switching =
        spawn(harness.runtime.main, window->switchProject(next, std::nullopt, window->switchToken));
    bool replaced = false;
    // Goes one main-thread turn at a time and not until idle, so the loop sees the moment the old
    // project stops taking decisions.
    while (!switching.isDone()) {
        if (!replaced && !harness.store->acceptingDecisions()) {
            replaced = true;
            // The token changes before the hold opens. The suspension cannot end while the reload
            // is held back, so the switch is sure to meet the new token when it goes on.
            window->switchToken = UUID::random();
            hold.open();
            continue;
        }
        // With no turn ready, the loop sleeps until another thread posts work, such as the
        // reload's database job once the hold is open.
        if (!harness.runtime.main.runOne()) {
            harness.runtime.main.waitForWork();
        }
    }
    // Without the replacement the checks below would say nothing about a switch given up halfway.
    ASSERT_TRUE(replaced) << "the old project never suspended";
    EXPECT_THROW(switching.get(), CancellationError);
    // The reload works on the old store too, so it ends before that store's state is judged.
    harness.runUntil([&reloading] { return reloading.isDone(); });

    EXPECT_EQ(window->project.value(), harness.store);
    EXPECT_EQ(idsOf(window->currentSnapshot().tabs), idsOf(tabs));
    EXPECT_TRUE(harness.store->valid());
    EXPECT_TRUE(harness.store->acceptingDecisions());
    EXPECT_FALSE(harness.store->fileOperations->paused) << "the queue was not resumed";

    // It takes decisions again.
    const GroupID group = harness.shoot.group(1);
    // Goes beyond the flags: a real decision has to run through the store and be found again when
    // the project's own record is read.
    harness.run(harness.store->decide(PhotoDecision::selected, group));
    EXPECT_EQ(harness.shoot.decision(1), "selected");
}

} // namespace window_switch_test
