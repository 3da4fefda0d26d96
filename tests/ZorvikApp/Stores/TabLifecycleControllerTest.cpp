/*
 * Drives the controller that saves and suspends background tabs, using a fake clock, a hand-fired
 * memory-pressure source and lifecycle events sent by the test. A pass of the controller reads the
 * fixture's foreground, updates the tabs' phases and may start a flight, which flushes the window
 * once and then suspends the tabs that are still in the background. The tests move time or send an
 * event, let the flight end with settle(), then read phases, browser connections and the count of
 * saves. A controller must exist before settle() or advanceSeconds() is called.
 */
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Stores/LifecycleEvents.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabLifecycleController.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace tab_lifecycle_controller_test {

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;
using app::LifecycleEvent;
using app::TabLifecycleController;
using app::TabStore;
using app::WindowStore;
using Phase = TabSuspensionState::Phase;

// A memory-pressure source the test fires by hand.
struct PressureSwitch {
    // Set by the factory and emptied when the source is destroyed, so a null handler tells a test
    // that the controller has let its source go.
    MemoryPressureSource::Handler handler;
    int made = 0;

    class Source final : public MemoryPressureSource {
    public:
        explicit Source(PressureSwitch& owner) : owner_(owner) {}
        ~Source() override { owner_.handler = nullptr; }
        // The level stays normal here, so pressure reaches the controller only through the
        // handler.
        MemoryPressureLevel currentLevel() const override { return MemoryPressureLevel::normal; }

    private:
        PressureSwitch& owner_;
    };

    MemoryPressureSource::Factory factory() {
        // The lambda and the source it makes both point back to this switch, which must therefore
        // outlive the controller and stay where it is.
        return [this](MemoryPressureSource::Handler next) -> std::unique_ptr<MemoryPressureSource> {
            handler = std::move(next);
            ++made;
            return std::make_unique<Source>(*this);
        };
    }
};

Task<void> recordPressure(std::vector<bool>* received, bool pressure) {
    received->push_back(pressure);
    co_return;
}

// The window's own flush, counted, optionally held at a gate first.
Task<void> countedFlush(int* saves, std::optional<OneShot<>> gate,
                        std::shared_ptr<WindowStore> window) {
    // Counted before the gate, so a save that is still held already shows in the count.
    ++*saves;
    // The gate is a copy of the test's own; resuming that one releases this wait.
    if (gate) {
        co_await *gate;
    }
    co_await window->flush();
}

// One project window of three tabs (A shown, B and C behind it) over a real
// project of four TurboJPEG photos, its sessions saved into the real project
// database; the controller's time and the saver's delay on the fake clock.
class Suspension : public ::testing::Test {
public:
    Suspension() : harness(4) {}

    void SetUp() override {
        // The project is loaded first because the snapshots below take the id from its definition.
        harness.run(harness.store->load());
        std::vector<TabSnapshot> tabs;
        for (int index = 0; index < 3; ++index) {
            tabs.emplace_back(TabID::random(), harness.store->definition->id);
        }
        WindowSessionSnapshot restored(harness.store->definition->id, WindowID::random(), tabs);
        window = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                   harness.store, restored, true);
        a = window->tabs.value()[0];
        b = window->tabs.value()[1];
        c = window->tabs.value()[2];
        focused = window->id();
    }

    void TearDown() override {
        // The controller stops first, so no timer or event starts another flight while the
        // browsers close and the window is flushed.
        if (controller) {
            controller->stop();
        }
        window->closeBrowsers();
        // Writing what is pending also ends the saver's delay, which holds
        // the project store until then.
        try {
            harness.run(window->flush());
        } catch (const std::exception&) {
            // A test that exhausted the saver has nothing armed.
        }
        controller.reset();
        a.reset();
        b.reset();
        c.reset();
        window.reset();
        // Work still queued on the main loop runs here, while the harness exists.
        harness.runtime.main.runUntilIdle();
    }

    void makeController(std::optional<OneShot<>> gate = std::nullopt) {
        controller = TabLifecycleController::make(
            {harness.runtime.main, harness.clock, events, pressure.factory()},
            [this] { return std::vector<std::shared_ptr<WindowStore>>{window}; },
            [this] {
                // Read afresh at each call, so a test changes what is in front just by assigning
                // focused or applicationActive.
                return TabLifecycleController::Foreground{focused, applicationActive};
            },
            [this](bool on) { return recordPressure(&cachePressure, on); }, {},
            [this, gate](std::shared_ptr<WindowStore> target) {
                return countedFlush(&saves, gate, std::move(target));
            });
    }

    // Moves the fake clock one second at a time, letting each timer pass
    // and any flight it starts run to its end.
    void advanceSeconds(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            harness.clock.advance(1s);
            // Settling at each step ties a result to its second: what is seen after 60 was not
            // already under way at 59.
            settle();
        }
    }

    void finish(const SharedTask<void>& task) {
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(task);
        ASSERT_TRUE(harness.runUntilWithin([&task] { return task.isDone(); }));
        task.get();
    }

    void settle() {
        // The main loop is drained before the wait, since a timer that has passed may only now
        // start its flight; waiting first could end too early.
        harness.runtime.main.runUntilIdle();
        ASSERT_TRUE(
            harness.runUntilWithin([this] { return !controller->hasFlight(window->id()); }));
    }

    // Members are destroyed in reverse order, so the harness, the event hub and the pressure
    // switch outlast the controller declared last.
    StoreHarness harness;
    app::LifecycleEventHub events;
    PressureSwitch pressure;
    std::shared_ptr<WindowStore> window;
    std::shared_ptr<TabStore> a;
    std::shared_ptr<TabStore> b;
    std::shared_ptr<TabStore> c;
    std::optional<WindowID> focused;
    bool applicationActive = true;
    std::vector<bool> cachePressure;
    // Counts only the flushes the controller asks for; the one in TearDown goes to the window
    // directly.
    int saves = 0;
    std::shared_ptr<TabLifecycleController> controller;
};

