// The quit and reopen answers of the program, over a real application store
// whose windows, session saves and project closing are stood in for.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikApp/Stores/TestVolumeEvents.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"

#include "ZorvikApp/Shell/AppLifecycle.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/FakeClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::app {
namespace app_lifecycle_test {

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

// Runs the quit logic against a real store while the window query, session save, project closing
// and process exit are replaced by lambdas. Those lambdas read the switches below when called, so
// a test can change them between two requests, and they record what happened in steps and exits.
class QuitOverStore : public ::testing::Test {
protected:
    QuitOverStore() {
        ProjectStoreServices services{runtime.runtime, clock,   preferences,
                                      noFaces,         noScore, nothing};
        store = ProjectAppStore::make(services, preloader, std::nullopt, std::nullopt, nothing, {},
                                      &events, test::withoutVolumeEvents());
        lifecycle = std::make_unique<AppLifecycle>(AppLifecycle::Environment{
            runtime.main,
            {[this](ProjectAppStore&) { return windows; },
             [this](std::shared_ptr<ProjectAppStore>) -> Task<void> {
                 // The step is recorded before the possible throw, so a failed save still appears
                 // in the list.
                 steps.push_back("flush");
                 if (failingSaves > 0) {
                     --failingSaves;
                     throw std::runtime_error("Session generation exhausted");
                 }
                 co_return;
             },
             [this](std::shared_ptr<ProjectAppStore>) -> Task<void> {
                 steps.push_back("close");
                 co_return;
             }},
            [this](int code) { exits.push_back(code); },
            [this] {
                return visible;
            }});
    }

    // Requests a quit and runs the loop until it is settled. An empty task counts as settled,
    // which covers a request answered on the spot; the emptiness test must come before isDone().
    void quit() {
        lifecycle->requestQuit();
        runtime.runUntil(
            [this] { return !lifecycle->quitTask() || lifecycle->quitTask().isDone(); });
    }

    test::TemporaryHome home;
    test::StoreRuntime runtime;
    FakeClock clock;
    InMemoryUserPreferences preferences;
    FocusModelPreloader preloader{runtime.main, nothing, {}};
    LifecycleEventHub events;
    std::shared_ptr<ProjectAppStore> store;
    std::unique_ptr<AppLifecycle> lifecycle;
    bool windows = true;
    bool visible = false;
    // Counts down by one per save: with 2, the first two saves throw and the third succeeds.
    int failingSaves = 0;
    std::vector<std::string> steps;
    std::vector<int> exits;
};

// Calls requestQuit() directly and never runs the loop, so both exits must happen within the call
// itself. The empty steps show that neither saving nor closing was tried.
TEST_F(QuitOverStore, ExitsAtOnceWithoutAStoreOrWithoutWindows) {
    // Before the picker made the store known.
    lifecycle->requestQuit();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(steps.empty());

    lifecycle->setStore(store);
    windows = false;
    lifecycle->requestQuit();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
    EXPECT_TRUE(steps.empty());
}

TEST_F(QuitOverStore, SavesThenClosesThenExits) {
    lifecycle->setStore(store);
    quit();
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "close"}));
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The first quit takes failingSaves from 2 to 1, stops after "flush" and leaves the exception's
// text in the store. The second takes it to 0 and still goes on to "close" and exit code 0, even
// though the stored error was cleared in between.
TEST_F(QuitOverStore, AFirstFailingSaveRefusesTheQuitAndASecondGoesOn) {
    lifecycle->setStore(store);
    failingSaves = 2;
    quit();
    EXPECT_EQ(steps, std::vector<std::string>{"flush"});
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(store->error.value(), "Session generation exhausted");

    // The same failure again: the projects are closed and the program exits.
    store->error = std::nullopt;
    // Capturing starts just before the second quit, so the text found can only come from that one,
    // where the failure is reported on stderr.
    testing::internal::CaptureStderr();
    quit();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "flush", "close"}));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_NE(printed.find("Session generation exhausted"), std::string::npos) << printed;
}

// Walks through three cases: no store, a store with a visible window, and a store without one.
// Only the last raises the count, from 0 to 1, and it does so within the call.
TEST_F(QuitOverStore, ReopenShowsThePickerOnlyWithoutVisibleWindows) {
    int pickers = 0;
    store->showPicker = [&pickers] {
        ++pickers;
    };
    lifecycle->reopen();
    EXPECT_EQ(pickers, 0) << "no store known yet";
    lifecycle->setStore(store);
    visible = true;
    lifecycle->reopen();
    EXPECT_EQ(pickers, 0);
    visible = false;
    lifecycle->reopen();
    EXPECT_EQ(pickers, 1);
}

} // namespace app_lifecycle_test
} // namespace zorvik::app
