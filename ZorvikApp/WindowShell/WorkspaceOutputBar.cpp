/*
 * Draws the bar that shows where a project's photos go and whether they are copied or moved, and
 * saves a changed choice. What it shows is read again from the stores in refresh(), which the
 * adapter runs when the window, tab, project, rules or preferences change. Picking an action runs
 * change(), then the save() coroutine, then finishSave(); savingRule_ blocks a second pick in
 * between. Rules and conflict counts are read through the window's project, while busy, scan and
 * status values are read through the tab's.
 */
#include "ZorvikApp/WindowShell/WorkspaceOutputBar.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>

#include <exception>
#include <functional>
#include <utility>

namespace zorvik::app {

namespace {

// The destination field takes a click anywhere on it.
class DestinationField final : public QFrame {
public:
    DestinationField(std::function<void()> clicked, QWidget* parent)
        : QFrame(parent), clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // The callback is called without a check, so the field must be built with a non-empty
            // function.
            clicked_();
            event->accept();
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    std::function<void()> clicked_;
};

// Gives "#AARRGGBB", which style sheets accept. The plain name() would drop the alpha that the
// field's border relies on: an alpha of 0.25 becomes the leading "40", and the opaque orange used
// below becomes "#ffff9500".
QString colourName(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

} // namespace

// Builds the widgets once, mostly without text; the closing refresh() fills in the words, so a
// language change needs no rebuilding. Use window_ and tab_ in the body, because both parameters
// have been moved from.
WorkspaceOutputBar::WorkspaceOutputBar(ContentContext& context, std::shared_ptr<WindowStore> window,
                                       std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), context_(context), window_(std::move(window)), tab_(std::move(tab)) {
    setObjectName(QStringLiteral("output.bar"));
    setFixedHeight(56);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(palette);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(12);

    const QColor secondary = ShellText::secondary();

    pickedSymbol_ =
        FrameParts::symbolLabel("checkmark.circle.fill", 16, PhotoUIStyle::cobalt(), this);
    picked_ = new QLabel(this);
    picked_->setObjectName(QStringLiteral("output.picked"));
    pickedRule_ = FrameParts::verticalRule(20, this);
    row->addWidget(pickedSymbol_);
    row->addWidget(picked_);
    row->addWidget(pickedRule_);

    caption_ = new QLabel(this);
    caption_->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(secondary)));
    row->addWidget(caption_);

    auto* field = new DestinationField(
        [this] {
            // The captured object is the bar, so this tests the bar's enabled state, not the
            // field's. The click merely raises a flag on the window; the bar opens nothing itself.
            if (isEnabled()) {
                window_->creatingProject = true;
            }
        },
        this);
    field->setObjectName(QStringLiteral("folder.destination"));
    field->setFixedHeight(25);
    QColor border = secondary;
    border.setAlphaF(0.25F);
    // The dot in the object name must be escaped, or the selector would read "destination" as a
    // class name and match nothing. Selecting by name also keeps the border off the labels inside,
    // which are frames too.
    field->setStyleSheet(
        QStringLiteral("#folder\\.destination { border: 1px solid %1; border-radius: 5px; }")
            .arg(colourName(border)));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(8, 0, 8, 0);
    fieldRow->setSpacing(7);
    fieldRow->addWidget(FrameParts::symbolLabel("folder.fill", 14, PhotoUIStyle::cobalt(), field));
    path_ = new ElidedLabel(field);
    path_->setObjectName(QStringLiteral("folder.destination.path"));
    fieldRow->addWidget(path_, 1);
    changeButton_ = new QPushButton(field);
    changeButton_->setObjectName(QStringLiteral("folder.destination.edit"));
    changeButton_->setFlat(true);
    changeButton_->setStyleSheet(
        QStringLiteral("color: %1; border: none;").arg(colourName(secondary)));
    // The button takes its own left click, so the field's press handler does not run as well.
    connect(changeButton_, &QPushButton::clicked, this,
            [this] { window_->creatingProject = true; });
    fieldRow->addWidget(changeButton_);
    destination_ = field;
    row->addWidget(field, 0);

