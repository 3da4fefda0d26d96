/*
 * Lists the project's file operations in a dialog, latest in the journal first, with their
 * progress, failures and Retry buttons. The list joins two sources: the journal, read
 * asynchronously from the repository, and the records in each published status. statusPublished()
 * folds new records into journal_ and notes the groups whose records must be read again;
 * readJournal() starts reading(), which loops until no such group is left and then lets the
 * adapter call refresh(). reading_ keeps it to one read at a time, and journalRead_ tells whether
 * the first, whole read has succeeded. These fields belong to the main thread.
 */
#include "ZorvikApp/WindowShell/FileTasksSheet.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SharedTask.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

namespace zorvik::app {

namespace {

// An entry's button passes its own operation's id; the footer button passes none, to retry the
// unfinished tasks together. The task owns both arguments, so neither the sheet nor the button has
// to live until it ends.
Task<void> retrying(std::shared_ptr<ProjectStore> project, std::optional<OperationID> id) {
    co_await project->retryOperations(std::move(id));
}

QString lowercased(const GroupID& id) {
    return QString::fromStdString(id.description());
}

struct UndoText {
    FileAction action;
    const char* chinese;
    const char* english;
};

// Looked up by the plan's own action, for an undo carries the action it reverses: a plan with
// undoOf set and the action move reads "Undo move".
constexpr std::array<UndoText, 4> undoTexts{{
    {FileAction::markOnly, "撤销标记", "Undo mark"},
    {FileAction::copy, "撤销复制", "Undo copy"},
    {FileAction::move, "撤销移动", "Undo move"},
    {FileAction::trash, "撤销移到废纸篓", "Undo move to Trash"},
}};

// The text can be selected so that a message can be copied, and wraps so that a long one does not
// widen the sheet.
QLabel* selectableLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

FileTasksSheet::FileTasksSheet(std::shared_ptr<ProjectStore> project, UserPreferences& preferences,
                               Executor& main, QWidget* parent)
    : QDialog(parent), project_(std::move(project)), preferences_(preferences), main_(main),
      title_(new QLabel(this)), counts_(new QLabel(this)), error_(selectableLabel({}, this)),
      list_(new QScrollArea(this)), retryAll_(new QPushButton(this)), close_(new QPushButton(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("file.operations.sheet"));
    // Blocks input to the parent window only; other project windows stay usable.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(540, 340);
    resize(640, 440);
    // The sheet's surface is the program's paper, whatever the desktop theme.
    QPalette surface = palette();
    surface.setColor(QPalette::Window, PhotoUIStyle::paper());
    setPalette(surface);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    title_->setObjectName(QStringLiteral("file.operations.title"));
    title_->setFont(ShellText::font(17, QFont::Bold));
    column->addWidget(title_);

    counts_->setObjectName(QStringLiteral("file.operations.counts"));
    counts_->setFont(ShellText::font(11));
    ShellText::setTextColour(*counts_, ShellText::secondary());
    column->addWidget(counts_);

    error_->setObjectName(QStringLiteral("file.operations.error"));
    ShellText::setTextColour(*error_, ShellText::warning());
    column->addWidget(error_);

    list_->setObjectName(QStringLiteral("file.operations.list"));
    list_->setWidgetResizable(true);
    // With the bar always there, the width left for the entries stays the same as the list grows
    // or shrinks, and wrapped lines keep their breaks.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setFrameShape(QFrame::NoFrame);
    column->addWidget(list_, 1);

    auto* footer = new QHBoxLayout();
    retryAll_->setObjectName(QStringLiteral("file.operations.retry"));
    // Push buttons in a QDialog are auto-default, so Enter could press this one when it has the
    // focus. Switched off here and on the entries' Retry buttons, it leaves Enter to Close.
    retryAll_->setAutoDefault(false);
    connect(retryAll_, &QPushButton::clicked, this,
            [this] { spawnDetached(main_, retrying(project_, std::nullopt)); });
    footer->addWidget(retryAll_);
    footer->addStretch(1);
    close_->setObjectName(QStringLiteral("file.operations.dismiss"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(close_);
    column->addLayout(footer);

    // These signals only cause a redraw. The subscription below also updates the journal copy, so
    // it needs the fields and the adapter ready before it is made.
    adapter_->watch(project_->willChange);
    adapter_->watch(project_->sourceStatus);
    adapter_->watch(preferences_.changed);
    // Delivers the current status at once: the first read.
    published_ = project_->fileOperations.subscribe(
        [this](const ProjectFileOperationStatus& status) { statusPublished(status); });
    // Shows the records of the current status straight away, without waiting for the journal to be
    // read.
    refresh();
}

FileTasksSheet::~FileTasksSheet() = default;

// Runs at each publication of the queue's status. Changed groups are added to those still waiting,
// each once, because a read may be under way and take them up only in its next round.
void FileTasksSheet::statusPublished(const ProjectFileOperationStatus& status) {
    for (GroupID& group : changedGroups(statusRecords_, status.records)) {
        if (std::find(changedGroups_.begin(), changedGroups_.end(), group) ==
            changedGroups_.end()) {
            changedGroups_.push_back(std::move(group));
        }
    }
    // A record new to the sheet is folded in as the status lists it (in
    // journal order), before any read could place it.
    journal_ = merged(journal_, status.records);
    // Replaced only after the comparison above, which needs the records of the previous
    // publication.
    statusRecords_ = status.records;
    readJournal();
}

// Does nothing while a read runs, since that read's loop picks up the waiting groups itself. Until
// the whole journal has been read once, every publication tries again, even with no group changed.
void FileTasksSheet::readJournal() {
    if (reading_ || (journalRead_ && changedGroups_.empty())) {
        return;
    }
    // Set before the task starts, so that a publication arriving meanwhile cannot start a second
    // one.
    reading_ = true;
    spawnDetached(main_, reading(QPointer<FileTasksSheet>(this), project_->repository()));
}

// Static, with a guarded pointer instead of `this`, because the sheet can be closed and deleted
// while a read is awaited. The shared repository stays alive for the read in any case.
Task<void> FileTasksSheet::reading(QPointer<FileTasksSheet> sheet,
                                   std::shared_ptr<ProjectRepository> repository) {
    // Each round takes the groups noted so far. If group A is being read when B changes, the
    // second round reads B, and the third finds nothing and ends the task.
    while (!sheet.isNull()) {
        const bool whole = !sheet->journalRead_;
        // The whole journal holds what changed before it is read.
        std::vector<GroupID> groups = std::exchange(sheet->changedGroups_, {});
        // Nothing is awaited between taking the groups and clearing the flag, so no publication on
        // the main thread can fall between them and leave its group unread.
        if (!whole && groups.empty()) {
            sheet->reading_ = false;
            co_return;
        }
        std::optional<FileOperationListing> listing;
        try {
            // Two statements: g++ 12 destroys the temporaries of a co_await
            // inside a conditional expression twice.
            if (whole) {
                listing = co_await repository->readableOperations();
            } else {
                // The groups stay in the coroutine's own frame: the read may use them until it
                // ends, and a failed read puts them back.
                listing = co_await repository->readableOperations(groups);
            }
        } catch (...) {
            // The sheet keeps what it showed, and reads again at the next
            // publication; the queue reports the journal's failures in the
            // status.
        }
        // Must come before any use of the sheet after the await: the guarded pointer is null if
        // the sheet was deleted meanwhile.
        if (sheet.isNull()) {
            co_return;
        }
        // A failed read ends the task instead of looping, which could repeat the failure without
        // pause. The groups go back on the list for the next publication. A failed whole read has
        // nothing to put back, as journalRead_ stays false and the next attempt is whole again.
        if (!listing) {
            if (!whole) {
                sheet->changedGroups_.insert(sheet->changedGroups_.end(), groups.begin(),
                                             groups.end());
            }
            sheet->reading_ = false;
            co_return;
        }
        // What was folded in meanwhile may be newer than the read, and a
        // whole read misses the records journaled after it.
        sheet->journal_ = whole ? merged(listing->records, sheet->journal_)
                                : merged(sheet->journal_, listing->records);
        // Set only after a successful read; from then on just the changed groups are read.
        sheet->journalRead_ = true;
        sheet->adapter_->schedule();
    }
}

// Finds the groups whose journal records must be read again, in two cases: an unfinished operation
// is no longer listed, so its outcome is not in the status; or an undo is seen finished for the
// first time. With operation X of group G running before and gone after, the result is G. On the
// first publication `before` is empty, so only finished undos count.
std::vector<GroupID> FileTasksSheet::changedGroups(const std::vector<FileOperationRecord>& before,
                                                   const std::vector<FileOperationRecord>& after) {
    // Both maps point into the caller's vectors and are used only within this call.
    std::unordered_map<OperationID, const FileOperationRecord*> shown;
    for (const FileOperationRecord& record : after) {
        shown.emplace(record.plan.id, &record);
    }
    std::unordered_map<OperationID, const FileOperationRecord*> shownBefore;
    for (const FileOperationRecord& record : before) {
        shownBefore.emplace(record.plan.id, &record);
    }
    std::vector<GroupID> groups;
    // Keeps the order of first appearance and adds a group once, even if several of its operations
    // changed.
    auto add = [&groups](const GroupID& group) {
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
            groups.push_back(group);
        }
    };
    for (const FileOperationRecord& record : before) {
        // An operation already finished when last listed is left out: its final state was folded
        // in at that time.
        if (!terminal(record.state) && !shown.contains(record.plan.id)) {
            add(record.plan.groupID);
        }
    }
    for (const FileOperationRecord& record : after) {
        if (!record.plan.undoOf || !terminal(record.state)) {
            continue;
        }
        const auto earlier = shownBefore.find(record.plan.id);
        // True for an undo that was unfinished or not listed before. One listed as finished both
        // times is passed over, so its group is not read again at every publication.
        if (earlier == shownBefore.end() || !terminal(earlier->second->state)) {
            add(record.plan.groupID);
        }
    }
    return groups;
}

// The first list sets the order and the second brings newer versions and additions. Journal A1, B2
// with B3, C1 (the digits are revisions) gives A1, B3, C1. The result is a new vector, so a caller
// may assign it to a list it passed in.
std::vector<FileOperationRecord>
FileTasksSheet::merged(const std::vector<FileOperationRecord>& journal,
                       const std::vector<FileOperationRecord>& unfinished) {
    std::unordered_map<OperationID, const FileOperationRecord*> held;
    for (const FileOperationRecord& record : unfinished) {
        held.emplace(record.plan.id, &record);
    }
    std::vector<FileOperationRecord> all;
    all.reserve(journal.size() + unfinished.size());
    for (const FileOperationRecord& record : journal) {
        const auto found = held.find(record.plan.id);
        if (found == held.end()) {
            all.push_back(record);
            continue;
        }
        // The higher revision wins, and on a tie the first list's record stays, so a slow read
        // cannot put an older state over a newer one.
        all.push_back(found->second->revision > record.revision ? *found->second : record);
        // Taken out once placed, so what remains in the map is exactly what the loop below must
        // append.
        held.erase(found);
    }
    for (const FileOperationRecord& record : unfinished) {
        if (held.contains(record.plan.id)) {
            all.push_back(record);
        }
    }
    return all;
}

// Turns journal order round and leaves out finished mark-only operations; unfinished ones stay, so
// they can be retried. A copy completed, B mark completed, C move queued gives C, A.
std::vector<FileOperationRecord>
FileTasksSheet::listed(const std::vector<FileOperationRecord>& records) {
    std::vector<FileOperationRecord> shown;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (terminal(record->state) && record->plan.action == FileAction::markOnly) {
            continue;
        }
        shown.push_back(*record);
    }
    return shown;
}

// A group of several files goes by its first member's path; an operation without members falls
// back to the group's id.
QString FileTasksSheet::name(const FileOperationRecord& record) {
    if (record.plan.members.empty()) {
        return lowercased(record.plan.groupID);
    }
    return QString::fromStdString(record.plan.members.front().originalRelativePath);
}

// The first number counts completed checkpoints, the second the members planned. Two members with
// one checkpoint completed give 1 and 2, and with no checkpoints yet the first is 0.
std::pair<int, int> FileTasksSheet::files(const FileOperationRecord& record) {
    const auto done = std::count_if(record.checkpoints.begin(), record.checkpoints.end(),
                                    [](const FileMemberCheckpoint& point) {
                                        return point.phase == FileMemberPhase::completed;
                                    });
    return {static_cast<int>(done), static_cast<int>(record.plan.members.size())};
}

// Gives for example "Move · Queued", or "Undo move · Completed" for an undo. An action missing
// from the undo table would keep its plain word.
QString FileTasksSheet::described(const FileOperationRecord& record, bool english) {
    QString action = FileOperationStatusView::action(record.plan.action, english);
    if (record.plan.undoOf) {
        for (const UndoText& text : undoTexts) {
            if (text.action == record.plan.action) {
                action = ShellText::pick(english, text.chinese, text.english);
            }
        }
    }
    return action + QStringLiteral(" · ") + FileOperationStatusView::state(record.state, english);
}

void FileTasksSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        adapter_->schedule();
    }
    QDialog::changeEvent(event);
}

