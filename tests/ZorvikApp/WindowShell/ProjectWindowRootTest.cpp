// The root of a project window: the waiting state until the application
// store has the window's store, then the content frame of the active tab,
// its minimum size, the application's error alert and the closing state.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"

#include "ZorvikApp/Shell/FocusedObjects.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvik::app {
namespace project_window_root_test {

using test::StoreHarness;

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

// The height is 620 and rises by 192, to 812, only in detail mode with a shown filmstrip whose
// thumbnails are large enough in points.
TEST(ProjectWindowMinimumHeight, GrowsOnlyWithAShownFilmstripInDetail) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        BrowserMode mode;
        bool filmstrip;
        std::optional<double> pixels;
        double scale;
        double expected;
    };
    // The pixels count after division by the scale: 512 at scale 2 is 256 points and stays at 620,
    // while 512 at scale 1 gives 812. 1000 pixels also give 812, so the growth has a ceiling.
    // Infinity, not-a-number and a scale of 0 must still give a finite height, and they give 812
    // as well; a missing size gives 620.
    const Case cases[] = {
        {BrowserMode::grid, true, 512, 1, 620},
        {BrowserMode::detail, false, 512, 1, 620},
        {BrowserMode::detail, true, std::nullopt, 1, 620},
        {BrowserMode::detail, true, 512, 2, 620},
        {BrowserMode::detail, true, 512, 1, 812},
        {BrowserMode::detail, true, 1000, 1, 812},
        {BrowserMode::detail, true, infinity, 1, 812},
        {BrowserMode::detail, true, std::nan(""), 1, 812},
        {BrowserMode::detail, true, 512, 0, 812},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(
            ProjectWindowRoot::minimumHeight(each.mode, each.filmstrip, each.pixels, each.scale),
            each.expected)
            << each.pixels.value_or(-1) << " at " << each.scale;
    }
}

// Builds a shown window whose root finds no window store yet, which is the waiting state. A test
// calls `registerStore` to go on from there, and uses `pump` to wait for the root to follow.
class RootOverStores : public ::testing::Test {
protected:
    RootOverStores() : harness(4) {}