    row->addWidget(FrameParts::verticalRule(20, this));

    // Outside detail mode: one pull-down naming the current action.
    actionMenu_ = new QToolButton(this);
    actionMenu_->setObjectName(QStringLiteral("output.action"));
    // The button has no action of its own: pressing it opens the menu at once, and the choice is
    // made by the items.
    actionMenu_->setPopupMode(QToolButton::InstantPopup);
    actionMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    actionMenu_->setIcon(Symbols::icon("doc.on.doc", PhotoUIStyle::graphite()));
    actionMenu_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(actionMenu_);
    copyItem_ = menu->addAction(QString());
    copyItem_->setObjectName(QStringLiteral("output.action.copy"));
    connect(copyItem_, &QAction::triggered, this, [this] { change(SelectedAction::copy); });
    moveItem_ = menu->addAction(QString());
    moveItem_->setObjectName(QStringLiteral("output.action.move"));
    connect(moveItem_, &QAction::triggered, this, [this] { change(SelectedAction::move); });
    menu->addSeparator();
    rulesItem_ = menu->addAction(QString());
    rulesItem_->setObjectName(QStringLiteral("folder.rules"));
    connect(rulesItem_, &QAction::triggered, this, [this] { window_->creatingProject = true; });
    actionMenu_->setMenu(menu);
    row->addWidget(actionMenu_);

    // In detail mode: one button per action, the current one marked.
    actionRow_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(actionRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    // actionButton() parents the button to the bar; adding it to this layout moves it under
    // actionRow_, so hiding or disabling the row covers both buttons.
    copyButton_ = actionButton(SelectedAction::copy);
    moveButton_ = actionButton(SelectedAction::move);
    buttons->addWidget(copyButton_);
    buttons->addWidget(moveButton_);
    row->addWidget(actionRow_);

    row->addSpacing(4);
    // The stretch takes the spare width, which keeps the conflict, status and scan widgets at the
    // right end.
    row->addStretch(1);

    conflicts_ = new QWidget(this);
    conflicts_->setObjectName(QStringLiteral("output.conflicts"));
    auto* conflictsRow = new QHBoxLayout(conflicts_);
    conflictsRow->setContentsMargins(0, 0, 0, 0);
    conflictsRow->setSpacing(4);
    const QColor orange(255, 149, 0);
    conflictsRow->addWidget(
        FrameParts::symbolLabel("exclamationmark.triangle", 14, orange, conflicts_));
    conflictsText_ = new QLabel(conflicts_);
    conflictsText_->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(orange)));
    conflictsRow->addWidget(conflictsText_);
    row->addWidget(conflicts_);

    status_ = new ElidedLabel(this);
    status_->setObjectName(QStringLiteral("output.status"));
    QFont caption = font;
    caption.setPixelSize(12);
    status_->setFont(caption);
    status_->setTextColour(secondary);
    status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(status_, 0);

    cancelScan_ = new QPushButton(this);
    cancelScan_->setObjectName(QStringLiteral("scan.cancel"));
    connect(cancelScan_, &QPushButton::clicked, this, [this] { tab_->project().cancelScan(); });
    row->addWidget(cancelScan_);

    // Gets the window's project as it is at construction; refresh() does not touch this widget.
    row->addWidget(new FileOperationStatusView(window_->project.value(), context_.preferences,
                                               context_.main, this));

    // Comes after the widgets are built, because refresh() dereferences them without null checks.
    // A new value read in refresh() needs its source watched here, or the bar would show it late.
    adapter_ = new RepaintAdapter(this, [this] { refresh(); });
    adapter_->watch(window_->willChange);
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(tab_->project().rules);
    adapter_->watch(context_.preferences.changed);
    refresh();
}

WorkspaceOutputBar::~WorkspaceOutputBar() = default;

