/*
 * Checks what the file operation row and its task sheet show for a project's file operations. The
 * first tests pass hand-built records to static functions that work out the row's label and
 * progress and the sheet's list, merge, re-reads and wording. The later ones put a real row over a
 * store, and either let the queue work on files on disk or publish a made-up status through the
 * store's fileOperations value. Changes reach the widgets through the event loop, so those tests
 * settle it, or wait for a condition, before they read the result. The records come from one
 * builder that gives each a random identity, and tests link two of them by copying ids.
 */
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/WindowShell/FileOperationStatusView.h"
#include "ZorvikApp/WindowShell/FileTasksSheet.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace zorvik::app {
namespace file_operation_status_view_test {

using namespace zorvik::test;
using S = FileOperationState;
namespace fs = std::filesystem;

// Builds a record with fresh random ids, so two calls describe different operations on different
// groups unless a helper below links them. The first completedMembers checkpoints are completed
// and the others pending: record(copy, partial, 3, 1) gives completed, pending, pending. The state
// and the checkpoints are set independently, so a record can be completed while its checkpoints
// still say pending; tests that look at file counts must pass both.
FileOperationRecord record(FileAction action, S state, int members = 1, int completedMembers = 0,
                           std::optional<std::string> error = std::nullopt) {
    FileOperationPlan plan{.id = OperationID::random(),
                           .projectID = ProjectID::random(),
                           .groupID = GroupID::random(),
                           .decisionRevision = 1,
                           .rules = {},
                           .source = {},
                           .action = action,
                           .members = {}};
    // The paths are numbered from 0, so the first member is "day1/IMG_0.JPG", the name the list
    // test expects. With members at 0 the plan and the checkpoints both stay empty.
    for (int member = 0; member < members; ++member) {
        plan.members.push_back(
            FileMemberPlan{.memberID = MemberID::random(),
                           .sourcePath = "/shoot/IMG_" + std::to_string(member) + ".JPG",
                           .originalRelativePath = "day1/IMG_" + std::to_string(member) + ".JPG",
                           .sourceHoldingPath = {}});
    }
    FileOperationRecord result(plan, state, std::move(error));
    // Each checkpoint carries the id of the plan member at the same position, so the plan and its
    // progress describe the same files.
    for (int member = 0; member < members; ++member) {
        FileMemberCheckpoint point(plan.members[static_cast<std::size_t>(member)].memberID);
        point.phase =
            member < completedMembers ? FileMemberPhase::completed : FileMemberPhase::pending;
        result.checkpoints.push_back(point);
    }
    return result;
}

// Works on its own copy, so the record passed in keeps its group. The result keeps its own
// operation id: two operations on one photo group.
FileOperationRecord sameGroup(FileOperationRecord record, const FileOperationRecord& other) {
    record.plan.groupID = other.plan.groupID;
    return record;
}

// An undo is an operation of its own, with its own id and state. It shares the forward operation's
// group and names that operation in undoOf.
FileOperationRecord undoOf(FileOperationRecord undo, const FileOperationRecord& forward) {
    undo.plan.groupID = forward.plan.groupID;
    undo.plan.undoOf = forward.plan.id;
    return undo;
}

// Counts are the user's photos: every count is of photo groups, in English
// a person would write ("1 group", "2 groups").
TEST(FileOperationStatusView, LabelAndProgressFollowTheFirstRuleThatHolds) {
    const FileOperationRecord running = record(FileAction::copy, S::running);
    const FileOperationRecord paused = record(FileAction::trash, S::paused);
    const FileOperationRecord blocked = record(FileAction::copy, S::blocked);
    // Together the cases fix the order of the rules. A pause with work pending comes first, ahead
    // of failures and of a missing folder. Failures come ahead of ordinary processing, and a
    // missing folder replaces the processing text only while something is pending. The completed
    // text is what remains when nothing is pending.
    struct Case {
        const char* name;
        std::vector<FileOperationRecord> records;
        bool paused;
        const char* chinese;
        const char* english;
        // The total is the finished groups plus the pending ones. One completed copy beside a
        // paused move and a queued copy gives 1 of 3. With nothing at all the total is still 1,
        // because a QProgressBar whose range is 0 to 0 shows a busy animation instead of an empty
        // bar.
        int value;
        int total;
        // Finished copies the journal counted when the records were read.
        std::int64_t completedBefore = 0;
        // The photo folder is away (a card unplugged): no task runs.
        bool sourceAway = false;
    };
    // Records are counted by group, not by operation. A running copy and a queued one for the same
    // photo make 1 pending group, and so do a paused operation and its waiting undo. Finished
    // mark-only work and superseded or undone operations add nothing to the completed count.
    const Case cases[] = {
        {"no operations", {}, false, "文件已完成 0 组", "Files completed · 0 groups", 0, 1},
        {"one queued",
         {record(FileAction::copy, S::queued)},
         false,
         "文件处理中 1 组",
         "Processing 1 group",
         0,
         1},
        {"paused with work pending",
         {record(FileAction::copy, S::completed), record(FileAction::move, S::paused),
          record(FileAction::copy, S::queued)},
         true,
         "文件任务已暂停 · 2 组",
         "Files paused · 2 groups",
         1,
         3},
        {"paused with nothing pending falls through",
         {record(FileAction::copy, S::completed)},
         true,
         "文件已完成 1 组",
         "Files completed · 1 group",
         1,
         1},
        {"blocked and partial count as failures and as pending",
         {record(FileAction::copy, S::blocked), record(FileAction::move, S::partial)},
         false,
         "文件受阻 2 组",
         "2 blocked groups",
         0,
         2},
        {"paused wins over failures",
         {record(FileAction::copy, S::blocked)},
         true,
         "文件任务已暂停 · 1 组",
         "Files paused · 1 group",
         0,
         1},
        {"only completed file work counts as completed",
         {record(FileAction::markOnly, S::completed), record(FileAction::copy, S::completed),
          record(FileAction::trash, S::superseded), record(FileAction::copy, S::undone)},
         false,
         "文件已完成 1 组",
         "Files completed · 1 group",
         1,
         1},
        {"copies finished before the read add to one finished since",
         {record(FileAction::copy, S::completed), record(FileAction::copy, S::queued)},
         false,
         "文件处理中 1 组",
         "Processing 1 group",
         41,
         42,
         40},
        {"a photo decided again while its operation runs is one group",
         {running, sameGroup(record(FileAction::copy, S::queued), running)},
         false,
         "文件处理中 1 组",
         "Processing 1 group",
         0,
         1},
        {"a paused photo whose undo waits is one group",
         {paused, undoOf(record(FileAction::copy, S::queued), paused)},
         true,
         "文件任务已暂停 · 1 组",
         "Files paused · 1 group",
         0,
         1},
        {"one photo blocked twice is one blocked group",
         {blocked, sameGroup(record(FileAction::move, S::partial), blocked)},
         false,
         "文件受阻 1 组",
         "1 blocked group",
         0,
         1},
        {"work queued while the photo folder is away waits for it",
         {record(FileAction::copy, S::queued), record(FileAction::move, S::queued)},
         false,
         "等待照片文件夹回来 · 2 组",
         "Waiting for the photo folder · 2 groups",
         0,
         2,
         0,
         true},
        {"paused while the photo folder is away stays paused",
         {record(FileAction::copy, S::queued)},
         true,
         "文件任务已暂停 · 1 组",
         "Files paused · 1 group",
         0,
         1,
         0,
         true},
        {"nothing pending while the photo folder is away is finished",
         {record(FileAction::copy, S::completed)},
         false,
         "文件已完成 1 组",
         "Files completed · 1 group",
         1,
         1,
         0,
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Neither activeID nor error is set, so each result rests on the records, the earlier
        // count, the pause and the folder alone.
        ProjectFileOperationStatus status;
        status.records = test.records;
        status.completedBefore = test.completedBefore;
        status.paused = test.paused;
        EXPECT_EQ(FileOperationStatusView::label(status, false, test.sourceAway).toStdString(),
                  test.chinese);
        EXPECT_EQ(FileOperationStatusView::label(status, true, test.sourceAway).toStdString(),
                  test.english);
        // The progress functions take neither the language nor the folder's absence, so one check
        // per case covers both labels.
        EXPECT_EQ(FileOperationStatusView::progressValue(status), test.value);
        EXPECT_EQ(FileOperationStatusView::progressTotal(status), test.total);
    }
}

// Seven records go in, oldest first, and four come out in reverse order. Mark-only work is dropped
// once it is completed, superseded or undone, but a queued mark stays. The superseded trash
// operation also stays, because the filter concerns only mark-only work.
TEST(FileOperationStatusView, TheListIsNewestFirstWithoutFinishedMarkOnlyWork) {
    const FileOperationRecord copied = record(FileAction::copy, S::completed, 2, 2);
    const FileOperationRecord marked = record(FileAction::markOnly, S::completed);
    const FileOperationRecord supersededMark = record(FileAction::markOnly, S::superseded);
    const FileOperationRecord undoneMark = record(FileAction::markOnly, S::undone);
    const FileOperationRecord queuedMark = record(FileAction::markOnly, S::queued);
    const FileOperationRecord trashed = record(FileAction::trash, S::superseded);
    // An operation without members has no path to show, so its name falls back to the description
    // of its group and its file count is 0 of 0.
    const FileOperationRecord memberless = record(FileAction::move, S::blocked, 0);
    const auto shown = FileTasksSheet::listed(
        {copied, marked, supersededMark, queuedMark, undoneMark, trashed, memberless});
    // Compares ids in sequence, so a wrong order fails just as a missing entry does.
    std::vector<OperationID> ids;
    for (const auto& entry : shown) {
        ids.push_back(entry.plan.id);
    }
    EXPECT_EQ(ids, (std::vector<OperationID>{memberless.plan.id, trashed.plan.id,
                                             queuedMark.plan.id, copied.plan.id}));

    EXPECT_EQ(FileTasksSheet::name(copied).toStdString(), "day1/IMG_0.JPG");
    EXPECT_EQ(FileTasksSheet::name(memberless).toStdString(),
              memberless.plan.groupID.description());
    // The pair is completed files, then all files. Three members with one completed checkpoint
    // give 1 of 3.
    EXPECT_EQ(FileTasksSheet::files(copied), std::make_pair(2, 2));
    EXPECT_EQ(FileTasksSheet::files(record(FileAction::copy, S::partial, 3, 1)),
              std::make_pair(1, 3));
    EXPECT_EQ(FileTasksSheet::files(memberless), std::make_pair(0, 0));
}

// The sheet shows its own read of the whole journal, with what the status
// holds in a newer revision (a checkpoint since the read) and what was
// journaled after the read.
TEST(FileOperationStatusView, TheSheetMergesItsJournalReadWithTheNewerStatus) {
    const FileOperationRecord finished = record(FileAction::copy, S::completed, 1, 1);
    FileOperationRecord runningAtRead = record(FileAction::copy, S::running);
    runningAtRead.revision = 2;
    // Copying the record keeps its operation id, so the merge sees a newer revision of the same
    // operation and not a second one. Revision 3 from the status replaces revision 2 from the
    // read, in the same place.
    FileOperationRecord runningNow = runningAtRead;
    runningNow.revision = 3;
    runningNow.checkpoints[0].phase = FileMemberPhase::completed;
    FileOperationRecord doneAtRead = record(FileAction::move, S::completed, 1, 1);
    doneAtRead.revision = 5;
    // The opposite case: the status still holds revision 4 as running while the read already has
    // revision 5 as completed, so the read must win.
    FileOperationRecord staleInStatus = doneAtRead;
    staleInStatus.state = S::running;
    staleInStatus.revision = 4;
    const FileOperationRecord journaledSince = record(FileAction::copy, S::queued);

    const auto shown = FileTasksSheet::merged({finished, runningAtRead, doneAtRead},
                                              {runningNow, staleInStatus, journaledSince});
    EXPECT_EQ(shown,
              (std::vector<FileOperationRecord>{finished, runningNow, doneAtRead, journaledSince}));
    EXPECT_EQ(FileTasksSheet::merged({}, {journaledSince}),
              std::vector<FileOperationRecord>{journaledSince})
        << "before the first read lands, the status's records";

    // A group read again: its copy undone since, and the undo that did it.
    FileOperationRecord undoneNow = finished;
    undoneNow.state = S::undone;
    undoneNow.revision = finished.revision + 1;
    FileOperationRecord undo = record(FileAction::copy, S::completed, 1, 1);
    undo.plan.groupID = finished.plan.groupID;
    undo.plan.undoOf = finished.plan.id;
    EXPECT_EQ(
        FileTasksSheet::merged(shown, {undoneNow, undo}),
        (std::vector<FileOperationRecord>{undoneNow, runningNow, doneAtRead, journaledSince, undo}))
        << "a group's newer read replaces its records and adds the new ones";
}

// Which groups the sheet reads again after a publication: only those whose
// records changed where the status does not show them.
TEST(FileOperationStatusView, TheSheetReadsAgainOnlyGroupsChangedOutOfTheStatusSight) {
    // The queued, running and completed versions are copies of one another, so they share one
    // operation id and one group. Only the state and the revision advance.
    const FileOperationRecord queued = record(FileAction::copy, S::queued);
    FileOperationRecord running = queued;
    running.state = S::running;
    running.revision = 1;
    FileOperationRecord completed = running;
    completed.state = S::completed;
    completed.revision = 2;
    const FileOperationRecord other = record(FileAction::move, S::blocked);
    FileOperationRecord undo = record(FileAction::copy, S::queued);
    // The undo names an operation that occurs in neither list, so the comparison has only the undo
    // itself to tell it that some older record has changed.
    undo.plan.undoOf = OperationID::random();
    FileOperationRecord sameGroup = record(FileAction::copy, S::queued);
    sameGroup.plan.groupID = queued.plan.groupID;
    FileOperationRecord undoCompleted = undo;
    undoCompleted.state = S::completed;
    undoCompleted.revision = 3;
    // The lists before and after stand for two successive publications of the status. The last
    // field holds the groups that must be read again, in the order they are met.
    struct Case {
        const char* name;
        std::vector<FileOperationRecord> before;
        std::vector<FileOperationRecord> after;
        std::vector<GroupID> groups;
    };
    // A record that vanishes while unfinished calls for a read, since its final state was never
    // seen. One that was last seen completed does not. An undo newly seen as completed also calls
    // for a read, because the record it reversed has changed as well; if it was completed in the
    // earlier list too, nothing is due. When queued and sameGroup both vanish, their shared group
    // is listed once, ahead of the group of other.
    const Case cases[] = {
        {"a step the status shows", {queued, other}, {running, other}, {}},
        {"a record journaled since, shown", {other}, {other, queued}, {}},
        {"finished while shown, then gone from the status", {completed}, {}, {}},
        {"finished while shown", {running}, {completed}, {}},
        {"gone unfinished: superseded or undone at once",
         {queued, other},
         {other},
         {queued.plan.groupID}},
        {"a finished undo undid a record the status never held",
         {undo},
         {undoCompleted},
         {undo.plan.groupID}},
        {"an undo journaled and finished between two publications",
         {},
         {undoCompleted},
         {undo.plan.groupID}},
        {"a finished undo seen before", {undoCompleted}, {undoCompleted}, {}},
        {"each group once, in the order met",
         {queued, sameGroup, other},
         {},
         {queued.plan.groupID, other.plan.groupID}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileTasksSheet::changedGroups(c.before, c.after), c.groups);
    }
}

TEST(FileOperationStatusView, AnUndoEntryNamesTheUndoOfItsActionInBothLanguages) {
    struct Case {
        FileAction action;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {FileAction::copy, "撤销复制 · 已完成", "Undo copy · Completed"},
        {FileAction::move, "撤销移动 · 已完成", "Undo move · Completed"},
        {FileAction::trash, "撤销移到废纸篓 · 已完成", "Undo move to Trash · Completed"},
        {FileAction::markOnly, "撤销标记 · 已完成", "Undo mark · Completed"},
    };
    for (const Case& c : cases) {
        // The undo carries the same action as the operation it reverses. Only its undoOf field
        // turns "Copy" into "Undo copy", which is why the forward record, without that field, must
        // keep the plain wording.
        FileOperationRecord forward = record(c.action, S::undone);
        FileOperationRecord undo = record(c.action, S::completed);
        undo.plan.undoOf = forward.plan.id;
        EXPECT_EQ(FileTasksSheet::described(undo, false).toStdString(), c.chinese);
        EXPECT_EQ(FileTasksSheet::described(undo, true).toStdString(), c.english);
        // The forward operation keeps its plain action.
        EXPECT_EQ(FileTasksSheet::described(forward, true).toStdString(),
                  (FileOperationStatusView::action(c.action, true) + QStringLiteral(" · Undone"))
                      .toStdString());
    }
}

// The status row and its sheet over a real project: two photos, selected
// ones copied to the output folder, rejected ones only marked.
struct StatusFixture {
    // A boundary hook is built into a store when it is made, so a test that needs one gets a new
    // store before anything is loaded or shown. An empty hook tests false and leaves the harness's
    // own store in use.
    explicit StatusFixture(FileOperationCoordinator::BoundaryHook boundary = {}) {
        if (boundary) {
            harness.store = harness.makeStore(std::move(boundary));
        }
        // Loading runs to its end before the view exists, so the first text a test reads already
        // describes the loaded project.
        harness.run(harness.store->load());
        window.resize(600, 40);
        view = new FileOperationStatusView(harness.store, harness.preferences, harness.runtime.main,
                                           &window);
        window.show();
        settleViews(harness);
    }
    // The view goes first, while the store, the preferences and the runtime it was given are still
    // alive. Deleting a child also takes it off its parent, so the window will not delete it
    // again. The last settling lets remaining work run before the harness itself goes.
    ~StatusFixture() {
        delete view;
        settleViews(harness);
    }
    ProjectStore& store() { return *harness.store; }
    // Returns when the decision has been taken, which can be before its files are copied. Tests
    // that need the copy on disk call awaitIdleQueue afterwards.
    void decide(int photo, PhotoDecision decision) {
        harness.run(store().decide(decision, harness.shoot.group(photo)));
    }
    QString status() const { return textOf(*view, QStringLiteral("file.operations.status")); }
    QPushButton* button(const char* name) const {
        return child<QPushButton>(*view, QString::fromLatin1(name));
    }
    // Both conditions are needed: between two tasks none may be active while work still waits. A
    // paused queue with work left does not meet them, so resume it before waiting here.
    void awaitIdleQueue() {
        settleUntil(harness, [this] {
            const auto& status = store().fileOperations.value();
            return !status.activeID && status.pending() == 0;
        });
    }

    // Members are destroyed in reverse order, so with the harness declared first it outlives the
    // window.
    StoreHarness harness{2};
    QWidget window;
    FileOperationStatusView* view = nullptr;
};

// Follows one copy through every state the row can show for it: nothing to do, paused, waiting for
// the folder, completed. No record is made up here; each text comes from the store's real queue.
TEST(FileOperationStatusView, FollowsARealQueueThroughPauseOfflineResumeAndCompletion) {
    StatusFixture fixture;
    EXPECT_EQ(fixture.status().toStdString(), "文件已完成 0 组");
    // With nothing pending there is nothing to stop and nothing to continue, so neither button is
    // offered.
    EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.pause")));
    EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.resume")));
    auto* progress = child<QProgressBar>(*fixture.view, QStringLiteral("file.operations.progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->maximum(), 1) << "an empty queue shows an empty bar, never 0 of 0";
    EXPECT_EQ(progress->value(), 0);

    // Pause through the view's own button while nothing is pending is not
    // offered; pause the queue directly, then decide.
    fixture.harness.run(fixture.store().fileQueue().pause());
    fixture.decide(1, PhotoDecision::selected);
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "文件任务已暂停 · 1 组");
    QPushButton* resume = fixture.button("file.operations.resume");
    ASSERT_TRUE(shownIn(fixture.window, resume));
    EXPECT_TRUE(resume->isEnabled());
    EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.pause")));

    // The source folder goes offline (a card unplugged): Resume stays and
    // can be pressed; it lifts the pause at once, and the copy waits for the
    // folder with nothing more to press.
    const fs::path away = fixture.harness.shoot.disk.path() / "Elsewhere" / "Shoot";
    // The rename needs an existing parent directory, so that is created first. The new place is on
    // the same test disk, and to the store the folder has simply gone.
    fs::create_directories(away.parent_path());
    fs::rename(fixture.harness.shoot.source, away);
    // The store is told to look at the folder again; the checks that follow do not depend on a
    // file watcher noticing the move in time.
    fixture.harness.run(fixture.store().refreshSource());
    settleViews(fixture.harness);
    ASSERT_TRUE(shownIn(fixture.window, resume));
    EXPECT_TRUE(resume->isEnabled());
    QTest::mouseClick(resume, Qt::LeftButton);
    // The click only starts the resume, so the test waits until the published status is no longer
    // paused.
    settleUntil(fixture.harness, [&] { return !fixture.store().fileOperations.value().paused; });
    EXPECT_FALSE(shownIn(fixture.window, resume));
    // The pause is lifted, yet nothing may have been copied, since the photo's folder is still
    // away.
    EXPECT_FALSE(fs::exists(fixture.harness.shoot.output / "IMG_0001.JPG"));
    // It says what it waits for, not that it is processing.
    EXPECT_EQ(fixture.status().toStdString(), "等待照片文件夹回来 · 1 组");

    // Only the folder's return is simulated, without a click, so the waiting copy has to start
    // because the source is there again.
    fs::rename(away, fixture.harness.shoot.source);
    fixture.harness.run(fixture.store().refreshSource());
    fixture.awaitIdleQueue();
    EXPECT_TRUE(fs::exists(fixture.harness.shoot.output / "IMG_0001.JPG"));
    EXPECT_EQ(fixture.status().toStdString(), "文件已完成 1 组");
    // One finished group and nothing pending make 1 of 1. At the start the maximum was also 1, but
    // the value was 0.
    EXPECT_EQ(progress->value(), 1);
    EXPECT_EQ(progress->maximum(), 1);
    EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.resume")));

    // The language follows the preference at once.
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "Files completed · 1 group");
}

TEST(FileOperationStatusView, TheSheetListsLiveEntriesWithoutRetryOnTheRunningOne) {
    // The first copy is held before its commit, so it stays the running one.
    auto gate = std::make_shared<std::optional<BoundaryGate>>();
    StatusFixture fixture([gate](FileOperationBoundary point) { return (*gate)->hook()(point); });
    gate->emplace(fixture.harness.runtime.main, FileOperationBoundary::beforeCommit(0));
    fixture.decide(2, PhotoDecision::skipped); // mark only: finished at once, not listed
    // The mark is finished before the copy is decided. This puts the mark at index 0 of the
    // journal and the copy at index 1, the positions used below.
    fixture.awaitIdleQueue();
    fixture.decide(1, PhotoDecision::selected);
    // From here the copy stands still at the gate as the active task, so the checks that follow
    // cannot race with its completion.
    settleUntil(fixture.harness, [&] { return (*gate)->reached(); });

    EXPECT_EQ(fixture.status().toStdString(), "文件处理中 1 组");
    EXPECT_TRUE(shownIn(fixture.window,
                        child<QWidget>(*fixture.view, QStringLiteral("file.operations.activity"))));
    QPushButton* pause = fixture.button("file.operations.pause");
    ASSERT_TRUE(shownIn(fixture.window, pause));

    QTest::mouseClick(child<QToolButton>(*fixture.view, QStringLiteral("file.operations.status")),
                      Qt::LeftButton);
    settleViews(fixture.harness);
    ASSERT_TRUE(fixture.view->showingTasks());
    FileTasksSheet* sheet = fixture.view->tasksSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.title")).toStdString(), "文件任务");
    // Two decisions are saved, the skip and the pick. No files are completed yet: the mark touched
    // none and the copy is still held.
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.counts")).toStdString(),
              "已保存决定 2 组 · 文件已完成 0 组");
    // The journal is read for the ids because the widgets of each entry are named after the
    // operation's id.
    const auto journal = fixture.harness.shoot.journal();
    ASSERT_EQ(journal.size(), 2u);
    const QString copyID = QString::fromStdString(journal[1].plan.id.description());
    const QString markID = QString::fromStdString(journal[0].plan.id.description());
    EXPECT_EQ(fixture.store().fileOperations->records.size(), 1u)
        << "the status holds the unfinished copy; the sheet reads the rest";
    EXPECT_NE(child<QWidget>(*sheet, QStringLiteral("file.operations.entry.") + copyID), nullptr);
    EXPECT_EQ(child<QWidget>(*sheet, QStringLiteral("file.operations.entry.") + markID), nullptr)
        << "finished mark-only work is not listed";
    EXPECT_EQ(child<QWidget>(*sheet, QStringLiteral("file.operations.retry.") + copyID), nullptr)
        << "the worker runs it now";

    // Pausing stops the copy resumable: it gains its Retry, live.
    QTest::mouseClick(pause, Qt::LeftButton);
    // The gate is still closed, so the pause has to end the held copy by itself. A cleared
    // activeID shows that the worker has let go of it.
    settleUntil(fixture.harness, [&] { return !fixture.store().fileOperations->activeID; });
    EXPECT_EQ(fixture.status().toStdString(), "文件任务已暂停 · 1 组");
    // Looked up after the pause, because the button did not exist while the copy was running.
    auto* retry = child<QPushButton>(*sheet, QStringLiteral("file.operations.retry.") + copyID);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    EXPECT_FALSE(
        shownIn(*sheet, child<QPushButton>(*sheet, QStringLiteral("file.operations.retry"))))
        << "a pause is no failure";

    (*gate)->open();
    QTest::mouseClick(retry, Qt::LeftButton);
    fixture.awaitIdleQueue();
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.counts")).toStdString(),
              "已保存决定 2 组 · 文件已完成 1 组");
    EXPECT_EQ(child<QPushButton>(*sheet, QStringLiteral("file.operations.retry.") + copyID),
              nullptr)
        << "a completed copy has nothing to retry";
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.counts")).toStdString(),
              "Decisions saved · 2 groups · Files completed · 1 group");
    const QWidget* copied =
        child<QWidget>(*sheet, QStringLiteral("file.operations.entry.") + copyID);
    ASSERT_NE(copied, nullptr);
    // The entry's accessible name carries its file count, completed over all: one member copied
    // out of one.
    EXPECT_TRUE(copied->accessibleName().contains(QStringLiteral(", 1/1 file completed")))
        << copied->accessibleName().toStdString();

    // The Return key must close the sheet, and the row must then report that it is no longer
    // showing it.
    QTest::keyClick(sheet, Qt::Key_Return);
    settleViews(fixture.harness);
    EXPECT_FALSE(fixture.view->showingTasks());
}

