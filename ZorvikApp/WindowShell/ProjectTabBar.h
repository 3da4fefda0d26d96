#pragma once

#include "ZorvikApp/ViewKit/PhotoImage.h"

#include "ZorvikCore/ProjectModel/StableID.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QHBoxLayout;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;

namespace zorvik::app {

class ProjectTabItem;
class RepaintAdapter;
class TabOverviewPopover;
class TabStore;
class UserPreferences;
class WindowStore;

// The strip of a project window's tabs: one item per tab in the window's
// order, a new-tab button and the button that toggles the tab overview.
// Widths shrink as tabs are added and are frozen at the count found when the
// pointer entered the bar, so tabs can be closed one after another under a
// still pointer. An item activates its tab on a click, closes it from its
// close button or context menu, takes a dragged tab (its id as lowercase
// UUID text) to reorder, and shows the tab's preview after the pointer
// rested on it for half a second. Every change goes through the window store.
//
// Not QTabBar: its size hints, elision, close buttons and live reordering
// fight the width rule, the frozen widths and the text drops.
//
// Main thread only; `preferences` must outlive the bar. `images` draws the
// previews' photos (the program's shared services; none in view tests
// without a thumbnail service).
class ProjectTabBar final : public QWidget {
public:
    static constexpr int height = 34;
    // The two buttons after the strip, and the strip's padding.
    static constexpr double reserved = 64;

    ProjectTabBar(std::shared_ptr<WindowStore> window, UserPreferences& preferences,
                  std::optional<PhotoImage::Services> images, QWidget* parent = nullptr);
    ~ProjectTabBar() override;

    // The title an item shows at `width`: "Library 2" / "Lib2" for one of
    // several grid tabs (k its 1-based position), the trailing number of a
    // detail tab's file name when narrow, else the tab's title.
    static QString compactTitle(const std::string& title, double width, bool detail,
                                std::int64_t gridTabs, std::optional<std::int64_t> position,
                                bool english);

    // The items' widths and the strip's width as laid out now.
    std::vector<double> widths() const { return widths_; }
    int stripWidth() const;
    std::optional<std::int64_t> frozenCount() const noexcept { return frozenCount_; }
    ProjectTabItem* item(const TabID& id) const;

    // A text dropped onto the item of `onto`: moves the tab it names there.
    // False (refused) for a text that is not a UUID or names no tab of this
    // window.
    bool drop(const QString& text, const TabID& onto);

    // The tab overview's popover, while the window shows it.
    TabOverviewPopover* overviewPopover() const;

    // The item's context menu: move left, move right, close.
    std::unique_ptr<QMenu> contextMenu(const TabID& id);

    const std::shared_ptr<WindowStore>& window() const noexcept { return window_; }
    UserPreferences& preferences() const noexcept { return preferences_; }
    const std::optional<PhotoImage::Services>& images() const noexcept { return images_; }
    // How often the row of items was built (diagnostics and tests).
    std::uint64_t rowBuilds() const noexcept { return rowBuilds_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildRow(const std::vector<std::shared_ptr<TabStore>>& tabs);
    void layoutWidths();
    void scrollToActive();
    void presentOverview();

    // Set at construction.
    const std::shared_ptr<WindowStore> window_;
    UserPreferences& preferences_;
    const std::optional<PhotoImage::Services> images_;
    QScrollArea* strip_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QToolButton* newTab_;
    QToolButton* overview_;
    RepaintAdapter* adapter_;

    // View state.
    std::optional<std::int64_t> frozenCount_;
    std::unordered_map<TabID, ProjectTabItem*> items_;
    std::vector<double> widths_;
    std::optional<TabID> scrolledTo_;
    QPointer<TabOverviewPopover> popover_;
    // The tabs the row holds, in its order.
    std::vector<TabID> shownOrder_;
    std::uint64_t rowBuilds_ = 0;
    std::uint64_t adjustedForBuild_ = 0;
};

// One tab of the bar. Private to the bar; public for its tests.
class ProjectTabItem final : public QWidget {
public:
    ProjectTabItem(ProjectTabBar& bar, std::shared_ptr<TabStore> tab, QWidget* parent);
    ~ProjectTabItem() override;

    const std::shared_ptr<TabStore>& tab() const noexcept { return tab_; }
    // Whether the width changed.
    bool setItemWidth(double width);
    double itemWidth() const noexcept { return width_; }
    // The text the activation button shows (before elision).
    const QString& shownTitle() const noexcept { return title_; }
    bool previewShown() const;
    QTimer* hoverTimer() const noexcept { return hoverTimer_; }
    bool hovering() const noexcept { return hovering_; }
    void refresh();
    // How often the activation button's symbol or text was set anew
    // (diagnostics and tests).
    std::uint64_t restyles() const noexcept { return restyles_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the item's controls show.
    struct Look {
        bool active = false;
        bool closeShown = false;
        bool symbolShown = false;
        QString text;
        QString name;
        bool english = false;
    };

    bool active() const;
    void showPreview();
    void hidePreview();
    void startDrag();

    ProjectTabBar& bar_;
    const std::shared_ptr<TabStore> tab_;
    QToolButton* activate_;
    QToolButton* close_;
    QTimer* hoverTimer_;
    double width_ = 0;
    bool sized_ = false;
    bool hovering_ = false;
    QString title_;
    std::optional<Look> look_;
    // The title and room last elided, and the text that gave.
    std::optional<std::pair<QString, int>> elided_;
    QString elidedText_;
    std::uint64_t restyles_ = 0;
    QPoint pressedAt_;
    bool pressed_ = false;
    std::unique_ptr<QWidget> preview_;
};

} // namespace zorvik::app
