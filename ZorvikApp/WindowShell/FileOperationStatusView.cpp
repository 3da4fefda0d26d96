/*
 * Shows one line about the project's file-operation queue, with a progress bar and a Resume or
 * Pause button, and opens the task sheet on a click. Data runs one way: the adapter watches the
 * store and the preferences and calls refresh(), which reads the store's current status and passes
 * it through the static text and progress functions to the widgets. A click on Resume or Pause
 * only starts a task; the row changes when the store publishes the outcome. Thus no handler edits
 * the widgets itself, and refresh() can run at any time and as often as needed.
 */
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"

#include "ZorvikCore/Runtime/SharedTask.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace zorvik::app {

namespace {

// The tasks hold the store, so a window closing meanwhile cannot free it
// under them.
Task<void> resuming(std::shared_ptr<ProjectStore> project) {
    co_await project->resumeOperations(true);
}

Task<void> pausing(std::shared_ptr<ProjectStore> project) {
    co_await project->fileQueue().pause();
}

// QProgressBar counts in int while the queue counts in 64 bits. A plain cast of 3000000000 would
// turn negative on the usual 32-bit int; here it stops at 2147483647, and a negative count becomes
// 0.
int clampedInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace

// Each widget is a child of the view, so Qt deletes it with the view. Members are initialised in
// the order they are declared, which puts adapter_ after the widgets its callback touches.
FileOperationStatusView::FileOperationStatusView(std::shared_ptr<ProjectStore> project,
                                                 UserPreferences& preferences, Executor& main,
                                                 QWidget* parent)
    : QWidget(parent), project_(std::move(project)), preferences_(preferences), main_(main),
      activity_(new QProgressBar(this)), statusButton_(new QToolButton(this)),
      progress_(new QProgressBar(this)), resume_(new QPushButton(this)),
      pause_(new QPushButton(this)), adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // A small indeterminate bar stands for the platform's activity wheel.
    activity_->setObjectName(QStringLiteral("file.operations.activity"));
    // Equal limits of 0 make QProgressBar show its busy animation, so this bar needs no value;
    // refresh() only shows or hides it.
    activity_->setRange(0, 0);
    activity_->setTextVisible(false);
    activity_->setFixedSize(16, 6);
    row->addWidget(activity_, 0, Qt::AlignVCenter);

    statusButton_->setObjectName(QStringLiteral("file.operations.status"));
    statusButton_->setAutoRaise(true);
    statusButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    statusButton_->setFont(ShellText::font(13));
    statusButton_->setIconSize(QSize(14, 14));
    // Tab reaches the button, but a mouse click leaves the keyboard focus where it was.
    statusButton_->setFocusPolicy(Qt::TabFocus);
    connect(statusButton_, &QToolButton::clicked, this, [this] { showTasks(); });
    row->addWidget(statusButton_, 0, Qt::AlignVCenter);

    progress_->setObjectName(QStringLiteral("file.operations.progress"));
    progress_->setTextVisible(false);
    progress_->setMinimumWidth(48);
    progress_->setMaximumWidth(168);
    progress_->setFixedHeight(6);
    progress_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The only stretch in the row: this bar takes the spare width, from 48 up to 168 pixels.
    row->addWidget(progress_, 1, Qt::AlignVCenter);

    resume_->setObjectName(QStringLiteral("file.operations.resume"));
    // project_ is copied into the task, so the click returns at once and the task does not depend
    // on the view. The button stays as it is until a refresh sees the new status.
    connect(resume_, &QPushButton::clicked, this,
            [this] { spawnDetached(main_, resuming(project_)); });
    row->addWidget(resume_, 0, Qt::AlignVCenter);

    pause_->setObjectName(QStringLiteral("file.operations.pause"));
    connect(pause_, &QPushButton::clicked, this,
            [this] { spawnDetached(main_, pausing(project_)); });
    row->addWidget(pause_, 0, Qt::AlignVCenter);

    // These signals cover later changes; the direct refresh() below gives the widgets their texts
    // and visibility before the constructor returns.
    adapter_->watch(project_->willChange);
    adapter_->watch(project_->sourceStatus);
    adapter_->watch(preferences_.changed);
    refresh();
}

FileOperationStatusView::~FileOperationStatusView() = default;

// The order of the tests matters, as several can hold at once. With 3 groups pending, 1 of them
// blocked, a paused queue reads "Files paused · 3 groups", and the same queue running reads "1
// blocked group".
QString FileOperationStatusView::label(const ProjectFileOperationStatus& status, bool english,
                                       bool sourceAway) {
    if (status.error) {
        return ShellText::pick(english, "文件队列受阻", "File queue blocked");
    }
    // Counted in photo groups, as the user decided them: a photo decided
    // again while its first operation runs is one photo, not two records.
    const std::int64_t pending = status.pendingGroups();
    // A pause with nothing pending falls through, so a drained queue reads as completed even if
    // the pause is still set.
    if (status.paused && pending > 0) {
        return english ? QStringLiteral("Files paused · %1").arg(groupCount(pending))
                       : QStringLiteral("文件任务已暂停 · %1 组").arg(ShellText::decimal(pending));
    }
    const std::int64_t blocked = status.blockedGroups();
    if (blocked > 0) {
        return english ? QStringLiteral("%1 blocked %2")
                             .arg(ShellText::decimal(blocked),
                                  blocked == 1 ? QStringLiteral("group") : QStringLiteral("groups"))
                       : QStringLiteral("文件受阻 %1 组").arg(ShellText::decimal(blocked));
    }
    // Also the case of a queue that has had no work: it reads "Files completed · 0 groups".
    if (pending < 1) {
        const std::int64_t completed = status.completed();
        return english ? QStringLiteral("Files completed · %1").arg(groupCount(completed))
                       : QStringLiteral("文件已完成 %1 组").arg(ShellText::decimal(completed));
    }
    // Tested after the pending count, so a missing folder is mentioned only when work waits for
    // it.
    if (sourceAway) {
        return english
                   ? QStringLiteral("Waiting for the photo folder · %1").arg(groupCount(pending))
                   : QStringLiteral("等待照片文件夹回来 · %1 组").arg(ShellText::decimal(pending));
    }
    return english ? QStringLiteral("Processing %1").arg(groupCount(pending))
                   : QStringLiteral("文件处理中 %1 组").arg(ShellText::decimal(pending));
}