TEST(FileOperationStatusView, AnUndoneCopyListsTheUndoAsSuchAndCountsNoCompletedGroup) {
    StatusFixture fixture;
    fixture.decide(1, PhotoDecision::selected);
    fixture.awaitIdleQueue();
    ASSERT_TRUE(fs::exists(fixture.harness.shoot.output / "IMG_0001.JPG"));
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "文件已完成 1 组");
    // The undo is queued as a file operation too, so the wait has to be repeated before the output
    // folder is checked.
    fixture.harness.run(fixture.store().undoLastDecision());
    fixture.awaitIdleQueue();
    ASSERT_FALSE(fs::exists(fixture.harness.shoot.output / "IMG_0001.JPG"));
    settleViews(fixture.harness);
    // The journal now holds an undone copy and a completed undo, and neither counts as a finished
    // group: 0, not 1.
    EXPECT_EQ(fixture.status().toStdString(), "文件已完成 0 组")
        << "the copy was taken back: no group's files are done";

    QTest::mouseClick(child<QToolButton>(*fixture.view, QStringLiteral("file.operations.status")),
                      Qt::LeftButton);
    settleViews(fixture.harness);
    FileTasksSheet* sheet = fixture.view->tasksSheet();
    ASSERT_NE(sheet, nullptr);
    // Both operations are finished and have left the status, so whatever the sheet shows of them
    // must come from its own read.
    EXPECT_TRUE(fixture.store().fileOperations->records.empty());
    const std::vector<FileOperationRecord> records = fixture.harness.shoot.journal();
    ASSERT_EQ(records.size(), 2u);
    // Stops the test here if the second record is no undo, since the texts expected below are
    // worded for one.
    ASSERT_TRUE(records[1].plan.undoOf.has_value());
    // Returns the text of an entry's kind label, or "<missing>" as long as the sheet has no such
    // label. The wait below relies on that value to see the entry arrive.
    const auto kind = [&](const FileOperationRecord& entry) {
        return textOf(*sheet, QStringLiteral("file.operations.kind.") +
                                  QString::fromStdString(entry.plan.id.description()))
            .toStdString();
    };
    // Finished records are the sheet's own read of the journal.
    settleUntil(fixture.harness, [&] { return kind(records[0]) != "<missing>"; });
    EXPECT_EQ(kind(records[1]), "撤销复制 · 已完成");
    EXPECT_EQ(kind(records[0]), "复制 · 已撤销");

    // The sheet stays open through the change, so entries it already lists must be reworded in
    // place of the Chinese text.
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    EXPECT_EQ(kind(records[1]), "Undo copy · Completed");
    EXPECT_EQ(kind(records[0]), "Copy · Undone");
}

