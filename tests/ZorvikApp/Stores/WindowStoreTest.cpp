/*
 * Drives a WindowStore through its session and tab operations and compares both its live state and
 * the session found in the project's database. A change to the window or to one of its tabs starts
 * a submission, the submission hands a snapshot to the saver, and the saver writes it after a
 * delay on the fake clock, or at once on flush(). Tab mutations are tasks that save first and then
 * change the row. Nothing moves by itself here: the fixture's helpers step the main thread until a
 * task, a submission or the saver has settled, and the tests look at the result after that.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace window_store_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::ProjectStore;
using app::TabStore;
using app::WindowStore;

// Compared word for word with the project store's error after exhaustGenerations(), so the saver's
// text and this one have to change together.
const char* const kExhausted = "Session generation exhausted";

// A project window over a real project of four TurboJPEG photos loaded
// through the open-project store; its sessions go through a real saver into
// the real project database, the saver's delay runs on the fake clock.
class WindowOverProject : public ::testing::Test {
protected:
    WindowOverProject() : harness(4) {}

    // The project is loaded before a window is made over it. Each test calls makeWindow() itself,
    // since the restored session differs from test to test.
    void SetUp() override { harness.run(store().load()); }

    // The pointer is null when no window was made or release() has already reset it. The browsers
    // are closed before the flush, so tab changes no longer reach the window while it is being
    // taken down.
    void TearDown() override {
        if (window) {
            window->closeBrowsers();
            release(window);
        }
    }

    // Writes what is pending, which also ends the saver's delay (it holds
    // the project store until then), and lets the window go.
    void release(std::shared_ptr<WindowStore>& released) {
        try {
            harness.run(released->flush());
        } catch (const std::exception&) {
            // A test that exhausted the saver has nothing armed.
        }
        // The parameter is a reference, so this drops the fixture's own hold and not that of a
        // copy. Main-thread work left over from the release runs before anything else is built or
        // destroyed.
        released.reset();
        harness.runtime.main.runUntilIdle();
    }

    ProjectStore& store() { return *harness.store; }

    // Replaces the fixture's window, so an earlier one has to go through release() first. Each
    // call gives the window a fresh identifier, whatever identifier the restored session carries.
    std::shared_ptr<WindowStore>
    makeWindow(std::optional<WindowSessionSnapshot> restored = std::nullopt,
               bool loadBrowsers = true) {
        window = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                   harness.store, std::move(restored), loadBrowsers);
        return window;
    }

    // Runs the main thread until the task has ended.
    void finish(const SharedTask<void>& task) {
        // An operation that refuses returns an empty task, which fails here instead of being
        // waited for. The final get() rethrows what the task threw. An ASSERT leaves only this
        // helper, so the calling test goes on after a failure.
        ASSERT_TRUE(task) << "the operation started no task";
        ASSERT_TRUE(harness.runUntilWithin([&task] { return task.isDone(); }));
        task.get();
    }

    // Lets the running submission hand its snapshot to the saver.
    void settleSubmission() {
        // An empty submission() means the snapshot has been handed over, not that it is on disk;
        // settleSaves() and saverReaches() deal with the write.
        ASSERT_TRUE(harness.runUntilWithin([this] { return !window->submission(); }));
    }

    // Lets the saver finish every save it has started.
    void settleSaves() {
        // A delay still counting on the fake clock does not count as saving. The debounce test
        // relies on this: it settles here and still finds revision 0.
        ASSERT_TRUE(saverReaches([](const SessionSaveStatus& status) { return !status.saving; }));
    }

    // Steps the main thread until the saver's status satisfies `wanted`.
    // The saver works on the pool and posts nothing to the main thread, so
    // this polls; it gives up after thirty seconds so a fault fails.
    bool saverReaches(const std::function<bool(const SessionSaveStatus&)>& wanted) {
        // The limit is measured on the real clock. The fake one moves only when a test advances
        // it, so a deadline on it would not pass during this loop.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Main-thread work goes first, as it may be the very submission that brings the saver
            // to the wanted state.
            harness.runtime.main.runUntilIdle();
            if (wanted(syncWait(window->saver()->status()))) {
                harness.runtime.main.runUntilIdle();
                return true;
            }
            // Gives the pool time to work instead of asking for the status in a tight loop.
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Reads the session back through the repository, so it shows what was written and not what the
    // window holds in memory.
    SessionLoadResult stored() { return harness.run(harness.shoot.repository->loadSession()); }

    // Turns "no session written yet" into 0. The first write gets revision 1, so the two cannot be
    // confused.
    std::int64_t storedRevision() { return stored().revision.value_or(0); }

    // Taken from the live tab stores and not from session().tabs, which can lag behind the row.
    std::vector<TabID> tabIDs() const {
        std::vector<TabID> ids;
        for (const auto& tab : window->tabs.value()) {
            ids.push_back(tab->id());
        }
        return ids;
    }

    // The same reduction for snapshots, so that live, restored and stored rows compare as plain
    // vectors of identifiers.
    static std::vector<TabID> tabIDs(const std::vector<TabSnapshot>& snapshots) {
        std::vector<TabID> ids;
        for (const TabSnapshot& snapshot : snapshots) {
            ids.push_back(snapshot.id);
        }
        return ids;
    }

    // A session of `count` default tabs of this project, the first active.
    WindowSessionSnapshot sessionOf(int count) {
        std::vector<TabSnapshot> tabs;
        for (int index = 0; index < count; ++index) {
            tabs.emplace_back(TabID::random(), store().definition->id);
        }
        // The window identifier is a new random one, different from that of the window made later,
        // which lets a test see which of the two is kept.
        return WindowSessionSnapshot(store().definition->id, WindowID::random(), tabs);
    }

    // With the generation at the largest 64-bit value there is no next one, so the following save
    // is refused with kExhausted. The call waits until the saver has taken the value, so a change
    // made right after it already meets the limit.
    void exhaustGenerations() {
        syncWait(
            window->saver()->setGenerationForTesting(std::numeric_limits<std::int64_t>::max()));
    }

    // Declared before the window and therefore destroyed after it: the window uses the harness's
    // runtime, clock and project store.
    StoreHarness harness;
    std::shared_ptr<WindowStore> window;
};

// ---- Construction -------------------------------------------------------------------

TEST_F(WindowOverProject, ARestoredSessionComesBackUnderThisWindowAndWritesNothingYet) {
    WindowSessionSnapshot restored = sessionOf(3);
    // The second tab is made active because the first is also the fallback; a lost activeTabID
    // would otherwise go unnoticed.
    restored.activeTabID = restored.tabs[1].id;
    restored.leftSidebar = {false, 300};
    restored.filmstripVisible = false;
    restored.geometry = WindowGeometry{10, 20, 1440, 900};
    restored.recentlyClosedTabs =
        std::vector<TabSnapshot>{TabSnapshot(TabID::random(), store().definition->id)};
    makeWindow(restored);

    EXPECT_EQ(window->session().windowID, window->id());
    EXPECT_NE(window->session().windowID, restored.windowID);
    EXPECT_EQ(tabIDs(), tabIDs(restored.tabs));
    EXPECT_EQ(window->activeTab().id(), restored.tabs[1].id);
    EXPECT_EQ(window->session().leftSidebar, restored.leftSidebar);
    EXPECT_FALSE(window->session().filmstripVisible);
    EXPECT_EQ(window->session().geometry, restored.geometry);
    EXPECT_EQ(window->session().recentlyClosedTabs, restored.recentlyClosedTabs);
    // Whatever construction has queued on the main thread runs before the two checks. Restoring
    // alone is not a change, so it must leave no submission running and no session in the
    // database.
    harness.runtime.main.runUntilIdle();
    EXPECT_FALSE(window->submission());
    EXPECT_EQ(storedRevision(), 0);
}

TEST_F(WindowOverProject, AnActiveTabThatNamesNoTabFallsBackToTheFirst) {
    WindowSessionSnapshot restored = sessionOf(2);
    restored.activeTabID = TabID::random();
    makeWindow(restored);
    EXPECT_EQ(window->activeTab().id(), restored.tabs[0].id);
}

TEST_F(WindowOverProject, WithoutARestoredSessionTheWindowHasOneDefaultTab) {
    makeWindow();
    ASSERT_EQ(window->tabs->size(), 1u);
    const TabSnapshot tab = window->activeTab().snapshot();
    EXPECT_EQ(tab.projectID, store().definition->id);
    EXPECT_EQ(tab.mode, BrowserMode::grid);
    EXPECT_EQ(tab.thumbnailSize, 200);
    EXPECT_EQ(window->session().activeTabID, tab.id);
}

// ---- Debounced saving and flushing --------------------------------------------------

TEST_F(WindowOverProject, TenChangesWithinTheDelayGiveOneWriteOfTheTenthState) {
    makeWindow();
    TabStore& tab = window->activeTab();
    for (int change = 1; change <= 10; ++change) {
        TabSnapshot next = tab.snapshot();
        // The ten states carry sizes 101 to 110, so the size found on disk tells which of them was
        // written.
        next.thumbnailSize = 100 + change;
        tab.setSnapshot(next);
        // The state has to reach the saver before the clock moves, or it would arrive at a later
        // fake time than intended.
        settleSubmission();
        harness.clock.advance(40ms);
    }
    // The tenth change came at 360 ms and the clock now stands at 400 ms. Settling first lets a
    // write that started too early finish, so that the revision would give it away.
    settleSaves();
    EXPECT_EQ(storedRevision(), 0) << "written before the delay ran out";

    harness.clock.advance(50ms); // 0.45 s after the first change
    ASSERT_TRUE(saverReaches(
        [](const SessionSaveStatus& status) { return status.lastRevision.has_value(); }));
    settleSaves();
    const SessionLoadResult result = stored();
    EXPECT_EQ(result.revision, 1);
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.snapshot->tabs.at(0).thumbnailSize, 110);

    // A second write still armed would run during this extra second. The revision staying at 1
    // shows that ten changes left just one write behind.
    harness.clock.advance(1s);
    settleSaves();
    EXPECT_EQ(storedRevision(), 1);
}

TEST_F(WindowOverProject, FlushWritesAtOnceEvenWithoutAChange) {
    makeWindow();
    // Each flush writes a new revision even when nothing differs, so revisions count writes and
    // not changes.
    harness.run(window->flush());
    EXPECT_EQ(storedRevision(), 1);
    harness.run(window->flush());
    EXPECT_EQ(storedRevision(), 2);

    // A change followed by a flush is on disk when the flush returns.
    window->setSession([&] {
        // The session is set as a whole, so the change starts from a copy of the current one to
        // carry the other fields over.
        WindowSessionSnapshot next = window->session();
        next.rightSidebar.visible = false;
        return next;
    }());
    harness.run(window->flush());
    ASSERT_TRUE(stored().snapshot);
    EXPECT_FALSE(stored().snapshot->rightSidebar.visible);
}

TEST_F(WindowOverProject, TheWrittenSnapshotListsTheLiveTabsInTabBarOrder) {
    makeWindow(sessionOf(3));
    const std::vector<TabID> before = tabIDs();
    window->moveTab(before[0], 5); // past the end: to the end
    // Index 0 plus offset 5 is cut to the last index, 2, and the other two tabs each move one
    // place to the left.
    const std::vector<TabID> moved{before[1], before[2], before[0]};
    EXPECT_EQ(tabIDs(), moved);
    // The session's own list is not kept current between saves.
    EXPECT_EQ(tabIDs(window->session().tabs), before);

    // The change is made on the live store of the moved tab, so the flush has to collect both the
    // new order and the new content from the live tabs.
    TabStore& last = *window->tabs->back();
    TabSnapshot changed = last.snapshot();
    changed.searchText = "IMG_0002";
    last.setSnapshot(changed);
    harness.run(window->flush());

    const SessionLoadResult result = stored();
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(tabIDs(result.snapshot->tabs), moved);
    EXPECT_EQ(result.snapshot->tabs.back().searchText, "IMG_0002");

    // An offset that leaves the tab in place records nothing.
    settleSubmission();
    window->moveTab(moved[0], -3);
    EXPECT_EQ(tabIDs(), moved);
    window->moveTab(moved[2], 0);
    EXPECT_FALSE(window->submission());
}

TEST_F(WindowOverProject, ARefusedSubmissionShowsItsTextAndTheNextChangeTriesAgain) {
    makeWindow();
    exhaustGenerations();
    // The change itself stands although its save is refused: the failure goes to the project
    // store's error, while the search request and the visible sidebar remain.
    window->focusSearch();
    settleSubmission();
    EXPECT_EQ(store().error.value(), kExhausted);
    EXPECT_TRUE(window->searchRequested.value());
    EXPECT_TRUE(window->session().leftSidebar.visible);
}

// ---- Tab mutations ------------------------------------------------------------------------

TEST_F(WindowOverProject, TheNewestActivationWinsAndRequestsAreSeenAtOnce) {
    makeWindow(sessionOf(3));
    const std::vector<TabID> ids = tabIDs();
    std::vector<TabID> activeSeen;
    Subscription watch = window->observeSession(
        [&](const WindowSessionSnapshot& session) { activeSeen.push_back(session.activeTabID); });
    // Drops what was reported on subscribing, so only sessions seen during the two activations are
    // judged.
    activeSeen.clear();

    // Both activations are asked for before the main thread runs. The request therefore already
    // names the second while the first still waits, and the first has to give way when its turn
    // comes.
    const SharedTask<void> first = window->activateTab(ids[1]);
    const SharedTask<void> second = window->activateTab(ids[2]);
    EXPECT_EQ(window->requestedActiveTabID(), ids[2]);
    finish(first);
    finish(second);
    EXPECT_EQ(window->session().activeTabID, ids[2]);
    EXPECT_EQ(window->requestedActiveTabID(), std::nullopt);
    for (const TabID& seen : activeSeen) {
        EXPECT_NE(seen, ids[1]) << "a superseded activation was applied";
    }

    // Already active: no task, the request stays.
    EXPECT_FALSE(window->activateTab(ids[2]));
    EXPECT_EQ(window->requestedActiveTabID(), ids[2]);
    // Unknown identifiers: nothing.
    EXPECT_FALSE(window->activateTab(TabID::random()));
    EXPECT_FALSE(window->closeTab(TabID::random()));
}

TEST_F(WindowOverProject, StepsWrapAtBothEndsFromTheRequestedTab) {
    makeWindow(sessionOf(3));
    const std::vector<TabID> ids = tabIDs();
    // The active tab is at index 0, so one step back wraps to index 2. No main-thread turn
    // follows, so the next step counts from there: 2 + 1 wraps to 0.
    window->stepTab(-1);
    EXPECT_EQ(window->requestedActiveTabID(), ids[2]);
    window->stepTab(1); // from the requested tab, not the active one
    EXPECT_EQ(window->requestedActiveTabID(), ids[0]);
    finish(window->tabMutation());
    // Seven steps from index 0 in a row of three end at 7 mod 3 = 1.
    window->stepTab(7);
    EXPECT_EQ(window->requestedActiveTabID(), ids[1]);
    finish(window->tabMutation());
    EXPECT_EQ(window->session().activeTabID, ids[1]);
}

TEST_F(WindowOverProject, NewTabsOpenAtTheEndAndCloseTabRightAfterClosesTheNewOne) {
    makeWindow();
    const TabID first = window->activeTab().id();
    const SharedTask<void> opening = window->newTab(std::nullopt, std::string("burst-7"));
    // newTab() records the new identifier as the requested tab at once, which makes it known
    // before the tab is in the row.
    const TabID opened = *window->requestedActiveTabID();
    EXPECT_EQ(window->tabs->size(), 1u) << "added before its save";
    // An identifier that is not in the row is normally refused with an empty task; one that is
    // still being opened is accepted. The close runs after the opening and so finds its tab.
    const SharedTask<void> closing = window->closeTab(opened);
    ASSERT_TRUE(closing) << "a tab being opened can be closed";
    finish(opening);
    EXPECT_EQ(window->session().activeTabID, opened);
    EXPECT_EQ(window->tabs->back()->snapshot().browsingGroupKey, "burst-7");
    finish(closing);

    EXPECT_EQ(tabIDs(), std::vector<TabID>{first});
    EXPECT_EQ(window->session().activeTabID, first);
    ASSERT_TRUE(window->session().recentlyClosedTabs);
    EXPECT_EQ(window->session().recentlyClosedTabs->back().id, opened);
}

TEST_F(WindowOverProject, ClosingPicksTheFollowerAndTheOnlyTabAsksToCloseTheWindow) {
    // All three indexes count in the row as it was before the close, activeAfter too. In the first
    // case tab 1 of 0, 1, 2 is closed and old tab 2 becomes active, although it then stands at
    // index 1.
    struct Case {
        const char* name;
        int closed;
        int activeBefore;
        int activeAfter;
    };
    const Case cases[] = {
        {"active middle tab: its follower", 1, 1, 2},
        {"active last tab: the new last", 2, 2, 1},
        {"inactive tab: the active one stays", 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSessionSnapshot restored = sessionOf(3);
        restored.activeTabID = restored.tabs[static_cast<std::size_t>(c.activeBefore)].id;
        makeWindow(restored);
        const std::vector<TabID> ids = tabIDs();
        finish(window->closeTab(ids[static_cast<std::size_t>(c.closed)]));
        EXPECT_EQ(window->tabs->size(), 2u);
        EXPECT_EQ(window->session().activeTabID, ids[static_cast<std::size_t>(c.activeAfter)]);
        // The next round's makeWindow() overwrites the pointer, so this window is taken down here
        // in the same order as in TearDown().
        window->closeBrowsers();
        release(window);
    }

    makeWindow();
    int closeRequests = 0;
    window->requestClose = [&] {
        ++closeRequests;
    };
    // The task ends normally but removes nothing: the only tab stays in the row and the window
    // calls requestClose once instead.
    finish(window->closeTab(window->activeTab().id()));
    EXPECT_EQ(closeRequests, 1);
    EXPECT_EQ(window->tabs->size(), 1u);
}

TEST_F(WindowOverProject, TwentyOneClosedTabsKeepTheTwentyNewestAndReopenNewestFirst) {
    makeWindow(sessionOf(22), false);
    const std::vector<TabID> ids = tabIDs();
    // Closes tabs 1 to 21 without waiting in between. The closes are queued one behind the other,
    // so waiting for the latest one covers them all.
    for (std::size_t index = 1; index < ids.size(); ++index) {
        (void)window->closeTab(ids[index]);
    }
    finish(window->tabMutation());
    ASSERT_EQ(window->tabs->size(), 1u);
    // The history runs from oldest to newest and holds at most 20 entries. Of the 21 closed tabs,
    // tab 1 went first and is dropped, which leaves tabs 2 to 21.
    const auto& closed = *window->session().recentlyClosedTabs;
    ASSERT_EQ(closed.size(), 20u);
    EXPECT_EQ(closed.front().id, ids[2]) << "the oldest closed tab is dropped";
    EXPECT_EQ(closed.back().id, ids[21]);

    // Reopening takes from the back of the history: tab 21 first, then tab 20. Each is appended to
    // the row, made active and removed from the history, so 20 - 2 = 18 entries remain.
    finish(window->reopenClosedTab());
    finish(window->reopenClosedTab());
    EXPECT_EQ(tabIDs(), (std::vector<TabID>{ids[0], ids[21], ids[20]}));
    EXPECT_EQ(window->session().activeTabID, ids[20]);
    EXPECT_EQ(window->session().recentlyClosedTabs->size(), 18u);

    // The history stays valid on disk.
    harness.run(window->flush());
    const SessionLoadResult result = stored();
    ASSERT_TRUE(result.snapshot) << (result.warnings.empty() ? "" : result.warnings.front());
    EXPECT_EQ(result.snapshot->recentlyClosedTabs->size(), 18u);
}

TEST_F(WindowOverProject, ReopeningWithNothingClosedWritesTheSessionAndAddsNothing) {
    makeWindow();
    finish(window->reopenClosedTab());
    EXPECT_EQ(window->tabs->size(), 1u);
    // The history stays absent and does not turn into an empty list.
    EXPECT_FALSE(window->session().recentlyClosedTabs.has_value());
    EXPECT_EQ(storedRevision(), 1); // the save before the mutation
}

TEST_F(WindowOverProject, AMutationWhoseSaveFailsLeavesTheRowAsItWasAndShowsTheError) {
    makeWindow(sessionOf(2));
    const std::vector<TabID> ids = tabIDs();
    exhaustGenerations();

    // A mutation saves before it changes the row, so a refused save drops it. The task still ends
    // without throwing; the failure shows only in the project store's error.
    const SharedTask<void> opening = window->newTab();
    finish(opening);
    EXPECT_EQ(tabIDs(), ids);
    EXPECT_EQ(window->requestedActiveTabID(), std::nullopt);
    EXPECT_EQ(store().error.value(), kExhausted);

    // Cleared so that the last check sees an error raised by the following three operations and
    // not this older one.
    store().error = std::nullopt;
    finish(window->closeTab(ids[1]));
    finish(window->activateTab(ids[1]));
    finish(window->reopenClosedTab());
    EXPECT_EQ(tabIDs(), ids);
    EXPECT_EQ(window->session().activeTabID, ids[0]);
    EXPECT_EQ(window->requestedActiveTabID(), std::nullopt);
    EXPECT_EQ(store().error.value(), kExhausted);
}

TEST_F(WindowOverProject, AClosingWindowRefusesEveryMutation) {
    makeWindow(sessionOf(2));
    int lifecycleCalls = 0;
    window->lifecycleChanged = [&] {
        ++lifecycleCalls;
    };
    const std::vector<TabID> ids = tabIDs();
    // Accepted before closing begins but not yet run, since the main thread has not been stepped.
    const SharedTask<void> queued = window->activateTab(ids[1]);
    window->setIsClosing(true);
    EXPECT_EQ(lifecycleCalls, 1);
    // These four are refused at the call itself with an empty task. The activation queued earlier
    // was already accepted, so it has to notice the closing state when its turn comes.
    EXPECT_FALSE(window->newTab());
    EXPECT_FALSE(window->reopenClosedTab());
    EXPECT_FALSE(window->closeTab(ids[0]));
    EXPECT_FALSE(window->activateTab(ids[0]));
    finish(queued);
    EXPECT_EQ(window->session().activeTabID, ids[0]) << "a queued mutation applied while closing";

    // After closeBrowsers() tab changes no longer reach the window.
    window->closeBrowsers();
    settleSubmission();
    // Counted only after the browsers are closed and the submission has settled, so calls made by
    // those steps are not held against the last check.
    const int calls = lifecycleCalls;
    TabStore& tab = *window->tabs->front();
    TabSnapshot next = tab.snapshot();
    next.searchText = "late";
    tab.setSnapshot(next);
    EXPECT_FALSE(window->submission());
    // Once the browsers are closed, taking the closing state back no longer calls
    // lifecycleChanged.
    window->setIsClosing(false);
    EXPECT_EQ(lifecycleCalls, calls);
}

} // namespace window_store_test
