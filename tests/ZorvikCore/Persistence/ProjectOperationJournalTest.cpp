/*
 * Checks the operation journal against a real database file in a temporary folder. Records go in
 * through the journal, and many tests then change rows by plain SQL, because the journal itself
 * refuses to write the damage they need. The reads are then expected either to refuse the damaged
 * row or to leave it out and name it. Tampering mostly happens inside a savepoint that is rolled
 * back, so that the next case starts from sound rows. Expected errors are compared by kind and
 * message together.
 */
#include "tests/ZorvikCore/FileOperations/FileOperationFixtures.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/Persistence/DamagedOperationError.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace zorvik {
namespace {

using fixtures::Direction;
using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// The project that the fixture plans carry. Decoding a row for another project is refused, so the
// reads below must be given this ID.
const ProjectID projectID = fixtures::fixtureID<ProjectIdentity>(4, 1);
const GroupID groupA = fixtures::fixtureID<GroupIdentity>(2, 1);
const GroupID groupB = fixtures::fixtureID<GroupIdentity>(2, 2);

// Given when a row's columns, or the project asked for, do not match what the payload says.
const ProjectError disagrees =
    ProjectError::storage("File operation payload disagrees with its journal identity");
// Given on decoding an undo whose target is itself an undo, belongs to another group or is the
// operation itself.
const ProjectError notForward =
    ProjectError::storage("Undo target does not identify a forward operation in this group");

// Each test gets its own folder, database and journal, so operation numbers, decisions and row
// counts start afresh.
class ProjectOperationJournalTest : public ::testing::Test {
protected:
    // Operations refer to a row of asset_groups, so both groups must exist before the first
    // insert. The pairing key is unique and is therefore made from the group's ID.
    ProjectOperationJournalTest() : db((directory / "project.sqlite").string(), false) {
        ProjectSchema::migrate(db);
        for (const auto& group : {groupA, groupB}) {
            db.execute("INSERT INTO asset_groups VALUES(?,?,X'5B5D')",
                       {SQLValue::text(group.description()),
                        SQLValue::text("key " + group.description())});
        }
    }

    // A queued forward copy of `group` for decision `decision`.
    static FileOperationRecord forward(std::uint64_t number, const GroupID& group,
                                       std::int64_t decision) {
        // Starts from the shared fixture plan and replaces what identifies the operation. Within
        // one test both the number and the pair of group and decision have to be new, or the
        // insert is refused.
        auto plan = fixtures::makePlan(FileAction::copy, Direction::forward);
        plan.id = fixtures::fixtureID<OperationIdentity>(1, number);
        plan.groupID = group;
        plan.decisionRevision = decision;
        // The earlier decision in the plan names a group of its own, which has to follow the
        // plan's group.
        if (plan.decisionBefore) {
            plan.decisionBefore->groupID = group;
        }
        return FileOperationRecord(std::move(plan), FileOperationState::queued, std::nullopt,
                                   fixtures::fixtureNow);
    }

    // An undo of `target` in the target's own group. It reuses forward() and sets just the link,
    // so the rest of the plan stays that of a forward copy. `decision` must differ from the
    // target's, since one group holds one operation per decision.
    static FileOperationRecord undo(std::uint64_t number, const FileOperationRecord& target,
                                    std::int64_t decision) {
        auto record = forward(number, target.plan.groupID, decision);
        record.plan.undoOf = target.id();
        return record;
    }

    // The payload is encoded inside the transaction, so a record refused for its content or its
    // size rolls back like one refused by the database. A successful insert leaves one operation
    // row and one event.
    void insert(const FileOperationRecord& record) {
        db.transaction([&] { journal.insert(record, ProjectOperationJournal::payload(record)); });
    }

    // A table name cannot be bound as a parameter, so it is joined into the statement; callers
    // pass literals.
    std::int64_t count(const char* table) {
        return db.rows(std::string("SELECT COUNT(*) AS n FROM ") + table).front().integer("n");
    }