TEST_F(Suspension, BackgroundTabsAreSavedAndSuspendedAtSixtySecondsExactlyInOneSave) {
    makeController();
    controller->start();
    controller->start(); // a second start installs nothing more
    EXPECT_EQ(pressure.made, 1);
    EXPECT_EQ(a->lifecycle().phase(), Phase::active);
    EXPECT_EQ(b->lifecycle().phase(), Phase::inactive);
    // The time in the background counts from the fake clock's zero, so second 59 is still short of
    // the limit and second 60 reaches it.
    EXPECT_EQ(b->lifecycle().inactiveSince(), 0.0);

    advanceSeconds(59);
    EXPECT_EQ(b->lifecycle().phase(), Phase::inactive);
    EXPECT_EQ(saves, 0);
    // A session without a revision counts as 0. The rise by exactly 1 further down shows that both
    // tabs went into one write.
    const std::int64_t revisionBefore =
        harness.run(harness.shoot.repository->loadSession()).revision.value_or(0);

    advanceSeconds(1);
    EXPECT_EQ(saves, 1) << "one save of the window for both tabs";
    for (const auto& tab : {b, c}) {
        EXPECT_EQ(tab->lifecycle().phase(), Phase::suspended);
        EXPECT_EQ(tab->lifecycle().snapshotSaved(), true);
        EXPECT_FALSE(tab->browserConnected());
    }
    EXPECT_EQ(a->lifecycle().phase(), Phase::active);
    EXPECT_TRUE(a->browserConnected());
    EXPECT_EQ(harness.run(harness.shoot.repository->loadSession()).revision, revisionBefore + 1);

    // Shown again: restored.
    finish(window->activateTab(b->id()));
    // Activation alone is followed by a pass, without memory pressure, so that the controller
    // takes in the new foreground.
    controller->evaluate(false);
    settle();
    EXPECT_TRUE(b->browserConnected());
    EXPECT_NE(b->lifecycle().phase(), Phase::suspended);
}

TEST_F(Suspension, StopRemovesEveryDriverAndALaterStartPicksUpAgain) {
    makeController();
    controller->start();
    controller->start();
    // One stop ends both starts; they are not counted.
    controller->stop();
    EXPECT_FALSE(pressure.handler);
    // Neither a timer nor an event evaluates any more: B stays as the one
    // pass of start() left it, however long it waits.
    advanceSeconds(61);
    // B is past the limit by now, so a listener still in place would suspend it on this event.
    events.send(LifecycleEvent::applicationDidBecomeActive);
    settle();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(b->lifecycle().phase(), Phase::inactive);

    // Started again, it picks up where the clock is.
    controller->start();
    // start() makes a pass of its own: 61 seconds have gone by since 0, so B is already suspending
    // before the main loop runs.
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspending);
    settle();
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspended);
}

TEST_F(Suspension, ATabBroughtBackDuringTheSaveKeepsItsBrowser) {
    OneShot<> gate;
    makeController(gate);
    controller->start();
    harness.clock.advance(60s);
    // Drained by hand, because settle() would wait for a flight that the gate is holding.
    harness.runtime.main.runUntilIdle();
    ASSERT_TRUE(controller->hasFlight(window->id()));
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspending);

    // Passes while the save is in flight update the foreground only.
    finish(window->activateTab(b->id()));
    // Passing true means memory is short, which would suspend A at once if a second flight could
    // begin; A only becomes inactive.
    controller->evaluate(true);
    EXPECT_EQ(a->lifecycle().phase(), Phase::inactive) << "ticked during the flight";

    gate.resume();
    settle();
    EXPECT_EQ(saves, 1);
    // The flight looks at the tabs again after its save: B is in front by then and keeps its
    // browser, while C is suspended.
    EXPECT_TRUE(b->browserConnected());
    EXPECT_NE(b->lifecycle().phase(), Phase::suspended);
    EXPECT_EQ(c->lifecycle().phase(), Phase::suspended);

    // The next pass may start another flight: A has been in the background
    // since the activation and memory is short.
    controller->evaluate(true);
    settle();
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(a->lifecycle().phase(), Phase::suspended);
}

