/*
 * Shows a window's tabs as a scrolling strip, followed by a new-tab and an overview button. User
 * actions go to WindowStore, and the result comes back through the RepaintAdapter, which calls the
 * bar's refresh(). That refresh rebuilds the row only when the tab ids or their order differ, then
 * sets widths, refreshes the items, scrolls to the active tab and shows or closes the overview
 * popover. Each item reads the window, preferences and images through its bar, so the bar must
 * outlive its items. Dragging sends a tab id as plain text, which the bar turns into a relative
 * move on drop.
 */
#include "ZorvikApp/WindowShell/ProjectTabBar.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/PopupPlacement.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/WindowShell/TabOverviewView.h"
#include "ZorvikApp/WindowShell/TabPreviewView.h"

#include "ZorvikCore/ProjectModel/BrowserTabLayout.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace zorvik::app {

namespace {

constexpr int hoverDelayMilliseconds = 500;

QString keys(QKeyCombination combination) {
    return QKeySequence(combination).toString(QKeySequence::NativeText);
}

// The button takes no keyboard focus, so clicking it leaves the focus where it was. The icon is
// set once here in graphite and is not touched by later refreshes.
QToolButton* plainButton(QWidget* parent, const char* name, const char* symbol, int side,
                         int iconSide) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setFixedSize(side, side);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setIcon(Symbols::icon(symbol, PhotoUIStyle::graphite()));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Gives the zero-based index, or nothing when the tab is not in the list, for example because it
// was closed while its id was still in use.
std::optional<std::size_t> positionOf(const std::vector<std::shared_ptr<TabStore>>& tabs,
                                      const TabID& id) {
    for (std::size_t index = 0; index < tabs.size(); ++index) {
        if (tabs[index]->id() == id) {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace

// ---- Bar ---------------------------------------------------------------------

ProjectTabBar::ProjectTabBar(std::shared_ptr<WindowStore> window, UserPreferences& preferences,
                             std::optional<PhotoImage::Services> images, QWidget* parent)
    : QWidget(parent), window_(std::move(window)), preferences_(preferences),
      images_(std::move(images)), strip_(new QScrollArea(this)), row_(new QWidget()),
      rowLayout_(new QHBoxLayout(row_)), newTab_(plainButton(this, "tab.new", "plus", 28, 14)),
      overview_(plainButton(this, "tabs.overview", "chevron.down", 28, 12)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("tabs"));
    setFixedHeight(height);
    setMouseTracking(true);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);

    strip_->setObjectName(QStringLiteral("tabs.scroll"));
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setFrameShape(QFrame::NoFrame);
    // The row keeps its own size instead of being fitted to the viewport, so it can be wider than
    // the strip and be scrolled.
    strip_->setWidgetResizable(false);
    strip_->viewport()->setAutoFillBackground(false);
    row_->setAutoFillBackground(false);
    rowLayout_->setContentsMargins(6, 0, 6, 0);
    rowLayout_->setSpacing(static_cast<int>(BrowserTabLayout::gap));
    // Ties the row's size to what its items need. The strip's own width is set separately in
    // layoutWidths().
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    strip_->setWidget(row_);
    bar->addWidget(strip_);

    connect(newTab_, &QToolButton::clicked, this, [this] { (void)window_->newTab(); });
    bar->addWidget(newTab_);
    // Only flips the flag in the window. The popover itself is opened or closed by
    // presentOverview(), so a change of the flag from elsewhere takes the same path.
    connect(overview_, &QToolButton::clicked, this,
            [this] { window_->tabOverviewVisible = !window_->tabOverviewVisible.value(); });
    bar->addWidget(overview_);
    // The stretch takes the spare room at the end, so both buttons stay right after the last tab
    // instead of moving to the far edge.
    bar->addStretch(1);

    // These watches matter when the window starts without tabs: the refresh below then finds the
    // order unchanged and does not reach rebuildRow(), which otherwise registers them anew.
    adapter_->watch(window_->willChange);
    adapter_->watch(window_->tabs);
    adapter_->watch(preferences_.changed);
    refresh();
}

ProjectTabBar::~ProjectTabBar() {
    // The popover may already be gone, in which case this deletes null, which does nothing.
    delete popover_.data();
}

// Shortens a title by tab width. With two or more grid tabs, a grid tab gets its position: the
// third tab reads "Lib3" below 100 and its title plus " 3" from there on. A detail tab narrower
// than 150 keeps the end of the file name's trailing number, and anything else returns the title
// unchanged.
QString ProjectTabBar::compactTitle(const std::string& title, double width, bool detail,
                                    std::int64_t gridTabs, std::optional<std::int64_t> position,
                                    bool english) {
    const QString text = QString::fromStdString(title);
    if (!detail && gridTabs >= 2 && position) {
        const QString k = ShellText::decimal(*position);
        if (width < 100) {
            return ShellText::pick(english, "库", "Lib") + k;
        }
        return text + QLatin1Char(' ') + k;
    }
    if (width < 150 && detail) {
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        // The dot must have text on both sides. ".jpg" and "name." therefore count as having no
        // extension, and the whole title is the stem.
        const bool hasExtension = dot > 0 && dot + 1 < text.size();
        const QString stem = hasExtension ? text.left(dot) : text;
        const QString extension = hasExtension ? text.mid(dot + 1) : QString();
        // The trailing run of numeric characters, whatever their script.
        const QList<uint> points = stem.toUcs4();
        qsizetype start = points.size();
        while (start > 0 && QChar::isNumber(static_cast<char32_t>(points[start - 1]))) {
            --start;
        }
        // At most five digits are kept below 100 and six below 150. For "IMG_1234567.jpg" the stem
        // has 11 characters and the number starts at 4: at width 120, max(4, 11 - 6) = 5 gives
        // "…234567.jpg", and at width 90, max(4, 11 - 5) = 6 gives "34567".
        const qsizetype keep = width < 100 ? 5 : 6;
        const qsizetype from = std::max(start, points.size() - keep);
        // Without a trailing number start equals the size of the stem, so nothing would be kept
        // and the full title is returned further down. An empty stem ends the same way.
        if (from < points.size()) {
            QString kept;
            for (qsizetype index = from; index < points.size(); ++index) {
                // Works on whole code points, so a digit stored as a surrogate pair is not cut in
                // half.
                kept += QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[index]), 1);
            }
            if (width < 100) {
                return kept;
            }
            return QStringLiteral("…") + kept +
                   (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
        }
        return text;
    }
    return text;
}

TabOverviewPopover* ProjectTabBar::overviewPopover() const {
    return popover_.data();
}

int ProjectTabBar::stripWidth() const {
    return strip_->width();
}

// Returns null for a tab that has no item yet. rebuildRow() relies on this to know which items to
// create.
ProjectTabItem* ProjectTabBar::item(const TabID& id) const {
    const auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second;
}

// Moves the dropped tab to the place of the tab it was dropped on. Returns false, moving nothing,
// when the text is not a tab id or either tab is not in this window.
bool ProjectTabBar::drop(const QString& text, const TabID& onto) {
    const auto dropped = TabID::parse(text.toStdString());
    if (!dropped) {
        return false;
    }
    const auto& tabs = window_->tabs.value();
    const auto from = positionOf(tabs, *dropped);
    const auto to = positionOf(tabs, onto);
    if (!from || !to) {
        return false;
    }
    // moveTab takes an offset, not a target index: dropping the tab at index 0 on the one at index
    // 3 passes 3, and the reverse passes -3. A tab dropped on itself passes 0.
    window_->moveTab(*dropped, static_cast<std::int64_t>(*to) - static_cast<std::int64_t>(*from));
    return true;
}

// Builds a fresh menu that the caller owns. The move actions are enabled from the tab's position
// at this moment, so the menu is meant for immediate use. An id that is no longer in the window
// leaves both moves disabled.
std::unique_ptr<QMenu> ProjectTabBar::contextMenu(const TabID& id) {
    const bool english = ShellText::english(preferences_);
    auto menu = std::make_unique<QMenu>();
    const auto& tabs = window_->tabs.value();
    const auto position = positionOf(tabs, id);
    QAction* left = menu->addAction(ShellText::pick(english, "向左移动", "Move left"));
    left->setObjectName(QStringLiteral("tab.move.left"));
    left->setEnabled(position && *position > 0);
    QAction* right = menu->addAction(ShellText::pick(english, "向右移动", "Move right"));
    right->setObjectName(QStringLiteral("tab.move.right"));
    right->setEnabled(position && *position + 1 < tabs.size());
    QAction* close = menu->addAction(ShellText::pick(english, "关闭标签", "Close tab"));
    close->setObjectName(QStringLiteral("tab.close.menu"));
    // The handlers hold the window weakly, so an open menu does not keep it alive. If the window
    // is gone when an action fires, nothing happens.
    const std::weak_ptr<WindowStore> weak = window_;
    connect(left, &QAction::triggered, menu.get(), [weak, id] {
        if (auto window = weak.lock()) {
            window->moveTab(id, -1);
        }
    });
    connect(right, &QAction::triggered, menu.get(), [weak, id] {
        if (auto window = weak.lock()) {
            window->moveTab(id, 1);
        }
    });
    connect(close, &QAction::triggered, menu.get(), [weak, id] {
        if (auto window = weak.lock()) {
            (void)window->closeTab(id);
        }
    });
    return menu;
}

void ProjectTabBar::enterEvent(QEnterEvent* event) {
    // The count is captured once per visit of the pointer.
    frozenCount_ = static_cast<std::int64_t>(window_->tabs->size());
    QWidget::enterEvent(event);
}

void ProjectTabBar::leaveEvent(QEvent* event) {
    // The count must be released before the widths are computed, or the tabs would keep the sizes
    // from the pointer's visit.
    frozenCount_.reset();
    layoutWidths();
    QWidget::leaveEvent(event);
}

// The available room depends on the bar's width, so the widths are computed again after the base
// class has handled the event.
void ProjectTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutWidths();
}

void ProjectTabBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // scrollToActive() does nothing while the bar is hidden. Forgetting the last target makes it
    // bring the active tab into view each time the bar is shown, even if that tab is the same.
    scrolledTo_.reset();
    scrollToActive();
    presentOverview();
}

void ProjectTabBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Texts are renewed by a scheduled refresh through the adapter, not from within the event.
        adapter_->schedule();
    }
    QWidget::changeEvent(event);
}

// The order of the steps matters: the row must hold the right items before they get widths, and
// they need widths before the active one can be centred. While the bar is hidden, the last two
// steps wait for showEvent(), except that an overview already open is closed.
void ProjectTabBar::refresh() {
    const bool english = ShellText::english(preferences_);
    newTab_->setToolTip(ShellText::pick(english, "新标签", "New tab") + QStringLiteral(" · ") +
                        keys(Qt::CTRL | Qt::Key_T));
    newTab_->setAccessibleName(ShellText::pick(english, "新标签", "New tab"));
    overview_->setToolTip(ShellText::pick(english, "搜索标签", "Search tabs") +
                          QStringLiteral(" · ") + keys(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    overview_->setAccessibleName(ShellText::pick(english, "搜索标签", "Search tabs"));

    const auto tabs = window_->tabs.value();
    std::vector<TabID> order;
    order.reserve(tabs.size());
    for (const auto& tab : tabs) {
        order.push_back(tab->id());
    }
    // The bar refreshes at every change of any tab (each step through the
    // photos): the row is rebuilt only when the tabs or their order changed.
    if (order != shownOrder_) {
        rebuildRow(tabs);
        shownOrder_ = std::move(order);
    }
    layoutWidths();
    scrollToActive();
    presentOverview();
}

// Brings the items in line with the tabs: existing ones are reused, missing ones are created, and
// those of closed tabs are deleted. The layout is then filled again in tab order.
void ProjectTabBar::rebuildRow(const std::vector<std::shared_ptr<TabStore>>& tabs) {
    ++rowBuilds_;
    // Items are kept by tab id, so one keeps its hover state while it moves.
    std::unordered_map<TabID, ProjectTabItem*> kept;
    for (const auto& tab : tabs) {
        ProjectTabItem* shown = item(tab->id());
        if (shown == nullptr) {
            shown = new ProjectTabItem(*this, tab, row_);
            // Shown now, so the row counts it at once (the layout would
            // only show it on the next turn of the event loop).
            shown->show();
        }
        kept.emplace(tab->id(), shown);
    }
    // Deletion runs while items_ still holds the old set. Replacing the map first would lose the
    // pointers to the items that have to go.
    for (const auto& [id, shown] : items_) {
        if (!kept.contains(id)) {
            delete shown;
        }
    }
    items_ = std::move(kept);
    while (rowLayout_->count() > 0) {
        // takeAt hands over the layout's entry, which must be deleted here. The widget inside it
        // is not deleted with it and is added again below.
        delete rowLayout_->takeAt(0);
    }
    for (const auto& tab : tabs) {
        rowLayout_->addWidget(items_.at(tab->id()));
    }

    // Titles change with each tab's state and the project's photos.
    adapter_->clear();
    // After the clear, the window and preference watches are registered again along with one per
    // current tab. Leaving them out would stop the bar from following new, closed or moved tabs.
    adapter_->watch(window_->willChange);
    adapter_->watch(window_->tabs);
    adapter_->watch(preferences_.changed);
    for (const auto& tab : tabs) {
        adapter_->watch(tab->willChange);
    }
}

void ProjectTabBar::presentOverview() {
    // Shown exactly while the window says so; the popover lowers the flag
    // itself when it closes in any other way.
    const bool wanted = window_->tabOverviewVisible.value() && isVisible();
    if (wanted && popover_.isNull()) {
        popover_ = new TabOverviewPopover(window_, preferences_, images_, overview_);
        popover_->show();
    } else if (!wanted && !popover_.isNull()) {
        TabOverviewPopover* closing = popover_.data();
        // The pointer is cleared before hiding, so code that runs during the hide already finds no
        // popover here. The object itself is deleted later by the event loop.
        popover_.clear();
        closing->hide();
        closing->deleteLater();
    }
}

// Shares the available width among the tabs, sizes the strip, and refreshes the items, whose texts
// depend on their width.
void ProjectTabBar::layoutWidths() {
    const auto& tabs = window_->tabs.value();
    const double available = static_cast<double>(width()) - reserved;
    const TabID& activeID = window_->session().activeTabID;
    // When the active id is not among the tabs, the first position is treated as the active one.
    const std::int64_t active = static_cast<std::int64_t>(positionOf(tabs, activeID).value_or(0));
    // While the pointer is over the bar, the count does not fall below what it was on entry. With
    // eight tabs on entry and three closed, the widths are still computed for eight and the first
    // five are used, so the remaining tabs do not widen under the pointer. Tabs added meanwhile do
    // raise the count.
    const std::int64_t count =
        std::max(static_cast<std::int64_t>(tabs.size()), frozenCount_.value_or(0));
    widths_ = BrowserTabLayout::widths(count, available, active);
    const double total = std::accumulate(widths_.begin(), widths_.end(), 0.0);
    // Adds one gap per counted tab and 12 for the row's two side margins of 6. The result is
    // capped at the available room, which counts as zero when the bar is narrower than its
    // reserved part.
    const double strip = std::min(total + BrowserTabLayout::gap * static_cast<double>(count) + 12,
                                  std::max(available, 0.0));
    strip_->setFixedWidth(static_cast<int>(std::floor(strip)));
    bool resized = false;
    for (std::size_t index = 0; index < tabs.size() && index < widths_.size(); ++index) {
        if (ProjectTabItem* shown = item(tabs[index]->id())) {
            // The call stands before the "or" on purpose: the other way round, the first resized
            // item would keep the later ones from getting their width.
            resized = shown->setItemWidth(widths_[index]) || resized;
        }
    }
    for (const auto& [id, shown] : items_) {
        shown->refresh();
    }
    // The row is measured again only after a width changed or the row was rebuilt. A rebuild can
    // change the row's size without resizing an item, as when a tab closes under the pointer.
    if (resized || rowBuilds_ != adjustedForBuild_) {
        adjustedForBuild_ = rowBuilds_;
        row_->adjustSize();
    }
}

// Centres the active tab once per activation. Later refreshes with the same active tab leave the
// scroll position alone, so they do not undo scrolling by the user.
void ProjectTabBar::scrollToActive() {
    const TabID& activeID = window_->session().activeTabID;
    if (!isVisible() || (scrolledTo_ && *scrolledTo_ == activeID)) {
        return;
    }
    ProjectTabItem* shown = item(activeID);
    if (shown == nullptr) {
        return;
    }
    // Remembered only once the item was found. If it is still missing, the next refresh tries
    // again.
    scrolledTo_ = activeID;
    // Place the items now: a tab just added has no position until the
    // layout runs.
    rowLayout_->activate();
    row_->adjustSize();
    const int centre = shown->x() + shown->width() / 2;
    // An item at x 600 and 120 wide has its centre at 660, so a viewport of 400 scrolls to 460.
    // The scroll bar limits the value to its range, which keeps the first and last tabs at the
    // edges.
    strip_->horizontalScrollBar()->setValue(centre - strip_->viewport()->width() / 2);
}

// ---- Item ----------------------------------------------------------------------

ProjectTabItem::ProjectTabItem(ProjectTabBar& bar, std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), bar_(bar), tab_(std::move(tab)), activate_(new QToolButton(this)),
      close_(new QToolButton(this)), hoverTimer_(new QTimer(this)) {
    const QString id = QString::fromStdString(tab_->id().description());
    setObjectName(QStringLiteral("tab.") + id);
    setFixedHeight(ProjectTabBar::height);
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(3);

    activate_->setObjectName(QStringLiteral("tab.activate.") + id);
    activate_->setAutoRaise(true);
    activate_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    activate_->setFont(ShellText::font(12));
    activate_->setIconSize(QSize(13, 13));
    activate_->setFixedHeight(28);
    activate_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    activate_->setFocusPolicy(Qt::NoFocus);
    activate_->setStyleSheet(QStringLiteral("QToolButton { text-align: left; }"));
    // The button covers most of the item and receives the mouse events itself, so the item watches
    // them through a filter to notice the start of a drag.
    activate_->installEventFilter(this);
    connect(activate_, &QToolButton::clicked, this, [this] {
        if (auto window = bar_.window()) {
            (void)window->activateTab(tab_->id());
        }
    });
    row->addWidget(activate_, 1);

    close_->setObjectName(QStringLiteral("tab.close.") + id);
    close_->setAutoRaise(true);
    close_->setFixedSize(20, 20);
    close_->setIconSize(QSize(10, 10));
    close_->setIcon(Symbols::icon("xmark", PhotoUIStyle::graphite()));
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QToolButton::clicked, this, [this] {
        // The preview is a separate top-level window, so it is hidden before the tab is closed.
        hidePreview();
        (void)bar_.window()->closeTab(tab_->id());
    });
    row->addWidget(close_);

    hoverTimer_->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the rest must be a full half
    // second.
    hoverTimer_->setTimerType(Qt::PreciseTimer);
    hoverTimer_->setInterval(hoverDelayMilliseconds);
    connect(hoverTimer_, &QTimer::timeout, this, [this] {
        if (hovering_) {
            showPreview();
        }
    });
}

ProjectTabItem::~ProjectTabItem() = default;

bool ProjectTabItem::active() const {
    return bar_.window()->session().activeTabID == tab_->id();
}

// Returns whether the width changed, which tells layoutWidths() to measure the row again. The
// exact width is kept for the title rules while the widget gets the rounded one: at 99.6 the
// widget is 100 wide, yet the rules for tabs under 100 still apply.
bool ProjectTabItem::setItemWidth(double width) {
    // sized_ marks the first call, which must set the widget's width even if the value happens to
    // equal the initial width_.
    if (sized_ && width == width_) {
        return false;
    }
    sized_ = true;
    width_ = width;
    setFixedWidth(static_cast<int>(std::lround(width)));
    return true;
}

bool ProjectTabItem::previewShown() const {
    return preview_ != nullptr && preview_->isVisible();
}

// Works out how the item should look, compares that with the look applied last, and touches only
// the differing parts. It reads the width, the hover state and the active tab, so it has to run
// after a change to one of them.
void ProjectTabItem::refresh() {
    const bool english = ShellText::english(bar_.preferences());
    const auto& tabs = bar_.window()->tabs.value();
    const bool detail = tab_->snapshot().mode == BrowserMode::detail;
    // A lone tab shows the name of the project's folder instead of its own title.
    if (tabs.size() == 1) {
        title_ = ShellText::qText(SourcePaths::lastComponent(tab_->project().rootPath()));
    } else {
        const auto gridTabs = std::count_if(tabs.begin(), tabs.end(), [](const auto& each) {
            return each->snapshot().mode == BrowserMode::grid;
        });
        const auto position = positionOf(tabs, tab_->id());
        title_ = ProjectTabBar::compactTitle(
            tab_->title(), width_, detail, gridTabs,
            position ? std::optional<std::int64_t>(static_cast<std::int64_t>(*position) + 1)
                     : std::nullopt,
            english);
    }
    Look look;
    look.active = active();
    look.closeShown = look.active || hovering_;
    // On a narrow tab under the pointer, the folder symbol gives way to the close button.
    look.symbolShown = !(hovering_ && width_ < 100);
    // Takes off the side margins (12), the close button with its spacing (20 + 3), the symbol and
    // some slack. An active tab 120 wide leaves 120 - 12 - 23 - 17 - 8 = 60, and an inactive one
    // without the pointer leaves 83. The result can be negative, hence the minimum of 8 when the
    // text is cut.
    const int room = static_cast<int>(width_) - 12 - (look.closeShown ? 23 : 0) -
                     (look.symbolShown ? 17 : 0) - 8;
    // Measuring the text costs more than all the rest: only a new title or
    // room is measured again.
    if (!elided_ || elided_->first != title_ || elided_->second != room) {
        elided_.emplace(title_, room);
        elidedText_ =
            activate_->fontMetrics().elidedText(title_, Qt::ElideMiddle, std::max(room, 8));
    }
    look.text = elidedText_;
    // Assistive tools get the full title of a detail tab, since the visible text may be reduced to
    // a few digits.
    look.name = detail ? QString::fromStdString(tab_->title()) : title_;
    look.english = english;
    // The bar refreshes every item at every change of any tab (each step
    // through the photos): only what changed is set again, so a step that
    // changes no text neither restyles nor repaints the item.
    const std::optional<Look> before = std::exchange(look_, look);
    // Before the first refresh there is no earlier look, so each part counts as changed and is set
    // once.
    const auto changed = [&before, &look](auto Look::*part) {
        return !before || (*before).*part != look.*part;
    };
    // The symbol's colour depends on whether the tab is active, so either change needs a new icon.
    if (changed(&Look::symbolShown) || changed(&Look::active)) {
        ++restyles_;
        activate_->setIcon(look.symbolShown
                               ? Symbols::icon("folder.fill", look.active ? PhotoUIStyle::cobalt()
                                                                          : ShellText::secondary())
                               : QIcon());
    }
    if (changed(&Look::text)) {
        ++restyles_;
        activate_->setText(look.text);
    }
    if (changed(&Look::name)) {
        activate_->setAccessibleName(look.name);
    }
    if (changed(&Look::active)) {
        activate_->setAccessibleDescription(look.active ? QStringLiteral("Active")
                                                        : QStringLiteral("Inactive"));
        // The tab-shaped ground of the active tab.
        update();
    }
    if (changed(&Look::closeShown)) {
        close_->setVisible(look.closeShown);
    }
    if (changed(&Look::english)) {
        close_->setAccessibleName(ShellText::pick(english, "关闭标签", "Close tab"));
    }
}

void ProjectTabItem::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    hoverTimer_->start();
    refresh();
    QWidget::enterEvent(event);
}