    // The order of these three matters. The database lies in the folder and the journal refers to
    // the connection, so each is built after what it needs, and the connection is closed before
    // the folder goes away.
    TempDirectory directory;
    SQLiteConnection db;
    ProjectOperationJournal journal{db};
};

// An update replaces the operation's row but adds to its events: the row then decodes to the new
// record, while the history still gives both, oldest first.
TEST_F(ProjectOperationJournalTest, RecordsRoundTripWithOneEventPerRevision) {
    const auto record = forward(1, groupA, 1);
    insert(record);
    EXPECT_EQ(journal.decode(journal.row(record.id()), projectID), record);

    auto running = record;
    // The update needs a new revision, because each event is keyed by operation and revision.
    running.revision = 1;
    running.state = FileOperationState::running;
    running.updatedAt = record.updatedAt.adding(1);
    db.transaction([&] { journal.update(running); });

    const auto row = journal.row(record.id());
    EXPECT_EQ(row.string("state"), "running");
    EXPECT_EQ(row.integer("revision"), 1);
    // A forward operation stores SQL NULL here, not an empty text.
    EXPECT_TRUE(row.columns.at("undo_of").isNull());
    EXPECT_EQ(journal.decode(row, projectID), running);
    EXPECT_EQ(journal.history(record.id(), projectID),
              (std::vector<FileOperationRecord>{record, running}));
    // An unknown operation has an empty history, which is no error; asking for its row, as below,
    // is one.
    EXPECT_TRUE(journal.history(fixtures::fixtureID<OperationIdentity>(9, 9), projectID).empty());

    const auto missing =
        projectErrorOf([&] { (void)journal.row(fixtures::fixtureID<OperationIdentity>(9, 9)); });
    EXPECT_EQ(describe(missing), describe(ProjectError::missing("File operation not found")));
}

// The limit counts the bytes of the encoded payload, not the length of a single field. The text of
// the error serves as padding to reach it exactly.
TEST_F(ProjectOperationJournalTest, PayloadOfExactlyOneMebibyteIsStoredOneByteMoreIsNot) {
    auto record = fixtures::nearLimitRecord();
    record.plan.groupID = groupA;
    record.plan.decisionBefore->groupID = groupA;
    // An empty error is set before measuring so that the field itself is already counted. Each 'x'
    // then adds one byte: if the payload measures 1,048,000 bytes, 576 of them make it 1,048,576.
    record.error = "";
    const auto shorter = ProjectOperationJournal::payload(record).size();
    record.error = std::string(1'048'576 - shorter, 'x');
    const auto payload = ProjectOperationJournal::payload(record);
    // Stops the test here if the padding missed the limit, as everything below depends on the
    // exact size.
    ASSERT_EQ(payload.size(), 1'048'576u);
    insert(record);
    EXPECT_EQ(journal.decode(journal.row(record.id()), projectID), record);

    auto longer = record;
    // The digit 1 is as wide as 0, so the pushed 'x' alone takes the payload past the limit.
    longer.revision = 1;
    longer.error->push_back('x');
    const auto error = projectErrorOf([&] { db.transaction([&] { journal.update(longer); }); });
    EXPECT_EQ(describe(error), describe(ProjectError::invalid("File operation exceeds 1 MiB")));
    // The refused update has touched neither the row nor the events.
    EXPECT_EQ(journal.row(record.id()).integer("revision"), 0);
    EXPECT_EQ(count("file_operation_events"), 1);

    // The same oversized content as a new operation. Its ID and decision are unused, so no
    // uniqueness rule can be the reason for the refusal.
    auto tooLargeNew = longer;
    tooLargeNew.revision = 0;
    tooLargeNew.plan.id = fixtures::fixtureID<OperationIdentity>(1, 77);
    tooLargeNew.plan.decisionRevision = 77;
    const auto refused = projectErrorOf([&] { insert(tooLargeNew); });
    EXPECT_EQ(describe(refused), describe(ProjectError::invalid("File operation exceeds 1 MiB")));
    EXPECT_EQ(count("file_operations"), 1);
}

// Both ways of writing validate the record first and pass on the error of that check unchanged.
TEST_F(ProjectOperationJournalTest, InvalidRecordIsNeitherInsertedNorUpdated) {
    const auto sound = forward(1, groupA, 1);
    insert(sound);

    auto broken = forward(2, groupA, 2);
    broken.checkpoints.pop_back();
    // The expected error is taken from the record's own check, so the test does not depend on its
    // wording. The kind is checked next because projectErrorOf() returns a storage error when
    // nothing was thrown.
    const auto expected = projectErrorOf([&] { broken.validate(); });
    EXPECT_EQ(expected.kind(), ProjectError::Kind::invalid);
    EXPECT_EQ(describe(projectErrorOf([&] { insert(broken); })), describe(expected));

    // The same defect on a record that is already stored. Its revision is raised properly, which
    // leaves the missing checkpoint as the one fault.
    auto brokenUpdate = sound;
    brokenUpdate.revision = 1;
    brokenUpdate.checkpoints.pop_back();
    EXPECT_EQ(
        describe(projectErrorOf([&] { db.transaction([&] { journal.update(brokenUpdate); }); })),
        describe(expected));
    // One row and one event, both of the sound record, which still decodes as it was inserted.
    EXPECT_EQ(count("file_operations"), 1);
    EXPECT_EQ(count("file_operation_events"), 1);
    EXPECT_EQ(journal.decode(journal.row(sound.id()), projectID), sound);
}

// Numbers and decisions run against the order of insertion. Sorted by number the result would be
// a2, b1, a1, and sorted by decision a2 would come before a1 in group A, so a listing in the
// expected order can follow neither.
TEST_F(ProjectOperationJournalTest, ListingFollowsInsertionOrderWithinAndAcrossGroups) {
    const auto a1 = forward(5, groupA, 3);
    const auto b1 = forward(3, groupB, 1);
    const auto a2 = forward(1, groupA, 1);
    for (const auto& record : {a1, b1, a2}) {
        insert(record);
    }
    EXPECT_EQ(journal.list(std::nullopt, projectID),
              (std::vector<FileOperationRecord>{a1, b1, a2}));
    EXPECT_EQ(journal.list(groupA, projectID), (std::vector<FileOperationRecord>{a1, a2}));
    EXPECT_EQ(journal.list(groupB, projectID), (std::vector<FileOperationRecord>{b1}));
    // A group without operations, even one the database does not know, lists as empty and raises
    // no error.
    EXPECT_TRUE(journal.list(fixtures::fixtureID<GroupIdentity>(2, 9), projectID).empty());
}

// One damaged row (a payload that is no record, or one that disagrees with its
// columns) failed every listing of the project, and so every load of it. The
// readable listing leaves such a row out and names it; a group's listing and
// the row itself still fail, so whatever needs that record is refused.
TEST_F(ProjectOperationJournalTest, ReadableListingLeavesOutAndNamesDamagedRows) {
    // The groups alternate, so leaving out b1 has to keep the order of rows from both groups.
    const auto a1 = forward(1, groupA, 1);
    const auto b1 = forward(2, groupB, 1);
    const auto a2 = forward(3, groupA, 2);
    const auto b2 = forward(4, groupB, 2);
    for (const auto& record : {a1, b1, a2, b2}) {
        insert(record);
    }
    struct Case {
        const char* name;
        std::string change;
        std::string error;
    };
    // The first change makes the payload undecodable. The second leaves it readable but saying
    // 'queued' while the column says 'paused'.
    const Case cases[] = {
        {"payload that is no record", "UPDATE file_operations SET payload=X'7B22706C616E223A'",
         "Invalid file operation record"},
        {"payload disagreeing with its row", "UPDATE file_operations SET state='paused'",
         "File operation payload disagrees with its journal identity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.execute("SAVEPOINT tamper");
        // The change has no WHERE of its own; the one joined here limits it to b1.
        db.execute(c.change + " WHERE operation_id=?", {SQLValue::text(b1.id().description())});
        const auto listing = journal.listReadable(projectID);
        EXPECT_EQ(listing.records, (std::vector<FileOperationRecord>{a1, a2, b2}));
        EXPECT_EQ(listing.damaged,
                  std::vector<std::string>{b1.id().description() + ": " + c.error});
        // Group A holds no damaged row, so its strict listing is not affected. Those of group B
        // and of the whole journal meet b1 and fail.
        EXPECT_EQ(journal.list(groupA, projectID), (std::vector<FileOperationRecord>{a1, a2}));
        EXPECT_EQ(describe(projectErrorOf([&] { (void)journal.list(groupB, projectID); })),
                  describe(ProjectError::storage(c.error)));
        EXPECT_EQ(describe(projectErrorOf([&] { (void)journal.list(std::nullopt, projectID); })),
                  describe(ProjectError::storage(c.error)));
        // ROLLBACK TO undoes the change but keeps the savepoint open, so RELEASE has to follow.
        // Without it the savepoints would pile up and their transaction would stay open.
        db.execute("ROLLBACK TO tamper");
        db.execute("RELEASE tamper");
    }
    EXPECT_EQ(journal.listReadable(projectID), (FileOperationListing{{a1, b1, a2, b2}, {}}));
}

// A project load used to list and decode the whole journal; it now reads the
// unfinished rows through the state index and has SQLite count the finished
// copies and name the finished rows that are not JSON. Every state is placed
// on its side, a finished copy is counted only when it is a forward operation
// that changed files, and a damaged row is reported either way; a finished
// row whose JSON disagrees with its columns is left to the reads that decode
// it.
TEST_F(ProjectOperationJournalTest, UnfinishedListingReadsOnlyUnfinishedRowsAndCountsCopies) {
    // Counters shared by all records placed below: every one gets the next number and the next
    // decision of group A, which keeps IDs and decisions unique.
    std::int64_t decision = 0;
    std::uint64_t number = 0;
    // `record` as an operation of group A for the next decision.
    const auto placed = [&](FileOperationRecord record) {
        record.plan.id = fixtures::fixtureID<OperationIdentity>(1, ++number);
        record.plan.groupID = groupA;
        record.plan.decisionRevision = ++decision;
        if (record.plan.decisionBefore) {
            record.plan.decisionBefore->groupID = groupA;
        }
        // Inserted as a decision stores it, then brought to its state as the
        // engine does, by an update that raises the revision.
        auto stored = record;
        // A finished fixture record carries a revision above 0, so it is first inserted at 0 and
        // then updated to its own. A record already at 0 needs the insert alone.
        stored.revision = 0;
        insert(stored);
        if (record.revision > 0) {
            db.transaction([&] { journal.update(record); });
        }
        // Handed back with the ID, group and decision it was stored under, so it can serve as the
        // expected value.
        return record;
    };
    const auto withState = [](FileOperationState state) {
        auto record = fixtures::newRecord(FileAction::copy, Direction::forward);
        record.state = state;
        return record;
    };
    // This copy and the move after it are the two operations the final count expects.
    const auto copied = placed(fixtures::completedRecord(FileAction::copy, Direction::forward));
    const auto moved = placed(fixtures::completedRecord(FileAction::move, Direction::forward));
    (void)placed(fixtures::newRecord(FileAction::markOnly, Direction::forward));
    // The link must name a stored operation, so the copy is placed before its undo.
    auto undoOfCopy = fixtures::completedRecord(FileAction::copy, Direction::undo);
    undoOfCopy.plan.undoOf = copied.id();
    (void)placed(undoOfCopy);
    (void)placed(withState(FileOperationState::superseded));
    std::vector<FileOperationRecord> unfinished;
    // These four states are the unfinished side. The records are kept in the order they are
    // placed, which is the order the listing must give.
    for (const auto state : {FileOperationState::queued, FileOperationState::running,
                             FileOperationState::paused, FileOperationState::blocked}) {
        unfinished.push_back(placed(withState(state)));
    }
    const auto damagedFinished =
        placed(fixtures::completedRecord(FileAction::copy, Direction::forward));
    const auto damagedQueued = placed(withState(FileOperationState::queued));
    // The damage is done by SQL after both records were stored soundly, one on each side of the
    // divide between finished and unfinished.
    for (const auto& damaged : {damagedFinished, damagedQueued}) {
        db.execute("UPDATE file_operations SET payload=X'7B22706C616E223A' WHERE operation_id=?",
                   {SQLValue::text(damaged.id().description())});
    }
    const auto disagreeing =
        placed(fixtures::completedRecord(FileAction::copy, Direction::forward));
    // The payload stays valid JSON of a completed copy while the column says 'undone'. The row
    // must then be neither counted as a completed copy nor named as damaged.
    db.execute("UPDATE file_operations SET state='undone' WHERE operation_id=?",
               {SQLValue::text(disagreeing.id().description())});

    const auto read = journal.listUnfinished(projectID);
    EXPECT_EQ(read.listing.records, unfinished);
    // Damage among unfinished rows comes before damage among finished ones, whatever the order of
    // insertion: the queued row is operation 11 and the finished one operation 10, yet 11 is named
    // first.
    EXPECT_EQ(read.listing.damaged,
              (std::vector<std::string>{
                  damagedQueued.id().description() + ": Invalid file operation record",
                  damagedFinished.id().description() + ": Invalid file operation record"}));
    // Not counted are the mark-only operation, the undo, the superseded operation, the finished
    // copy with the damaged payload and the row that now says 'undone'.
    EXPECT_EQ(read.completedWithFiles, 2) << "the copy and the move; " << moved.id().description();
}

// The operations of some groups, in journal order, as the readable listing
// gives them: what a load reads for the photos away from their source.
TEST_F(ProjectOperationJournalTest, GroupsListingReadsOnlyTheGroupsAsked) {
    const auto a1 = forward(1, groupA, 1);
    const auto b1 = forward(2, groupB, 1);
    const auto a2 = forward(3, groupA, 2);
    for (const auto& record : {a1, b1, a2}) {
        insert(record);
    }
    const GroupID unknown = fixtures::fixtureID<GroupIdentity>(2, 9);
    EXPECT_EQ(journal.listReadable(std::vector<GroupID>{groupA}, projectID),
              (FileOperationListing{{a1, a2}, {}}));
    // The groups are asked for as B, unknown, A, but the answer keeps the order of the journal.
    // The unknown group adds nothing and is no error.
    EXPECT_EQ(journal.listReadable(std::vector<GroupID>{groupB, unknown, groupA}, projectID),
              (FileOperationListing{{a1, b1, a2}, {}}));
    // An empty list of groups means no operations. It differs from passing std::nullopt to list(),
    // which means the whole journal.
    EXPECT_EQ(journal.listReadable(std::vector<GroupID>{}, projectID), FileOperationListing{});
    db.execute("UPDATE file_operations SET payload=X'7B22706C616E223A' WHERE operation_id=?",
               {SQLValue::text(a2.id().description())});
    // Damage inside a requested group is named beside the records that remain, and the call does
    // not fail.
    EXPECT_EQ(
        journal.listReadable(std::vector<GroupID>{groupA}, projectID),
        (FileOperationListing{{a1}, {a2.id().description() + ": Invalid file operation record"}}));
}

// A journal that keeps decoded payloads answers every listing as one that
// decodes each time, whatever changed in place between two listings: an
// update, a payload that is no record, a payload disagreeing with its row,
// another operation's payload, and the original rows back.
TEST_F(ProjectOperationJournalTest, KeptDecodedPayloadsAnswerAsFreshDecoding) {
    // Declared before the journal that is given its address, so it outlives that journal.
    DecodedOperationPayloads decoded;
    // Reads the same connection as `journal`, which decodes afresh and so serves as the measure
    // for every answer.
    ProjectOperationJournal keeping(db, &decoded);
    const auto a1 = forward(1, groupA, 1);
    const auto b1 = forward(2, groupB, 1);
    const auto a2 = forward(3, groupA, 2);
    for (const auto& record : {a1, b1, a2}) {
        insert(record);
    }
    // Group B's records, or the error listing them gave.
    const auto groupListing = [](ProjectOperationJournal& reader)
        -> std::variant<std::vector<FileOperationRecord>, std::string> {
        // The error is turned into text so that a refusal can be compared just like a list of
        // records.
        try {
            return reader.list(groupB, projectID);
        } catch (const ProjectError& error) {
            return describe(error);
        }
    };
    // Compares the two journals in the present state of the database. The listing is asked for
    // twice because the first call may fill the kept payloads and the second then meets them
    // filled. The listing of group B adds the strict read, which must fail with the same error or
    // give the same records.
    const auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(keeping.listReadable(projectID), journal.listReadable(projectID));
        EXPECT_EQ(keeping.listReadable(projectID), journal.listReadable(projectID));
        EXPECT_EQ(groupListing(keeping), groupListing(journal));
    };
    same("as inserted");
    EXPECT_EQ(keeping.listReadable(projectID), (FileOperationListing{{a1, b1, a2}, {}}));

    auto running = b1;
    running.revision = 1;
    running.state = FileOperationState::running;
    running.updatedAt = b1.updatedAt.adding(1);
    // Written through the journal that keeps payloads, after it has already listed the older
    // record of this operation.
    db.transaction([&] { keeping.update(running); });
    same("updated");
    EXPECT_EQ(keeping.list(groupB, projectID), std::vector<FileOperationRecord>{running});

    const auto b1ID = SQLValue::text(b1.id().description());
    // All three changes hit b1's row behind the journal's back. In the last one, sequence 1 is the
    // first insert, a1, so b1's row holds a payload that is sound in itself but belongs to another
    // operation.
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"payload that is no record",
         "UPDATE file_operations SET payload=X'7B22706C616E223A' WHERE operation_id=?"},
        {"payload disagreeing with its row",
         "UPDATE file_operations SET state='paused' WHERE operation_id=?"},
        {"payload of another operation",
         "UPDATE file_operations SET payload=(SELECT payload FROM file_operations WHERE "
         "sequence=1) WHERE operation_id=?"},
    };
    for (const auto& [name, change] : changes) {
        db.execute("SAVEPOINT tamper");
        db.execute(change, {b1ID});
        same(name);
        // Guards against both journals agreeing on a wrong answer: the change must really have
        // made one row damaged.
        EXPECT_EQ(keeping.listReadable(projectID).damaged.size(), 1U) << name;
        db.execute("ROLLBACK TO tamper");
        db.execute("RELEASE tamper");
        // The rows are back as they were, so nothing kept from the damaged state may show in the
        // answers.
        same("restored");
    }
    EXPECT_EQ(keeping.listReadable(projectID), (FileOperationListing{{a1, running, a2}, {}}));
}