// The box has no parent yet; refresh() hands it over by adding it to the list's layout. Object
// names end in the operation's id, which tells the entries' widgets apart.
QWidget* FileTasksSheet::entry(const FileOperationRecord& record, bool english,
                               bool sourceAvailable) {
    const QString id = QString::fromStdString(record.plan.id.description());
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("file.operations.entry.") + id);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 4, 0, 4);
    lines->setSpacing(4);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(name(record), box);
    title->setFont(ShellText::font(13, QFont::Medium));
    header->addWidget(title);
    header->addStretch(1);
    const QString described = FileTasksSheet::described(record, english);
    auto* kind = new QLabel(described, box);
    kind->setObjectName(QStringLiteral("file.operations.kind.") + id);
    ShellText::setTextColour(*kind, ShellText::secondary());
    header->addWidget(kind);
    const auto& active = project_->fileOperations->activeID;
    // Offered for any unfinished operation but the one running now. An active id that is empty
    // rules out none.
    if (!terminal(record.state) && !(active && *active == record.plan.id)) {
        auto* retry = new QPushButton(ShellText::pick(english, "重试", "Retry"), box);
        retry->setObjectName(QStringLiteral("file.operations.retry.") + id);
        retry->setAutoDefault(false);
        retry->setEnabled(sourceAvailable);
        // The id is captured by value because `record` refers to a list that refresh() builds and
        // drops, long gone when the button is clicked.
        connect(retry, &QPushButton::clicked, this, [this, operation = record.plan.id] {
            spawnDetached(main_, retrying(project_, operation));
        });
        header->addWidget(retry);
    }
    lines->addLayout(header);

    // The English noun follows the total, not the finished count: "0/1 file completed", "1/2 files
    // completed".
    const auto [done, total] = files(record);
    auto* filesLine =
        new QLabel(english ? QStringLiteral("%1/%2 %3 completed")
                                 .arg(ShellText::decimal(done), ShellText::decimal(total),
                                      total == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                           : QStringLiteral("已完成 %1/%2 个文件")
                                 .arg(ShellText::decimal(done), ShellText::decimal(total)),
                   box);
    filesLine->setFont(ShellText::font(11));
    ShellText::setTextColour(*filesLine, ShellText::secondary());
    lines->addWidget(filesLine);

    QString spoken =
        title->text() + QStringLiteral(", ") + described + QStringLiteral(", ") + filesLine->text();
    // A failure shows only on a stopped task, worded by the window (the
    // journal's words are English only) with what ends the task. A task
    // carried out since, or superseded, no longer shows the failure it had.
    const std::optional<std::string> said = project_->fileOperations->shownFailure(record, english);
    if (said) {
        auto* failure = selectableLabel(QString::fromStdString(*said), box);
        failure->setFont(ShellText::font(11));
        ShellText::setTextColour(*failure, ShellText::warning());
        lines->addWidget(failure);
        spoken += QStringLiteral(", ") + failure->text();
    }
    // One container of its lines for assistive technology.
    box->setAccessibleName(spoken);
    return box;
}