    void SetUp() override {
        // The project is loaded before any store is made over it.
        harness.run(harness.store->load());
        ProjectStoreServices services{
            harness.runtime.runtime, harness.clock, harness.preferences, noFaces, noScore, nothing};
        app = ProjectAppStore::make(services, preloader, std::nullopt, std::nullopt, nothing);
        ProjectWindow::Environment environment{
            harness.runtime.main, [](WindowID) -> Task<void> { co_return; }, {}};
        window = new ProjectWindow(id, environment);
        // The lookup reads `store` at the time of each call, so the same root gets null at first
        // and the store once it is registered.
        ProjectWindowRoot::Environment rootEnvironment{
            [this](const WindowID& wanted) {
                return store && wanted == id ? store : std::shared_ptr<WindowStore>();
            },
            harness.runtime.main,
            WindowActions{{}, [this] { ++pickers; }, {}},
            {}};
        // The window owns the root from `setCentralWidget` on, so deleting the window deletes
        // both, and `root` must not be used after that.
        root = new ProjectWindowRoot(app, harness.preferences, *window, rootEnvironment);
        window->setCentralWidget(root);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // The window goes first, because its root shows the stores. The window store then closes its
    // browsers and is flushed before it is let go, and the application store follows. The main
    // thread runs last, so that work they left queued ends while the harness exists. A test that
    // registers no store leaves `store` null.
    void TearDown() override {
        delete window;
        if (store) {
            store->closeBrowsers();
            harness.run(store->flush());
            store.reset();
        }
        app.reset();
        harness.runtime.main.runUntilIdle();
    }

    // Widgets need Qt's events and the stores need the harness's loop, so each turn serves both
    // before asking `done`. The result is false if the condition did not come to hold within the
    // harness's limit, which is why callers assert it.
    bool pump(const std::function<bool()>& done) {
        return harness.runUntilWithin([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    // The store appears, as the application store registers it.
    void registerStore() {
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                  std::nullopt, true);
        // `store` is a plain pointer, and assigning it notifies nobody. Writing to the application
        // store is the step that the root can observe, and so look for its store again.
        app->error = std::nullopt;
    }

    StoreHarness harness;
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    std::shared_ptr<ProjectAppStore> app;
    const WindowID id = WindowID::random();
    std::shared_ptr<WindowStore> store;
    ProjectWindow* window = nullptr;
    ProjectWindowRoot* root = nullptr;
    int pickers = 0;
};

TEST_F(RootOverStores, WaitsForTheStoreThenShowsTheActiveTabsFrame) {
    EXPECT_FALSE(root->showsContent());
    const QWidget* waiting = root->findChild<QWidget*>(QStringLiteral("project.waiting"));
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_GE(waiting->minimumWidth(), 900);
    EXPECT_GE(waiting->minimumHeight(), 620);

    registerStore();
    ASSERT_TRUE(pump([this] { return root->showsContent(); }));
    ASSERT_NE(root->frame(), nullptr);
    // The frame, the window and the menu bar's lookup must all refer to the very same store
    // objects, so pointers are compared.
    EXPECT_EQ(root->frame()->tab(), store->activeTabStore());
    EXPECT_EQ(window->store(), store);
    EXPECT_EQ(root->content()->minimumSize(), QSize(900, 620));
    // The frame told the menu bar which tab it shows, and the hooks are in.
    EXPECT_EQ(FocusedObjects::tab(window), store->activeTabStore());
    // The hook is checked before it is called, since calling an empty function would throw.
    ASSERT_TRUE(app->showPicker);
    app->showPicker();
    EXPECT_EQ(pickers, 1);

    // Another active tab gets a fresh frame.
    const SharedTask<void> opened = store->newTab();
    // Both conditions are needed: the tab must have finished opening, and the root must have
    // replaced its frame. `frame()` is asked anew on each turn because the earlier frame does not
    // stay.
    ASSERT_TRUE(
        pump([&] { return opened.isDone() && root->frame()->tab() == store->activeTabStore(); }));
    EXPECT_EQ(store->tabs->size(), 2U);

    // Nothing in the content reacts while the window closes.
    store->setIsClosing(true);
    ASSERT_TRUE(pump([this] { return !root->content()->isEnabled(); }));
    store->setIsClosing(false);
    ASSERT_TRUE(pump([this] { return root->content()->isEnabled(); }));
}

TEST_F(RootOverStores, TheApplicationsErrorIsAnAlertWhoseOkClearsIt) {
    registerStore();
    ASSERT_TRUE(pump([this] { return root->showsContent(); }));
    // The message itself becomes the informative text, while the title comes from the interface's
    // own language.
    app->error = std::string("Source folder missing");
    ASSERT_TRUE(pump([this] { return root->alert() != nullptr && root->alert()->isVisible(); }));
    EXPECT_EQ(root->alert()->windowTitle(), QStringLiteral("文件夹不可用"));
    EXPECT_EQ(root->alert()->informativeText(), QStringLiteral("Source folder missing"));
    auto* ok = root->alert()->findChild<QPushButton*>(QStringLiteral("project.alert.ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("好"));
    QTest::mouseClick(ok, Qt::LeftButton);
    // The click has to clear the error in the store as well as remove the alert; an error left
    // behind would still be there to show.
    ASSERT_TRUE(pump([this] { return !app->error.value() && root->alert() == nullptr; }));
}

TEST_F(RootOverStores, TheRulesSheetFollowsTheWindowsOffer) {
    registerStore();
    ASSERT_TRUE(pump([this] { return root->showsContent(); }));
    EXPECT_EQ(root->rulesSheet(), nullptr);
    // The sheet follows this flag in both directions: raising it opens the sheet, and cancelling
    // the sheet lowers it.
    store->creatingProject = true;
    ASSERT_TRUE(
        pump([this] { return root->rulesSheet() != nullptr && root->rulesSheet()->isVisible(); }));
    EXPECT_EQ(root->rulesSheet()->windowModality(), Qt::WindowModal);
    // Cancelling the sheet withdraws the offer.
    auto* cancel =
        root->rulesSheet()->findChild<QPushButton*>(QStringLiteral("folder.rules.cancel"));
    // The button is searched for inside the sheet on show, so it must be fetched after the wait
    // above.
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(
        pump([this] { return !store->creatingProject.value() && root->rulesSheet() == nullptr; }));
    // An offer withdrawn by the store closes the sheet.
    store->creatingProject = true;
    // Existence is enough here, as the point is the way back: lowering the flag from the store's
    // side must remove the sheet without a click.
    ASSERT_TRUE(pump([this] { return root->rulesSheet() != nullptr; }));
    store->creatingProject = false;
    ASSERT_TRUE(pump([this] { return root->rulesSheet() == nullptr; }));
}

// A window put together for a new project offers the sheet at once, but the
// sheet is shown only after its window: shown before, a window manager
// stacks it beneath the window, where the user cannot reach it while it
// blocks the window.
TEST_F(RootOverStores, ANewProjectsSheetIsShownAfterItsWindow) {
    // The window from `SetUp` is already on screen, so a new one is needed to see the time before
    // the first show. Its root goes with it, and both pointers are replaced below before they are
    // used.
    delete window;
    registerStore();
    // The offer is made before the root exists, so the root has to find it while it is being built
    // instead of hearing of a change.
    store->creatingProject = true;
    ProjectWindow::Environment environment{
        harness.runtime.main, [](WindowID) -> Task<void> { co_return; }, {}};
    window = new ProjectWindow(id, environment);
    ProjectWindowRoot::Environment rootEnvironment{[this](const WindowID& wanted) {
                                                       return store && wanted == id
                                                                  ? store
                                                                  : std::shared_ptr<WindowStore>();
                                                   },
                                                   harness.runtime.main,
                                                   WindowActions{},
                                                   {}};
    root = new ProjectWindowRoot(app, harness.preferences, *window, rootEnvironment);
    window->setCentralWidget(root);
    // Checked without pumping: the constructor itself made the sheet, and it stays hidden as long
    // as the window is.
    ASSERT_NE(root->rulesSheet(), nullptr);
    EXPECT_FALSE(root->rulesSheet()->isVisible());
    window->show();
    // Showing the sheet may need further turns of the event loop after the window's `show()`,
    // hence the wait.
    ASSERT_TRUE(
        pump([this] { return root->rulesSheet() != nullptr && root->rulesSheet()->isVisible(); }));
    EXPECT_TRUE(window->isVisible());
}

} // namespace project_window_root_test
} // namespace zorvik::app
