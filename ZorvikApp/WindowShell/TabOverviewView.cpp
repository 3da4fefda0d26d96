/*
 * Lists the window's tabs that match a search text, lets the keyboard or the mouse activate or
 * close them, and wraps that list in a popup. matches() filters the tabs, selected() derives the
 * effective row from the remembered highlight, and refresh() rebuilds all rows from the two. The
 * keyboard focus stays in the search field, whose event filter turns the arrow, Return and Escape
 * keys into list commands. Dismissal runs through the window store's tabOverviewVisible flag: the
 * view lowers it to ask for closing, and the popover lowers it when it is hidden by other means.
 */
#include "ZorvikApp/WindowShell/TabOverviewView.h"

#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/PopupPlacement.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/WindowShell/TabThumbnail.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik::app {

namespace {

// A row's ground: `raised` behind the highlighted tab, nothing otherwise.
class OverviewRow final : public QWidget {
public:
    OverviewRow(bool highlighted, QWidget* parent) : QWidget(parent), highlighted_(highlighted) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!highlighted_) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PhotoUIStyle::raised());
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }

private:
    const bool highlighted_;
};

// Converts no letters itself: the case of the text is whatever description() returns. Object names
// of rows and buttons are built from it.
QString lowercase(const TabID& id) {
    return QString::fromStdString(id.description());
}

} // namespace

TabOverviewView::TabOverviewView(std::shared_ptr<WindowStore> window, UserPreferences& preferences,
                                 std::optional<PhotoImage::Services> images, QWidget* parent)
    : QWidget(parent), window_(std::move(window)), preferences_(preferences),
      images_(std::move(images)), search_(new QLineEdit(this)), results_(new QScrollArea(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("tabs.overview.content"));
    setFixedWidth(width);
    // The palette sets the colour, but a child widget paints its own ground only with auto fill
    // switched on, so both are needed.
    QPalette surface = palette();
    surface.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(surface);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    search_->setObjectName(QStringLiteral("tabs.search"));
    // The field has the focus and would take the keys itself; the filter sees them first.
    search_->installEventFilter(this);
    // `textEdited` reports the user's typing and not text set by the program.
    connect(search_, &QLineEdit::textEdited, this, [this] { refresh(); });
    column->addWidget(search_);

    results_->setObjectName(QStringLiteral("tabs.results"));
    results_->setWidgetResizable(true);
    results_->setFrameShape(QFrame::NoFrame);
    results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_->setMaximumHeight(360);
    column->addWidget(results_);

    // The tab list is watched as well as the window, so that opened, closed or moved tabs rebuild
    // the rows.
    adapter_->watch(window_->willChange);
    adapter_->watch(window_->tabs);
    adapter_->watch(preferences_.changed);
    // Open: the active tab is being edited (its shortcuts stay off).
    window_->activeTab().editingText = true;
    refresh();
}

// Goes through all tabs and not just the active one: activating a row changes the active tab
// before the overview closes, so the tab marked at the start may no longer be the active one. Tabs
// whose flag is already off are not written to.
TabOverviewView::~TabOverviewView() {
    for (const auto& tab : window_->tabs.value()) {
        if (tab->editingText.value()) {
            tab->editingText = false;
        }
    }
}

// Keeps the window's tab order. An empty search finds every tab; otherwise the text may stand
// anywhere in the title, so "lib" finds "Library 2".
std::vector<std::shared_ptr<TabStore>> TabOverviewView::matches() const {
    const QString text = search_->text();
    std::vector<std::shared_ptr<TabStore>> found;
    for (const auto& tab : window_->tabs.value()) {
        if (text.isEmpty() ||
            QString::fromStdString(tab->title()).contains(text, Qt::CaseInsensitive)) {
            found.push_back(tab);
        }
    }
    return found;
}

// The highlight is a wish that holds only while its tab is in the list. With B highlighted, a
// search that finds just C selects C; clearing the search selects B again, because highlighted_
// was not changed. Empty only when no tab matches.
std::optional<TabID> TabOverviewView::selected() const {
    const auto found = matches();
    if (found.empty()) {
        return std::nullopt;
    }
    if (highlighted_) {
        for (const auto& tab : found) {
            if (tab->id() == *highlighted_) {
                return highlighted_;
            }
        }
    }
    return found.front()->id();
}

