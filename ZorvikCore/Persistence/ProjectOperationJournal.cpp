#include "ZorvikCore/Persistence/ProjectOperationJournal.h"

#include "ZorvikCore/FileOperations/FileOperationPayload.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/RawEnum.h"

#include <string_view>

namespace zorvik {

namespace {

constexpr const char* selectColumns =
    "SELECT operation_id,group_id,decision_revision,revision,state,payload,undo_of "
    "FROM file_operations";

std::string_view bytesAsText(const SQLValue::Blob& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

SQLValue stateText(const FileOperationRecord& record) {
    return SQLValue::text(std::string(rawValue(record.state)));
}

// The stored payload as a record. A payload the JSON decoder cannot read is
// the journal's own damage, reported as storage like every other stored
// fault; a decoded record that breaks a rule keeps validate()'s error.
FileOperationRecord decodePayload(const SQLRow& row) {
    std::string_view text = bytesAsText(row.data("payload"));
    try {
        return FileOperationPayload::decode(text);
    } catch (const ProjectError&) {
        throw;
    } catch (const std::exception&) {
        throw ProjectError::storage("Invalid file operation record");
    }
}

[[noreturn]] void disagrees() {
    throw ProjectError::storage("File operation payload disagrees with its journal identity");
}

} // namespace

std::string ProjectOperationJournal::payload(const FileOperationRecord& record) {
    return FileOperationPayload::encode(record);
}

void ProjectOperationJournal::insert(const FileOperationRecord& record,
                                     const std::string& payload) {
    const auto& plan = record.plan;
    connection_.execute(
        "INSERT INTO file_operations(operation_id,group_id,decision_revision,revision,state,"
        "payload,undo_of) VALUES(?,?,?,?,?,?,?)",
        {SQLValue::text(plan.id.description()), SQLValue::text(plan.groupID.description()),
         SQLValue::integer(plan.decisionRevision), SQLValue::integer(0), stateText(record),
         SQLValue::blob(payload),
         plan.undoOf ? SQLValue::text(plan.undoOf->description()) : SQLValue::null()});
    appendEvent(record, payload);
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

std::optional<SQLRow> ProjectOperationJournal::undoRow(const OperationID& target) {
    auto found = connection_.rows(std::string(selectColumns) + " WHERE undo_of=?",
                                  {SQLValue::text(target.description())});
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

std::optional<SQLRow> ProjectOperationJournal::latestRow(const GroupID& groupID) {
    auto found = connection_.rows(std::string(selectColumns) +
                                      " WHERE group_id=? ORDER BY sequence DESC LIMIT 1",
                                  {SQLValue::text(groupID.description())});
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

std::vector<SQLRow> ProjectOperationJournal::supersedableRows(const GroupID& groupID) {
    return connection_.rows(std::string(selectColumns) +
                                " WHERE group_id=? AND state IN ('queued','blocked') AND "
                                "undo_of IS NULL ORDER BY sequence",
                            {SQLValue::text(groupID.description())});
}

FileOperationRecord ProjectOperationJournal::decode(const SQLRow& row, const ProjectID& projectID) {
    auto record = decodePayload(row);
    const auto& plan = record.plan;
    if (plan.projectID != projectID || plan.id.description() != row.string("operation_id") ||
        plan.groupID.description() != row.string("group_id") ||
        plan.decisionRevision != row.integer("decision_revision") ||
        record.revision != row.integer("revision") ||
        rawValue(record.state) != row.string("state")) {
        disagrees();
    }
    const auto* undoColumn = row.find("undo_of");
    if (undoColumn == nullptr) {
        disagrees();
    }
    const auto expectedUndo =
        plan.undoOf ? SQLValue::text(plan.undoOf->description()) : SQLValue::null();
    if (*undoColumn != expectedUndo) {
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
    std::string query = selectColumns;
    std::vector<SQLValue> values;
    if (groupID) {
        query += " WHERE group_id=?";
        values.push_back(SQLValue::text(groupID->description()));
    }
    query += " ORDER BY sequence";
    const auto rows = connection_.rows(query, values);
    std::vector<FileOperationRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        records.push_back(decode(row, projectID));
    }
    return records;
}

FileOperationListing ProjectOperationJournal::listReadable(const ProjectID& projectID) {
    const auto rows = connection_.rows(std::string(selectColumns) + " ORDER BY sequence");
    FileOperationListing listing;
    listing.records.reserve(rows.size());
    for (const auto& row : rows) {
        try {
            listing.records.push_back(decode(row, projectID));
        } catch (const SQLiteError&) {
            throw;
        } catch (const ProjectError& error) {
            const auto* id = row.find("operation_id");
            const auto name = id != nullptr && id->textValue() ? *id->textValue() : std::string();
            listing.damaged.push_back(name + ": " + error.message());
        }
    }
    return listing;
}

std::vector<FileOperationRecord> ProjectOperationJournal::history(const OperationID& id,
                                                                  const ProjectID& projectID) {
    const auto rows = connection_.rows(
        "SELECT revision,payload FROM file_operation_events WHERE operation_id=? ORDER BY revision",
        {SQLValue::text(id.description())});
    std::vector<FileOperationRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        auto record = decodePayload(row);
        if (record.plan.id != id || record.plan.projectID != projectID ||
            record.revision != row.integer("revision")) {
            throw ProjectError::storage("Invalid file operation history identity");
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace zorvik
