#pragma once

// Shared by the deciding, undo, checkpoint and evidence tests: projects over
// real photo files, the whole database as text for before-and-after
// comparisons, and transaction bodies run as the file-operation engine runs
// them.

#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorvik::test {

// An initialised sample project (source "<base>/Shoot", selected photos
// copied to "<base>/Out/Selected", rejected ones marked) whose source holds
// `files` (paths relative to the source folder, a few bytes each, distinct
// contents), discovered and reconciled.
OpenProject projectWithPhotos(const TempDirectory& base, const std::vector<std::string>& files);

// The group whose pairing key is `key`; throws when there is none.
PhotoAssetGroup groupWithKey(ProjectRepository& repository, const std::string& key);

// "sqlite3 <database> .dump": every schema object and row as SQL text, read
// through a connection of its own.
std::string databaseDump(const ProjectRepository& repository);

// Runs `body` between "BEGIN IMMEDIATE" and "COMMIT" on the repository's
// strand (rolled back when it throws, and the error passed on), the way the
// file-operation engine runs the repository's bodies.
void inTransaction(ProjectRepository& repository, const std::function<void()>& body);

// Stores `record` as the next revision through checkpointOperation, after
// `change` edited a copy of it; returns the stored record.
FileOperationRecord advance(ProjectRepository& repository, const FileOperationRecord& record,
                            const std::function<void(FileOperationRecord&)>& change);

// The record with every member completed and no file evidence: what a copy
// undo that found nothing to remove stores last.
FileOperationRecord completedWithoutEvidence(FileOperationRecord record);

// The states of the journal's records as "<state>" in journal order.
std::vector<std::string> journalStates(ProjectRepository& repository);

// Replaces the stored payload of operation `id` (its row only, not its
// history) with `payload`, as damage on disk would.
void damagePayload(ProjectRepository& repository, const OperationID& id,
                   const std::string& payload);

// The journal row `body` could not read, as "<operation id> <group id>
// <kind> <message>" from the DamagedOperationError it throws; "" when it
// throws none (other errors pass through).
std::string damagedRowOf(const std::function<void()>& body);

} // namespace zorvik::test
