#pragma once

// A project window's content frame over real stores: an application store
// started in the project's private home, a real project of twelve TurboJPEG
// photos loaded through its open-project store, a real window store with its
// tab, and the frame offscreen. The main thread's store work is stepped by
// the test; Qt's events are delivered between the steps.

#include "tests/ZorvikApp/ProjectStores/ProjectStoreHarness.h"

#include "ZorvikApp/Engine/FocusModelPreloader.h"
#include "ZorvikApp/ProjectStores/ProjectAppStore.h"
#include "ZorvikApp/ProjectStores/ProjectStore.h"
#include "ZorvikApp/Shell/Stores/TabStore.h"
#include "ZorvikApp/Shell/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentContext.h"
#include "ZorvikApp/WindowShell/ContentView.h"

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
    // The window's active tab.
    app::TabStore& tab() const { return window->activeTab(); }
    app::ProjectStore& project() const { return *harness.store; }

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

    StoreHarness harness;
    int preloads = 0;
    app::FocusModelPreloader preloader;
    app::LifecycleEventHub events;
    std::shared_ptr<app::ProjectAppStore> app;
    std::shared_ptr<app::WindowStore> window;
    std::vector<WindowID> shownWindows;
    int pickerRequests = 0;
    std::vector<std::shared_ptr<app::TabStore>> focusedTabs;
    app::ContentContext context;
    std::unique_ptr<app::ContentView> frame;
};

} // namespace zorvik::test
