// Culling in a real project window, offscreen, faster than the disk: the
// window root with the browser as the program assembles it, the menu bar's
// keys, and a real project of sixteen photos whose rejections go to the real
// Trash under a private home. The first move to the Trash is held at a
// boundary of its file work until the test lets it go, so the pick pressed
// on that photo meanwhile waits for it, and every key after that waits
// behind the pick in the project's chain. Each key must act on the photo on
// show when it was pressed, none may be lost, and the pick's refusal, which
// comes once the move is let go, must leave the keys after it to the photos
// they were pressed on.

#include "tests/ZorvikApp/Library/BrowserTestServices.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::app {
namespace keys_while_decisions_wait_test {

using test::StoreHarness;

Task<std::optional<FaceClarityResult>> noFaces(AssetReadRequest) {
    co_return std::nullopt;
}
Task<std::optional<double>> noScore(AssetReadRequest) {
    co_return std::nullopt;
}
Task<void> nothing() {
    co_return;
}

constexpr int kPhotos = 16;

// One key as the user presses it, and what the window showed then.
struct Pressed {
    char key;
    std::string onShow;
};

class CullingOverWindow : public ::testing::Test {
protected:
    CullingOverWindow() : harness(kPhotos, SelectedAction::copy, RejectedAction::trash) {}

    void SetUp() override {
        harness.store = harness.makeStore(gate.hook());
        harness.run(harness.store->load());
        app = ProjectAppStore::make({harness.runtime.runtime, harness.clock, harness.preferences,
                                     noFaces, noScore, nothing},
                                    preloader, std::nullopt, std::nullopt, nothing);
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                  std::nullopt, true);
        commands = std::make_unique<ProjectCommands>(ProjectCommands::Environment{
            harness.runtime.main,
            harness.preferences,
            [] {
                ProjectCommands::Focus focus;
                if (const auto key = WindowBridge::focusedWindowID()) {
                    if (auto* shown = dynamic_cast<ProjectWindow*>(
                            WindowBridge::window(*WindowID::parse(*key)))) {
                        focus.window = shown;
                        focus.store = shown->store();
                    }
                }
                return focus;
            },
            {},
            {},
            {}});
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
        window->setMenuBar(commands->makeMenuBar(*window));
        window->resize(ProjectWindow::defaultWidth, ProjectWindow::defaultHeight);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

        // The detail screen of IMG_0006.
        TabStore& tab = store->activeTab();
        tab.select(test::photoNamed(*harness.store, "IMG_0006.JPG"));
        tab.setShowDetail(true);
        ASSERT_TRUE(step([this] { return onShow() == "IMG_0006.JPG"; }));
    }

