#include "ZorvikCore/Persistence/ProjectOperationJournal.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/Persistence/DamagedOperationError.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace zorvik {

namespace {

constexpr const char* selectColumns =
    "SELECT operation_id,group_id,decision_revision,revision,state,payload,undo_of "
    "FROM file_operations";

// The raw texts of the states that are (not) terminal, quoted for SQL:
// "'queued','running',...".
std::string statesText(bool finished) {
    std::string states;
    for (const auto& state : RawEnumTexts<FileOperationState>::cases) {
        if (terminal(state.value) == finished) {
            states += (states.empty() ? "'" : ",'") + std::string(state.text) + "'";
        }
    }
    return states;
}

std::string_view bytesAsText(const SQLValue::Blob& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

[[noreturn]] void disagrees() {
    throw ProjectError::storage("File operation payload disagrees with its journal identity");
}

// The columns of one file_operations row (selectColumns), as views into the
// row or into the statement that reads it. Reading them never fails: a
// column of the wrong type is the row's own damage, which decode() finds
// and names like a payload that disagrees with the row.
struct ProjectOperationJournal::Columns {
    std::string_view operationID;
    std::string_view groupID;
    std::int64_t decisionRevision = 0;
    std::int64_t revision = 0;
    std::string_view state;
    std::string_view payload;
    // Absent for a NULL column.
    std::optional<std::string_view> undoOf;
    // False when a column held a value of another type (or text that is not
    // UTF-8); its field is then empty or 0.
    bool sound = true;
};

namespace {

ProjectOperationJournal::Columns columnsOf(const SQLRow& row) {
    ProjectOperationJournal::Columns columns;
    const auto text = [&](std::string_view name) -> std::string_view {
        const SQLValue* value = row.find(name);
        if (value == nullptr || value->textValue() == nullptr) {
            columns.sound = false;
            return {};
        }
        return *value->textValue();
    };
    const auto integer = [&](std::string_view name) -> std::int64_t {
        const SQLValue* value = row.find(name);
        if (value == nullptr || value->integerValue() == nullptr) {
            columns.sound = false;
            return 0;
        }
        return *value->integerValue();
    };
    columns.operationID = text("operation_id");
    columns.groupID = text("group_id");
    columns.decisionRevision = integer("decision_revision");
    columns.revision = integer("revision");
    columns.state = text("state");
    const SQLValue* payload = row.find("payload");
    if (payload != nullptr && payload->blobValue() != nullptr) {
        columns.payload = bytesAsText(*payload->blobValue());
    } else {
        columns.sound = false;
    }
    const SQLValue* undo = row.find("undo_of");
    if (undo == nullptr || (!undo->isNull() && undo->textValue() == nullptr)) {
        columns.sound = false;
    } else if (!undo->isNull()) {
        columns.undoOf = *undo->textValue();
    }
    return columns;
}

ProjectOperationJournal::Columns columnsOf(const SQLColumns& row) {
    ProjectOperationJournal::Columns columns;
    // The strict reads throw a ProjectError for a value of another type.
    const auto read = [&](auto get) {
        try {
            return get();
        } catch (const ProjectError&) {
            columns.sound = false;
            return decltype(get())();
        }
    };
    columns.operationID = read([&] { return row.text(0); });
    columns.groupID = read([&] { return row.text(1); });
    columns.decisionRevision = read([&] { return row.integer(2); });
    columns.revision = read([&] { return row.integer(3); });
    columns.state = read([&] { return row.text(4); });
    columns.payload = read([&] { return row.blob(5); });
    if (!row.isNull(6)) {
        columns.undoOf = read([&] { return row.text(6); });
    }
    return columns;
}

// The first column of a row read by `readable`, as text ("" when it is not).
std::string operationName(const SQLColumns& row) {
    try {
        return row.isNull(0) ? std::string() : std::string(row.text(0));
    } catch (const ProjectError&) {
        return {};
    }
}

SQLValue stateText(const FileOperationRecord& record) {
    return SQLValue::text(std::string(rawValue(record.state)));
}

// The stored payload as a record. A payload the JSON decoder cannot read is
// the journal's own damage, reported as storage like every other stored
// fault; a decoded record that breaks a rule keeps validate()'s error.
FileOperationRecord decodePayload(std::string_view text) {
    try {
        return FileOperationPayload::decode(text);
    } catch (const ProjectError&) {
        throw;
    } catch (const std::exception&) {
        throw ProjectError::storage("Invalid file operation record");
    }
}

} // namespace

const FileOperationRecord& DecodedOperationPayloads::decode(std::string_view operationID,
                                                            std::string_view payload) {
    const auto found = entries_.find(std::string(operationID));
    if (found != entries_.end() && found->second.payload == payload) {
        return found->second.record;
    }
    auto record = decodePayload(payload);
    if (found != entries_.end()) {
        found->second = Entry{std::string(payload), std::move(record)};
        return found->second.record;
    }
    return entries_
        .emplace(std::string(operationID), Entry{std::string(payload), std::move(record)})
        .first->second.record;
}

std::string ProjectOperationJournal::payload(const FileOperationRecord& record) {
    return FileOperationPayload::encode(record);
}

void ProjectOperationJournal::insert(const FileOperationRecord& record, const std::string& payload,
                                     std::optional<std::int64_t> keyPlace) {
    const auto& plan = record.plan;
    try {
        connection_.execute(
            "INSERT INTO file_operations(operation_id,group_id,decision_revision,revision,state,"
            "payload,undo_of,key_place) VALUES(?,?,?,?,?,?,?,?)",
            {SQLValue::text(plan.id.description()), SQLValue::text(plan.groupID.description()),
             SQLValue::integer(plan.decisionRevision), SQLValue::integer(0), stateText(record),
             SQLValue::blob(payload),
             plan.undoOf ? SQLValue::text(plan.undoOf->description()) : SQLValue::null(),
             keyPlace ? SQLValue::integer(*keyPlace) : SQLValue::null()});
    } catch (const SQLiteError& error) {
        // The database's own words name its file and columns: nothing a
        // photographer can act on.
        if ((error.resultCode() & 0xff) != SQLITE_CONSTRAINT) {
            throw;
        }
        const bool taken = error.resultCode() == SQLITE_CONSTRAINT_UNIQUE ||
                           error.resultCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
        throw ProjectError::storage(taken ? "The project's journal refused the photo's file task: "
                                            "another record holds its place"
                                          : "The project's journal refused the photo's file task: "
                                            "its records are damaged");
    }
    appendEvent(record, payload);
}

std::int64_t ProjectOperationJournal::placeOf(std::int64_t sequence,
                                              std::optional<std::int64_t> keyPlace) {
    return keyPlace ? *keyPlace : sequence * placesPerPosition;
}

std::optional<std::int64_t>
ProjectOperationJournal::placeBelow(const std::vector<OperationID>& keyedLater) {
    std::optional<std::int64_t> lowest;
    for (const OperationID& id : keyedLater) {
        const auto rows =
            connection_.rows("SELECT sequence,key_place FROM file_operations WHERE operation_id=?",
                             {SQLValue::text(id.description())});
        if (rows.empty()) {
            continue;
        }
        const SQLValue* keyPlace = rows.front().find("key_place");
        const std::int64_t place =
            placeOf(rows.front().integer("sequence"),
                    keyPlace != nullptr && keyPlace->integerValue() != nullptr
                        ? std::optional<std::int64_t>(*keyPlace->integerValue())
                        : std::nullopt);
        lowest = lowest ? std::min(*lowest, place) : place;
    }
    if (!lowest) {
        return std::nullopt;
    }
    return *lowest - 1;
}

void ProjectOperationJournal::update(const FileOperationRecord& record) {
    const auto encoded = payload(record);
    connection_.execute(
        "UPDATE file_operations SET revision=?,state=?,payload=? WHERE operation_id=?",
        {SQLValue::integer(record.revision), stateText(record), SQLValue::blob(encoded),
         SQLValue::text(record.plan.id.description())});
    appendEvent(record, encoded);
}

void ProjectOperationJournal::appendEvent(const FileOperationRecord& record,
                                          const std::string& payload) {
    connection_.execute("INSERT INTO file_operation_events VALUES(?,?,?)",
                        {SQLValue::text(record.plan.id.description()),
                         SQLValue::integer(record.revision), SQLValue::blob(payload)});
}

SQLRow ProjectOperationJournal::row(const OperationID& id) {
    auto found = connection_.rows(std::string(selectColumns) + " WHERE operation_id=?",
                                  {SQLValue::text(id.description())});
    if (found.empty()) {
        throw ProjectError::missing("File operation not found");
    }
    return std::move(found.front());
}

std::optional<SQLRow> ProjectOperationJournal::rowForDecision(const GroupID& groupID,
                                                              std::int64_t decisionRevision) {
    auto found = connection_.rows(
        std::string(selectColumns) + " WHERE group_id=? AND decision_revision=?",
        {SQLValue::text(groupID.description()), SQLValue::integer(decisionRevision)});
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

std::optional<SQLRow> ProjectOperationJournal::rowAt(std::int64_t sequence) {
    auto found = connection_.rows(std::string(selectColumns) + " WHERE sequence=?",
                                  {SQLValue::integer(sequence)});
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

void ProjectOperationJournal::requireDecisionRecord(const GroupID& groupID,
                                                    std::int64_t decisionRevision,
                                                    const ProjectID& projectID) {
    if (decisionRevision <= 0) {
        return;
    }
    const std::string group = groupID.description();
    if (const auto found = rowForDecision(groupID, decisionRevision)) {
        // A superseded record touched no file and is not read (as
        // listUnsuperseded() passes over it).
        const SQLValue* state = found->find("state");
        if (state != nullptr && state->textValue() != nullptr &&
            *state->textValue() == rawValue(FileOperationState::superseded)) {
            return;
        }
        try {
            (void)decode(*found, projectID);
            return;
        } catch (const DamagedOperationError& damaged) {
            if (damaged.groupID() == group) {
                throw;
            }
            // Another photo's record whose group column was rewritten to
            // this group: this group's own record is looked for below, as
            // when the journal holds none.
        }
    }
    // The group has no record of its decision: one made before the journal
    // (an import of the earlier version), or one whose group column was
    // damaged and now names no group. The rows that name no group are read
    // only then; a foreign key keeps them out of every sound journal.
    static const std::string orphans = std::string(selectColumns) +
                                       " WHERE NOT EXISTS (SELECT 1 FROM asset_groups AS g WHERE "
                                       "g.group_id=file_operations.group_id) ORDER BY sequence";
    const auto requireSound = [&](const SQLColumns& row) {
        try {
            (void)decode(columnsOf(row), projectID);
        } catch (const DamagedOperationError& damaged) {
            if (damaged.groupID() == group) {
                throw;
            }
        }
    };
    connection_.each(orphans, {}, requireSound);
    // Or one whose group column was rewritten to another photo's group: its
    // payload still names this one. A row found so whose payload is not
    // another photo's own record may be this group's missing one (its
    // payload replaced as well): it is named as this group's.
    static const std::string moved =
        std::string(selectColumns) +
        " WHERE decision_revision=? AND group_id<>? AND instr(CAST(payload AS TEXT),?)>0 "
        "ORDER BY sequence";
    connection_.each(
        moved, {SQLValue::integer(decisionRevision), SQLValue::text(group), SQLValue::text(group)},
        [&](const SQLColumns& row) {
            const Columns columns = columnsOf(row);
            try {
                (void)decode(columns, projectID);
            } catch (const DamagedOperationError& damaged) {
                const auto owner = payloadGroup(columns);
                if (owner && *owner != group) {
                    return;
                }
                if (damaged.groupID() == group) {
                    throw;
                }
                throw DamagedOperationError(damaged, damaged.operationID(), group);
            }
        });
}

std::optional<SQLRow> ProjectOperationJournal::undoRow(const OperationID& target) {
    auto found = connection_.rows(std::string(selectColumns) + " WHERE undo_of=?",
                                  {SQLValue::text(target.description())});
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

bool ProjectOperationJournal::isAnotherPhotosRecord(const SQLRow& row, const GroupID& groupID) {
    const auto owner = payloadGroup(columnsOf(row));
    return owner && *owner != groupID.description();
}

FileOperationRecord ProjectOperationJournal::decode(const SQLRow& row, const ProjectID& projectID) {
    return decode(columnsOf(row), projectID);
}

FileOperationRecord ProjectOperationJournal::decode(const Columns& row,
                                                    const ProjectID& projectID) {
    try {
        return decodeRow(row, projectID);
    } catch (const SQLiteError&) {
        throw;
    } catch (const DamagedOperationError&) {
        throw;
    } catch (const ProjectError& error) {
        throw DamagedOperationError(error, row.operationID, damagedGroup(row));
    }
}

bool ProjectOperationJournal::isGroup(std::string_view groupID) {
    return !connection_
                .rows("SELECT 1 FROM asset_groups WHERE group_id=?",
                      {SQLValue::text(std::string(groupID))})
                .empty();
}

std::optional<std::string> ProjectOperationJournal::payloadGroup(const Columns& row) {
    // Only a payload that is the row's own record says whose the row is: one
    // copied over from another operation says nothing of whose record was
    // lost.
    std::optional<std::string> named;
    try {
        const auto record = decodePayload(row.payload);
        if (record.plan.id.description() == row.operationID) {
            named = record.plan.groupID.description();
        }
    } catch (const ProjectError&) {
    } catch (const std::exception&) {
    }
    if (named && isGroup(*named)) {
        return named;
    }
    return std::nullopt;
}

std::string ProjectOperationJournal::damagedGroup(const Columns& row) {
    // The payload says whose record this is even when a column was damaged
    // (rewritten to another photo's group, say): that photo is named.
    return payloadGroup(row).value_or(std::string(row.groupID));
}

void ProjectOperationJournal::collectGroup(const std::string& query,
                                           const std::vector<SQLValue>& values,
                                           const GroupID& groupID, const ProjectID& projectID,
                                           std::vector<FileOperationRecord>& records) {
    const std::string group = groupID.description();
    connection_.each(query, values, [&](const SQLColumns& row) {
        try {
            records.push_back(decode(columnsOf(row), projectID));
        } catch (const DamagedOperationError& damaged) {
            // A row whose own record names another photo of the project is
            // that photo's, its group column rewritten: it says nothing of
            // this group's files, and that photo's reads meet its damage.
            if (damaged.groupID() == group) {
                throw;
            }
        }
    });
}

FileOperationRecord ProjectOperationJournal::decodeRow(const Columns& row,
                                                       const ProjectID& projectID) {
    if (!row.sound) {
        disagrees();
    }
    auto record = decoded_ != nullptr ? decoded_->decode(row.operationID, row.payload)
                                      : decodePayload(row.payload);
    const auto& plan = record.plan;
    if (plan.projectID != projectID || plan.id.description() != row.operationID ||
        plan.groupID.description() != row.groupID ||
        plan.decisionRevision != row.decisionRevision || record.revision != row.revision ||
        rawValue(record.state) != row.state) {
        disagrees();
    }
    if (plan.undoOf.has_value() != row.undoOf.has_value() ||
        (plan.undoOf && plan.undoOf->description() != *row.undoOf)) {
        disagrees();
    }
    if (!plan.undoOf) {
        return record;
    }
    const auto targets =
        *plan.undoOf == plan.id
            ? std::vector<SQLRow>{}
            : connection_.rows("SELECT group_id,undo_of FROM file_operations WHERE operation_id=?",
                               {SQLValue::text(plan.undoOf->description())});
    if (targets.empty() || targets.front().string("group_id") != plan.groupID.description() ||
        targets.front().find("undo_of") == nullptr || !targets.front().find("undo_of")->isNull()) {
        throw ProjectError::storage(
            "Undo target does not identify a forward operation in this group");
    }
    return record;
}

std::vector<FileOperationRecord>
ProjectOperationJournal::list(const std::optional<GroupID>& groupID, const ProjectID& projectID) {
    std::vector<FileOperationRecord> records;
    if (groupID) {
        static const std::string query =
            std::string(selectColumns) + " WHERE group_id=? ORDER BY sequence";
        collectGroup(query, {SQLValue::text(groupID->description())}, *groupID, projectID, records);
        return records;
    }
    connection_.each(
        std::string(selectColumns) + " ORDER BY sequence", {},
        [&](const SQLColumns& row) { records.push_back(decode(columnsOf(row), projectID)); });
    return records;
}

std::vector<FileOperationRecord>
ProjectOperationJournal::listUnsuperseded(const GroupID& groupID, const ProjectID& projectID) {
    static const std::string query = std::string(selectColumns) + " WHERE group_id=? AND state<>'" +
                                     std::string(rawValue(FileOperationState::superseded)) +
                                     "' ORDER BY sequence";
    std::vector<FileOperationRecord> records;
    collectGroup(query, {SQLValue::text(groupID.description())}, groupID, projectID, records);
    return records;
}

FileOperationListing ProjectOperationJournal::readable(const std::string& query,
                                                       const std::vector<SQLValue>& values,
                                                       const ProjectID& projectID) {
    FileOperationListing listing;
    connection_.each(query, values, [&](const SQLColumns& row) {
        try {
            listing.records.push_back(decode(columnsOf(row), projectID));
        } catch (const SQLiteError&) {
            throw;
        } catch (const ProjectError& error) {
            listing.damaged.push_back(operationName(row) + ": " + error.message());
        }
    });
    return listing;
}

FileOperationListing ProjectOperationJournal::listReadable(const ProjectID& projectID) {
    return readable(std::string(selectColumns) + " ORDER BY sequence", {}, projectID);
}

FileOperationListing ProjectOperationJournal::listReadable(const std::vector<GroupID>& groupIDs,
                                                           const ProjectID& projectID) {
    if (groupIDs.empty()) {
        return {};
    }
    // The identifiers travel as one bound JSON array of their texts (UUID
    // texts need no escaping), so the query stays one statement whatever
    // their number.
    std::string identifiers = "[";
    for (const auto& id : groupIDs) {
        identifiers += (identifiers.size() == 1 ? "\"" : ",\"") + id.description() + "\"";
    }
    identifiers += "]";
    return readable(std::string(selectColumns) +
                        " WHERE group_id IN (SELECT value FROM json_each(?)) ORDER BY sequence",
                    {SQLValue::text(std::move(identifiers))}, projectID);
}

UnfinishedOperations ProjectOperationJournal::listUnfinished(const ProjectID& projectID) {
    static const std::string unfinishedRows = std::string(selectColumns) + " WHERE state IN (" +
                                              statesText(false) + ") ORDER BY sequence";
    // One pass over the finished rows, reading columns and the payload's
    // first and last bytes only, never parsing it: a journal of 10,000
    // records holds some 25 MB of JSON. A forward operation is stored
    // completed when it is created only when it is markOnly (nothing to do
    // on disk); every other one reaches completed by updates, which raise
    // its revision, and a finished row is never updated again but to undone.
    // So a completed forward row changed files exactly when its revision is
    // above 0.
    static const std::string finishedRows =
        "SELECT operation_id,substr(payload,1,1)=X'7B' AND substr(payload,-1,1)=X'7D',"
        "state=? AND undo_of IS NULL AND revision>0,group_id FROM file_operations WHERE state "
        "IN (" +
        statesText(true) + ") ORDER BY sequence";
    UnfinishedOperations unfinished;
    unfinished.listing = readable(unfinishedRows, {}, projectID);
    std::vector<std::string> damaged;
    std::unordered_set<std::string> completedGroups;
    connection_.each(
        finishedRows, {SQLValue::text(std::string(rawValue(FileOperationState::completed)))},
        [&](const SQLColumns& row) {
            if (row.integer(1) == 0) {
                damaged.push_back(operationName(row) + ": Invalid file operation record");
            } else if (row.integer(2) != 0) {
                ++unfinished.completedWithFiles;
                completedGroups.emplace(row.text(3));
            }
        });
    unfinished.completedGroupsWithFiles = static_cast<std::int64_t>(completedGroups.size());
    // Unfinished rows come first in the description, as they are read first.
    unfinished.listing.damaged.insert(unfinished.listing.damaged.end(),
                                      std::make_move_iterator(damaged.begin()),
                                      std::make_move_iterator(damaged.end()));
    return unfinished;
}

FileOperationListing ProjectOperationJournal::listPreparedFor(const std::string& outputKey,
                                                              std::int64_t limit,
                                                              const ProjectID& projectID) {
    // Each side is searched through its own index (the key and the partial
    // condition repeat the index's expressions), in journal order, and the
    // two merged, so that SQLite stops at the limit. The decision is the row
    // of decision_history the operation was planned for, its "value" read
    // without decoding anything: "selected", "" (undecided) or "?" when the
    // row is missing or not JSON. UNION drops the second copy of a row
    // whose key both sides hold.
    static const std::string preparedRows = [] {
        const std::string side =
            "coalesce((SELECT CASE WHEN json_valid(CAST(d.payload AS TEXT)) THEN "
            "coalesce(json_extract(CAST(d.payload AS TEXT),'$.value'),'') ELSE '?' END "
            "FROM decision_history AS d WHERE d.group_id=file_operations.group_id AND "
            "d.revision=file_operations.decision_revision),'?')";
        const std::string select =
            "SELECT operation_id,group_id,decision_revision,revision,state,payload,undo_of,"
            "sequence FROM file_operations WHERE " +
            ProjectSchema::preparedOutputCondition() + " AND ";
        return select + ProjectSchema::preparedOutputKey(true) + "=? AND " + side +
               " IN ('selected','?') UNION " + select + ProjectSchema::preparedOutputKey(false) +
               "=? AND " + side + "<>'selected' ORDER BY sequence LIMIT ?";
    }();
    return readable(
        preparedRows,
        {SQLValue::text(outputKey), SQLValue::text(outputKey), SQLValue::integer(limit)},
        projectID);
}

std::vector<FileOperationRecord> ProjectOperationJournal::history(const OperationID& id,
                                                                  const ProjectID& projectID) {
    const auto rows = connection_.rows(
        "SELECT revision,payload FROM file_operation_events WHERE operation_id=? ORDER BY revision",
        {SQLValue::text(id.description())});
    std::vector<FileOperationRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        auto record = decodePayload(bytesAsText(row.data("payload")));
        if (record.plan.id != id || record.plan.projectID != projectID ||
            record.revision != row.integer("revision")) {
            throw ProjectError::storage("Invalid file operation history identity");
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace zorvik
