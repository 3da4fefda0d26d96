#pragma once

#include "ZorvikApp/WindowShell/ContentContext.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;

namespace zorvik::app {

class ContentView;
class ProjectAppStore;
class ProjectWindow;
class RepaintAdapter;
class UserPreferences;
class WindowStore;

// The root of a project window: a progress indicator while the application
// store has no window store for the window's identifier yet, then the
// window's content: the content frame of the active tab, with a minimum size
// that grows with the filmstrip in detail mode, disabled while the window
// closes, and the application's error as the "Folder unavailable" alert.
// Each time the content appears it installs the store's focusWindow and
// showPicker hooks.
//
// Main thread only. The store and the preferences outlive the view.
class ProjectWindowRoot final : public QWidget {
public:
    struct Environment {
        // The window store of an identifier, or null while there is none.
        std::function<std::shared_ptr<WindowStore>(const WindowID&)> windowStore;
        // Where the content's views start store operations.
        Executor& main;
        // Showing project windows and the picker; the tab the frame shows
        // is also published to the menu bar by the root itself.
        WindowActions actions;
        // Runs the folder chooser for a window (its tabs' "open folder"
        // controls reach it through the window store's request).
        std::function<void(std::shared_ptr<WindowStore>)> openFolder;
        // The foreground tab's browser, built by the content frame.
        BrowserFactory makeBrowser = {};
        // What the tab previews draw their photos with (none: no photos).
        std::optional<PhotoImage::Services> tabPreviews = std::nullopt;
    };

    // The smallest content while waiting for the store.
    static constexpr int waitingWidth = 900;
    static constexpr int waitingHeight = 620;

    ProjectWindowRoot(std::shared_ptr<ProjectAppStore> app, UserPreferences& preferences,
                      ProjectWindow& window, Environment environment, QWidget* parent = nullptr);
    ~ProjectWindowRoot() override;

    // The content's minimum height: 620, or in detail mode with the
    // filmstrip shown, the filmstrip's height in points plus 300 when that
    // is more. `filmstripPixels` absent counts as 128.
    static double minimumHeight(BrowserMode mode, bool filmstripVisible,
                                std::optional<double> filmstripPixels, double displayScale);

    // Whether the content (not the progress indicator) is shown.
    bool showsContent() const noexcept { return content_ != nullptr; }
    QWidget* content() const noexcept { return content_; }
    // The content frame of the active tab, or null.
    ContentView* frame() const noexcept { return frame_; }
    QMessageBox* alert() const { return alert_.data(); }
    // The storage and culling rules sheet while the window offers it.
    QDialog* rulesSheet() const { return rulesSheet_.data(); }

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void installHooks();
    // A fresh frame whenever the active tab changes.
    void updateFrame();
    void showAlert(const std::string& message);
    // The rules sheet follows the window store's `creatingProject`.
    void updateRulesSheet();

    // Set at construction.
    const std::shared_ptr<ProjectAppStore> app_;
    UserPreferences& preferences_;
    ProjectWindow& window_;
    const Environment environment_;

    QStackedLayout* stack_ = nullptr;
    QWidget* waiting_ = nullptr;
    QWidget* content_ = nullptr;
    ContentView* frame_ = nullptr;
    std::unique_ptr<ContentContext> context_;
    std::shared_ptr<WindowStore> store_;
    QPointer<QMessageBox> alert_;
    QPointer<QDialog> rulesSheet_;
    std::unique_ptr<RepaintAdapter> repaint_;
    std::unique_ptr<RepaintAdapter> storeRepaint_;
};

} // namespace zorvik::app
