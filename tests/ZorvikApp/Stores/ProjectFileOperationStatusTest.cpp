#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/Foundation/Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::app {
namespace project_file_operation_status_test {

FileOperationRecord record(FileAction action, FileOperationState state) {
    const FileOperationPlan plan{.id = OperationID::random(),
                                 .projectID = ProjectID::random(),
                                 .groupID = GroupID::random(),
                                 .rules = {},
                                 .source = {},
                                 .action = action,
                                 .members = {}};
    return FileOperationRecord(plan, state, std::nullopt);
}

TEST(ProjectFileOperationStatus, CountsPendingCompletedAndFailuresByState) {
    using S = FileOperationState;
    ProjectFileOperationStatus status;
    EXPECT_EQ(status.pending(), 0);
    EXPECT_EQ(status.completed(), 0);
    EXPECT_TRUE(status.failures().empty());

    status.records = {
        record(FileAction::copy, S::queued),     record(FileAction::copy, S::running),
        record(FileAction::move, S::paused),     record(FileAction::copy, S::blocked),
        record(FileAction::trash, S::partial),   record(FileAction::copy, S::completed),
        record(FileAction::move, S::completed),  record(FileAction::markOnly, S::completed),
        record(FileAction::copy, S::superseded), record(FileAction::copy, S::undone),
    };
    // Paused waits for a resume: unfinished, but no failure. A completed
    // mark-only operation changed no file; superseded and undone count nowhere.
    EXPECT_EQ(status.pending(), 5);
    EXPECT_EQ(status.completed(), 2);
    const auto failures = status.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].plan.id, status.records[3].plan.id);
    EXPECT_EQ(failures[1].plan.id, status.records[4].plan.id);
}

TEST(ProjectFileOperationStatus, AnUndoneOperationAndItsUndoCountAsNoCompletedGroup) {
    using S = FileOperationState;
    ProjectFileOperationStatus status;
    for (const FileAction action : {FileAction::copy, FileAction::move, FileAction::trash}) {
        FileOperationRecord forward = record(action, S::undone);
        FileOperationRecord undo = record(action, S::completed);
        undo.plan.undoOf = forward.plan.id;
        status.records.push_back(forward);
        status.records.push_back(undo);
    }
    status.records.push_back(record(FileAction::copy, S::completed));
    EXPECT_EQ(status.completed(), 1) << "only the copy that stands";

    // An undo still under way is pending like any other operation.
    FileOperationRecord running = record(FileAction::copy, S::running);
    running.plan.undoOf = status.records.back().plan.id;
    status.records.push_back(running);
    EXPECT_EQ(status.pending(), 1);
    EXPECT_EQ(status.completed(), 1);
}

TEST(ProjectFileOperationStatus, JsonKeepsEveryField) {
    ProjectFileOperationStatus status;
    status.records = {record(FileAction::copy, FileOperationState::queued)};
    status.activeID = status.records[0].plan.id;
    status.completedBefore = 12;
    status.paused = true;
    status.error = "Task queue is full";
    const auto decoded = ProjectFileOperationStatus::fromJson(status.toJson());
    EXPECT_EQ(decoded.records, status.records);
    EXPECT_EQ(decoded.completedBefore, 12);
    EXPECT_EQ(decoded.activeID, status.activeID);
    EXPECT_TRUE(decoded.paused);
    EXPECT_EQ(decoded.error, status.error);

    Json beforeTheCount = status.toJson();
    beforeTheCount.erase("completedBefore");
    EXPECT_EQ(ProjectFileOperationStatus::fromJson(beforeTheCount).completedBefore, 0);

    Json missingPause = status.toJson();
    missingPause.erase("paused");
    EXPECT_ANY_THROW(ProjectFileOperationStatus::fromJson(missingPause));
}

} // namespace project_file_operation_status_test
} // namespace zorvik::app