// Takes the row shown as selected, so Return right after typing opens the first match. With no
// match the overview stays open.
void TabOverviewView::activate() {
    const auto chosen = selected();
    if (!chosen) {
        return;
    }
    (void)window_->activateTab(*chosen);
    close();
}

// Moves from the effective selection and not from highlighted_, which may be unset or filtered
// out; the first Down after opening therefore goes from the first row to the second.
void TabOverviewView::step(int offset) {
    const auto found = matches();
    if (found.empty()) {
        return;
    }
    const auto chosen = selected();
    std::ptrdiff_t current = 0;
    for (std::size_t index = 0; index < found.size(); ++index) {
        if (chosen && found[index]->id() == *chosen) {
            current = static_cast<std::ptrdiff_t>(index);
        }
    }
    // Signed, so that a step up from row 0 can reach -1 before it is clamped.
    const auto last = static_cast<std::ptrdiff_t>(found.size()) - 1;
    // Stops at the ends without wrapping: with three rows, 2 + 1 = 3 becomes 2 and 0 - 1 becomes
    // 0.
    const auto next = std::clamp<std::ptrdiff_t>(current + offset, 0, last);
    // Stored as an id and not as a row number, so it still names the same tab after filtering or
    // reordering.
    highlighted_ = found[static_cast<std::size_t>(next)]->id();
    refresh();
}

// Hides QWidget::close() within this class and closes no widget itself: it lowers the flag that
// the overview's visibility follows.
void TabOverviewView::close() {
    window_->tabOverviewVisible = false;
}

// Typing goes straight into the search, each time the view is shown.
void TabOverviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::PopupFocusReason);
}

// Covers Escape when the focus is outside the search field; inside it, the event filter has
// already taken the key.
void TabOverviewView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returning true keeps a handled key from the line edit. Other keys pass on, so typing and moving
// the cursor to the left or right still work.
bool TabOverviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            step(1);
            return true;
        case Qt::Key_Up:
            step(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            activate();
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TabOverviewView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Scheduled through the adapter, so the rows are not rebuilt in the middle of Qt's event
        // handling here.
        adapter_->schedule();
    }
    QWidget::changeEvent(event);
}

// `isSelected` marks the row that Return would open and `isActive` the window's current tab, which
// gets the check mark; they can be two different rows. The row comes back without a parent, and
// the caller's layout has to take it over.
QWidget* TabOverviewView::row(const std::shared_ptr<TabStore>& tab, bool isSelected,
                              bool isActive) {
    const QString id = lowercase(tab->id());
    auto* line = new OverviewRow(isSelected, nullptr);
    line->setObjectName(QStringLiteral("tabs.row.") + id);
    // Makes the highlight readable from outside, as it is otherwise only painted.
    line->setProperty("highlighted", isSelected);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);

    auto* activation = new QToolButton(line);
    activation->setObjectName(QStringLiteral("tabs.result.") + id);
    activation->setAutoRaise(true);
    // A click leaves the focus in the search field, so the arrow keys go on working.
    activation->setFocusPolicy(Qt::NoFocus);
    activation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 36 less the margins of 2 above and below leaves the 32 the thumbnail is high.
    activation->setFixedHeight(36);
    auto* label = new QHBoxLayout(activation);
    label->setContentsMargins(2, 2, 2, 2);
    auto* thumbnail = new TabThumbnail(tab, images_, QSize(48, 32), activation);
    // The thumbnail, the title and the check mark let the mouse through, so a click on them
    // reaches the button beneath.
    thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(thumbnail);
    const QString title = QString::fromStdString(tab->title());
    auto* name = new QLabel(activation);
    name->setObjectName(QStringLiteral("tabs.result.title"));
    name->setFont(ShellText::font(12));
    // Shortened in the middle to 200 pixels, which keeps the beginning and a trailing number or
    // file extension readable. The accessible name below carries the full title.
    name->setText(name->fontMetrics().elidedText(title, Qt::ElideMiddle, 200));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(name, 1);
    if (isActive) {
        auto* check = new QLabel(activation);
        check->setObjectName(QStringLiteral("tabs.result.active"));
        check->setPixmap(
            Symbols::pixmap("checkmark", 12, PhotoUIStyle::cobalt(), devicePixelRatioF()));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(check);
    }
    activation->setAccessibleName(title);
    // Captures the id and not the tab, so the row's handler does not keep a tab alive. Unlike the
    // close button, this one also dismisses the overview.
    connect(activation, &QToolButton::clicked, this, [this, tabID = tab->id()] {
        (void)window_->activateTab(tabID);
        close();
    });
    row->addWidget(activation, 1);

    auto* closing = new QToolButton(line);
    closing->setObjectName(QStringLiteral("tabs.result.close.") + id);
    closing->setAutoRaise(true);
    closing->setFocusPolicy(Qt::NoFocus);
    closing->setFixedSize(20, 20);
    closing->setIcon(Symbols::icon("xmark", PhotoUIStyle::graphite()));
    closing->setAccessibleName(ShellText::pick(preferences_, "关闭标签", "Close tab"));
    // The overview stays open, so several tabs can be closed in a row; the watched tab list brings
    // the new rows.
    connect(closing, &QToolButton::clicked, this,
            [this, tabID = tab->id()] { (void)window_->closeTab(tabID); });
    row->addWidget(closing);
    return line;
}

