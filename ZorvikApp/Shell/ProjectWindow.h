#pragma once

#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>

namespace zorvik::app {

class ProjectStore;
class WindowStore;

// One project window (one per window identifier), and the bridge between it
// and its window store: while attached it is registered with WindowBridge,
// titled after the project's source folder, placed on the frame saved in
// the session (once per project shown), records later moves and resizes in
// the session, and closes only after its session was saved and its project
// closed.
//
// Closing. The first close request sets the store's closing flag and runs
// the close sequence (wait for the running tab mutation, save the session,
// close the project), then closes the window; requests while it runs are
// refused. When the save fails the window stays open with the failure as the
// project's error and the closing flag cleared. When the next close fails
// to save again, the window does not trap the user: the project is closed
// (its last saved session stays in the database) and the window closes.
//
// Main thread only.
class ProjectWindow final : public QMainWindow {
public:
    static constexpr int defaultWidth = 1440;
    static constexpr int defaultHeight = 900;

    struct Environment {
        // Where the window's tasks run.
        Executor& main;
        // Tells the application store that the window has closed (it
        // forgets the window and shows the picker when none is left).
        std::function<Task<void>(WindowID)> closed;
        // Re-evaluates which tab is in the foreground.
        std::function<void()> evaluateLifecycle;
    };

    ProjectWindow(WindowID id, Environment environment, QWidget* parent = nullptr);
    ~ProjectWindow() override;

    const WindowID& id() const noexcept { return id_; }
    // The attached store, or null while the window waits for it.
    const std::shared_ptr<WindowStore>& store() const noexcept { return store_; }

    // Ties the window to its store (once it exists): registration, the
    // store's close request, the title and the saved frame.
    void attach(std::shared_ptr<WindowStore> store);
    // The title and, once per project shown, the saved frame.
    void refresh();

    // Whether the close sequence has run to its end.
    bool closeAllowed() const noexcept { return allowedClose_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static Task<void> closeSequence(QPointer<ProjectWindow> window,
                                    std::shared_ptr<WindowStore> store);
    void recordGeometry();
    void finishClose();

    // Set at construction.
    const WindowID id_;
    const Environment environment_;

    std::shared_ptr<WindowStore> store_;
    std::optional<ProjectID> restoredProject_;
    bool restoring_ = false;
    // The frame last applied or recorded: move and resize events that only
    // report it (the bridge's own change, delivered when the window is
    // shown) are not the user's.
    std::optional<QRect> knownFrame_;
    bool allowedClose_ = false;
    bool closedReported_ = false;
    // Close requests whose session save failed, in a row.
    int failedCloseSaves_ = 0;
    Subscription storeSubscription_;
};

} // namespace zorvik::app
