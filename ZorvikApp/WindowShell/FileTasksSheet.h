#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Runtime/Executor.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zorvik::app {

class ProjectStore;
class RepaintAdapter;
class UserPreferences;

// The "File tasks" sheet: the project's file operations newest first, each
// with its action, state, files done and error, and a Retry for every
// unfinished one the worker is not running now. Live: every status the queue
// publishes redraws it. Close (the default button, so Return) closes it.
//
// Main thread only; `preferences` and `main` must outlive the sheet.
class FileTasksSheet final : public QDialog {
    Q_OBJECT

public:
    FileTasksSheet(std::shared_ptr<ProjectStore> project, UserPreferences& preferences,
                   Executor& main, QWidget* parent);
    ~FileTasksSheet() override;

    // The records the list shows: newest first, without terminal records
    // whose action is markOnly.
    static std::vector<FileOperationRecord> listed(const std::vector<FileOperationRecord>& records);
    // An entry's name: the first member's relative path, or the group
    // identifier for a plan without members.
    static QString name(const FileOperationRecord& record);
    // Member checkpoints completed, and members in the plan.
    static std::pair<int, int> files(const FileOperationRecord& record);
    // What the entry says the operation does and where it stands, "Copy ·
    // Completed". An undo carries the forward operation's action in its plan,
    // so it is named as the undo of that action ("Undo copy · Completed"):
    // the plain action would read as the forward operation run again.
    static QString described(const FileOperationRecord& record, bool english);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QWidget* entry(const FileOperationRecord& record, bool english, bool sourceAvailable);

    const std::shared_ptr<ProjectStore> project_;
    UserPreferences& preferences_;
    Executor& main_;
    QLabel* title_;
    QLabel* counts_;
    QLabel* error_;
    QScrollArea* list_;
    QPushButton* retryAll_;
    QPushButton* close_;
    RepaintAdapter* adapter_;
};

} // namespace zorvik::app
