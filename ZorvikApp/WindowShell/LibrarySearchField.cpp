#include "ZorvikApp/WindowShell/LibrarySearchField.h"

#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/BrowsingKeyHolder.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace zorvik::app {

LibrarySearchField::LibrarySearchField(std::shared_ptr<WindowStore> window,
                                       std::shared_ptr<TabStore> tab, UserPreferences& preferences,
                                       Executor& main, Placement placement, QWidget* parent)
    : QWidget(parent), window_(std::move(window)), tab_(std::move(tab)), preferences_(preferences),
      placement_(placement), symbol_(new QLabel(this)), text_(new QLineEdit(this)),
      hint_(new QLabel(this)), clear_(new QToolButton(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })),
      focusRequest_(new ViewTask(main, this)) {
    setObjectName(QStringLiteral("search"));
    setFixedHeight(26);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(7);

    symbol_->setPixmap(
        Symbols::pixmap("magnifyingglass", 13, ShellText::secondary(), devicePixelRatioF()));
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    text_->setObjectName(QStringLiteral("search.text"));
    text_->setFrame(false);
    text_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette clearBase = text_->palette();
    clearBase.setColor(QPalette::Base, Qt::transparent);
    text_->setPalette(clearBase);
    text_->installEventFilter(this);
    connect(text_, &QLineEdit::textEdited, this, &LibrarySearchField::edited);
    row->addWidget(text_, 1, Qt::AlignVCenter);

    // The Linux name of the find key ("Ctrl+F"), where a Mac shows "⌘F".
    hint_->setObjectName(QStringLiteral("search.hint"));
    hint_->setText(QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText));
    hint_->setFont(ShellText::font(11));
    QColor tertiary = PhotoUIStyle::graphite();
    tertiary.setAlphaF(0.35F);
    ShellText::setTextColour(*hint_, tertiary);
    row->addWidget(hint_, 0, Qt::AlignVCenter);

    clear_->setObjectName(QStringLiteral("search.clear"));
    clear_->setAutoRaise(true);
    clear_->setIcon(Symbols::icon("xmark.circle.fill", ShellText::secondary()));
    clear_->setIconSize(QSize(13, 13));
    // The clear button never takes the focus from where it is.
    clear_->setFocusPolicy(Qt::NoFocus);
    connect(clear_, &QToolButton::clicked, this, &LibrarySearchField::clear);
    row->addWidget(clear_, 0, Qt::AlignVCenter);

    adapter_->watch(tab_->willChange);
    adapter_->watch(preferences_.changed);
    // Each new value of the request restarts the focus task; the value
    // arrives before it is stored, and the task reads it after it was.
    bool initial = true;
    requestWatch_ = window_->searchRequested.subscribe([this, initial](const bool&) mutable {
        if (initial) {
            initial = false;
            return;
        }
        restartFocusRequest();
    });
    refresh();
}

LibrarySearchField::~LibrarySearchField() {
    requestWatch_.cancel();
    setEditing(false);
}

void LibrarySearchField::refresh() {
    const std::string& stored = tab_->snapshot().searchText;
    const QString text = QString::fromStdString(stored);
    if (text_->text() != text) {
        const int cursor = text_->cursorPosition();
        text_->setText(text);
        text_->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
    }
    text_->setPlaceholderText(
        ShellText::pick(preferences_, "搜索文件名 / 文件夹", "Search files or folders"));
    text_->setAccessibleName(text_->placeholderText());
    clear_->setAccessibleName(ShellText::pick(preferences_, "清除搜索", "Clear search"));
    hint_->setVisible(stored.empty());
    clear_->setVisible(!stored.empty());
}

void LibrarySearchField::edited(const QString& text) {
    TabSnapshot next = tab_->snapshot();
    next.searchText = text.toStdString();
    tab_->setSnapshot(next);
    // The first keystroke in the detail view's field brings the grid back;
    // the toolbar's field takes the focus from there.
    if (tab_->snapshot().mode == BrowserMode::detail) {
        window_->focusSearch();
    }
    hint_->setVisible(text.isEmpty());
    clear_->setVisible(!text.isEmpty());
}

void LibrarySearchField::clear() {
    TabSnapshot next = tab_->snapshot();
    next.searchText.clear();
    tab_->setSnapshot(next);
    refresh();
}

void LibrarySearchField::setEditing(bool editing) {
    if (tab_->editingText.value() != editing) {
        tab_->editingText = editing;
    }
}

void LibrarySearchField::restartFocusRequest() {
    if (!isVisible() || placement_ == Placement::topBar) {
        return;
    }
    focusRequest_->restart(window_->searchRequested.value() ? "requested" : "lowered",
                           takeFocusRequest());
}

Task<void> LibrarySearchField::takeFocusRequest() {
    if (!window_->searchRequested.value() || tab_->snapshot().mode == BrowserMode::detail) {
        co_return;
    }
    co_await this_task::yield();
    // Stopped meanwhile (hidden, destroyed, or the request changed): the
    // request stays as it is.
    co_await this_task::checkCancellation();
    text_->setFocus(Qt::ShortcutFocusReason);
    window_->searchRequested = false;
}

void LibrarySearchField::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn inside the shape: inset by half its width.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = PhotoUIStyle::paper();
    fill.setAlphaF(0.65F);
    QColor outline = ShellText::secondary();
    outline.setAlphaF(outline.alphaF() * 0.25F);
    painter.setPen(QPen(outline, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 6, 6);
}

void LibrarySearchField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restartFocusRequest();
}

void LibrarySearchField::hideEvent(QHideEvent* event) {
    setEditing(false);
    QWidget::hideEvent(event);
}

void LibrarySearchField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        adapter_->schedule();
    }
    QWidget::changeEvent(event);
}

bool LibrarySearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn) {
            setEditing(true);
        } else if (type == QEvent::FocusOut) {
            setEditing(false);
        } else if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
                   leavesField(*static_cast<QKeyEvent*>(event))) {
            // Esc is the window's key too (back to the list, a notice
            // dismissed); in the box it only leaves the box, so the box
            // takes it before the window's shortcut does.
            event->accept();
            if (type == QEvent::KeyPress) {
                giveKeysBack();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool LibrarySearchField::leavesField(const QKeyEvent& key) {
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void LibrarySearchField::giveKeysBack() {
    // To the grid or the detail screen on show, which hold the browsing
    // keys (Return opens, Home and End select); the search text stays.
    if (QWidget* holder = BrowsingKeyHolder::shownIn(*window())) {
        holder->setFocus(Qt::OtherFocusReason);
    }
    if (text_->hasFocus()) {
        text_->clearFocus();
    }
}

} // namespace zorvik::app