void TabOverviewView::refresh() {
    const bool english = ShellText::english(preferences_);
    search_->setPlaceholderText(ShellText::pick(english, "搜索标签", "Search tabs"));
    search_->setAccessibleName(search_->placeholderText());

    const auto found = matches();
    const auto chosen = selected();
    const TabID& activeID = window_->session().activeTabID;
    // The new rows are put together completely before they replace the old ones below.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QWidget* chosenRow = nullptr;
    for (const auto& tab : found) {
        const bool isSelected = chosen && *chosen == tab->id();
        QWidget* line = row(tab, isSelected, tab->id() == activeID);
        column->addWidget(line);
        if (isSelected) {
            chosenRow = line;
        }
    }
    if (found.empty()) {
        auto* none =
            new QLabel(ShellText::pick(english, "没有匹配标签", "No matching tabs"), content);
        none->setObjectName(QStringLiteral("tabs.none"));
        none->setContentsMargins(8, 8, 8, 8);
        ShellText::setTextColour(*none, ShellText::secondary());
        column->addWidget(none);
    }
    // Takes up the spare height, so that a few rows stay at the top instead of being spread over
    // the scroll area.
    column->addStretch(1);
    // takeWidget() gives ownership back, so the old content has to be deleted here, together with
    // its rows and their connections. The first time it returns null, which delete accepts.
    delete results_->takeWidget();
    results_->setWidget(content);
    const int rows = static_cast<int>(found.size());
    // A row takes 52: the button's 36, margins of 6 above and below, and 4 of spacing. Three rows
    // give 156; none gives 0, raised to 40 for the "no matching tabs" text; seven give 364, cut to
    // 360, and the list scrolls.
    results_->setFixedHeight(std::min(360, std::max(40, rows * 52)));
    // The least scrolling that shows a newly selected row; none on opening.
    if (chosen && chosenRow != nullptr && scrolledTo_ && *scrolledTo_ != *chosen) {
        // The new content has not been laid out yet; without this the row's position would not be
        // known when scrolling to it.
        content->adjustSize();
        results_->ensureWidgetVisible(chosenRow, 0, 0);
    }
    // Empty until the first refresh reaches this line, which is why opening does not scroll. Later
    // refreshes scroll only when the selection differs from the one kept here.
    scrolledTo_ = chosen;
}

// ---- Popover ---------------------------------------------------------------------

TabOverviewPopover::TabOverviewPopover(std::shared_ptr<WindowStore> window,
                                       UserPreferences& preferences,
                                       std::optional<PhotoImage::Services> images, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), window_(std::move(window)),
      overview_(new TabOverviewView(window_, preferences, std::move(images), this)) {
    setObjectName(QStringLiteral("tabs.overview.popover"));
    setFrameShape(QFrame::StyledPanel);
    // The press that dismisses the popup is not passed on to the widget beneath it. Otherwise a
    // click on the button that opened the overview would close it and toggle it open again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->addWidget(overview_);
    // Comes before the placement, which is worked out from the popover's final size.
    adjustSize();
    if (anchor != nullptr) {
        move(PopupPlacement::nextTo(*anchor, size(), 0, 0));
    }
}

TabOverviewPopover::~TabOverviewPopover() = default;

// Qt hides a popup by itself on a click outside, and the store learns of it here. When the flag
// was lowered first and the hiding followed from that, the test avoids a second write.
void TabOverviewPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (window_->tabOverviewVisible.value()) {
        window_->tabOverviewVisible = false;
    }
}

} // namespace zorvik::app
