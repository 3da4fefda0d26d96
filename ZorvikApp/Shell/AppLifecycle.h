#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <memory>

namespace zorvik::app {

class ProjectAppStore;

// The program's answers to the application's life: it keeps running when
// its last window closes (the picker comes back on the next launch), a
// launch while it runs shows the picker when no window is visible, and a
// quit saves every project window's session and closes every project
// first.
//
// Quit. Without a known application store (the picker never appeared) or
// without project windows the program exits at once. Otherwise one quit
// task saves every window's session, then closes every project, then exits
// with 0. When a save fails, nothing is closed, the failure becomes the
// application store's error (shown in the picker and in every project
// window) and the program keeps running. When the next quit's save fails
// again the user is not trapped: every project is closed all the same
// (file queues paused, so operations resume at the next opening), the
// failure goes to standard error and the program exits.
//
// Main thread only.
class AppLifecycle {
public:
    // What a quit needs of the application store.
    struct Quitting {
        std::function<bool(ProjectAppStore&)> hasWindows;
        std::function<Task<void>(std::shared_ptr<ProjectAppStore>)> flushAll;
        std::function<Task<void>(std::shared_ptr<ProjectAppStore>)> closeAllProjects;
    };
    struct Environment {
        Executor& main;
        Quitting quitting;
        // Ends the event loop with the exit code.
        std::function<void(int)> exit;
        // Whether any window of the program is visible.
        std::function<bool()> hasVisibleWindows;
    };

    explicit AppLifecycle(Environment environment);

    // The application store as the picker last set it (held weakly).
    void setStore(const std::shared_ptr<ProjectAppStore>& store) { store_ = store; }
    std::shared_ptr<ProjectAppStore> store() const { return store_.lock(); }

    // A quit request (the Quit command, the session's end). A request while
    // a quit runs joins it.
    void requestQuit();
    // Another launch of the program: shows the picker (through the store's
    // hook) when no window is visible.
    void reopen();

    // The running quit, if any.
    const SharedTask<void>& quitTask() const noexcept { return quit_; }
    // Quits whose save failed, in a row.
    int failedQuits() const noexcept { return failedQuits_; }

private:
    static Task<void> quitSequence(AppLifecycle* lifecycle, std::shared_ptr<ProjectAppStore> store);

    const Environment environment_;
    std::weak_ptr<ProjectAppStore> store_;
    SharedTask<void> quit_;
    int failedQuits_ = 0;
};

} // namespace zorvik::app
