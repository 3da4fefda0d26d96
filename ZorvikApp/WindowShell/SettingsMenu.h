#pragma once

#include "ZorvikApp/WindowShell/ContentContext.h"

#include "ZorvikCore/Runtime/Published.h"

#include <QToolButton>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class WindowStore;

// The last item of a project window's top bar: a small menu of the window's
// folder commands, the two panel switches (saved with the window session),
// the interface language and the open project's maintenance commands. It
// keeps nothing of its own: checks, enabled states and texts follow the
// stores at each refresh. Main thread only.
class SettingsMenu final : public QToolButton {
public:
    SettingsMenu(ContentContext& context, std::shared_ptr<WindowStore> window,
                 std::shared_ptr<TabStore> tab, QWidget* parent = nullptr);
    ~SettingsMenu() override;

    // The item with this accessibility identifier, or null.
    QAction* item(const QString& identifier) const;

    void refresh();

private:
    QAction* addItem(const char* identifier);
    void setSidebar(bool left, bool visible);

    // Set at construction.
    ContentContext& context_;
    const std::shared_ptr<WindowStore> window_;
    const std::shared_ptr<TabStore> tab_;

    // Main thread only.
    RepaintAdapter* adapter_ = nullptr;
    QMenu* menu_ = nullptr;
    QActionGroup* languages_ = nullptr;
    QAction* languageTitle_ = nullptr;
    Subscription sessionWatch_;
};

} // namespace zorvik::app
