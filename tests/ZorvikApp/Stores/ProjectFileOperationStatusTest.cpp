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

// What the status bar counts and offers is the user's photos, not records:
// a photo decided again while its first operation runs, or one whose
// operation waits behind its undo, is one group.
TEST(ProjectFileOperationStatus, CountsGroupsAndSaysWhetherTheQueueGoesOnByItself) {
    using S = FileOperationState;
    const auto inGroup = [](FileOperationRecord record, const FileOperationRecord& other) {
        record.plan.groupID = other.plan.groupID;
        return record;
    };
    const auto undoOf = [](FileOperationRecord undo, const FileOperationRecord& forward) {
        undo.plan.groupID = forward.plan.groupID;
        undo.plan.undoOf = forward.plan.id;
        return undo;
    };
    const FileOperationRecord running = record(FileAction::trash, S::running);
    const FileOperationRecord blocked = record(FileAction::copy, S::blocked);
    const FileOperationRecord partial = record(FileAction::move, S::partial);
    const FileOperationRecord paused = record(FileAction::copy, S::paused);
    struct Case {
        const char* name;
        std::vector<FileOperationRecord> records;
        bool active;
        std::int64_t pendingGroups;
        std::int64_t blockedGroups;
        bool goesOn;
    };
    const Case cases[] = {
        {"nothing listed", {}, false, 0, 0, false},
        {"finished work only",
         {record(FileAction::copy, S::completed), record(FileAction::copy, S::superseded)},
         false,
         0,
         0,
         false},
        {"a decision again behind the photo's running operation",
         {running, inGroup(record(FileAction::copy, S::queued), running)},
         true,
         1,
         0,
         true},
        {"a queued decision waits for the settling time",
         {record(FileAction::copy, S::queued)},
         false,
         1,
         0,
         true},
        {"blocked and partial on one photo",
         {blocked, inGroup(record(FileAction::move, S::partial), blocked)},
         false,
         1,
         1,
         false},
        {"two stopped photos wait for Retry", {blocked, partial}, false, 2, 2, false},
        {"a queued decision behind a stopped one waits too",
         {blocked, inGroup(record(FileAction::copy, S::queued), blocked)},
         false,
         1,
         1,
         false},
        {"a stopped photo beside one still queued",
         {blocked, record(FileAction::copy, S::queued)},
         false,
         2,
         1,
         true},
        {"an operation a pause stopped waits for a resume", {paused}, false, 1, 0, false},
        {"its undo runs ahead of it",
         {paused, undoOf(record(FileAction::copy, S::queued), paused)},
         false,
         1,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectFileOperationStatus status;
        status.records = c.records;
        if (c.active) {
            status.activeID = c.records.front().plan.id;
        }
        EXPECT_EQ(status.pendingGroups(), c.pendingGroups);
        EXPECT_EQ(status.blockedGroups(), c.blockedGroups);
        EXPECT_EQ(status.goesOn(), c.goesOn);
    }
}

// A record stored before stops had kinds is told apart by nothing: not by
// the engine's words (which once named a file away or a member changed), so
// it never goes on by itself and its row quotes those words and names Retry.
TEST(ProjectFileOperationStatus, AStopWithoutAKindIsOfNoKnownKindWhateverItsWords) {
    const char* const words[] = {"Unavailable or unversioned member: day1/IMG_1.JPG",
                                 "Member changed since the saved decision",
                                 "Member changed outside the operation journal"};
    for (const char* said : words) {
        SCOPED_TRACE(said);
        FileOperationRecord stopped = record(FileAction::move, FileOperationState::blocked);
        stopped.error = said;
        ASSERT_FALSE(stopped.stopKind);
        EXPECT_EQ(shownStopKind(stopped), FileOperationStopKind::other);
        EXPECT_FALSE(waitsForItsFiles(stopped));
        ProjectFileOperationStatus status;
        status.records = {stopped};
        const std::string row = status.shownFailure(stopped, true).value_or("");
        EXPECT_NE(row.find(said), std::string::npos) << row;
        EXPECT_NE(row.find("Retry"), std::string::npos) << row;
    }
}

// Every stopped row names what ends it, and nothing else, in both
// languages: an undo's row never offers Ctrl+Z (that takes back another
// decision), nor does a decision's that Undo could not end; a stop of a
// known kind keeps the engine's English out of the row.
TEST(ProjectFileOperationStatus, EveryStoppedRowNamesOnlyWhatEndsIt) {
    using Kind = FileOperationStopKind;
    struct Case {
        Kind kind;
        bool undo;
        bool retry;
        bool undoKey;
    };
    const Case cases[] = {
        {Kind::sourceFileAway, false, true, false},
        {Kind::sourceFolderAway, false, true, false},
        {Kind::sourceChanged, false, false, true},
        {Kind::outputOccupied, false, true, true},
        {Kind::trashPacketMissing, false, true, false},
        {Kind::filePutBack, false, true, false},
        {Kind::other, false, true, true},
        {Kind::sourceFileAway, true, true, false},
        {Kind::sourceFolderAway, true, true, false},
        {Kind::sourceChanged, true, true, false},
        {Kind::outputOccupied, true, true, false},
        {Kind::trashPacketMissing, true, true, false},
        {Kind::filePutBack, true, true, false},
        {Kind::other, true, true, false},
    };
    const struct {
        bool english;
        const char* retry;
        const char* undoKey;
    } languages[] = {{false, "“重试”", "Ctrl+Z"}, {true, "Retry", "Ctrl+Z"}};
    const std::string said = "Engine words";
    for (const Case& c : cases) {
        FileOperationRecord stopped = record(FileAction::trash, FileOperationState::blocked);
        if (c.undo) {
            stopped.plan.undoOf = OperationID::random();
        }
        stopped.error = said;
        stopped.stopKind = c.kind;
        ProjectFileOperationStatus status;
        status.records = {stopped};
        // A file away seen back: what ends it now is the queue reading the
        // folder again, or Retry.
        status.back = {stopped.plan.groupID};
        for (const auto& language : languages) {
            SCOPED_TRACE(std::string(rawValue(c.kind)) + (c.undo ? ", undo, " : ", decision, ") +
                         (language.english ? "English" : "Chinese"));
            const std::string row = status.shownFailure(stopped, language.english).value_or("");
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row.find(language.retry) != std::string::npos, c.retry) << row;
            EXPECT_EQ(row.find(language.undoKey) != std::string::npos, c.undoKey) << row;
            EXPECT_EQ(row.find(said) != std::string::npos, c.kind == Kind::other) << row;
        }
    }
}