// Each case changes one column and leaves the payload alone, so a single difference must be enough
// for the refusal. Reading the one row and listing the whole journal must give the same error.
TEST_F(ProjectOperationJournalTest, RowsThatDisagreeWithTheirPayloadAreRefused) {
    const auto record = forward(1, groupA, 1);
    // The undo case below needs a second stored operation that the column can point to.
    const auto other = forward(2, groupA, 2);
    insert(record);
    insert(other);
    const auto id = SQLValue::text(record.id().description());
    struct Case {
        const char* name;
        std::string change;
        std::vector<SQLValue> values;
    };
    // The values must still satisfy the tables, or the UPDATE itself would fail: decision 9 is
    // free in group A, where 1 and 2 are taken, and group B exists.
    const std::vector<Case> cases = {
        {"state", "UPDATE file_operations SET state='paused' WHERE operation_id=?", {id}},
        {"revision", "UPDATE file_operations SET revision=4 WHERE operation_id=?", {id}},
        {"decision revision",
         "UPDATE file_operations SET decision_revision=9 WHERE operation_id=?",
         {id}},
        {"group",
         "UPDATE file_operations SET group_id=? WHERE operation_id=?",
         {SQLValue::text(groupB.description()), id}},
        {"undo target on a forward operation",
         "UPDATE file_operations SET undo_of=? WHERE operation_id=?",
         {SQLValue::text(other.id().description()), id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.execute("SAVEPOINT tamper");
        db.execute(c.change, c.values);
        EXPECT_EQ(describe(projectErrorOf(
                      [&] { (void)journal.decode(journal.row(record.id()), projectID); })),
                  describe(disagrees));
        EXPECT_EQ(describe(projectErrorOf([&] { (void)journal.list(std::nullopt, projectID); })),
                  describe(disagrees));
        db.execute("ROLLBACK TO tamper");
        db.execute("RELEASE tamper");
    }

    // The payload of another project.
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { (void)journal.decode(journal.row(record.id()), ProjectID::random()); })),
              describe(disagrees));
    // After all the rollbacks the row still decodes, so the refusals above came from the changes
    // and left nothing behind.
    EXPECT_EQ(journal.decode(journal.row(record.id()), projectID), record);
}