    void TearDown() override {
        gate.open();
        window.reset();
        commands.reset();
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

    // The file name in the detail screen's header: the photo the user sees.
    std::string onShow() const {
        for (QWidget* candidate : window->findChildren<QWidget*>(QStringLiteral("photo.detail"))) {
            auto* detail = dynamic_cast<PhotoDetailView*>(candidate);
            if (detail == nullptr || !detail->isVisible()) {
                continue;
            }
            if (auto* name = detail->findChild<QLabel*>(QStringLiteral("photo.filename"))) {
                return name->accessibleName().toStdString();
            }
        }
        return "(none)";
    }

    // Presses `keys` (P, X, L for Left, R for Right) one after another, the
    // window drawn between two of them as between a person's keys, noting
    // what it showed at each.
    void press(const std::string& keys) {
        for (const char key : keys) {
            // What the window shows now is what the tab has on show: the
            // view is not behind.
            ASSERT_TRUE(step([this] {
                const std::optional<Photo> current = store->activeTab().current();
                return current &&
                       onShow() == std::filesystem::path(current->path).filename().string();
            }));
            pressed.push_back({key, onShow()});
            const Qt::Key qtKey = key == 'P'   ? Qt::Key_P
                                  : key == 'X' ? Qt::Key_X
                                  : key == 'L' ? Qt::Key_Left
                                               : Qt::Key_Right;
            QTest::keyClick(window.get(), qtKey);
        }
    }

    QMessageBox* alert() const {
        ContentView* frame = root->frame();
        return frame == nullptr ? nullptr : frame->errorAlert();
    }

    StoreHarness harness;
    test::BoundaryGate gate{harness.runtime.main, FileOperationBoundary::beforeTrash(0)};
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    test::ThumbnailEnvironment thumbnails{harness.runtime.main};
    test::BrowserTestServices body{harness.runtime.main, harness.clock, harness.preferences,
                                   thumbnails};
    std::shared_ptr<ProjectAppStore> app;
    const WindowID id = WindowID::random();
    std::shared_ptr<WindowStore> store;
    std::unique_ptr<ProjectCommands> commands;
    std::unique_ptr<ProjectWindow> window;
    ProjectWindowRoot* root = nullptr;
    std::vector<Pressed> pressed;
};

TEST_F(CullingOverWindow, EveryKeyActsOnThePhotoOnShowWhenPressedWhileADecisionWaits) {
    // X on IMG_0006: its move to the Trash starts and is held.
    press("X");
    ASSERT_TRUE(step([this] { return gate.reached(); }));

    // Back to it and P: the pick waits for the move. Then on, at a person's
    // pace (the window drawn between keys): the decisions on the other photos
    // are stored while the move is still held, and only the pick waits.
    press("LPRPXRPXR");
    ASSERT_TRUE(step([this] { return onShow() == "IMG_0014.JPG"; })) << onShow();
    ASSERT_TRUE(step([this] {
        return harness.shoot.decision(8) == "selected" && harness.shoot.decision(9) == "rejected" &&
               harness.shoot.decision(11) == "selected" && harness.shoot.decision(12) == "rejected";
    })) << "the keys on other photos wait behind the pick";
    EXPECT_TRUE(store->activeTab().savingDecision.value());
    EXPECT_EQ(harness.shoot.decision(6), "rejected");
    EXPECT_EQ(alert(), nullptr);

    // The move ends; the pick is refused (IMG_0006 is in the Trash) and
    // said in a notice naming the photo, while the user goes on.
    gate.open();
    ASSERT_TRUE(step([this] { return alert() != nullptr && alert()->isVisible(); }));
    EXPECT_NE(alert()->informativeText().indexOf(QStringLiteral("IMG_0006.JPG")), -1)
        << alert()->informativeText().toStdString();
    press("PXLX");
    ASSERT_TRUE(step([this] {
        return !store->activeTab().savingDecision.value() &&
               harness.store->pendingDecisions.value() == 0;
    }));

    // Nothing lost: each step went where the keys before it had moved.
    const std::vector<std::string> expectedOnShow = {
        "IMG_0006.JPG", "IMG_0007.JPG", "IMG_0006.JPG", "IMG_0007.JPG", "IMG_0008.JPG",
        "IMG_0009.JPG", "IMG_0010.JPG", "IMG_0011.JPG", "IMG_0012.JPG", "IMG_0013.JPG",
        "IMG_0014.JPG", "IMG_0015.JPG", "IMG_0016.JPG", "IMG_0015.JPG"};
    std::vector<std::string> seen;
    for (const Pressed& each : pressed) {
        seen.push_back(each.onShow);
    }
    EXPECT_EQ(seen, expectedOnShow);

    // Each decision, read back from the project, is that of the last key
    // pressed on the photo (the refused pick on IMG_0006 changed nothing).
    std::map<std::string, std::string> expected;
    for (const Pressed& each : pressed) {
        if (each.key == 'P' && each.onShow != "IMG_0006.JPG") {
            expected[each.onShow] = "selected";
        } else if (each.key == 'X') {
            expected[each.onShow] = "rejected";
        }
    }
    for (int photo = 1; photo <= kPhotos; ++photo) {
        const std::string name = test::ShootProject::key(photo) + ".JPG";
        const auto found = expected.find(name);
        EXPECT_EQ(harness.shoot.decision(photo),
                  found == expected.end() ? "undecided" : found->second)
            << name;
    }
    EXPECT_EQ(expected.size(), 7U);

    // The notice took none of the keys pressed while it showed: the window
    // kept them, and the notice is still up until its OK is clicked.
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    ASSERT_NE(alert(), nullptr);
    EXPECT_TRUE(alert()->isVisible());
    EXPECT_FALSE(alert()->isAncestorOf(QApplication::focusWidget()));
    auto* ok = alert()->findChild<QAbstractButton*>(QStringLiteral("alert.ok"));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(step([this] { return alert() == nullptr && !harness.store->error.value(); }));
    EXPECT_EQ(QApplication::activeWindow(), window.get());

    // The rejections' moves end before the project goes.
    ASSERT_TRUE(step([this] {
        const auto& operations = harness.store->fileOperations.value();
        return operations.pending() == 0 && !operations.activeID;
    }));
}

} // namespace keys_while_decisions_wait_test
} // namespace zorvik::app