// An undo waiting for a file away says what ends it. A copy's undo whose
// original is away ends with Retry at once, keeping the copy: its row says
// so, rather than that Retry helps only once the original is back; an undo
// that puts files back (a move's, a Trash move's) waits for them.
TEST(ProjectFileOperationStatus, AnUndoWaitingForItsFileSaysWhatRetryDoesThen) {
    const struct {
        const char* name;
        FileAction action;
        FileOperationStopKind kind;
        // Words the row must hold, in Chinese and in English.
        const char* chinese;
        const char* english;
    } cases[] = {
        {"a copy's undo whose original is away", FileAction::copy,
         FileOperationStopKind::sourceFileAway,
         "现在选择“重试”会结束撤销，并把输出文件夹里的副本留下",
         "Retry ends it now and keeps the copy"},
        {"a move's undo whose file is away", FileAction::move,
         FileOperationStopKind::sourceFileAway, "回来后会自动做完，也可以那时选择“重试”",
         "finishes by itself then, or with Retry"},
        {"a copy's undo whose photo folder is away", FileAction::copy,
         FileOperationStopKind::sourceFolderAway, "回来后会自动做完，也可以那时选择“重试”",
         "finishes by itself then, or with Retry"},
    };
    for (const auto& c : cases) {
        FileOperationRecord stopped = record(c.action, FileOperationState::blocked);
        stopped.plan.undoOf = OperationID::random();
        stopped.error = "Engine words";
        stopped.stopKind = c.kind;
        ProjectFileOperationStatus status;
        status.records = {stopped};
        const std::string chinese = status.shownFailure(stopped, false).value_or("");
        const std::string english = status.shownFailure(stopped, true).value_or("");
        EXPECT_NE(chinese.find(c.chinese), std::string::npos) << c.name << ": " << chinese;
        EXPECT_NE(english.find(c.english), std::string::npos) << c.name << ": " << english;
    }
}

// A stop of no known kind (a disk error, the output's disk unplugged) is
// said in the interface's language; the engine's English words stay in the
// row only as its detail, quoted once. The Chinese row quoted them as its
// whole cause.
TEST(ProjectFileOperationStatus, AStopOfNoKnownKindIsSaidInTheInterfacesLanguage) {
    const struct {
        const char* name;
        FileOperationState state;
        bool undo;
    } cases[] = {
        {"a decision stopped before its files moved", FileOperationState::blocked, false},
        {"a decision stopped partway", FileOperationState::partial, false},
        {"an undo stopped", FileOperationState::partial, true},
    };
    const std::string said = "Open output directory: Input/output error [5]";
    // Latin letters outside the quoted words: only the photo's name (here
    // its group's identifier), the program's name and the key.
    const auto latinOutside = [&](std::string row, const std::string& photo) {
        row.replace(row.find(said), said.size(), "");
        for (const std::string& allowed : {photo, std::string("Zorvik"), std::string("Ctrl+Z")}) {
            for (auto at = row.find(allowed); at != std::string::npos; at = row.find(allowed)) {
                row.replace(at, allowed.size(), "");
            }
        }
        std::string latin;
        for (const char c : row) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                latin += c;
            }
        }
        return latin;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileOperationRecord stopped = record(FileAction::copy, c.state);
        if (c.undo) {
            stopped.plan.undoOf = OperationID::random();
        }
        stopped.error = said;
        stopped.stopKind = FileOperationStopKind::other;
        ProjectFileOperationStatus status;
        status.records = {stopped};
        const std::string chinese = status.shownFailure(stopped, false).value_or("");
        const std::string english = status.shownFailure(stopped, true).value_or("");
        for (const std::string* row : {&chinese, &english}) {
            EXPECT_NE(row->find(said), std::string::npos) << *row;
            EXPECT_EQ(row->find(said), row->rfind(said)) << "quoted once: " << *row;
        }
        EXPECT_EQ(latinOutside(chinese, stopped.plan.groupID.description()), "") << chinese;
        EXPECT_NE(chinese.find("磁盘出错"), std::string::npos) << chinese;
        EXPECT_NE(chinese.find("“重试”"), std::string::npos) << chinese;
        EXPECT_NE(english.find("Retry"), std::string::npos) << english;
        EXPECT_EQ(english.find("重试"), std::string::npos) << english;
    }
}

TEST(ProjectFileOperationStatus, JsonKeepsEveryField) {
    ProjectFileOperationStatus status;
    status.records = {record(FileAction::copy, FileOperationState::queued)};
    status.activeID = status.records[0].plan.id;
    status.completedBefore = 12;
    status.paused = true;
    status.error = "Task queue is full";
    status.back = {status.records[0].plan.groupID};
    const auto decoded = ProjectFileOperationStatus::fromJson(status.toJson());
    EXPECT_EQ(decoded.records, status.records);
    EXPECT_EQ(decoded.back, status.back);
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
