/*
 * Copies a legacy catalogue and its decisions file into the project folder, then reads the
 * import's data from those copies and seeds the project database. take() drives the work: it
 * clears leftovers, runs each snapshot step whose marker is absent, checks the schema and reads
 * the rows and decisions. Each step writes its marker last, so a run that stops midway repeats
 * only what was not finished. The project database is prepared at the very end, after the copies
 * have passed the checks.
 */
#include "ZorvikCore/LegacyImport/LegacyCatalogSnapshot.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogName.h"
#include "ZorvikCore/LegacyImport/LegacyFiles.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <array>
#include <optional>

namespace zorvik::LegacyCatalogSnapshot {

namespace {

constexpr std::string_view markerContent = "v1";
constexpr std::int64_t oldestSchema = 1;
constexpr std::int64_t newestSchema = 7;
constexpr const char* photosTableQuery =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='photos'";
constexpr const char* projectInfoTableQuery =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='project_info'";
// SQLite's files beside a database whose copy is abandoned.
constexpr std::array<std::string_view, 3> companionSuffixes = {"-wal", "-shm", "-journal"};

// Whether a catalog.sqlite left by an interrupted run is a complete copy.
// Any failure to open or query it counts as "no".
bool isSoundCopy(const std::string& path) {
    try {
        SQLiteConnection copy(path, true);
        // A sound database answers with the single row "ok". Damage can also be reported in one
        // row, so both the row count and the text are tested.
        const auto integrity = copy.rows("PRAGMA integrity_check");
        if (integrity.size() != 1) {
            return false;
        }
        if (integrity.front().string("integrity_check") != "ok") {
            return false;
        }
        // An empty database passes the integrity check too, so the photos table is asked for as
        // well.
        return !copy.rows(photosTableQuery).empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Runs while another exception is being handled. The type test passes over missing files, folders
// and links, so a companion that was never created costs nothing.
void removeQuietly(const std::string& path) {
    try {
        if (legacyFiles::itemType(path) == legacyFiles::ItemType::regularFile) {
            legacyFiles::removeFile(path);
        }
    } catch (const std::exception&) {
        // Cleaning up after a failure must not hide that failure.
    }
}

void removeCopyInProgress(const std::string& path) {
    removeQuietly(path);
    for (const auto suffix : companionSuffixes) {
        removeQuietly(path + std::string(suffix));
    }
}

// The temporary files of markers and decisions copies that runs killed while
// writing them left behind (regular files only).
void removeAbandonedWrites(const std::string& snapshotFolder) {
    const auto entries = legacyFiles::list(snapshotFolder, true);
    if (!entries) {
        return;
    }
    for (const auto& entry : *entries) {
        // An entry whose type could not be read is left alone, because it might not be a regular
        // file.
        if (!entry.regularFile || entry.symbolicLink || entry.typeError) {
            continue;
        }
        for (const char* name : {catalogMarkerName, decisionsName, decisionsMarkerName}) {
            if (legacyFiles::isAtomicWriteLeftover(entry.name, name)) {
                legacyFiles::removeFile(entry.path);
                // A second removeFile of the same path would throw, so the first match ends the
                // search.
                break;
            }
        }
    }
}

// Copies in progress of earlier runs that were killed (regular files only;
// a folder or link of such a name is left alone).
void removeAbandonedCopies(const std::string& snapshotFolder) {
    const auto entries = legacyFiles::list(snapshotFolder, true);
    if (!entries) {
        return;
    }
    for (const auto& entry : *entries) {
        std::string base = entry.name;
        // Cutting the companion suffix lets one name test cover all files of a copy:
        // "<UUID>.sqlite-wal" is judged as "<UUID>.sqlite".
        for (const auto suffix : companionSuffixes) {
            if (base.ends_with(suffix)) {
                base.resize(base.size() - suffix.size());
                break;
            }
        }
        if (isTemporaryCopyName(base) && entry.regularFile && !entry.symbolicLink &&
            !entry.typeError) {
            legacyFiles::removeFile(entry.path);
        }
    }
}

// Runs only when the marker is absent, so a catalog.sqlite found here may be incomplete. It is
// kept if sound. Otherwise a fresh copy is made under a temporary name and moved into place, so
// the final name never holds a copy still being written by this run.
void makeCatalogSnapshot(const std::string& snapshotFolder, const std::string& catalogPath) {
    const std::string snapshotPath = snapshotFolder + "/" + catalogName;
    const auto leftover = legacyFiles::itemType(snapshotPath);
    if (leftover != legacyFiles::ItemType::none) {
        // Only a regular file of ours may be kept or replaced. Testing this
        // before copying keeps a folder or link here from costing a full copy
        // at every start, and a link from passing its target off as a copy.
        if (leftover != legacyFiles::ItemType::regularFile) {
            throw ProjectError::invalid("Unsafe incomplete backup");
        }
        if (isSoundCopy(snapshotPath)) {
            // The copy itself is sound and only its marker was lacking, so the legacy catalogue
            // need not be read again.
            legacyFiles::writeAtomically(snapshotFolder, catalogMarkerName, markerContent);
            return;
        }
    }
    removeAbandonedCopies(snapshotFolder);

    // The upper-case form is the one isTemporaryCopyName accepts. With lower-case digits, a later
    // run would not recognise this file as an abandoned copy.
    const std::string temporaryName = UUID::random().uppercased() + ".sqlite";
    const std::string temporaryPath = snapshotFolder + "/" + temporaryName;
    try {
        {
            // The inner block closes the legacy connection before the copy is moved.
            SQLiteConnection legacy(catalogPath, true);
            legacy.backup(temporaryPath);
        }
        // The old copy goes only after the new one is complete, so a failed backup leaves it in
        // place. When there was none at the start, nothing is removed, and an item that has
        // appeared since makes the move below fail.
        if (leftover != legacyFiles::ItemType::none) {
            // Looked at again: the type may have changed since the test above.
            if (legacyFiles::itemType(snapshotPath) == legacyFiles::ItemType::regularFile) {
                legacyFiles::removeFile(snapshotPath);
            } else if (legacyFiles::exists(snapshotPath)) {
                throw ProjectError::invalid("Unsafe incomplete backup");
            }
        }
        legacyFiles::moveWithoutReplacing(snapshotFolder, temporaryName, catalogName);
    } catch (...) {
        // If the rename worked but the folder sync failed, the temporary name is already gone and
        // nothing is removed here. The next run then examines the unmarked catalog.sqlite.
        removeCopyInProgress(temporaryPath);
        throw;
    }
    // Must follow the move: take() skips this step on the marker alone, so a marker written
    // earlier could outlive a crash without its copy.
    legacyFiles::writeAtomically(snapshotFolder, catalogMarkerName, markerContent);
}

// A decisions.json already in the snapshot folder is kept without a check, because writeAtomically
// gives a file its final name only once it is complete. The marker is written even when there is
// no decisions file, so one that appears later is not picked up.
void makeDecisionsSnapshot(const std::string& snapshotFolder, const std::string& catalogPath) {
    const std::string legacyDecisions =
        catalogPath + std::string(legacyCatalogName::decisionsSuffix);
    const auto type = legacyFiles::itemType(legacyDecisions);
    if (type != legacyFiles::ItemType::none &&
        !legacyFiles::exists(snapshotFolder + "/" + decisionsName)) {
        // Thrown before the marker is written, so the next run tries this step again.
        if (type != legacyFiles::ItemType::regularFile) {
            throw ProjectError::invalid("Legacy decisions must be a regular file");
        }
        const auto bytes = legacyFiles::readFile(legacyDecisions);
        legacyFiles::writeAtomically(snapshotFolder, decisionsName, bytes);
    }
    legacyFiles::writeAtomically(snapshotFolder, decisionsMarkerName, markerContent);
}

// One unknown word fails the whole read instead of being dropped. The comparison is exact:
// "Selected" is refused.
std::map<std::string, std::string> readDecisions(const std::string& path) {
    const auto text = legacyFiles::readFile(path);
    auto decisions = decodeJson<std::map<std::string, std::string>>(json::parse(text));
    for (const auto& [photo, word] : decisions) {
        if (word != "selected" && word != "skipped") {
            throw ProjectError::invalid("Unrecognized legacy decision");
        }
    }
    return decisions;
}

// Decides by the tables present. With photos the database is kept as it is; with project_info
// alone it is refused, so that project facts are not overwritten; with neither, it receives the
// copy just as a missing one does.
void prepareProjectDatabase(const std::string& projectDirectory, SQLiteConnection& snapshot) {
    const std::string databasePath = projectDirectory + "/" + ProjectRepository::databaseFileName;
    if (legacyFiles::exists(databasePath)) {
        {
            // Scoped so that this connection is closed before the backup writes to the same path.
            SQLiteConnection existing(databasePath, true);
            if (!existing.rows(photosTableQuery).empty()) {
                return;
            }
            if (!existing.rows(projectInfoTableQuery).empty()) {
                throw ProjectError::storage("Project facts exist without their native catalog");
            }
        }
    }
    snapshot.backup(databasePath);
}

} // namespace

bool isTemporaryCopyName(const std::string& name) {
    constexpr std::string_view suffix = ".sqlite";
    // The length is settled first, 36 + 7 = 43 characters, which keeps name[i] in range below.
    if (name.size() != 36 + suffix.size() || !name.ends_with(suffix)) {
        return false;
    }
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-')) {
            return false;
        }
    }
    return true;
}

LegacyCatalogContents take(const std::string& projectDirectory, const std::string& catalogPath) {
    const std::string snapshotFolder = projectDirectory + "/" + folderName;
    // The folder must exist before the steps below, which list it and write into it.
    legacyFiles::createFolders(snapshotFolder);
    // Done on every call, even when both markers exist; abandoned database copies are looked for
    // only when a new copy is needed.
    removeAbandonedWrites(snapshotFolder);

    if (!legacyFiles::exists(snapshotFolder + "/" + catalogMarkerName)) {
        makeCatalogSnapshot(snapshotFolder, catalogPath);
    }
    if (!legacyFiles::exists(snapshotFolder + "/" + decisionsMarkerName)) {
        makeDecisionsSnapshot(snapshotFolder, catalogPath);
    }

    SQLiteConnection snapshot(snapshotFolder + "/" + catalogName, true);
    const auto version = snapshot.rows("PRAGMA user_version");
    // A missing row counts as version 0, which lies below oldestSchema and is refused like a
    // database whose version was never set.
    const std::int64_t schema = version.empty() ? 0 : version.front().integer("user_version");
    if (schema < oldestSchema || schema > newestSchema) {
        throw ProjectError::incompatibleSchema("Unsupported legacy catalog schema");
    }
    LegacyCatalogContents contents;
    contents.photoRows = snapshot.rows("SELECT path,mtime_ns,size_bytes FROM photos ORDER BY path");
    const std::string decisionsPath = snapshotFolder + "/" + decisionsName;
    if (legacyFiles::exists(decisionsPath)) {
        contents.decisions = readDecisions(decisionsPath);
    }
    // Last on purpose: an unsupported schema or an unrecognized decision has thrown by now,
    // leaving project.sqlite untouched.
    prepareProjectDatabase(projectDirectory, snapshot);
    return contents;
}

} // namespace zorvik::LegacyCatalogSnapshot
