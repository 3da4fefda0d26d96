// The window registry and the project window's bridge to its store: frame
// fitting as a function of given screens, and, over a real project and a
// real window store, registration, the saved frame, geometry recording and
// the close sequence with its failing saves.

#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace zorvik::app {
namespace window_bridge_test {

using test::StoreHarness;

const char* const kExhausted = "Session generation exhausted";

Task<void> nothing() {
    co_return;
}

TEST(WindowFrameFitting, SavedFramesComeBackOnAScreen) {
    const std::vector<WindowBridge::Screen> screens{{QRect(0, 0, 1920, 1050)},
                                                    {QRect(1920, 0, 1280, 1024)}};
    const QSize minimum(900, 620);
    struct Case {
        const char* name;
        QRect saved;
        std::optional<std::size_t> current;
        QRect expected;
    };
    const Case cases[] = {
        {"inside keeps its place", QRect(100, 80, 1200, 800), 0, QRect(100, 80, 1200, 800)},
        {"wider than the screen", QRect(50, 40, 2500, 800), 0, QRect(0, 40, 1920, 800)},
        {"taller than the screen", QRect(50, 40, 1200, 1400), 0, QRect(50, 0, 1200, 1050)},
        {"smaller than the minimum", QRect(300, 200, 400, 300), 0, QRect(300, 200, 900, 620)},
        {"partly off the right edge", QRect(1500, 600, 1000, 700), 0, QRect(920, 350, 1000, 700)},
        {"partly above and left", QRect(-200, -100, 1000, 700), 0, QRect(0, 0, 1000, 700)},
        {"on the second screen", QRect(2000, 100, 1000, 700), 0, QRect(2000, 100, 1000, 700)},
        {"meeting no screen goes to the window's own", QRect(9000, 9000, 1000, 700), 1,
         QRect(2200, 324, 1000, 700)},
        {"meeting no screen without one goes to the first", QRect(9000, -9000, 1000, 700),
         std::nullopt, QRect(920, 0, 1000, 700)},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(WindowBridge::fitFrame(each.saved, screens, each.current, minimum), each.expected)
            << each.name;
    }
    // A screen smaller than the minimum wins over the minimum.
    EXPECT_EQ(
        WindowBridge::fitFrame(QRect(10, 10, 500, 500), {{QRect(0, 0, 800, 600)}}, 0, minimum),
        QRect(0, 0, 800, 600));
    // Without screens the frame is used unchanged.
    EXPECT_EQ(WindowBridge::fitFrame(QRect(5, 6, 7, 8), {}, std::nullopt, minimum),
              QRect(5, 6, 7, 8));
}

// A project window over a real project of four photos; the window store's
// tasks run on the harness's main thread, stepped by the test together with
// Qt's events.
class ProjectWindowBridge : public ::testing::Test {
protected:
    ProjectWindowBridge() : harness(4) {}

    void SetUp() override { harness.run(harness.store->load()); }

    void TearDown() override {
        delete window.data();
        if (store) {
            store->closeBrowsers();
            try {
                harness.run(store->flush());
            } catch (const std::exception&) {
                // An exhausted saver has nothing to write.
            }
            store.reset();
        }
        harness.runtime.main.runUntilIdle();
    }

    std::shared_ptr<WindowStore> makeStore(std::optional<WindowGeometry> geometry = {}) {
        const ProjectID project = harness.store->definition->id;
        WindowSessionSnapshot session(
            project, WindowID::random(),
            std::vector<TabSnapshot>{TabSnapshot(TabID::random(), project)});
        session.geometry = geometry;
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, session.windowID,
                                  harness.store, session, true);
        return store;
    }

    ProjectWindow* makeWindow() {
        ProjectWindow::Environment environment{harness.runtime.main,
                                               [this](WindowID id) {
                                                   closedReports.push_back(id);
                                                   return nothing();
                                               },
                                               [this] {
                                                   ++evaluations;
                                               }};
        window = new ProjectWindow(store->id(), environment);
        window->setMinimumSize(900, 620);
        window->attach(store);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        return window.data();
    }