// A row's group column rewritten to another photo's group (B) while its
// payload is still the record of its own photo (A) locked B: B's reads met
// the row and refused B's decisions naming A. The record is A's: A's reads
// meet its damage, B's pass it by. A row whose payload does not say whose it
// is (cut short, or another operation's) stays the column's photo's, and when
// its payload mentions A's missing record, A's as well.
TEST_F(ProjectOperationJournalTest, ARewrittenGroupColumnLeavesTheRecordWithItsOwnPhoto) {
    // Operation a2 stands for decision 2 of group A. Group B has no decision 2, so moving the
    // column of a2 to B does not collide with b1, which is B's decision 1.
    const auto a1 = forward(1, groupA, 1);
    const auto b1 = forward(2, groupB, 1);
    const auto a2 = forward(3, groupA, 2);
    for (const auto& record : {a1, b1, a2}) {
        insert(record);
    }
    // "" when `body` passes, else "<operation number> <photo>" of the
    // damaged row it refused, or the other error.
    const auto refusal = [&](const std::function<void()>& body) -> std::string {
        // The handler for damaged rows comes first, so that such an error is reported by operation
        // and photo; any other ProjectError falls through to its description.
        try {
            body();
        } catch (const DamagedOperationError& damaged) {
            // Known IDs are shortened to the names used in this test. An unexpected one is kept
            // whole, so that a failing comparison shows it.
            const std::string operation =
                damaged.operationID() == a2.id().description() ? "a2" : damaged.operationID();
            const std::string photo = damaged.groupID() == groupA.description() ? "A"
                                      : damaged.groupID() == groupB.description()
                                          ? "B"
                                          : damaged.groupID();
            return operation + " " + photo;
        } catch (const ProjectError& error) {
            return describe(error);
        }
        return "";
    };
    const auto a2ID = SQLValue::text(a2.id().description());
    // The group is joined into the text because the statement is run with the operation's ID as
    // its single parameter, like the changes below.
    const auto rewritten = std::string("UPDATE file_operations SET group_id='") +
                           groupB.description() + "' WHERE operation_id=?";
    struct Case {
        const char* name;
        // Run after the group column of a2 was rewritten to B's.
        std::string change;
        // The refusals of B's reads (and of its check of a decision 2), and
        // of A's check of its decision 2.
        const char* listedB;
        // An empty text means that the check of A's decision 2 passes.
        const char* decidingA;
    };
    // In the first case the payload still names A, so B passes and A is refused. In the second it
    // names nobody, so the column decides and B is refused. In the third it is a1's payload, taken
    // from sequence 1, and both are refused.
    const Case cases[] = {
        {"the payload its own record", "", "", "a2 A"},
        {"the payload cut short",
         "UPDATE file_operations SET payload=X'7B22706C616E223A' WHERE operation_id=?", "a2 B", ""},
        {"the payload another operation's",
         "UPDATE file_operations SET payload=(SELECT payload FROM file_operations WHERE "
         "sequence=1) WHERE operation_id=?",
         "a2 B", "a2 A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.execute("SAVEPOINT tamper");
        db.execute(rewritten, {a2ID});
        // The first case has no second change: rewriting the column is all the damage.
        if (!c.change.empty()) {
            db.execute(c.change, {a2ID});
        }
        // The listing without superseded operations must refuse exactly where the full listing of
        // the group does.
        EXPECT_EQ(refusal([&] { (void)journal.list(groupB, projectID); }), c.listedB);
        EXPECT_EQ(refusal([&] { (void)journal.listUnsuperseded(groupB, projectID); }), c.listedB);
        // When B's listing passes it must also be right: b1 alone, without the row that was moved
        // in.
        if (*c.listedB == '\0') {
            EXPECT_EQ(journal.list(groupB, projectID), std::vector<FileOperationRecord>{b1});
        }
        // B's decision 2 finds the rewritten row by its columns.
        EXPECT_EQ(refusal([&] { journal.requireDecisionRecord(groupB, 1, projectID); }), "");
        // B's decision 1 passes above in every case, since b1 is intact. Decision 2 exists for B
        // only through the rewritten column, so its outcome follows that of B's listing.
        EXPECT_EQ(refusal([&] { journal.requireDecisionRecord(groupB, 2, projectID); }), c.listedB);
        EXPECT_EQ(refusal([&] { journal.requireDecisionRecord(groupA, 2, projectID); }),
                  c.decidingA);
        // In all three cases A's listing passes and gives a1 alone. That a2 is gone shows, where
        // it does, in the check of decision 2 above.
        EXPECT_EQ(journal.list(groupA, projectID), std::vector<FileOperationRecord>{a1});
        // Where B's listing passes, the whole journal names the row as A's; otherwise it names the
        // same row and photo as B's listing did.
        EXPECT_EQ(refusal([&] { (void)journal.list(std::nullopt, projectID); }),
                  *c.listedB == '\0' ? "a2 A" : c.listedB)
            << "the whole journal meets the damage";
        db.execute("ROLLBACK TO tamper");
        db.execute("RELEASE tamper");
    }
}

// Inserting accepts any undo whose target is stored; whether the target is a forward operation of
// the same group is checked when the row is decoded. The three wrong links below are therefore
// inserted without an error and refused on reading.
TEST_F(ProjectOperationJournalTest, UndoMustTargetAForwardOperationOfItsGroup) {
    const auto target = forward(1, groupA, 1);
    // The target goes in first because the undo_of column refers to a stored operation.
    insert(target);
    const auto first = undo(2, target, 2);
    insert(first);
    EXPECT_EQ(journal.decode(journal.row(first.id()), projectID), first);
    EXPECT_EQ(journal.row(first.id()).string("undo_of"), target.id().description());

    // An undo of an undo.
    const auto chained = undo(3, first, 3);
    insert(chained);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { (void)journal.decode(journal.row(chained.id()), projectID); })),
              describe(notForward));

    // An undo in another group than its target.
    const auto otherTarget = forward(4, groupB, 1);
    insert(otherTarget);
    // undo() takes over the target's group B, so the plan and its earlier decision are moved to A
    // afterwards. Decision 4 is the next one free there, after 1 to 3.
    auto crossing = undo(5, otherTarget, 4);
    crossing.plan.groupID = groupA;
    crossing.plan.decisionBefore->groupID = groupA;
    insert(crossing);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { (void)journal.decode(journal.row(crossing.id()), projectID); })),
              describe(notForward));

    // An undo of itself.
    auto itself = forward(6, groupB, 6);
    // A row may refer to itself as soon as it is inserted, so the database accepts the link and
    // the refusal is left to decoding.
    itself.plan.undoOf = itself.id();
    insert(itself);
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { (void)journal.decode(journal.row(itself.id()), projectID); })),
              describe(notForward));
}

