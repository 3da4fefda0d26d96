#include "ZorvikCore/Persistence/ProjectSchema.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <array>

namespace zorvik::ProjectSchema {

namespace {

// The statements of each version, exactly as they have always been run:
// files of every earlier version exist and must migrate to the same layout.
constexpr const char* version1Script = R"sql(
CREATE TABLE project_info(
    singleton INTEGER PRIMARY KEY CHECK(singleton=1),
    project_id TEXT UNIQUE NOT NULL,
    definition BLOB NOT NULL,
    revision INTEGER NOT NULL CHECK(revision>=0),
    legacy_origin TEXT,
    lifecycle TEXT NOT NULL CHECK(lifecycle IN ('ready','importing')),
    legacy_decisions_imported INTEGER NOT NULL CHECK(legacy_decisions_imported IN (0,1)));
CREATE TABLE project_rules(
    revision INTEGER PRIMARY KEY CHECK(revision>0),
    payload BLOB NOT NULL);
CREATE TABLE asset_groups(
    group_id TEXT PRIMARY KEY,
    pairing_key TEXT UNIQUE NOT NULL,
    issues BLOB NOT NULL);
CREATE TABLE group_aliases(
    pairing_key TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES asset_groups(group_id));
CREATE TABLE asset_members(
    member_id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
    original_path TEXT NOT NULL,
    payload BLOB NOT NULL,
    UNIQUE(group_id,original_path));
CREATE INDEX asset_members_group ON asset_members(group_id);
CREATE TABLE project_decisions(
    group_id TEXT PRIMARY KEY REFERENCES asset_groups(group_id),
    value TEXT CHECK(value IN ('selected','rejected')),
    revision INTEGER NOT NULL CHECK(revision>0),
    conflict INTEGER NOT NULL CHECK(conflict IN (0,1)),
    payload BLOB NOT NULL);
CREATE TABLE decision_history(
    group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
    revision INTEGER NOT NULL CHECK(revision>0),
    payload BLOB NOT NULL,
    PRIMARY KEY(group_id,revision));
CREATE TABLE legacy_decision_evidence(
    group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
    path TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY(group_id,path));
CREATE TABLE session_snapshots(
    revision INTEGER PRIMARY KEY CHECK(revision>0),
    schema_version INTEGER NOT NULL,
    payload BLOB NOT NULL,
    saved_at REAL NOT NULL);
INSERT INTO project_schema VALUES(1);
)sql";

constexpr const char* version2Script = R"sql(
CREATE TABLE file_operations(
    sequence INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT UNIQUE NOT NULL,
    group_id TEXT NOT NULL REFERENCES asset_groups(group_id),
    decision_revision INTEGER NOT NULL CHECK(decision_revision>0),
    revision INTEGER NOT NULL CHECK(revision>=0),
    state TEXT NOT NULL,
    payload BLOB NOT NULL,
    UNIQUE(group_id,decision_revision));
CREATE INDEX file_operations_state ON file_operations(state,sequence);
CREATE TABLE file_operation_events(
    operation_id TEXT NOT NULL REFERENCES file_operations(operation_id),
    revision INTEGER NOT NULL CHECK(revision>=0),
    payload BLOB NOT NULL,
    PRIMARY KEY(operation_id,revision));
UPDATE project_schema SET version=2;
)sql";

constexpr const char* version3Script = R"sql(
ALTER TABLE file_operations ADD COLUMN undo_of TEXT REFERENCES file_operations(operation_id);
CREATE UNIQUE INDEX file_operations_undo_target ON file_operations(undo_of) WHERE undo_of IS NOT NULL;
UPDATE project_schema SET version=3;
)sql";

// The place among the user's keys of a decision stored after decisions keyed
// after it (it waited for its photo's files): Undo takes decisions back in
// key order, also after a reopen. NULL for every other row, and for every
// row of an older journal: its place is its journal position.
constexpr const char* version6Script = R"sql(
ALTER TABLE file_operations ADD COLUMN key_place INTEGER;
UPDATE project_schema SET version=6;
)sql";

