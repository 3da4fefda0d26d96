#pragma once

#include "ZorvikCore/LegacyImport/LegacyFiles.h"
#include "ZorvikCore/LegacyImport/LegacyImportReport.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The start-up import of the previous generation's catalogues. Each
// catalogue lies directly in the storage folder, beside registry.sqlite,
// named after its photo folder (LegacyCatalogName.h), with an optional
// "<catalogue>.decisions.json" (absolute photo path -> "selected" |
// "skipped") beside it. Each becomes a registered project whose identifier
// follows from the catalogue's file name, so every start finds the same
// project folder:
//
// - a project the user removed is skipped, at every start;
// - a catalogue the registry lists by its origin is counted as reused;
// - otherwise the catalogue is snapshotted into the project folder
//   (LegacyCatalogSnapshot.h) and, unless the project database there is
//   ready already (then it is registered again and counted as reused),
//   built into a project (LegacyProjectBuild.h) and counted as imported.
//
// A failing catalogue is recorded under its file name and taken up again at
// the next start, resuming from what it committed; one failure never stops
// the others and nothing is deleted on failure. The legacy files are only
// read.
namespace zorvik::LegacyProjectImporter {

// Imports every catalogue of `directory` (the storage folder the registry
// lives in), one at a time in ascending order of their paths' bytes.
// Blocking work runs on `blocking` (a lane of the blocking pool; project
// repositories opened here run their strands there too); registry and
// repository calls are awaited one after another. `pictures` is the Pictures
// folder for the default output (the user's when absent).
//
// Answers an empty report when nothing exists at `directory`. Throws only
// when the folder cannot be listed (SystemCallError), or on cancellation.
// An entry whose type cannot be read is recorded in `failures` under its
// name.
Task<LegacyImportReport> migrate(std::string directory,
                                 std::shared_ptr<ProjectRegistryRepository> registry,
                                 std::optional<std::string> pictures, Executor& blocking);

// migrate() over entries already listed (in any order): the part after the
// listing, for callers and tests that hold a listing of their own.
Task<LegacyImportReport> migrateListed(std::vector<legacyFiles::ListedEntry> entries,
                                       std::shared_ptr<ProjectRegistryRepository> registry,
                                       std::optional<std::string> pictures, Executor& blocking);

// The identifier of the project imported from the catalogue file `origin`:
// the first 16 bytes of SHA-256("Zorvik legacy project v1:" + origin) with
// the version nibble set to 8 and the variant bits to 10. Pure.
ProjectID projectID(std::string_view origin);

// The photo folder the catalogue file name `catalogName` encodes, or absent
// when the name is not a catalogue's (LegacyCatalogName.h; a NUL in the
// folder path refuses it too). Pure.
std::optional<std::string> sourcePath(std::string_view catalogName);

} // namespace zorvik::LegacyProjectImporter