// The copy an undo reverses is finished, so no status ever holds it: the
// open sheet learns that it was undone by reading its group again.
TEST(FileOperationStatusView, AnOpenSheetShowsTheCopyAnUndoTookBack) {
    StatusFixture fixture;
    fixture.decide(1, PhotoDecision::selected);
    fixture.awaitIdleQueue();
    // The sheet is opened before the undo and stays open, so what opening it reads cannot already
    // contain the undone state.
    fixture.view->showTasks();
    settleViews(fixture.harness);
    FileTasksSheet* sheet = fixture.view->tasksSheet();
    ASSERT_NE(sheet, nullptr);
    const auto kind = [&](const OperationID& id) {
        return textOf(*sheet, QStringLiteral("file.operations.kind.") +
                                  QString::fromStdString(id.description()))
            .toStdString();
    };
    // at() throws if the journal is empty, so a copy that was never journaled fails here and is
    // not read out of bounds.
    const OperationID copy = fixture.harness.shoot.journal().at(0).plan.id;
    // Waits until the sheet has shown the copy as completed. Only then does the later change to
    // undone prove that an entry already on display was updated.
    settleUntil(fixture.harness, [&] { return kind(copy) == "复制 · 已完成"; });

    fixture.harness.run(fixture.store().undoLastDecision());
    fixture.awaitIdleQueue();
    const std::vector<FileOperationRecord> records = fixture.harness.shoot.journal();
    ASSERT_EQ(records.size(), 2u);
    // The second read finishes some time after the queue is idle, so the new text is waited for
    // and not checked at once.
    settleUntil(fixture.harness, [&] { return kind(copy) == "复制 · 已撤销"; });
    EXPECT_EQ(kind(records[1].plan.id), "撤销复制 · 已完成");
}

