#include "ZorvikApp/WindowShell/ContentView.h"

#include "ZorvikApp/Stores/ProjectNotices.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/RefusalKind.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/BrowsingKeyHolder.h"
#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/DeskControls.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"
#include "ZorvikApp/WindowShell/ProjectTabBar.h"
#include "ZorvikApp/WindowShell/SettingsMenu.h"
#include "ZorvikApp/WindowShell/WindowTitle.h"
#include "ZorvikApp/WindowShell/WorkspaceOutputBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zorvik::app {

namespace {

void fill(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// Keeps the browsing keys with the grid (or the detail screen) whatever the
// user clicks in the frame: no control of the frame takes the keyboard focus
// from a click (a button, box or slider, the tab strip, a scroll area
// around controls); those that Tab reaches keep Tab. Taken by a click, a
// control would keep Return (pressing it again, or nothing at all), Home
// and End (a slider moves), while the window's own keys (P, X, arrows) went
// on acting on the grid's selection. A click then leaves the focus where it
// was, with the grid or the detail screen (BrowsingKeyHolder), which take
// their clicks as before; only a text field takes the keys from a click,
// and Esc gives them back (LibrarySearchField). Set as each widget is
// polished or shown inside the frame, so the controls a view builds later
// (a photo's decision dock, a browser built apart and then placed in the
// frame, a tab added to the strip) follow too.
class ClicksLeaveKeys final : public QObject {
public:
    explicit ClicksLeaveKeys(QWidget* frame) : QObject(frame), frame_(frame) {
        qApp->installEventFilter(this);
    }
    ~ClicksLeaveKeys() override {
        if (qApp != nullptr) {
            qApp->removeEventFilter(this);
        }
    }

    static bool takesText(const QWidget& widget) {
        return widget.testAttribute(Qt::WA_InputMethodEnabled) ||
               qobject_cast<const QLineEdit*>(&widget) != nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::Show) && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::FocusPolicy policy = widget->focusPolicy();
            if ((policy & Qt::ClickFocus) != 0 && !BrowsingKeyHolder::holds(*widget) &&
                !takesText(*widget) && frame_->isAncestorOf(widget)) {
                widget->setFocusPolicy((policy & Qt::TabFocus) != 0 ? Qt::TabFocus : Qt::NoFocus);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* const frame_;
};

bool browsing(TabSuspensionState::Phase phase) {
    return phase == TabSuspensionState::Phase::active ||
           phase == TabSuspensionState::Phase::restoring;
}

} // namespace

ContentView::ContentView(ContentContext& context, std::shared_ptr<WindowStore> window,
                         std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), context_(context), window_(std::move(window)), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("content.frame"));
    new ClicksLeaveKeys(this);
    fill(this, PhotoUIStyle::paper());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, PhotoUIStyle::graphite());
    setPalette(palette);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    stack->addWidget(makeTopBar());
    stack->addWidget(FrameParts::horizontalDivider(this));

    toolbarRow_ = new QWidget(this);
    auto* toolbarColumn = new QVBoxLayout(toolbarRow_);
    toolbarColumn->setContentsMargins(0, 0, 0, 0);
    toolbarColumn->setSpacing(0);
    toolbar_ = new DeskControls(context_, window_, tab_, toolbarRow_);
    toolbarColumn->addWidget(toolbar_);
    toolbarColumn->addWidget(FrameParts::horizontalDivider(toolbarRow_));
    stack->addWidget(toolbarRow_);

    body_ = new QWidget(this);
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(makeCover());
    stack->addWidget(body_, 1);

    stack->addWidget(FrameParts::horizontalDivider(this));
    output_ = new WorkspaceOutputBar(context_, window_, tab_, this);
    stack->addWidget(output_);

    adapter_ = new RepaintAdapter(this, [this] { refresh(); });
    adapter_->watch(window_->willChange);
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(context_.preferences.changed);
    sessionWatch_ =
        window_->observeSession([this, initial = true](const WindowSessionSnapshot&) mutable {
            if (!std::exchange(initial, false)) {
                adapter_->schedule();
            }
        });
    refresh();
}

ContentView::~ContentView() {
    if (alert_) {
        // Gone with the frame, before its stores: it must not clear an
        // error after the frame went.
        alert_->disconnect(this);
        delete alert_;
    }
}

