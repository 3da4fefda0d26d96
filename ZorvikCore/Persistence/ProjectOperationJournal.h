#pragma once

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvik {

// Reads and writes the file-operation journal of a project database: one row
// per operation in `file_operations` (its current revision, with the columns
// operation_id, group_id, decision_revision, revision, state and undo_of
// repeating fields of the JSON payload so they can be indexed and
// constrained), and one row per stored revision in `file_operation_events`.
// Rows are never deleted.
//
// Payload: the record's JSON (FileOperationPayload), at most 1,048,576 bytes.
// Every write validates the record first; every read decodes, validates and
// checks the payload against its columns.
//
// A value made for each use over the repository's connection; it keeps no
// state and opens no transaction: callers run its writers inside a
// transaction of that connection (both rows of a write commit or roll back
// together). REQUIRES: used on the connection owner's strand only.
// The records of a project's journal that can be read, and a description of
// each row that cannot.
struct FileOperationListing {
    // In journal order.
    std::vector<FileOperationRecord> records;
    // "<operation id>: <error>" per row left out, in journal order.
    std::vector<std::string> damaged;

    friend bool operator==(const FileOperationListing&, const FileOperationListing&) = default;
};

// What opening a project and its file-operation queue need of the journal:
// the operations still to run or to retry, how many finished ones changed
// files, and which rows are damaged. Finished records are not decoded, only
// their columns and the ends of their payloads read: a journal gains a
// record with every decision.
struct UnfinishedOperations {
    // The readable records whose state column is queued, running, paused,
    // blocked or partial, in journal order. `damaged` describes the
    // unfinished rows that do not decode (as listReadable() does), then each
    // finished row whose payload is not one whole JSON object, that is does
    // not begin with "{" and end with "}" (cut short, say) ("<operation id>:
    // Invalid file operation record"), in journal order. Any other damage of
    // a finished row is found by the reads that decode it.
    FileOperationListing listing;
    // Forward rows whose state column is completed and whose revision is
    // above 0: the finished operations that changed files (a markOnly
    // operation is stored completed when it is created, and a finished row
    // is never updated again but to undone). A payload that is not a whole
    // object is not counted.
    std::int64_t completedWithFiles = 0;
    // The photo groups of those rows: how many photos the finished
    // operations changed files of (a photo copied and later trashed counts
    // once).
    std::int64_t completedGroupsWithFiles = 0;

    friend bool operator==(const UnfinishedOperations&, const UnfinishedOperations&) = default;
};

// The records decoded from journal payloads, one per operation, given again
// while the operation's stored payload is byte for byte the one decoded: a
// project reads its unfinished records at every load and after every step of
// a file operation (and the file-tasks sheet the whole journal), and
// decoding the payloads was most of that. A payload is
// decoded as FileOperationPayload::decode does, with its errors (a payload
// that fails is not kept). Holds one payload and one record per operation
// seen. REQUIRES: used on the owner's strand only.
class DecodedOperationPayloads {
public:
    const FileOperationRecord& decode(std::string_view operationID, std::string_view payload);

private:
    struct Entry {
        std::string payload;
        FileOperationRecord record;
    };
    std::unordered_map<std::string, Entry> entries_;
};

class ProjectOperationJournal {
public:
    // `decoded`, when given, is where payloads are decoded (and reused); it
    // must outlive the journal value.
    explicit ProjectOperationJournal(SQLiteConnection& connection,
                                     DecodedOperationPayloads* decoded = nullptr)
        : connection_(connection), decoded_(decoded) {}

    // Validates the record (FileOperationRecord::validate's invalid error) and
    // returns its JSON; longer than 1 MiB: invalid "File operation exceeds
    // 1 MiB".
    static std::string payload(const FileOperationRecord& record);

    // How far apart the places of two neighbouring journal positions are
    // (placeOf): room for the decisions keyed between them and stored later.
    static constexpr std::int64_t placesPerPosition = 1024;

    // Inserts a new record's row (revision 0) and its first event; `keyPlace`
    // is its place among the user's keys when that is not its journal
    // position (placeBelow()).
    // REQUIRES: `payload` came from payload(record). The database refuses a
    // second row with the operation's identifier, a second operation of the
    // group for the same decision revision, a second undo of one operation,
    // an unknown group and an unknown undo target: storage "The project's
    // journal refused the photo's file task: another record holds its
    // place" (a second row in a unique place), or "...: its records are
    // damaged" (a group or target not there), never the database's own
    // words, which name its file.
    void insert(const FileOperationRecord& record, const std::string& payload,
                std::optional<std::int64_t> keyPlace = std::nullopt);

    // The place of a row among the user's keys, which orders decisions for
    // Undo: its key_place when stored, else its journal position times
    // placesPerPosition (every row of a journal older than the column).
    static std::int64_t placeOf(std::int64_t sequence, std::optional<std::int64_t> keyPlace);
    // The place just below the lowest place of the operations `keyedLater`
    // (decisions keyed after the one to be stored, and stored before it):
    // absent when the journal holds none of them.
    std::optional<std::int64_t> placeBelow(const std::vector<OperationID>& keyedLater);

    // Rewrites revision, state and payload of the record's row and appends
    // its event (a second event of one revision is refused by the database).
    // Checks no transition and not how many rows changed: callers decided
    // before that the record may replace the stored one.
    void update(const FileOperationRecord& record);

    // The operation's file_operations row; missing "File operation not found".
    SQLRow row(const OperationID& id);
    // The row of the group's operation for one decision revision (the journal
    // holds at most one), and of the undo of `target`; absent when none.
    std::optional<SQLRow> rowForDecision(const GroupID& groupID, std::int64_t decisionRevision);
    std::optional<SQLRow> undoRow(const OperationID& target);
    // The row at one journal position (the sequence column); absent when
    // none.
    std::optional<SQLRow> rowAt(std::int64_t sequence);

    // Proves that the record of the group's decision `decisionRevision` (its
    // current one; 0: none) can be read: decodes it (unless its state column
    // says superseded: such a record is never read), and when the journal
    // holds no row of the group's own for it, decodes the rows whose group
    // column names no photo group of the project (found only by damage: the
    // database's foreign key keeps them out otherwise) and those of the
    // decision revision whose group column names another group and whose
    // payload mentions this one. Throws the DamagedOperationError of the
    // group's record, or of such a row that is not another photo's own
    // record (named as this group's); a row of another photo's record whose
    // group column was rewritten to this group is passed over.
    void requireDecisionRecord(const GroupID& groupID, std::int64_t decisionRevision,
                               const ProjectID& projectID);
    // Whether `row`, found by `groupID` in its group column, is another
    // photo's own record (its payload the row's own record, naming another
    // photo group of the project): the group column was rewritten by damage.
    bool isAnotherPhotosRecord(const SQLRow& row, const GroupID& groupID);

    // The record a row holds. Throws storage "Invalid file operation record"
    // for a payload that is not the JSON of a record, validate()'s error,
    // storage "File operation payload disagrees with its journal identity"
    // when the payload and the row's columns (or the project) disagree, and
    // for an undo storage "Undo target does not identify a forward operation
    // in this group" unless its target is another operation of the same group
    // that is not itself an undo; each as a DamagedOperationError naming the
    // row's operation and group. A column of another type than the schema's
    // is damage like a payload that disagrees with it. The group named is
    // the payload's when the payload is the row's own record (its operation
    // identifier the row's) and names a photo group of the project, else the
    // group column's text: a group column rewritten to another photo's group
    // does not make the record that photo's.
    FileOperationRecord decode(const SQLRow& row, const ProjectID& projectID);

    // Every operation of `groupID` (every operation of the project when
    // absent) in journal order. The first row that fails to decode fails the
    // whole call, except, for a group, a row named by another group (its own
    // record that photo's, its group column rewritten): it is not the
    // group's, and is left out.
    std::vector<FileOperationRecord> list(const std::optional<GroupID>& groupID,
                                          const ProjectID& projectID);
    // As list() for one group, except the rows whose state column is
    // "superseded": a superseded operation was replaced before it touched a
    // file, so it says nothing of where the group's files are. Those rows are
    // passed over by that column, undecoded, so a photo decided again and
    // again before its operations ran costs no more to decide.
    std::vector<FileOperationRecord> listUnsuperseded(const GroupID& groupID,
                                                      const ProjectID& projectID);

    // Every operation of the project in journal order, as list() without a
    // group reads them, except that a row that fails to decode is left out
    // and described instead of failing the rest: one damaged record must not
    // take the project's other records with it. The query's own failure is
    // thrown.
    FileOperationListing listReadable(const ProjectID& projectID);
    // As listReadable(), only the operations of `groupIDs` (found through the
    // group index, so the cost follows those groups' records).
    FileOperationListing listReadable(const std::vector<GroupID>& groupIDs,
                                      const ProjectID& projectID);
    // The unfinished records as listReadable() reads them (found through the
    // state index); the finished operations that changed files counted, and
    // the finished rows cut short named, in one pass over their columns.
    UnfinishedOperations listUnfinished(const ProjectID& projectID);
    // The first `limit` operations in journal order (readable ones as
    // listReadable() reads them, damaged ones described) that prepared an
    // output folder under the output reference keyed `outputKey`
    // (ProjectSchema::preparedOutputKeyValue) on the side their decision
    // chose: the selected side's for a decision stored selected, the
    // rejected side's for any other (rejected, undecided). One whose
    // decision row is missing or not JSON is listed when either side holds
    // the key, so that whoever reads its decision meets the damage. Found
    // through the output indexes (ProjectSchema), so the cost follows these
    // operations up to the limit, not the length of the journal.
    FileOperationListing listPreparedFor(const std::string& outputKey, std::int64_t limit,
                                         const ProjectID& projectID);

    // Every stored revision of the operation, oldest first; empty for an
    // unknown identifier. Payloads are decoded as decode() does. An event whose payload belongs to
    // another operation or project, or has another revision: storage "Invalid file operation
    // history identity".
    std::vector<FileOperationRecord> history(const OperationID& id, const ProjectID& projectID);

    // The columns of one journal row, however it was read (defined where the
    // rows are read).
    struct Columns;

private:
    // decodeRow(), its ProjectErrors (not SQLite's) thrown as a
    // DamagedOperationError naming the row.
    FileOperationRecord decode(const Columns& row, const ProjectID& projectID);
    FileOperationRecord decodeRow(const Columns& row, const ProjectID& projectID);
    // The group a damaged row is named by (see decode()).
    std::string damagedGroup(const Columns& row);
    // The photo group whose record the row's payload is: the payload's group
    // when the payload is the row's own record (its operation identifier the
    // row's) and names a photo group of the project; absent otherwise.
    std::optional<std::string> payloadGroup(const Columns& row);
    // Appends to `records` the records of the rows `query` selects (with
    // `values` bound) for `groupID`, as list() reads a group's.
    void collectGroup(const std::string& query, const std::vector<SQLValue>& values,
                      const GroupID& groupID, const ProjectID& projectID,
                      std::vector<FileOperationRecord>& records);
    bool isGroup(std::string_view groupID);
    // The readable records of the rows `query` selects (with `values`
    // bound; its first columns those of selectColumns), and a description of
    // each damaged one.
    FileOperationListing readable(const std::string& query, const std::vector<SQLValue>& values,
                                  const ProjectID& projectID);
    void appendEvent(const FileOperationRecord& record, const std::string& payload);

    SQLiteConnection& connection_;
    DecodedOperationPayloads* decoded_;
};

} // namespace zorvik