// Only 1 is singular, so 0 gives "0 groups". The task sheet builds its counts line with this too.
QString FileOperationStatusView::groupCount(std::int64_t count) {
    return ShellText::decimal(count) +
           (count == 1 ? QStringLiteral(" group") : QStringLiteral(" groups"));
}

QString FileOperationStatusView::action(FileAction action, bool english) {
    switch (action) {
    case FileAction::markOnly:
        return ShellText::pick(english, "仅标记", "Mark only");
    case FileAction::copy:
        return ShellText::pick(english, "复制", "Copy");
    case FileAction::move:
        return ShellText::pick(english, "移动", "Move");
    case FileAction::trash:
        return ShellText::pick(english, "废纸篓", "Trash");
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so
    // compilers that check enum switches can point out a new action without a text.
    return {};
}

QString FileOperationStatusView::state(FileOperationState state, bool english) {
    switch (state) {
    case FileOperationState::queued:
        return ShellText::pick(english, "排队", "Queued");
    case FileOperationState::running:
        return ShellText::pick(english, "处理中", "Running");
    case FileOperationState::paused:
        return ShellText::pick(english, "已暂停", "Paused");
    case FileOperationState::blocked:
        return ShellText::pick(english, "受阻", "Blocked");
    case FileOperationState::partial:
        return ShellText::pick(english, "部分完成", "Partially completed");
    case FileOperationState::completed:
        return ShellText::pick(english, "已完成", "Completed");
    case FileOperationState::superseded:
        return ShellText::pick(english, "已替代", "Superseded");
    case FileOperationState::undone:
        return ShellText::pick(english, "已撤销", "Undone");
    }
    return {};
}

int FileOperationStatusView::progressValue(const ProjectFileOperationStatus& status) {
    return clampedInt(status.completed());
}

// The sum is made in 64 bits and clamped afterwards. With 7 groups completed and 3 pending the bar
// stands at 7 of 10. The floor of 1 matters because a range of 0 to 0 would start the busy
// animation.
int FileOperationStatusView::progressTotal(const ProjectFileOperationStatus& status) {
    return std::max(1, clampedInt(status.completed() + status.pendingGroups()));
}

// Goes by the flag, not the pointer: a finished sheet may exist a little longer until Qt deletes
// it, and must not be handed out then.
FileTasksSheet* FileOperationStatusView::tasksSheet() const {
    return showingTasks_ ? sheet_.data() : nullptr;
}

void FileOperationStatusView::showTasks() {
    if (showingTasks_) {
        // A second click brings the open sheet forward instead of stacking another on it.
        sheet_->raise();
        return;
    }
    showingTasks_ = true;
    sheet_ = new FileTasksSheet(project_, preferences_, main_, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the sheet in any way (Close, Escape, the window manager) ends
    // `showingTasks`; the closed sheet deletes itself.
    connect(sheet_, &QDialog::finished, this, [this] { showingTasks_ = false; });
    // open() returns at once, unlike exec(), so the caller goes on and the finished signal reports
    // the end.
    sheet_->open();
}

void FileOperationStatusView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        adapter_->schedule();
    }
    QWidget::changeEvent(event);
}

void FileOperationStatusView::refresh() {
    const bool english = ShellText::english(preferences_);
    const ProjectFileOperationStatus& status = project_->fileOperations.value();
    // Wider than the label's first rule: a paused queue with a failed task keeps the text "Files
    // paused" but gets the warning icon and colour.
    const bool warn = !status.failures().empty() || status.error.has_value();
    const std::int64_t pending = status.pendingGroups();

    activity_->setVisible(status.activeID.has_value());

    statusButton_->setText(label(status, english, !project_->sourceStatus->available()));
    const QColor& ink = warn ? ShellText::warning() : ShellText::secondary();
    statusButton_->setIcon(Symbols::icon(warn ? "exclamationmark.triangle" : "doc.on.doc", ink));
    ShellText::setTextColour(*statusButton_, ink);
    statusButton_->setProperty("warning", warn);

    // The range goes first because QProgressBar ignores a value outside its current range: going
    // from 5 of 10 to 15 of 20, setting 15 first would be dropped.
    progress_->setRange(0, progressTotal(status));
    progress_->setValue(progressValue(status));

    resume_->setText(ShellText::pick(english, "继续", "Resume"));
    // Resume and Pause test the paused flag in opposite ways, so they are never shown together,
    // and with nothing pending both are hidden.
    resume_->setVisible(pending >= 1 && status.paused);
    // Pressed also while the photo folder is away (a card unplugged): it
    // lifts the user's pause at once, and the tasks go on by themselves as
    // soon as the folder is back. Retry, which acts on the files now, waits
    // for the folder (FileTasksSheet).
    resume_->setEnabled(true);
    pause_->setText(ShellText::pick(english, "暂停", "Pause"));
    // Only beside work the queue goes on with by itself: a blocked or
    // stopped task waits for Retry (in File tasks), which no pause stops.
    pause_->setVisible(pending >= 1 && !status.paused && status.goesOn());
}

} // namespace zorvik::app