QWidget* ContentView::makeTopBar() {
    topBar_ = new QWidget(this);
    topBar_->setObjectName(QStringLiteral("window.topbar"));
    topBar_->setFixedHeight(42);
    fill(topBar_, PhotoUIStyle::titlePaper());
    auto* row = new QHBoxLayout(topBar_);
    row->setContentsMargins(0, 0, 14, 0);
    row->setSpacing(10);

    title_ = new WindowTitle(topBar_);
    title_->setObjectName(QStringLiteral("window.title"));
    QFont bold = title_->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    title_->setFont(bold);
    title_->setContentsMargins(82, 0, 16, 0);
    row->addWidget(title_);

    tabBarSlot_ = new QWidget(topBar_);
    tabBarSlot_->setObjectName(QStringLiteral("topbar.tabs.slot"));
    tabBarSlot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* tabs = new QHBoxLayout(tabBarSlot_);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->addWidget(
        new ProjectTabBar(window_, context_.preferences, context_.tabPreviews, tabBarSlot_));
    row->addWidget(tabBarSlot_, 1);

    // In detail mode the search field stands here, 220 wide.
    topSearch_ = new QWidget(topBar_);
    topSearch_->setObjectName(QStringLiteral("topbar.search.slot"));
    topSearch_->setFixedWidth(220);
    auto* search = new QHBoxLayout(topSearch_);
    search->setContentsMargins(0, 0, 0, 0);
    search->addWidget(new LibrarySearchField(window_, tab_, context_.preferences, context_.main,
                                             LibrarySearchField::Placement::topBar, topSearch_));
    row->addWidget(topSearch_);

    settings_ = new SettingsMenu(context_, window_, tab_, topBar_);
    row->addWidget(settings_);
    return topBar_;
}

QWidget* ContentView::makeCover() {
    cover_ = new QWidget(body_);
    cover_->setObjectName(QStringLiteral("tab.inactive"));
    cover_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QHBoxLayout(cover_);
    column->setSpacing(8);
    column->addStretch(1);
    const QColor dimmed = ShellText::secondary();
    column->addWidget(FrameParts::symbolLabel("photo.stack", 20, dimmed, cover_));
    coverText_ = new QLabel(cover_);
    coverText_->setStyleSheet(QStringLiteral("color: %1;").arg(dimmed.name(QColor::HexArgb)));
    column->addWidget(coverText_);
    column->addStretch(1);
    return cover_;
}

bool ContentView::libraryToolbarShown() const {
    return !toolbarRow_->isHidden();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (const auto focus = context_.actions.focusTab) {
        focus(tab_);
    }
}

void ContentView::refresh() {
    const UserPreferences& preferences = context_.preferences;
    const bool detail = tab_->snapshot().mode == BrowserMode::detail;
    const bool libraryControls = window_->session().leftSidebar.visible;

    toolbarRow_->setVisible(!detail && libraryControls);
    topSearch_->setVisible(detail);

    // While the window closes, its project may still be finishing a
    // decision that waited for its photo's files: no click brings the
    // photos back then.
    coverText_->setText(window_->isClosing() ? ShellText::pick(preferences, "正在关闭…", "Closing…")
                                             : ShellText::pick(preferences, "点击窗口继续浏览",
                                                               "Activate this window to browse"));
    cover_->setAccessibleName(coverText_->text());
    updateBrowser();
    updateAlert();
}

void ContentView::updateBrowser() {
    const bool foreground = browsing(tab_->lifecycle().phase());
    if (!foreground && browser_) {
        // Out of the view tree at once: a background tab keeps no grid,
        // filmstrip or images alive.
        delete browser_.data();
    }
    if (foreground && !browser_ && context_.makeBrowser) {
        if (QWidget* made = context_.makeBrowser(window_, tab_)) {
            made->setParent(body_);
            body_->layout()->addWidget(made);
            browser_ = made;
        }
    }
    cover_->setVisible(!foreground);
}