TEST(FileOperationStatusView, FailuresTurnTheStatusOrangeAndOfferRetries) {
    StatusFixture fixture;
    // The status is written straight into the store's published value. Nothing fails on disk, and
    // the queue has no work of its own here, since the test takes no decision.
    ProjectFileOperationStatus status;
    status.records = {
        record(FileAction::copy, S::blocked, 1, 0, "Selected output directory is unavailable"),
        record(FileAction::move, S::partial, 2, 1)};
    fixture.store().fileOperations.set(status);
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "文件受阻 2 组");
    auto* statusButton =
        child<QToolButton>(*fixture.view, QStringLiteral("file.operations.status"));
    // The button marks itself with a property, so the test can check the warning without comparing
    // colours.
    EXPECT_TRUE(statusButton->property("warning").toBool());
    EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.pause")))
        << "stopped tasks wait for Retry: no pause stops them";

    fixture.view->showTasks();
    settleViews(fixture.harness);
    FileTasksSheet* sheet = fixture.view->tasksSheet();
    ASSERT_NE(sheet, nullptr);
    // Blocked and partial tasks have both stopped, so each gets its own Retry beside the one for
    // the whole sheet.
    for (const auto& entry : status.records) {
        EXPECT_NE(
            child<QPushButton>(*sheet, QStringLiteral("file.operations.retry.") +
                                           QString::fromStdString(entry.plan.id.description())),
            nullptr);
    }
    EXPECT_TRUE(
        shownIn(*sheet, child<QPushButton>(*sheet, QStringLiteral("file.operations.retry"))));

    // A failure of the queue itself names the whole queue blocked.
    status.records.clear();
    status.error = "Project database is locked";
    fixture.store().fileOperations.set(status);
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "文件队列受阻");
    // This error belongs to the queue and not to one task, and the sheet shows its text just as it
    // was set.
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.error")).toStdString(),
              "Project database is locked");
    EXPECT_TRUE(
        shownIn(*sheet, child<QPushButton>(*sheet, QStringLiteral("file.operations.retry"))));

    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    settleViews(fixture.harness);
    EXPECT_EQ(fixture.status().toStdString(), "File queue blocked");
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.dismiss")).toStdString(), "Close");
    EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.retry")).toStdString(),
              "Retry unfinished tasks");
}

