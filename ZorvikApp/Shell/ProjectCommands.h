#pragma once

#include "ZorvikCore/Runtime/Published.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace zorvik {
class Executor;
}

namespace zorvik::app {

class ProjectUndoCommandState;
class TabStore;
class UserPreferences;
class WindowStore;

// The program's menu bar: one set of actions, shown in a menu bar of the
// picker and of every project window. The window, tab and photo commands act
// on the focused project window's store and on the tab its frame shows (else
// its active tab); while no project window has the focus they are disabled.
// Labels follow the "language" preference; identifiers are the actions'
// object names ("menu.undo", ...).
//
// The browsing keys (P, X, U, Left, Right, Home, End, Esc) are the window's
// own shortcuts, so they act on the tab's photos wherever a click left the
// keyboard focus.
//
// Enabled states are recomputed once per event-loop turn after a focus,
// window, store or preference change, and right before a shortcut is
// matched, so a disabled action never fires on its key; every action checks
// its condition again when it runs. Main thread only.
class ProjectCommands final : public QObject {
    Q_OBJECT

public:
    struct Focus {
        // The focused project window and its store; both null when none.
        QWidget* window = nullptr;
        std::shared_ptr<WindowStore> store;
    };
    struct Environment {
        // Where the Undo task runs (the stores' main thread).
        Executor& main;
        UserPreferences& preferences;
        // The project window that has the keyboard focus
        // (focusedProjectWindow).
        std::function<Focus()> focus;
        // Runs the folder chooser; the chosen project may open in place of
        // the given window's project (null: in a new window).
        std::function<void(std::shared_ptr<WindowStore>)> openFolder;
        std::function<void()> openPicker;
        std::function<void()> quit;
    };

    // The project window of the window bridge that has the keyboard focus,
    // with its store; an empty focus when the focused window is none or no
    // project window.
    static Focus focusedProjectWindow();

    explicit ProjectCommands(Environment environment, QObject* parent = nullptr);
    ~ProjectCommands() override;

    // A menu bar of the shared actions for `window` (which also receives
    // the actions, so their shortcuts work while it is active).
    QMenuBar* makeMenuBar(QWidget& window);

    // The action with the object name `identifier` ("menu.undo"; the tab
    // items are "menu.tab.1" ... "menu.tab.9"), or null.
    QAction* action(std::string_view identifier) const;

    // The conditions of the enabling table, as of now.
    bool windowEnabled() const;
    bool enabled() const;
    // The tab the photo commands act on now, or null.
    std::shared_ptr<TabStore> targetTab() const;

    ProjectUndoCommandState& undoCommands() const { return *undoCommands_; }

    // Recomputes labels and enabled states now.
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(std::string_view identifier, std::function<void()> run);
    void scheduleUpdate();
    void watchTargets(const Focus& focus, const std::shared_ptr<TabStore>& tab);
    std::string_view text(std::string_view chinese, std::string_view english) const;

    void undo();
    void decide(int kind);
    void showTab(int number);
    // Esc: dismisses the oldest notice standing over the window, else
    // leaves the detail screen.
    void backToList();
    // A notice of the focused window's project waits for the user.
    bool noticeStands() const;
    void zoom(double factor, bool reset);

    // Set at construction.
    const Environment environment_;
    std::unique_ptr<ProjectUndoCommandState> undoCommands_;

    std::vector<QAction*> actions_;
    std::vector<QPointer<QMenu>> menus_;
    std::vector<Subscription> subscriptions_;
    std::vector<Subscription> targetSubscriptions_;
    std::weak_ptr<WindowStore> watchedWindow_;
    std::weak_ptr<TabStore> watchedTab_;
    bool updateScheduled_ = false;
    bool updating_ = false;
};

} // namespace zorvik::app
