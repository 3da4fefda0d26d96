#pragma once

#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/ProjectModel/StableID.h"

#include <QFrame>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class UserPreferences;
class WindowStore;

// The searchable list of a window's tabs under the tab bar's overview
// button. Typing narrows the list to the tabs whose title contains the text
// (letter case ignored, spaces kept); Up and Down move the highlight and stop
// at the ends; Return activates the highlighted tab (the first match when
// none was picked) and closes; Escape closes; each row activates on a click
// and closes its tab from its close button.
//
// While it exists the active tab's `editingText` is true (the single-key
// shortcuts are off while the user types); when it goes, every tab's is
// false. Main thread only; `preferences` must outlive it.
class TabOverviewView final : public QWidget {
public:
    static constexpr int width = 340;

    TabOverviewView(std::shared_ptr<WindowStore> window, UserPreferences& preferences,
                    std::optional<PhotoImage::Services> images, QWidget* parent = nullptr);
    ~TabOverviewView() override;

    // The tabs whose title contains the search text, in the window's order.
    std::vector<std::shared_ptr<TabStore>> matches() const;
    // The highlighted tab when it still matches, else the first match.
    std::optional<TabID> selected() const;

    // Return: activates the selected tab and closes; nothing without one.
    void activate();
    // Moves the highlight by `offset` within the matches, without wrapping.
    void step(int offset);

    QLineEdit* searchField() const noexcept { return search_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QWidget* row(const std::shared_ptr<TabStore>& tab, bool isSelected, bool isActive);
    void close();

    const std::shared_ptr<WindowStore> window_;
    UserPreferences& preferences_;
    const std::optional<PhotoImage::Services> images_;
    QLineEdit* search_;
    QScrollArea* results_;
    RepaintAdapter* adapter_;
    std::optional<TabID> highlighted_;
    std::optional<TabID> scrolledTo_;
};

// The popover that holds the overview below its button: closing it in any
// way (a click outside, Escape, an activation) lowers the window's
// `tabOverviewVisible`.
class TabOverviewPopover final : public QFrame {
public:
    TabOverviewPopover(std::shared_ptr<WindowStore> window, UserPreferences& preferences,
                       std::optional<PhotoImage::Services> images, QWidget* anchor);
    ~TabOverviewPopover() override;

    TabOverviewView* overview() const noexcept { return overview_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    const std::shared_ptr<WindowStore> window_;
    TabOverviewView* overview_;
};

} // namespace zorvik::app
