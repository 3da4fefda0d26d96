#pragma once

#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include "ZorvikCore/Foundation/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

// The layout of a project database (project.sqlite) in its six schema
// versions, the one-transaction migration to the current version, and the
// verified copy written into "migration-backups" before an older file is
// migrated. Called only while a ProjectRepository opens, on its writable
// connection, in this order: preserveBeforeMigration, then migrate; a failure
// of either stops the opening.
//
// The version lives in table project_schema (one row, one column `version`).
// Version 1: project_info, project_rules, asset_groups, group_aliases,
// asset_members, project_decisions, decision_history,
// legacy_decision_evidence, session_snapshots. Version 2: the file-operation
// journal, file_operations and file_operation_events. Version 3: the column
// file_operations.undo_of with a partial unique index (one undo per
// operation). Versions 4 and 5 changed no table. Version 6: the column
// file_operations.key_place (a decision's place among the user's keys when
// it is not its journal position). Every version also gets
// the read-only indexes asset_members_present_photo (the summary's count of
// missing photos), file_operations_selected_output and
// file_operations_rejected_output (binding an output folder) when it is
// opened; they change no stored row.
namespace zorvik::ProjectSchema {

inline constexpr std::int64_t currentVersion = 6;

// The folder beside project.sqlite that receives the copies.
inline constexpr const char* backupFolderName = "migration-backups";

// The output indexes hold the operations whose payload holds a prepared
// output folder ("preparedOutput"), each keyed by one side's output reference
// in its plan's rules: the reference's binding UUID in upper case, or, for a
// reference without one (or none), "revision <n>" with the plan's rules
// revision. A payload that is not JSON is in neither. A query uses an index
// only when it repeats these expressions exactly.
//
// SQL over a file_operations row: 1 when its payload holds a prepared output.
const std::string& preparedOutputCondition();
// SQL over a file_operations row: its key for the selected side's output
// reference (`selected`) or the rejected side's.
const std::string& preparedOutputKey(bool selected);
// The key of an output reference with `bindingID` in rules of revision
// `ruleRevision`.
std::string preparedOutputKeyValue(const std::optional<UUID>& bindingID, std::int64_t ruleRevision);

// Creates a new database's schema, or brings an older one to
// currentVersion, in one transaction of `connection`; any failure rolls the
// whole migration back, so the file keeps its version and content. Throws
// incompatibleSchema "Invalid project schema version table" (two or more
// version rows) or "Unsupported project schema: <version>" (above 6, below 1),
// and the connection's errors.
void migrate(SQLiteConnection& connection);

// When the database holds version 1 to 5, copies it (SQLiteConnection::backup)
// to "<projectDirectory>/migration-backups/project-<uuid>.partial", checks the
// copy with "PRAGMA integrity_check" and its version through a read-only
// connection, then renames it without replacing anything to
// "project-v<version>-before-v6-<uuid>.sqlite". Runs outside any
// transaction. Does nothing for a new database, for version 6 and for
// versions the migration refuses.
//
// The folder is created with mode 0700. One left behind by an earlier attempt
// (the backup succeeded, the migration then failed) is used again when it is
// a real folder (not a link) owned by this user with no group or other
// permission bits; each attempt writes a new uniquely named copy. Any other
// existing entry fails as the creation does: storage "Create migration backup
// directory: File exists [17]".
//
// Throws storage "Migration backup failed integrity verification",
// incompatibleSchema "Migration backup contains an unsupported version", and
// the errors of the connection, of creating the folder and of the rename. A
// failure removes this attempt's ".partial" file and its companions (-wal,
// -shm, -journal), so failed openings do not pile up copies; the folder and
// completed backups stay.
void preserveBeforeMigration(SQLiteConnection& connection, const std::string& projectDirectory);

} // namespace zorvik::ProjectSchema