TEST_F(Suspension, AWarningSuspendsEveryInactiveTabAtOnceAndTheCachesHearEachChangeInOrder) {
    makeController();
    controller->start();
    // After one second the sixty-second limit cannot be the cause, so the suspensions below come
    // from the warning.
    advanceSeconds(1);
    ASSERT_TRUE(pressure.handler);
    pressure.handler(MemoryPressureLevel::warning);
    settle();
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspended);
    EXPECT_EQ(c->lifecycle().phase(), Phase::suspended);
    EXPECT_EQ(a->lifecycle().phase(), Phase::active);
    EXPECT_EQ(saves, 1);

    // Two changes are sent with no wait between them; the caches must still get them in turn, true
    // for critical and false for normal, after the true of the warning.
    pressure.handler(MemoryPressureLevel::critical);
    pressure.handler(MemoryPressureLevel::normal);
    harness.runUntilWithin([this] { return controller->pressureUpdate().isDone(); });
    EXPECT_EQ(cachePressure, (std::vector<bool>{true, true, false}));
    // Normal again restores nothing: tabs come back only when shown.
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspended);

    controller->stop();
    EXPECT_FALSE(pressure.handler) << "stop() cancels the source";
}

TEST_F(Suspension, AFailedSaveStillSuspendsUnsavedAndShowsTheError) {
    makeController();
    // With the generation at its largest value there is no next one to save under, so the flush
    // fails. Set before start() so that the first save meets it.
    syncWait(window->saver()->setGenerationForTesting(std::numeric_limits<std::int64_t>::max()));
    controller->start();
    advanceSeconds(60);
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspended);
    EXPECT_EQ(b->lifecycle().snapshotSaved(), false);
    EXPECT_FALSE(b->browserConnected());
    EXPECT_EQ(harness.store->error.value(), "Session generation exhausted");
    // A failed save must still end its flight, or the window could never start another.
    EXPECT_FALSE(controller->hasFlight(window->id()));
}

TEST_F(Suspension, OnlyTheShownTabOfTheFocusedWindowOfTheActiveAwakeApplicationIsInFront) {
    makeController();
    controller->start();
    struct Case {
        const char* name;
        std::function<void(Suspension&)> arrange;
        bool aInFront;
    };
    // The order matters: sleep is the one state the loop does not reset, so the waking row has to
    // follow the sleeping one, and the rows after it need the application awake.
    const Case cases[] = {
        {"application inactive", [](Suspension& s) { s.applicationActive = false; }, false},
        {"another window focused", [](Suspension& s) { s.focused = WindowID::random(); }, false},
        {"no window focused", [](Suspension& s) { s.focused.reset(); }, false},
        {"asleep", [](Suspension& s) { s.events.send(LifecycleEvent::systemWillSleep); }, false},
        {"awake again", [](Suspension& s) { s.events.send(LifecycleEvent::systemDidWake); }, true},
        {"active tab names no tab",
         [](Suspension& s) {
             WindowSessionSnapshot session = s.window->session();
             session.activeTabID = TabID::random();
             s.window->setSession(session);
         },
         false},
        {"closing window", [](Suspension& s) { s.window->setIsClosing(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applicationActive = true;
        focused = window->id();
        window->setIsClosing(false);
        if (window->session().activeTabID != a->id()) {
            WindowSessionSnapshot session = window->session();
            session.activeTabID = a->id();
            window->setSession(session);
        }
        // Puts A back in front after the previous row, except while still asleep, so that each
        // change starts from a known phase.
        controller->evaluate(false);
        c.arrange(*this);
        // Sent only to cause a pass. Whether the application is active is read from
        // applicationActive, which is why A can be in front after this event.
        events.send(LifecycleEvent::applicationDidResignActive);
        // Restoring counts as in front, as a tab coming back may not be active yet.
        const bool inFront =
            a->lifecycle().phase() == Phase::active || a->lifecycle().phase() == Phase::restoring;
        EXPECT_EQ(inFront, c.aInFront);
        EXPECT_NE(b->lifecycle().phase(), Phase::active);
    }
}

TEST_F(Suspension, AClosingWindowIsNeitherTickedNorSaved) {
    makeController();
    controller->start();
    window->setIsClosing(true);
    // Short memory and, below, 61 seconds would each suspend B in an open window; here neither
    // starts a save.
    controller->evaluate(true);
    advanceSeconds(61);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(a->lifecycle().phase(), Phase::inactive);
    EXPECT_EQ(b->lifecycle().phase(), Phase::inactive);
}

TEST_F(Suspension, AfterALongSleepTheShownTabComesBackAndTheOthersAreSuspended) {
    makeController();
    controller->start();
    events.send(LifecycleEvent::systemWillSleep);
    EXPECT_TRUE(controller->sleeping());
    // The continuous clock keeps counting while the machine sleeps.
    harness.clock.advance(120s);
    // The event makes its pass within send(), so A is in front again before settle() drains the
    // main loop, while B and C have 120 seconds behind them, twice the limit.
    events.send(LifecycleEvent::systemDidWake);
    settle();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(b->lifecycle().phase(), Phase::suspended);
    EXPECT_NE(a->lifecycle().phase(), Phase::suspended);
    EXPECT_TRUE(a->browserConnected());
}

} // namespace tab_lifecycle_controller_test
