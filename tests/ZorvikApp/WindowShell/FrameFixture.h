#pragma once

// A project window's content frame over real stores: an application store
// started in a private home, a real project of twelve TurboJPEG photos opened
// through it into a real window store with its tab, and the frame offscreen.
// The main thread's store work is stepped by the test; Qt's events are
// delivered between the steps.

#include "tests/ZorvikApp/Stores/AppStoreHarness.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentContext.h"
#include "ZorvikApp/WindowShell/ContentView.h"

#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class FrameOverProject : public ::testing::Test {
protected:
    FrameOverProject();
    ~FrameOverProject() override;

    // A frame for the window's active tab (the earlier one goes first).
    app::ContentView& showFrame();
    // Delivers the store work and the Qt events queued now, until both rest.
    void pump();
    // Steps the store work until `done` holds (thirty seconds at most), then
    // pumps.
    void waitFor(const std::function<bool()>& done);
    // The window's active tab and its project.
    app::TabStore& tab() const { return window->activeTab(); }
    app::ProjectStore& project() const { return *window->project.value(); }

    template <class T = QWidget>
    T* find(const char* identifier) const {
        T* widget = frame->findChild<T*>(QString::fromLatin1(identifier));
        EXPECT_NE(widget, nullptr) << identifier;
        return widget;
    }
    // The text of a widget found by its identifier (QLabel or QAbstractButton).
    QString textOf(const char* identifier) const;
    // The action with this identifier among a menu button's items.
    QAction* menuItem(const char* button, const char* identifier) const;
    // Changes the tab's snapshot as a view does.
    void adjust(const std::function<void(TabSnapshot&)>& change);
    void setLeftSidebar(bool visible);
    // The photo of the project with this file name ("IMG_0001.JPG").
    app::Photo photo(const std::string& name) const;
    // Closes the window through the application store and opens its project
    // again, from its saved session.
    void reopenWindow();
    // Makes the window the focused one, its tab active, once its project
    // has loaded.
    void focus(const WindowID& id, std::size_t photos = 12);

    // Starts the application store and registers the photo folder "Shoot".
    ProjectSummary startWithShoot();

    AppHarness app;
    ProjectSummary shoot = startWithShoot();
    std::shared_ptr<app::WindowStore> window;
    std::vector<WindowID> shownWindows;
    std::vector<WindowID> focusedWindows;
    int pickerRequests = 0;
    std::vector<std::shared_ptr<app::TabStore>> focusedTabs;
    app::ContentContext context;
    std::unique_ptr<app::ContentView> frame;
};

// Holds the project database's key in the application's scheduler, so every
// load, catalogue read and scan step of the project waits until open(): a
// job started meanwhile stays busy.
class ProjectDatabaseHold {
public:
    explicit ProjectDatabaseHold(AppHarness& app, app::ProjectStore& project);
    ~ProjectDatabaseHold() { open(); }
    ProjectDatabaseHold(const ProjectDatabaseHold&) = delete;
    ProjectDatabaseHold& operator=(const ProjectDatabaseHold&) = delete;

    void open();

private:
    AppHarness& app_;
    OneShot<> gate_;
    SharedTask<void> running_;
};

} // namespace zorvik::test