    // Steps the stores' main thread and Qt's events until `done` holds.
    bool pump(const std::function<bool()>& done) {
        return harness.runUntilWithin([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }

    void exhaustSaves() {
        syncWait(store->saver()->setGenerationForTesting(std::numeric_limits<std::int64_t>::max()));
    }

    StoreHarness harness;
    std::shared_ptr<WindowStore> store;
    QPointer<ProjectWindow> window;
    std::vector<WindowID> closedReports;
    int evaluations = 0;
};

TEST_F(ProjectWindowBridge, RegistersTitlesAndActivates) {
    makeStore();
    ProjectWindow* shown = makeWindow();
    EXPECT_TRUE(WindowBridge::contains(store->id()));
    EXPECT_EQ(WindowBridge::window(store->id()), shown);
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Shoot"));

    shown->showMinimized();
    WindowBridge::activate(store->id());
    EXPECT_FALSE(shown->isMinimized());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    EXPECT_EQ(WindowBridge::focusedWindowID(), store->id().description());

    // A dialog in front of the window still counts as that window.
    QDialog sheet(shown);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_EQ(WindowBridge::focusedWindowID(), store->id().description());
    sheet.close();

    // An identifier nobody registered is not contained and activates nothing.
    EXPECT_FALSE(WindowBridge::contains(WindowID::random()));
    WindowBridge::activate(WindowID::random());
}

TEST_F(ProjectWindowBridge, AppliesTheSavedFrameOnceAndRecordsOnlyTheUsersChanges) {
    makeStore(WindowGeometry{100, 120, 4000, 300});
    ProjectWindow* shown = makeWindow();
    // Fitted to the 1920 x 1080 screen and the minimum; not written back.
    EXPECT_EQ(shown->size(), QSize(1920, 620));
    EXPECT_EQ(store->session().geometry, (WindowGeometry{100, 120, 4000, 300}));

    shown->resize(1200, 800);
    ASSERT_TRUE(pump([&] { return store->session().geometry->width == 1200; }));
    EXPECT_EQ(store->session().geometry->height, 800);

    // The frame is applied once per project: a later refresh keeps the
    // user's size.
    shown->refresh();
    EXPECT_EQ(shown->size(), QSize(1200, 800));
}

TEST_F(ProjectWindowBridge, TwoQuickCloseRequestsRunOneSequence) {
    makeStore();
    ProjectWindow* shown = makeWindow();
    shown->close();
    EXPECT_TRUE(store->isClosing());
    EXPECT_TRUE(shown->isVisible());
    shown->close();
    ASSERT_TRUE(pump([&] { return window.isNull() && !closedReports.empty(); }));
    EXPECT_FALSE(WindowBridge::contains(store->id()));
    EXPECT_FALSE(harness.store->valid());
    ASSERT_EQ(closedReports.size(), 1U);
    EXPECT_EQ(closedReports.front(), store->id());
}

TEST_F(ProjectWindowBridge, AFailingSaveKeepsTheWindowOnceThenLetsItGo) {
    makeStore();
    ProjectWindow* shown = makeWindow();
    exhaustSaves();

    shown->close();
    ASSERT_TRUE(pump([&] { return !store->isClosing(); }));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(harness.store->error.value(), kExhausted);
    EXPECT_TRUE(harness.store->valid());
    EXPECT_TRUE(closedReports.empty());

    // The next failing close does not trap the user: project and window close.
    harness.store->error = std::nullopt;
    shown->close();
    ASSERT_TRUE(pump([&] { return window.isNull() && !closedReports.empty(); }));
    EXPECT_FALSE(harness.store->valid());
    EXPECT_EQ(closedReports.size(), 1U);
}

} // namespace window_bridge_test
} // namespace zorvik::app