// The hover state is cleared before refresh(), which would otherwise keep showing the close
// button. Stopping the timer cancels a preview that is still waiting.
void ProjectTabItem::leaveEvent(QEvent* event) {
    hovering_ = false;
    hoverTimer_->stop();
    hidePreview();
    refresh();
    QWidget::leaveEvent(event);
}

// Builds the preview at the first use and keeps it for later ones. It has no parent widget, so
// preview_ is its owner.
void ProjectTabItem::showPreview() {
    if (!preview_) {
        preview_ = std::make_unique<QWidget>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        preview_->setObjectName(QStringLiteral("tabs.preview.popover"));
        // The preview lets mouse events through and does not take activation, so appearing near
        // the tab does not disturb the hover or the keyboard focus.
        preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
        preview_->setAttribute(Qt::WA_ShowWithoutActivating);
        auto* column = new QVBoxLayout(preview_.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new TabPreviewView(tab_, bar_.images(), preview_.get()));
    }
    // The size must be settled before placing the preview, because the position is computed from
    // it.
    preview_->adjustSize();
    preview_->move(PopupPlacement::nextTo(*this, preview_->size(), 0, 0));
    preview_->show();
}

void ProjectTabItem::hidePreview() {
    if (preview_) {
        preview_->hide();
    }
}

