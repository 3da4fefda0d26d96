#pragma once

#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace zorvik::app {

class ProjectAppStore;
class TabStore;
class UserPreferences;
class WindowStore;

// What a project window's content asks of the windows around it. The shell
// wires these to the real windows; tests pass recording functions. Every
// function may be empty: the request then does nothing.
struct WindowActions {
    // Brings the project window with this identifier to the front when it is
    // open, otherwise opens it.
    std::function<void(const WindowID&)> showProjectWindow;
    // Opens the picker window, or brings the open one forward.
    std::function<void()> showPicker;
    // The tab the frame now shows: the menu-bar commands act on it.
    std::function<void(const std::shared_ptr<TabStore>&)> focusTab;
};

// Makes the browser of a tab in the foreground (no parent: the frame takes
// it). Empty, or returning null: the frame shows nothing in its place.
using BrowserFactory =
    std::function<QWidget*(const std::shared_ptr<WindowStore>&, const std::shared_ptr<TabStore>&)>;

// What every view of a window's content shares: the application store, the
// user's preferences (the interface language among them), the main-thread
// executor on which the views start store operations, the window actions and
// the maker of the tab's browser. REQUIRES: the preferences and the executor
// outlive the views.
struct ContentContext {
    std::shared_ptr<ProjectAppStore> app;
    UserPreferences& preferences;
    Executor& main;
    WindowActions actions;
    BrowserFactory makeBrowser = {};
    // What the tab bar's previews draw photos with (none: no photos).
    std::optional<PhotoImage::Services> tabPreviews = std::nullopt;
};

} // namespace zorvik::app
