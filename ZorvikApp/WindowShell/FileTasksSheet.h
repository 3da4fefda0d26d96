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
struct ProjectFileOperationStatus;

// The "File tasks" sheet: the project's file operations newest first, each
// with its action, state, files done and error, and a Retry for every
// unfinished one the worker is not running now. Live: every status the queue
// publishes redraws it. The status holds only the unfinished records, so the
// sheet reads the whole journal itself when it opens; until that read lands
// it shows what the status holds. From then on each publication is folded
// into what the sheet read, and only the groups whose records changed out of
// the status's sight are read again (changedGroups()), one read at a time.
// Close (the default button, so Return) closes it.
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
    // Used as well to fold a newer read of some records (a group's, read
    // again) into the journal as last read.
    static std::vector<FileOperationRecord>
    merged(const std::vector<FileOperationRecord>& journal,
           const std::vector<FileOperationRecord>& unfinished);
    // The groups whose records the journal holds in a state the status
    // `after` does not show, given the status `before` it: a record that
    // left the status unfinished (superseded by a later decision, undone
    // before it touched a file, or finished unseen), and a finished undo
    // (the record it undid is now undone). A record the status shows is
    // known from the status; one that finished while shown was seen
    // finished. In the order met, each group once.
    static std::vector<GroupID> changedGroups(const std::vector<FileOperationRecord>& before,
                                              const std::vector<FileOperationRecord>& after);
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
    // Folds the status into the records read, notes what it changed out of
    // its sight, and reads what is still to read.
    void statusPublished(const ProjectFileOperationStatus& status);
    // Starts reading the journal (whole, then the changed groups) unless a
    // read runs, which goes on to whatever is still to read when it lands.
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
    // The project's readable records as the reads found them, with every
    // status published since folded in (merged()).
    std::vector<FileOperationRecord> journal_;
    // The whole journal was read once.
    bool journalRead_ = false;
    // Groups to read again.
    std::vector<GroupID> changedGroups_;
    // The records of the last status published.
    std::vector<FileOperationRecord> statusRecords_;
    bool reading_ = false;
    Subscription published_;
};

} // namespace zorvik::app