// Creates one detail-mode button, without text or icon, which refresh() supplies. The action is
// captured by value, so the click handler stays valid after this call returns.
QToolButton* WorkspaceOutputBar::actionButton(SelectedAction action) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("output.action.") +
                          QString::fromUtf8(std::string(rawValue(action))));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(button, &QToolButton::clicked, this, [this, action] { change(action); });
    return button;
}

QString WorkspaceOutputBar::title(SelectedAction action) const {
    switch (action) {
    case SelectedAction::copy:
        return ShellText::pick(context_.preferences, "复制", "Copy");
    case SelectedAction::move:
        return ShellText::pick(context_.preferences, "移动", "Move");
    }
    // Reached only by a value outside the enumerators handled above. Leaving out a default case
    // lets the compiler warn when one is added.
    return {};
}

// Shortens a path under the home folder for display: with home "/home/user/", "/home/user/Photos"
// becomes "~/Photos" and the home folder itself becomes "~". Other paths come back unchanged. The
// comparison is on text alone, so links and ".." are not resolved.
QString WorkspaceOutputBar::abbreviatedPath(const QString& path, const QString& home) {
    QString root = home;
    // Trailing slashes go, so that the comparisons below see one form of the root; the size test
    // keeps a lone "/" from becoming empty.
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    // With an empty or "/" home there is no meaningful prefix to replace, as every absolute path
    // would lie under it.
    if (root.isEmpty() || root == QStringLiteral("/")) {
        return path;
    }
    if (path == root) {
        return QStringLiteral("~");
    }
    // The slash belongs to the test: without it "/home/username" would count as inside
    // "/home/user". The cut is at the root's length without the slash, so the slash stays in the
    // result after "~".
    if (path.startsWith(root + QLatin1Char('/'))) {
        return QLatin1Char('~') + path.mid(root.size());
    }
    return path;
}

// Starts saving a new action and returns before the save ends. A pick during a running save is
// dropped, not queued, and picking the current action saves nothing.
void WorkspaceOutputBar::change(SelectedAction action) {
    if (savingRule_) {
        return;
    }
    const std::shared_ptr<ProjectStore> project = window_->project.value();
    // A copy of the whole rule set: one field is changed and the rest goes back as it was read.
    // The stored rules stay untouched until updateRules() runs.
    ProjectRules rules = project->rules.value();
    if (rules.selectedAction == action) {
        return;
    }
    // Must be set before refresh(), which reads it to disable the action controls while the save
    // is running.
    savingRule_ = true;
    rules.selectedAction = action;
    refresh();
    // The task may outlive the bar, so it gets a QPointer, which turns null when the bar is
    // destroyed, and a shared pointer that keeps the project alive.
    spawnDetached(context_.main, save(project, std::move(rules), QPointer(this)));
}

