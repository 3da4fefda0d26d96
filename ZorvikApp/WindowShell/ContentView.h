#pragma once

#include "ZorvikApp/WindowShell/ContentContext.h"

#include "ZorvikCore/Runtime/Published.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include <QLabel>
#include <QMessageBox>

namespace zorvik::app {

class DeskControls;
class RepaintAdapter;
class SettingsMenu;
class TabStore;
class WindowStore;
class WorkspaceOutputBar;

// The frame of one project window's content, drawn for the window's active
// tab. Top to bottom: the top bar (the title, which drags the window, the tab
// bar, the search field in detail mode, the settings menu), the library
// toolbar in grid mode while the window's library controls are on, the tab's
// browser while the tab is in the foreground or a cover otherwise, and the
// output bar.
//
// It also tells the menu bar which tab it shows and reports the project's
// pending notices (ProjectNotices) one at a time, oldest first, in an alert
// whose OK or Esc dismisses the one shown and whose text counts those after
// it, titled "Operation failed", or for a deliberate refusal "Decision not
// made" or "Nothing undone" (the notice's RefusalKind): a notice over the
// browser, inside the window, that never takes the keyboard, so culling goes
// on while it shows. It keeps no state
// of its own: rows, texts and the alert follow the stores at each refresh. A
// switch of the active tab builds a new frame. Main thread only.
class ContentView final : public QWidget {
public:
    ContentView(ContentContext& context, std::shared_ptr<WindowStore> window,
                std::shared_ptr<TabStore> tab, QWidget* parent = nullptr);
    ~ContentView() override;

    const std::shared_ptr<TabStore>& tab() const noexcept { return tab_; }

    // The rows, for the window around the frame and for tests.
    QWidget* topBar() const noexcept { return topBar_; }
    DeskControls* libraryToolbar() const noexcept { return toolbar_; }
    bool libraryToolbarShown() const;
    // The place of the search field in the top bar: shown in detail mode.
    QWidget* topSearchSlot() const noexcept { return topSearch_; }
    // The tab's browser; null while the tab is not in the foreground.
    QWidget* browser() const noexcept { return browser_; }
    QWidget* inactiveCover() const noexcept { return cover_; }
    SettingsMenu* settingsMenu() const noexcept { return settings_; }
    WorkspaceOutputBar* outputBar() const noexcept { return output_; }
    // The error alert while it is up.
    QMessageBox* errorAlert() const { return alert_; }

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeTopBar();
    QWidget* makeCover();
    void updateBrowser();
    void updateAlert();
    QMessageBox* makeAlert();
    // Keeps the alert over the browser as the frame's size or its text
    // changes.
    void placeAlert();

    // Set at construction.
    ContentContext& context_;
    const std::shared_ptr<WindowStore> window_;
    const std::shared_ptr<TabStore> tab_;

    // Main thread only.
    RepaintAdapter* adapter_ = nullptr;
    Subscription sessionWatch_;
    QWidget* topBar_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* tabBarSlot_ = nullptr;
    QWidget* topSearch_ = nullptr;
    SettingsMenu* settings_ = nullptr;
    QWidget* toolbarRow_ = nullptr;
    DeskControls* toolbar_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<QWidget> browser_;
    QWidget* cover_ = nullptr;
    QLabel* coverText_ = nullptr;
    WorkspaceOutputBar* output_ = nullptr;
    QPointer<QMessageBox> alert_;
};

} // namespace zorvik::app