// A pick whose file is moved out by hand before the queue comes to it: its
// task stops, and every line about it speaks the interface's language and
// says what ends it. Back unchanged, the pick is carried out by itself and
// the bar and the sheet say so with nobody touching the queue; back changed,
// the task stops again and says Undo takes the pick back.
TEST(FileOperationStatusView, APickWhoseFileLeftSaysWhatEndsItAndClearsOnceCarriedOut) {
    // The phrases that start with a closing quotation mark are the tail of a sentence. The test
    // puts an opening mark and the file name in front, which gives “IMG_0002.JPG” and then the
    // reason.
    struct Words {
        const char* language;
        const char* away;
        const char* changed;
        const char* undo;
        const char* done;
    };
    const Words chinese{"zh-Hans",
                        "”已经不在文件夹里：这个决定已记下，文件回到文件夹后会自动执行。",
                        "”在做出决定之后被改动过", "撤销（Ctrl+Z）", "文件已完成 1 组"};
    const Words english{"en",
                        "” is no longer in the folder: the decision is kept, and carried out "
                        "by itself once the file is back.",
                        "” was changed after the decision", "Undo (Ctrl+Z)",
                        "Files completed · 1 group"};
    const struct {
        const char* name;
        bool changed;
    } cases[] = {{"back unchanged", false}, {"back changed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a harness of its own, so the journal and the files of the first case
        // cannot affect the second.
        StoreHarness harness(3);
        // The delay has to be set before makeStore so that the new store is built with it. It
        // leaves a decision waiting for 500 milliseconds on the harness's clock, which moves when
        // the test advances it, and the file is taken away in that gap.
        harness.decisionSettling = std::chrono::milliseconds(500);
        harness.store = harness.makeStore();
        ProjectStore& store = *harness.store;
        harness.run(store.load());
        QWidget window;
        window.resize(600, 40);
        auto* view = new FileOperationStatusView(harness.store, harness.preferences,
                                                 harness.runtime.main, &window);
        window.show();
        view->showTasks();
        settleViews(harness);
        FileTasksSheet* sheet = view->tasksSheet();
        ASSERT_NE(sheet, nullptr);

        const fs::path photo = harness.shoot.source / "IMG_0002.JPG";
        const fs::path away = harness.shoot.disk.path() / "IMG_0002.JPG";
        bool shown = false;
        // Spawned and not run to its end, because the test has to act while the decision is still
        // settling. The callback reports when the decision is shown, and the file must not move
        // before that.
        const SharedTask<void> pick = spawn(
            harness.runtime.main, store.decide(PhotoDecision::selected, harness.shoot.group(2),
                                               [&shown] { shown = true; }));
        settleUntil(harness, [&] { return shown; });
        fs::rename(photo, away);
        // The store has to notice that the photo is gone before the clock moves on, so that the
        // queue finds the file missing when it starts the task.
        settleUntil(harness, [&] { return !findPhotoNamed(store, "IMG_0002.JPG"); });
        harness.clock.advance(std::chrono::milliseconds(500));
        // Waits for three things: the decision's task has ended, no worker is left, and the
        // failure is published. Any one of them alone could hold before the texts are ready.
        settleUntil(harness, [&] {
            return pick.isDone() && !store.fileQueue().worker() &&
                   !store.fileOperations->failures().empty();
        });
        const auto journal = harness.shoot.journal();
        ASSERT_EQ(journal.size(), 1u);
        const QString entryName = QStringLiteral("file.operations.entry.") +
                                  QString::fromStdString(journal[0].plan.id.description());
        // Looks the entry up on each call, so a widget replaced after a language change is never
        // read through an old pointer. The placeholder turns a missing entry into a readable
        // failure.
        const auto row = [&] {
            const QWidget* entry = child<QWidget>(*sheet, entryName);
            return entry ? entry->accessibleName().toStdString() : std::string("<missing>");
        };
        for (const Words& words : {chinese, english}) {
            SCOPED_TRACE(words.language);
            harness.preferences.setValue(UserPreferences::language, Json(words.language));
            settleViews(harness);
            const std::string expected = std::string("“IMG_0002.JPG") + words.away;
            EXPECT_NE(row().find(expected), std::string::npos) << row();
            // The recorded error is raw English text beginning with "Member changed". It must not
            // show through in either language, not even in English, where the sheet has its own
            // wording.
            EXPECT_EQ(row().find("Member changed"), std::string::npos) << row();
            EXPECT_EQ(textOf(*sheet, QStringLiteral("file.operations.error")).toStdString(),
                      expected);
        }

        // The bytes are appended while the file is still away, so the store never sees the
        // original return first. The temporary stream closes at the end of its statement, before
        // the rename puts the file back.
        if (c.changed) {
            const std::string bytes = "a different file under the photo's name";
            std::ofstream(away, std::ios::binary | std::ios::app) << bytes;
        }
        fs::rename(away, photo);
        if (!c.changed) {
            // Carried out by itself: nobody retries, resumes or decides.
            settleUntil(harness, [&] {
                // The copy appearing in the output folder is not enough, since the journal and the
                // status may still be catching up. All four conditions together mean that the task
                // is finished and its failure has been taken down.
                return !store.fileQueue().worker() && harness.shoot.journalHasNothingToRun() &&
                       store.fileOperations->failures().empty() &&
                       fs::exists(harness.shoot.output / "IMG_0002.JPG");
            });
            for (const Words& words : {chinese, english}) {
                SCOPED_TRACE(words.language);
                harness.preferences.setValue(UserPreferences::language, Json(words.language));
                settleViews(harness);
                EXPECT_EQ(textOf(*view, QStringLiteral("file.operations.status")).toStdString(),
                          words.done);
                // The row turned to a warning when the task stopped, so the mark has to be
                // withdrawn as well as the text.
                EXPECT_FALSE(child<QToolButton>(*view, QStringLiteral("file.operations.status"))
                                 ->property("warning")
                                 .toBool());
                EXPECT_FALSE(shownIn(
                    *sheet, child<QWidget>(*sheet, QStringLiteral("file.operations.error"))));
                // The failure sentences close the file name with this quotation mark, so its
                // absence shows that no such sentence is left in the entry.
                EXPECT_EQ(row().find("”"), std::string::npos) << "no failure line: " << row();
            }
        } else {
            // The failure from the missing file may still be listed when the file returns, so the
            // count alone would be satisfied too early. The beginning of the recorded error tells
            // the second stop from the first.
            settleUntil(harness, [&] {
                const auto failed = store.fileOperations->failures();
                return !store.fileQueue().worker() && failed.size() == 1 &&
                       failed[0].error.value_or("").starts_with("Member changed outside");
            });
            for (const Words& words : {chinese, english}) {
                SCOPED_TRACE(words.language);
                harness.preferences.setValue(UserPreferences::language, Json(words.language));
                settleViews(harness);
                // The same file name now carries a different reason, and the entry must also name
                // Undo, because putting the file back has not ended the task.
                EXPECT_NE(row().find(std::string("“IMG_0002.JPG") + words.changed),
                          std::string::npos)
                    << row();
                EXPECT_NE(row().find(words.undo), std::string::npos) << row();
                EXPECT_EQ(row().find("Member changed"), std::string::npos) << row();
            }
        }
        harness.preferences.setValue(UserPreferences::language, Json("zh-Hans"));
        // The sheet is closed before its view is deleted, and both happen while the window and the
        // harness still exist. The last settling runs what they left in the event loop.
        sheet->close();
        delete view;
        settleViews(harness);
    }
}

// Pause stops what the queue would go on with by itself; beside a task that
// stopped on a failure (it waits for Retry in File tasks) it would stop
// nothing, so it is not offered there.
TEST(FileOperationStatusView, PauseIsOfferedOnlyBesideWorkTheQueueGoesOnWith) {
    // The statuses below are published by hand, so one fixture serves all cases and no file is
    // touched.
    StatusFixture fixture;
    const FileOperationRecord blocked = record(FileAction::copy, S::blocked, 1, 0, "Full disk");
    const FileOperationRecord queued = record(FileAction::copy, S::queued);
    const FileOperationRecord running = record(FileAction::move, S::running);
    // The label and the button are checked together because they follow different rules. The label
    // may speak of failures while Pause is offered for other work that can still go on.
    struct Case {
        const char* name;
        std::vector<FileOperationRecord> records;
        std::optional<OperationID> active;
        const char* label;
        bool pause;
    };
    // A queued decision behind a blocked task of the same photo cannot go on, so it earns no
    // Pause, while the same record for another photo does. In that last case the label still says
    // 1 blocked group, since it counts the failures and not the queued copy.
    const Case cases[] = {
        {"one blocked task", {blocked}, std::nullopt, "1 blocked group", false},
        {"blocked and partial",
         {blocked, record(FileAction::trash, S::partial)},
         std::nullopt,
         "2 blocked groups",
         false},
        {"a decision queued behind a blocked task of its photo",
         {blocked, sameGroup(queued, blocked)},
         std::nullopt,
         "1 blocked group",
         false},
        {"another photo still to copy", {blocked, queued}, std::nullopt, "1 blocked group", true},
        {"a task running", {running}, running.plan.id, "Processing 1 group", true},
    };
    fixture.harness.preferences.setValue(UserPreferences::language, Json("en"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new status for each case leaves paused unset, so Resume must stay hidden throughout,
        // and no active id carries over from the case before.
        ProjectFileOperationStatus status;
        status.records = c.records;
        status.activeID = c.active;
        fixture.store().fileOperations.set(status);
        settleViews(fixture.harness);
        EXPECT_EQ(fixture.status().toStdString(), c.label);
        // Compares visibility with the expected flag, so a Pause button that is missing and one
        // that is wrongly offered both fail.
        EXPECT_EQ(shownIn(fixture.window, fixture.button("file.operations.pause")), c.pause);
        EXPECT_FALSE(shownIn(fixture.window, fixture.button("file.operations.resume")));
    }
}

} // namespace file_operation_status_view_test
} // namespace zorvik::app