// The history compares each event's columns and project with its payload and fails as a whole when
// one does not match.
TEST_F(ProjectOperationJournalTest, HistoryChecksEveryEventIdentity) {
    const auto record = forward(1, groupA, 1);
    insert(record);
    auto next = record;
    next.revision = 1;
    next.state = FileOperationState::running;
    db.transaction([&] { journal.update(next); });

    // Only the column moves from 1 to 5; the payload of that event still says revision 1.
    db.execute("UPDATE file_operation_events SET revision=5 WHERE revision=1");
    EXPECT_EQ(describe(projectErrorOf([&] { (void)journal.history(record.id(), projectID); })),
              describe(ProjectError::storage("Invalid file operation history identity")));
    // Put back first, so that the foreign project ID is the one thing wrong in the next read.
    db.execute("UPDATE file_operation_events SET revision=1 WHERE revision=5");
    EXPECT_EQ(
        describe(projectErrorOf([&] { (void)journal.history(record.id(), ProjectID::random()); })),
        describe(ProjectError::storage("Invalid file operation history identity")));
    // With both faults gone the two events are read again, which shows that the refused reads
    // changed nothing.
    EXPECT_EQ(journal.history(record.id(), projectID).size(), 2u);
}

TEST_F(ProjectOperationJournalTest, RefusedInsertLeavesNoEventOnceRolledBack) {
    insert(forward(1, groupA, 1));
    // A new operation number but the decision of the first record: one group cannot hold two
    // operations for one decision.
    const auto sameDecision = forward(2, groupA, 1);
    // Said in words: the database's own message names its file and columns.
    const auto error = projectErrorOf([&] { insert(sameDecision); });
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("The project's journal refused the photo's file task: "
                                             "another record holds its place")));
    // Group 9 was not inserted by the fixture, so the reference to asset_groups fails, and the
    // message differs from the one for a taken place.
    const auto unknownGroup = forward(3, fixtures::fixtureID<GroupIdentity>(2, 9), 1);
    EXPECT_EQ(describe(projectErrorOf([&] { insert(unknownGroup); })),
              describe(ProjectError::storage(
                  "The project's journal refused the photo's file task: its records are damaged")));
    // Both refused inserts were rolled back whole: the row and the event of the first record are
    // all that is left.
    EXPECT_EQ(count("file_operations"), 1);
    EXPECT_EQ(count("file_operation_events"), 1);

    // A second event for one revision is refused, and the update with it.
    auto stale = forward(1, groupA, 1);
    // This record has the same revision as the event already stored. Only the kind of the error is
    // compared here, not its message.
    EXPECT_EQ(projectErrorOf([&] { db.transaction([&] { journal.update(stale); }); }).kind(),
              ProjectError::Kind::storage);
    EXPECT_EQ(count("file_operation_events"), 1);
}

} // namespace
} // namespace zorvik
