#pragma once

// A real project window offscreen, as the program assembles it: the window
// root with the browser, the menu bar's keys, and a real project of sixteen
// photos whose rejections go to the real Trash under a private home. The
// first move to the Trash passes a gate the test opens (gate.open() lets
// every move through). It opens on the detail screen of IMG_0006.

#include "tests/ZorvikApp/WindowShell/ProjectWindowFixture.h"

#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {
namespace culling_window {

constexpr int kPhotos = 16;

// One key as the user presses it, and what the window showed then.
struct Pressed {
    char key;
    std::string onShow;
};

class CullingWindow : public project_window_fixture::ProjectWindowOverHarness {
protected:
    CullingWindow()
        : ProjectWindowOverHarness(kPhotos, SelectedAction::copy, RejectedAction::trash) {}

    void SetUp() override {
        harness.store = harness.makeStore(gate.hook());
        harness.run(harness.store->load());
        makeStores();
        commands = std::make_unique<ProjectCommands>(
            ProjectCommands::Environment{harness.runtime.main,
                                         harness.preferences,
                                         &ProjectCommands::focusedProjectWindow,
                                         {},
                                         {},
                                         {}});
        makeWindow();
        window->setMenuBar(commands->makeMenuBar(*window));
        showWindow();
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
        closeStores();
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

    // The photo the tab has on show, by file name.
    std::string current() const {
        const std::optional<Photo> photo = store->activeTab().current();
        return photo ? std::filesystem::path(photo->path).filename().string() : "(none)";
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

    test::BoundaryGate gate{harness.runtime.main, FileOperationBoundary::beforeTrash(0)};
    std::unique_ptr<ProjectCommands> commands;
    std::vector<Pressed> pressed;
};

} // namespace culling_window
} // namespace zorvik::app
