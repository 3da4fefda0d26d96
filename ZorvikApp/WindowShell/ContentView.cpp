#include "ZorvikApp/WindowShell/ContentView.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/RefusalKind.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/DeskControls.h"
#include "ZorvikApp/WindowShell/LibrarySearchField.h"
#include "ZorvikApp/WindowShell/ProjectTabBar.h"
#include "ZorvikApp/WindowShell/SettingsMenu.h"
#include "ZorvikApp/WindowShell/WorkspaceOutputBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace zorvik::app {

namespace {

// The product title. The window manager keeps its own title bar on Linux (a
// frameless window would lose its close and minimise buttons), so the frame
// does not reach into it; dragging the title still moves the window, and
// nothing else of the top bar does.
class WindowTitle final : public QLabel {
public:
    explicit WindowTitle(QWidget* parent) : QLabel(QStringLiteral("Zorvik"), parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            if (QWindow* handle = window()->windowHandle()) {
                handle->startSystemMove();
            }
            event->accept();
            return;
        }
        QLabel::mousePressEvent(event);
    }
};

void fill(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

bool browsing(TabSuspensionState::Phase phase) {
    return phase == TabSuspensionState::Phase::active ||
           phase == TabSuspensionState::Phase::restoring;
}

} // namespace

ContentView::ContentView(ContentContext& context, std::shared_ptr<WindowStore> window,
                         std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), context_(context), window_(std::move(window)), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("content.frame"));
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
    ProjectStore& project = tab_->project();
    const std::optional<std::string>& error = project.error.value();
    const UserPreferences& preferences = context_.preferences;
    if (!error) {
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
        // Its OK, and closing it, clear the project's error.
        connect(alert, &QMessageBox::finished, this, [this, alert] {
            alert->deleteLater();
            if (alert_ == alert) {
                alert_ = nullptr;
            }
            if (tab_->project().error.value()) {
                tab_->project().error = std::nullopt;
            }
        });
        alert_ = alert;
        alert->show();
    }
    // A deliberate refusal says what was not done; only a failure says an
    // operation failed.
    QString title;
    switch (tab_->project().refusalKind(*error)) {
    case RefusalKind::decision:
        title = ShellText::pick(preferences, "没有做出决定", "Decision not made");
        break;
    case RefusalKind::undo:
        title = ShellText::pick(preferences, "没有撤销", "Nothing undone");
        break;
    case RefusalKind::none:
        title = ShellText::pick(preferences, "操作失败", "Operation failed");
        break;
    }
    alert_->setWindowTitle(title);
    alert_->setText(title);
    alert_->setInformativeText(QString::fromStdString(*error));
    for (QAbstractButton* button : alert_->buttons()) {
        if (button->objectName() == QStringLiteral("alert.ok")) {
            button->setText(ShellText::pick(preferences, "好", "OK"));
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
    // clicked.
    auto* alert = new QMessageBox(this);
    alert->setWindowFlags(Qt::Widget);
    alert->setObjectName(QStringLiteral("alert.operationFailed"));
    alert->setFocusPolicy(Qt::NoFocus);
    alert->setIcon(QMessageBox::Warning);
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
