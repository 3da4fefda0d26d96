#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zorvik {
class ProjectRepository;
} // namespace zorvik

namespace zorvik::app {

class ProjectStore;
class RepaintAdapter;
class UserPreferences;

// The "File tasks" sheet: the project's file operations newest first, each
// with its action, state, files done and error, and a Retry for every
// unfinished one the worker is not running now. Live: every status the queue
// publishes redraws it. The status holds only the unfinished records, so the
// sheet reads the whole journal itself when it opens and again after every
// publication (one read at a time, one more when publications came during
// it); until a read lands it shows what the status holds. Close (the default
// button, so Return) closes it.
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
    // The journal as last read with each record the status holds in a newer
    // revision replaced by it, and the status's records the read did not
    // have (stored after it) appended: journal order.
    static std::vector<FileOperationRecord>
    merged(const std::vector<FileOperationRecord>& journal,
           const std::vector<FileOperationRecord>& unfinished);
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
    // Starts a read of the journal, or asks the running one to read again.
    void readJournal();
    static Task<void> reading(QPointer<FileTasksSheet> sheet,
                              std::shared_ptr<ProjectRepository> repository);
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
    // The project's readable records as the last read found them.
    std::vector<FileOperationRecord> journal_;
    bool reading_ = false;
    bool readAgain_ = false;
    Subscription published_;
};

} // namespace zorvik::app
