#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

class QApplication;

namespace zorvik::app {

class AppLifecycle;
class ProjectAppStore;
class ProjectCommands;
class ProjectWindow;
class PickerWindow;
class SettingsUserPreferences;
class UserPreferences;

// The program: what main() runs. It owns the executors and pools every
// service runs on, the user's preferences, the one application store, the
// menu commands and the lifecycle, and the windows: one picker (opened or
// raised) and one project window per window identifier. The store's start-up
// is started by the picker when it appears; Qt restores no window, and the
// program keeps running when its last window closes.
//
// One program per process (the services it installs are process-wide).
// Main thread only.
class ZorvikApp final {
public:
    explicit ZorvikApp(QApplication& application);
    ~ZorvikApp();
    ZorvikApp(const ZorvikApp&) = delete;
    ZorvikApp& operator=(const ZorvikApp&) = delete;

    // One program per user: when another instance runs, asks it to reopen
    // and returns false (this process should exit with 0). Otherwise
    // listens for later launches, shows the picker and returns true.
    bool start();
    // start(), then the event loop; the exit code.
    int run();

    // The scene "picker": opens the picker window or brings it forward.
    void openPicker();
    void dismissPicker();
    // The scene "project": opens the window of `id` or brings it forward.
    void openProjectWindow(const WindowID& id);

    PickerWindow* picker() const;
    ProjectWindow* projectWindow(const WindowID& id) const;
    const std::shared_ptr<ProjectAppStore>& store() const;
    ProjectCommands& commands() const;
    AppLifecycle& lifecycle() const;
    UserPreferences& preferences() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace zorvik::app