// Takes its arguments by value because they must live in the coroutine's frame across the
// suspension; references could dangle once change() has returned. Exceptions end here as text, so
// the detached task has none to pass on from the update.
Task<void> WorkspaceOutputBar::save(std::shared_ptr<ProjectStore> project, ProjectRules rules,
                                    QPointer<WorkspaceOutputBar> bar) {
    std::optional<std::string> failure;
    try {
        co_await project->updateRules(std::move(rules));
    } catch (const CancellationError&) {
        // A cancelled save is no failure to show.
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // Test the pointer after the await, not before, since the bar can go while the save is
    // suspended. If it has gone, a failure is written straight to the project, so the message is
    // not lost with the bar.
    if (bar) {
        bar->finishSave(failure);
    } else if (failure) {
        project->error = failure;
    }
}

// Ends a save whether it succeeded, failed or was cancelled. An empty failure covers both success
// and cancellation and leaves an earlier project error in place.
void WorkspaceOutputBar::finishSave(const std::optional<std::string>& failure) {
    if (failure) {
        tab_->project().error = failure;
    }
    // Cleared before refresh(), or the action controls would be drawn disabled again.
    savingRule_ = false;
    refresh();
}

// Brings the widgets in line with the stores. It runs on any watched change, so it must stay cheap
// and must not write to a store it watches, which could trigger it again.
void WorkspaceOutputBar::refresh() {
    const ProjectStore& project = tab_->project();
    const UserPreferences& preferences = context_.preferences;
    // Detail mode swaps the pull-down for the two buttons and hides the picked count along with
    // its symbol and rule.
    const bool detail = tab_->snapshot().mode == BrowserMode::detail;

    pickedSymbol_->setVisible(!detail);
    picked_->setVisible(!detail);
    pickedRule_->setVisible(!detail);
    const QString count = ShellText::decimal(tab_->presentation.value().selectedCount);
    // The number stands at a different place in each language, "3 picked" against "已选 3 张", so the
    // sentence is assembled per language.
    picked_->setText(ShellText::english(preferences)
                         ? count + QStringLiteral(" picked")
                         : QStringLiteral("已选 ") + count + QStringLiteral(" 张"));

    caption_->setText(ShellText::pick(preferences, "输出到", "Output"));
    const ProjectRules& rules = window_->project.value()->rules.value();
    const QString destination = QString::fromStdString(rules.selectedDestination);
    // The label shows the shortened path, while the tooltips and the accessible name carry the
    // full one.
    path_->setFullText(abbreviatedPath(destination, QDir::homePath()));
    path_->setToolTip(destination);
    path_->setAccessibleName(destination);
    destination_->setToolTip(destination);
    changeButton_->setText(ShellText::pick(preferences, "更改", "Change"));

    actionMenu_->setVisible(!detail);
    actionMenu_->setText(title(rules.selectedAction));
    actionMenu_->setEnabled(!savingRule_);
    copyItem_->setText(title(SelectedAction::copy));
    moveItem_->setText(title(SelectedAction::move));
    rulesItem_->setText(ShellText::pick(preferences, "选片规则…", "Culling rules…"));

    actionRow_->setVisible(detail);
    actionRow_->setEnabled(!savingRule_);
    for (auto [button, action] : {std::pair{copyButton_, SelectedAction::copy},
                                  std::pair{moveButton_, SelectedAction::move}}) {
        // The mark follows the stored rules, so during a save the old action stays marked until
        // the store changes.
        const bool current = rules.selectedAction == action;
        const QColor colour = current ? PhotoUIStyle::cobalt() : ShellText::secondary();
        button->setText(title(action));
        // Set only when they change: a new icon or style sheet repaints and
        // lays out the bar again, and the bar refreshes on every change of
        // the project.
        const char* symbol = current ? "circle.inset.filled" : "circle";
        // On the first run the property is unset and reads as an empty string, which differs from
        // both symbol names, so the icon is set. The colour depends on the same condition as the
        // symbol, so comparing the symbol is enough.
        if (button->property("symbol").toString() != QLatin1String(symbol)) {
            button->setIcon(Symbols::icon(symbol, colour));
            button->setProperty("symbol", symbol);
        }
        const QString sheet = QStringLiteral("color: %1;").arg(colourName(colour));
        if (button->styleSheet() != sheet) {
            button->setStyleSheet(sheet);
        }
    }

    const std::int64_t unresolved = window_->project.value()->counts.value().unresolved;
    // Hidden at zero; the text is still updated so that it is right when the count rises.
    conflicts_->setVisible(unresolved >= 1);
    conflictsText_->setText(ShellText::pick(preferences, "决定冲突 · ", "Decision conflicts · ") +
                            ShellText::decimal(unresolved));

    // Visibility follows busy, not the text, so a status left over after the work ends is not
    // shown.
    status_->setVisible(project.busy.value());
    status_->setFullText(QString::fromStdString(project.status.value()));

    cancelScan_->setVisible(project.scanning.value());
    cancelScan_->setText(ShellText::pick(preferences, "取消扫描", "Cancel scan"));
}

} // namespace zorvik::app