// Indexes that serve reads only: no stored row depends on them, and every
// version's database gains them when it is opened, so none needs a version of
// its own. The summary counts photos whose RAW and JPEG files are all
// missing from the groups that still have a present photo file; this partial
// index holds exactly those files. Binding an output folder looks for the
// operations that prepared one for the same output (preparedOutputKey).
constexpr const char* presentPhotoIndex = R"sql(
CREATE INDEX IF NOT EXISTS asset_members_present_photo ON asset_members(group_id)
    WHERE json_extract(CAST(payload AS TEXT),'$.kind')<>'sidecar'
    AND json_extract(CAST(payload AS TEXT),'$.availability')<>'missing';
)sql";

// The payload as JSON text, and whether it is JSON at all: a damaged payload
// must neither fail the statement that stores it nor stop the indexes from
// being built over a journal that holds one.
constexpr const char* payloadText = "CAST(payload AS TEXT)";
constexpr const char* validPayload = "json_valid(CAST(payload AS TEXT))";

constexpr const char* readIndexNames[] = {"asset_members_present_photo",
                                          "file_operations_selected_output",
                                          "file_operations_rejected_output"};

const std::string& readIndexes() {
    static const std::string script = [] {
        std::string text = presentPhotoIndex;
        for (const bool selected : {true, false}) {
            text += std::string("CREATE INDEX IF NOT EXISTS ") +
                    (selected ? readIndexNames[1] : readIndexNames[2]) + " ON file_operations(" +
                    preparedOutputKey(selected) + ") WHERE " + preparedOutputCondition() + ";\n";
        }
        return text;
    }();
    return script;
}

// Whether the database lacks one of the read indexes.
bool lacksReadIndexes(SQLiteConnection& connection) {
    for (const char* name : readIndexNames) {
        if (connection
                .rows("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?",
                      {SQLValue::text(name)})
                .empty()) {
            return true;
        }
    }
    return false;
}

void setCurrentVersion(SQLiteConnection& connection) {
    connection.execute("UPDATE project_schema SET version=?", {SQLValue::integer(currentVersion)});
}

} // namespace

const std::string& preparedOutputCondition() {
    static const std::string condition = std::string("CASE WHEN ") + validPayload +
                                         " THEN json_extract(" + payloadText +
                                         ",'$.preparedOutput') IS NOT NULL ELSE 0 END";
    return condition;
}

const std::string& preparedOutputKey(bool selected) {
    static const std::array<std::string, 2> keys = [] {
        auto key = [](const char* side) {
            return std::string("CASE WHEN ") + validPayload + " THEN coalesce(upper(json_extract(" +
                   payloadText + ",'$.plan.rules." + side +
                   "OutputReference.bindingID')),'revision '||json_extract(" + payloadText +
                   ",'$.plan.rules.revision')) END";
        };
        return std::array<std::string, 2>{key("selected"), key("rejected")};
    }();
    return keys[selected ? 0 : 1];
}

std::string preparedOutputKeyValue(const std::optional<UUID>& bindingID,
                                   std::int64_t ruleRevision) {
    return bindingID ? bindingID->uppercased() : "revision " + numberText::integer(ruleRevision);
}

void migrate(SQLiteConnection& connection) {
    connection.transaction([&] {
        connection.execute("CREATE TABLE IF NOT EXISTS project_schema(version INTEGER NOT NULL)");
        const auto versions = connection.rows("SELECT version FROM project_schema");
        if (versions.size() >= 2) {
            throw ProjectError::incompatibleSchema("Invalid project schema version table");
        }
        if (versions.empty()) {
            connection.script(version1Script);
            connection.script(version2Script);
            connection.script(version3Script);
            connection.script(version6Script);
            setCurrentVersion(connection);
            connection.script(readIndexes());
            return;
        }
        const auto version = versions.front().integer("version");
        // This system never wrote 0; a file that says so is not one of its
        // databases and is refused like a future version.
        if (version > currentVersion || version < 1) {
            throw ProjectError::incompatibleSchema("Unsupported project schema: " +
                                                   numberText::integer(version));
        }
        switch (version) {
        case 1:
            connection.script(version2Script);
            [[fallthrough]];
        case 2:
            connection.script(version3Script);
            [[fallthrough]];
        case 3:
        case 4:
        case 5:
            connection.script(version6Script);
            setCurrentVersion(connection);
            break;
        default:
            break;
        }
        if (lacksReadIndexes(connection)) {
            connection.script(readIndexes());
        }
    });
}

} // namespace zorvik::ProjectSchema
