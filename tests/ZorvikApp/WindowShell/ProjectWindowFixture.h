#pragma once

// A real project window offscreen over a store harness's open project, as
// the program assembles it: the window root with the browser, over the
// application and window stores and real image services. A test makes the
// stores and the window in its own SetUp, adding what it needs between
// those steps (menu commands, a menu bar), and closes them in TearDown.

#include "tests/ZorvikApp/Library/BrowserTestServices.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"

#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zorvik::app {
namespace project_window_fixture {

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

class ProjectWindowOverHarness : public ::testing::Test {
protected:
    // The harness is made of `arguments`.
    template <class... Arguments>
    explicit ProjectWindowOverHarness(Arguments&&... arguments)
        : harness(std::forward<Arguments>(arguments)...) {}

    void TearDown() override {
        window.reset();
        closeStores();
    }

    // The application store and the window's store over harness.store,
    // which the test has loaded.
    void makeStores() {
        app = ProjectAppStore::make({harness.runtime.runtime, harness.clock, harness.preferences,
                                     noFaces, noScore, nothing},
                                    preloader, std::nullopt, std::nullopt, nothing);
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                  std::nullopt, true);
    }

    // The window with its root and the browser in it, not yet shown.
    void makeWindow() {
        window = std::make_unique<ProjectWindow>(
            id, ProjectWindow::Environment{
                    harness.runtime.main, [](WindowID) -> Task<void> { co_return; }, {}});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        root = new ProjectWindowRoot(
            app, harness.preferences, *window,
            {[this](const WindowID& wanted) {
                 return wanted == id ? store : std::shared_ptr<WindowStore>();
             },
             harness.runtime.main,
             {},
             {},
             [this](const std::shared_ptr<WindowStore>& shown,
                    const std::shared_ptr<TabStore>& tab) -> QWidget* {
                 const BrowserServices services = body.browser();
                 return new ForegroundBrowserContent(services, body.children(services), shown, tab);
             },
             body.images()});
        window->setCentralWidget(root);
    }

    // Shows the window at its default size.
    void showWindow() {
        window->resize(ProjectWindow::defaultWidth, ProjectWindow::defaultHeight);
        window->show();
    }

    // After the window is gone: the stores flushed and closed.
    void closeStores() {
        store->closeBrowsers();
        harness.run(store->flush());
        store.reset();
        app.reset();
        // The image services' work ends, and what it left on the main
        // thread runs, while those services still exist.
        thumbnails.drain(harness.runtime.main);
        thumbnails.pool_.reset();
        harness.runtime.main.runUntilIdle();
    }

    // Steps the stores and Qt's events until `done` holds.
    bool step(const std::function<bool()>& done) {
        return test::stepUntil(harness.runtime.main, done);
    }

    test::StoreHarness harness;
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    test::ThumbnailEnvironment thumbnails{harness.runtime.main};
    test::BrowserTestServices body{harness.runtime.main, harness.clock, harness.preferences,
                                   thumbnails};
    std::shared_ptr<ProjectAppStore> app;
    const WindowID id = WindowID::random();
    std::shared_ptr<WindowStore> store;
    std::unique_ptr<ProjectWindow> window;
    ProjectWindowRoot* root = nullptr;
};

} // namespace project_window_fixture
} // namespace zorvik::app
