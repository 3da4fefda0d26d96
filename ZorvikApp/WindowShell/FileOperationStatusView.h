#pragma once

#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"
#include "ZorvikCore/FileOperations/FileAction.h"
#include "ZorvikCore/FileOperations/FileOperationState.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string_view>

class QProgressBar;
class QPushButton;
class QToolButton;

namespace zorvik::app {

class FileTasksSheet;
class ProjectStore;
class RepaintAdapter;
class UserPreferences;

// The right-hand end of the output bar: a one-line read-out of the project's
// file-operation queue with a progress bar and a pause or resume button.
// Clicking the read-out opens the "File tasks" sheet (FileTasksSheet).
//
// It keeps no copy of the queue's state: every publication of the project's
// file-operation status, counts or source state redraws it on the next turn
// of the event loop. Buttons start main-thread tasks on `main` and return;
// their failures come back through the status's `error`.
//
// Main thread only. `preferences` and `main` must outlive the view.
class FileOperationStatusView final : public QWidget {
    Q_OBJECT

public:
    FileOperationStatusView(std::shared_ptr<ProjectStore> project, UserPreferences& preferences,
                            Executor& main, QWidget* parent = nullptr);
    ~FileOperationStatusView() override;

    // The one-line status: a failure the queue reports ("File queue
    // blocked"), then paused with work pending, then stopped tasks, then
    // nothing pending, then waiting for the photo folder while it is away
    // (`sourceAway`: no task runs until it is back), then processing; the
    // first rule that holds wins. Counts are photo groups
    // (ProjectFileOperationStatus::pendingGroups, blockedGroups), finished
    // ones the groups whose files are done (completed()).
    static QString label(const ProjectFileOperationStatus& status, bool english, bool sourceAway);
    // "1 group", "2 groups": an English count of photo groups.
    static QString groupCount(std::int64_t count);
    static QString action(FileAction action, bool english);
    static QString state(FileOperationState state, bool english);
    // The progress bar's value and total: completed, and completed + the
    // groups pending but at least 1, so an empty queue shows an empty bar.
    static int progressValue(const ProjectFileOperationStatus& status);
    static int progressTotal(const ProjectFileOperationStatus& status);

    // The task sheet is up.
    bool showingTasks() const noexcept { return showingTasks_; }
    // Opens the task sheet (what a click on the status does).
    void showTasks();
    // The open sheet; null while `showingTasks` is false.
    FileTasksSheet* tasksSheet() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    // Set at construction.
    const std::shared_ptr<ProjectStore> project_;
    UserPreferences& preferences_;
    Executor& main_;
    QProgressBar* activity_;
    QToolButton* statusButton_;
    QProgressBar* progress_;
    QPushButton* resume_;
    QPushButton* pause_;
    RepaintAdapter* adapter_;

    bool showingTasks_ = false;
    QPointer<FileTasksSheet> sheet_;
};

} // namespace zorvik::app
