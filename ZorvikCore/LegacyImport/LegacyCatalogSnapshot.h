#pragma once

// The snapshot stretch of one legacy catalogue's import. Private to
// ZorvikCore/LegacyImport.
//
// The import works only on copies of the legacy files, kept in the project
// folder P = "<storage>/Projects/<id>":
//
//   P/Legacy/catalog.sqlite               online-backup copy of the catalogue
//   P/Legacy/catalog-snapshot-complete    marker ("v1"): the copy is complete
//   P/Legacy/decisions.json               byte copy of the decisions file
//   P/Legacy/decisions-snapshot-complete  marker ("v1"): decisions step done
//   P/Legacy/<UUID>.sqlite                a copy in progress (upper-case UUID)
//   P/project.sqlite                      starts as a copy of catalog.sqlite
//
// Markers are written atomically and only their presence is ever tested. An
// interrupted run resumes from what is there: a catalog.sqlite without its
// marker is kept when it is a regular file that passes the integrity check
// and has the photos table, and copied again otherwise. The legacy catalogue and its decisions
// file are only ever read (the catalogue through a read-only connection).
//
// Copies never pile up: a catalog.sqlite left in a shape that may not be
// replaced (anything but a regular file) fails the catalogue before any
// copy is made; this run's copy in progress is removed when the copy, the
// removal of the failed copy or the move fails; and copies in progress
// left by runs that were killed are removed before a new one is made, as
// are the temporary files of markers and decisions copies such runs left.

#include "ZorvikCore/Persistence/SQLRow.h"

#include <map>
#include <string>
#include <vector>

namespace zorvik {

// What the import reads out of the snapshot.
struct LegacyCatalogContents {
    // "SELECT path,mtime_ns,size_bytes FROM photos ORDER BY path".
    std::vector<SQLRow> photoRows;
    // Photo path -> "selected" or "skipped"; empty without decisions file.
    std::map<std::string, std::string> decisions;
};

namespace LegacyCatalogSnapshot {

inline constexpr const char* folderName = "Legacy";
inline constexpr const char* catalogName = "catalog.sqlite";
inline constexpr const char* catalogMarkerName = "catalog-snapshot-complete";
inline constexpr const char* decisionsName = "decisions.json";
inline constexpr const char* decisionsMarkerName = "decisions-snapshot-complete";

// Makes or resumes the snapshots of the catalogue at `catalogPath` (and of
// "<catalogPath>.decisions.json" when present) in
// "<projectDirectory>/Legacy", reads them, and prepares
// "<projectDirectory>/project.sqlite" as a copy of the catalogue snapshot
// unless it already holds the photos table. Blocks; run it on a blocking
// lane.
//
// Throws invalid "Unsafe incomplete backup" (a catalog.sqlite without
// marker that is not a regular file), invalid "Legacy decisions must be a
// regular file", incompatibleSchema "Unsupported legacy catalog schema"
// (user_version outside 1...7), invalid "Unrecognized legacy decision",
// storage "Project facts exist without their native catalog" (project.sqlite
// holding project_info without photos), the connection's storage errors,
// SystemCallError for file-system failures and JsonDecodingError for a
// decisions snapshot that is not an object of texts. Nothing is deleted on
// failure but this run's own copy in progress.
LegacyCatalogContents take(const std::string& projectDirectory, const std::string& catalogPath);

// Whether `name` is that of a copy in progress: 36 upper-case hexadecimal
// digits and hyphens followed by ".sqlite". Pure.
bool isTemporaryCopyName(const std::string& name);

} // namespace LegacyCatalogSnapshot

} // namespace zorvik