void ProjectTabItem::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!active()) {
        return;
    }
    // A tab-shaped ground: rounded top corners, square bottom ones.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, 5, 5);
    QPainterPath bottom;
    bottom.addRect(area.adjusted(0, area.height() / 2, 0, 0));
    QColor ground = PhotoUIStyle::graphite();
    ground.setAlphaF(0.07F);
    // The rounded shape is joined with a plain rectangle over its lower half, which fills in the
    // two bottom corners.
    painter.fillPath(shape.united(bottom), ground);
}

void ProjectTabItem::contextMenuEvent(QContextMenuEvent* event) {
    const auto menu = bar_.contextMenu(tab_->id());
    // Blocks until the menu closes, and the chosen action has run by then. The menu is destroyed
    // when this method returns.
    menu->exec(event->globalPos());
}

void ProjectTabItem::dragEnterEvent(QDragEnterEvent* event) {
    // Text of whatever kind is accepted while dragging. Whether it names a tab of this window is
    // decided only at the drop.
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void ProjectTabItem::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void ProjectTabItem::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasText() && bar_.drop(event->mimeData()->text(), tab_->id())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Turns a left press on the button followed by enough movement into a drag. With a start distance
// of 10, a move of 6 across and 5 down (11 in total) begins one. Other events go on to the button,
// so a plain click still activates the tab.
bool ProjectTabItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == activate_) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* press = static_cast<QMouseEvent*>(event);
            pressed_ = press->button() == Qt::LeftButton;
            pressedAt_ = press->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressed_ = false;
        } else if (event->type() == QEvent::MouseMove && pressed_) {
            const auto* move = static_cast<QMouseEvent*>(event);
            if ((move->position().toPoint() - pressedAt_).manhattanLength() >=
                QApplication::startDragDistance()) {
                // Ends the press before the drag starts: further moves cannot start a second drag,
                // and the button does not stay pressed down. The move that started the drag is not
                // passed on to the button.
                pressed_ = false;
                activate_->setDown(false);
                startDrag();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectTabItem::startDrag() {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    // The id's text form is what drop() parses back into a TabID, so the two must stay in step.
    data->setText(QString::fromStdString(tab_->id().description()));
    // The drag takes ownership of the data, and Qt disposes of the drag object after it ends, so
    // neither is deleted here.
    drag->setMimeData(data);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
}

} // namespace zorvik::app