void ContentView::updateAlert() {
    const std::vector<ProjectNotice>& pending = tab_->project().error.pending();
    const UserPreferences& preferences = context_.preferences;
    if (pending.empty()) {
        if (alert_) {
            alert_->disconnect(this);
            alert_->close();
            alert_->deleteLater();
            alert_ = nullptr;
        }
        return;
    }
    if (!alert_) {
        QMessageBox* alert = makeAlert();
        // Its OK (or Esc, or closing it) dismisses the notice it shows; the
        // next one pending comes in a notice of its own. Its "Dismiss all"
        // dismisses every one.
        connect(alert, &QMessageBox::finished, this, [this, alert] {
            const bool all = alert->clickedButton() != nullptr &&
                             alert->clickedButton()->objectName() == QStringLiteral("alert.all");
            alert->deleteLater();
            if (alert_ == alert) {
                alert_ = nullptr;
            }
            ProjectNotices& notices = tab_->project().error;
            if (all) {
                notices = std::nullopt;
            } else {
                notices.dismissFirst();
            }
        });
        alert_ = alert;
        alert->show();
    }
    // The oldest notice, so that what the user reads never changes under
    // the eyes: a later refusal only raises the count of those after it.
    const ProjectNotice& shown = pending.front();
    // A deliberate refusal says what was not done; only a failure says an
    // operation failed.
    QString title;
    switch (shown.kind) {
    case RefusalKind::decision:
        title = ShellText::pick(preferences, "没有做出决定", "Decision not made");
        break;
    case RefusalKind::undo:
        title = ShellText::pick(preferences, "没有撤销", "Nothing undone");
        break;
    case RefusalKind::kept:
        title = ShellText::pick(preferences, "已撤销，文件保留了下来", "Undone; a file was kept");
        break;
    case RefusalKind::none:
        title = ShellText::pick(preferences, "操作失败", "Operation failed");
        break;
    }
    QString text = QString::fromStdString(shown.message);
    const std::size_t after = pending.size() - 1;
    if (after > 0) {
        const QString count = QString::number(after);
        text += QStringLiteral("\n\n") +
                (after == 1 ? ShellText::pick(preferences, "后面还有 1 条通知（按 Esc 看下一条）",
                                              "1 more notice after this one (Esc shows it)")
                            : ShellText::pick(preferences, "后面还有 %1 条通知（按 Esc 看下一条）",
                                              "%1 more notices after this one (Esc shows the next)")
                                  .arg(count));
    }
    alert_->setWindowTitle(title);
    alert_->setText(title);
    alert_->setInformativeText(text);
    for (QAbstractButton* button : alert_->buttons()) {
        if (button->objectName() == QStringLiteral("alert.ok")) {
            button->setText(ShellText::pick(preferences, "好", "OK"));
        } else if (button->objectName() == QStringLiteral("alert.all")) {
            button->setText(ShellText::pick(preferences, "全部关闭", "Dismiss all"));
            button->setVisible(after > 0);
        }
    }
    placeAlert();
}

QMessageBox* ContentView::makeAlert() {
    // A notice inside the window, not a dialog window of its own, and never
    // given the keyboard: a refusal arrives when the decision it refuses
    // reaches the disk, often seconds after its key, while the user decides
    // other photos. A window of its own would be activated (by the window
    // manager, or at once by Qt's offscreen platform) and take the keys
    // meant for those photos. It names its photo and stays until its OK is
    // clicked or Esc pressed (the window's Esc dismisses a standing notice
    // before it leaves the detail screen).
    auto* alert = new QMessageBox(this);
    alert->setWindowFlags(Qt::Widget);
    alert->setObjectName(QStringLiteral("alert.operationFailed"));
    alert->setFocusPolicy(Qt::NoFocus);
    alert->setIcon(QMessageBox::Warning);
    QPushButton* all = alert->addButton(QString(), QMessageBox::DestructiveRole);
    all->setObjectName(QStringLiteral("alert.all"));
    all->setFocusPolicy(Qt::NoFocus);
    all->setAutoDefault(false);
    all->setVisible(false);
    QPushButton* ok = alert->addButton(QString(), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("alert.ok"));
    ok->setFocusPolicy(Qt::NoFocus);
    ok->setAutoDefault(false);
    alert->setEscapeButton(ok);
    alert->setStyleSheet(
        QStringLiteral("QMessageBox { background: %1; border: 1px solid %2; border-radius: 8px; }"
                       "QLabel#qt_msgbox_informativelabel { min-width: 420px; }")
            .arg(PhotoUIStyle::paper().name(), PhotoUIStyle::line().name()));
    // Placed before it shows, so the dialog's own centring over a parent
    // window does not move it.
    alert->move(0, 0);
    return alert;
}

void ContentView::placeAlert() {
    if (!alert_) {
        return;
    }
    // Centred over the browser, below the detail screen's header, so it
    // hides neither the photo's middle nor the bars around it.
    const QRect area = body_->geometry();
    const QSize size = alert_->size();
    const int x = area.x() + std::max(0, (area.width() - size.width()) / 2);
    const int y = area.y() + std::min(56, std::max(0, area.height() - size.height()));
    alert_->move(x, y);
    alert_->raise();
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAlert();
}

} // namespace zorvik::app
