#pragma once

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include <cstddef>
#include <cstdint>

namespace zorvik {

// The saved window sessions of a project database (`session_snapshots`):
// each save is a new numbered revision, only the two newest revisions are
// kept, and loading returns the newest one that still decodes and validates,
// with the reasons the newer ones were skipped.
//
// A value made for each call over the repository's connection; no state of
// its own. REQUIRES: used on the connection owner's strand only.
class ProjectSessionStorage {
public:
    // A snapshot's JSON of exactly this many bytes is stored; one more is not.
    static constexpr std::size_t maximumPayloadBytes = WindowSessionSnapshot::maximumStoredBytes;

    explicit ProjectSessionStorage(SQLiteConnection& connection) : connection_(connection) {}

    // Validates the snapshot against the project (its error passes through,
    // nothing written), encodes it, giving up remembered photo views the
    // least visible first while it is over 1 MiB
    // (WindowSessionSnapshot::fittedText; over 1 MiB even without any:
    // invalid "Browser snapshot exceeds 1 MiB"), then in one transaction stores it as the highest
    // revision + 1 (1 on an empty table; invalid "Session revision exhausted"
    // at the largest 64-bit value) with its schema version, JSON and the
    // time in seconds since 1970, and deletes all but the two highest
    // revisions. Returns the new revision. Revisions keep growing across
    // deletions.
    std::int64_t save(const WindowSessionSnapshot& snapshot, const ProjectID& projectID);

    // Reads the two newest rows, newest first, and returns the first that
    // passes every check with its revision; the description of each failed
    // check becomes one warning: storage "Expected integer column:
    // schema_version", incompatibleSchema "Unsupported session schema" (not
    // 1), storage "Expected blob column: payload", invalid "Oversized browser
    // snapshot" (over 1 MiB), the decoder's error, the validation's error.
    // No row passing: no snapshot, no revision, all warnings. Only a failure
    // of the query itself is thrown. Changes nothing.
    SessionLoadResult load(const ProjectID& projectID);

private:
    SQLiteConnection& connection_;
};

} // namespace zorvik