// Writes every text again from the store, so a change of language, counts, folder state or queue
// needs no separate path.
void FileTasksSheet::refresh() {
    const bool english = ShellText::english(preferences_);
    const ProjectFileOperationStatus& status = project_->fileOperations.value();
    const ProjectCounts& counts = project_->counts.value();
    const bool available = project_->sourceStatus->available();

    setWindowTitle(ShellText::pick(english, "文件任务", "File tasks"));
    title_->setText(ShellText::pick(english, "文件任务", "File tasks"));
    // Groups not yet decided are left out: 5 selected and 2 rejected read "Decisions saved · 7
    // groups".
    const std::int64_t decided = counts.selected + counts.rejected;
    const std::int64_t completed = status.completed();
    counts_->setText(english
                         ? QStringLiteral("Decisions saved · %1 · Files completed · %2")
                               .arg(FileOperationStatusView::groupCount(decided),
                                    FileOperationStatusView::groupCount(completed))
                         : QStringLiteral("已保存决定 %1 组 · 文件已完成 %2 组")
                               .arg(ShellText::decimal(decided), ShellText::decimal(completed)));
    const std::optional<std::string> error = status.shownError(english);
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());

    // Rebuilt whole at every publication: the list is short and each entry
    // may gain or lose its Retry button.
    const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("file.operations.entries"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Merged once more so that the current status counts even if this redraw comes before
    // statusPublished() has folded it in. listed() returns its own vector, which the loop keeps
    // alive after the merged temporary is gone.
    for (const FileOperationRecord& record : listed(merged(journal_, status.records))) {
        column->addWidget(entry(record, english, available));
        auto* divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        ShellText::setTextColour(*divider, PhotoUIStyle::line());
        column->addWidget(divider);
    }
    // Takes the spare height, so a few entries stay at the top instead of spreading out.
    column->addStretch(1);
    // Deleting the old content deletes its entries and their buttons as well. The first time there
    // is none, and deleting null does nothing.
    delete list_->takeWidget();
    list_->setWidget(content);
    // Returns to the position saved before the rebuild; the scroll bar limits the value to its
    // current range.
    list_->verticalScrollBar()->setValue(scroll);

    retryAll_->setText(ShellText::pick(english, "重试未完成任务", "Retry unfinished tasks"));
    // Shown only after a failure, so tasks that are merely queued have just their own Retry
    // buttons. While the photo folder is away it stays visible but disabled, like those.
    retryAll_->setVisible(!status.failures().empty() || status.error.has_value());
    retryAll_->setEnabled(available);
    close_->setText(ShellText::pick(english, "关闭", "Close"));
}

} // namespace zorvik::app
