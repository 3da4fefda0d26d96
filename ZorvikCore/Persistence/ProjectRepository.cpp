#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Persistence/FolderDiskError.h"
#include "ZorvikCore/Persistence/ProjectFolderLock.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/Persistence/ProjectSessionStorage.h"
#include "ZorvikCore/Platform/FileDescriptor.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvik {

ProjectRepository::ProjectRepository(Executor& executor, std::string directory)
    : Actor(executor), directory_(std::move(directory)),
      databasePath_((std::filesystem::path(directory_) / databaseFileName).string()) {}

ProjectRepository::~ProjectRepository() = default;

Task<std::shared_ptr<ProjectRepository>>
ProjectRepository::open(Executor& executor, std::string directory,
                        std::chrono::milliseconds busyTimeout) {
    std::shared_ptr<ProjectRepository> repository(
        new ProjectRepository(executor, std::move(directory)));
    co_await repository->onStrand();
    repository->openOnStrand(busyTimeout);
    co_return repository;
}

namespace {

[[noreturn]] void damaged() {
    throw ProjectError::storage("Project database is damaged");
}

// Whether a database file is at `path`. Anything but a regular file at the
// name (a link, dangling or not) is refused, so nothing is ever created at a
// link's target.
bool databaseExists(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            damaged();
        }
        return true;
    }
    if (errno != ENOENT) {
        throw ProjectError::systemCall("Inspect project database", errno);
    }
    return false;
}

// The name a new database is built under, beside its final name.
constexpr const char* buildingName = "project.sqlite.creating";

void removeEntry(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
        throw ProjectError::systemCall("Create project database", errno);
    }
}

// Renames the built database to its final name without replacing anything.
// File systems without exclusive renames (exFAT through FUSE among them)
// refuse the flag: there the name is checked free and a plain rename is
// used, which replaces nothing either, since every opening builds under the
// lock the caller holds and none writes the name otherwise.
void putInPlace(int folder, const std::string& directory) {
    if (::renameat2(folder, buildingName, folder, ProjectRepository::databaseFileName,
                    RENAME_NOREPLACE) == 0) {
        return;
    }
    int code = errno;
    if (code == EINVAL) {
        if (databaseExists(directory + "/" + ProjectRepository::databaseFileName)) {
            code = EEXIST;
        } else if (::renameat(folder, buildingName, folder, ProjectRepository::databaseFileName) ==
                   0) {
            return;
        } else {
            code = errno;
        }
    }
    throw ProjectError::systemCall("Create project database", code);
}

// Makes a new project database with its schema committed, when nothing is
// at its name. It is built under buildingName and renamed into place (without
// replacing anything) only once the schema is committed, checkpointed into
// the file itself and synced: a crash while it is made leaves no
// project.sqlite at all, never an empty or half-made one that every later
// opening would have to refuse as damaged, and the next opening builds it
// again from nothing. Openings of one new folder in several processes or
// threads take turns through an exclusive flock on the file being built;
// one that waited finds the database in place and uses it. Only a file made
// this way receives a new schema: an existing empty project.sqlite (truncated
// by a failing disk or a careless copy) would otherwise open as a new, empty
// project.
void buildDatabase(const std::string& directory, std::chrono::milliseconds busyTimeout) {
    const FileDescriptor folder(::open(directory.c_str(), openFlags::readDirectory));
    if (!folder.valid()) {
        throw ProjectError::systemCall("Create project database", errno);
    }
    for (;;) {
        const FileDescriptor building(
            ::openat(folder.get(), buildingName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!building.valid()) {
            throw ProjectError::systemCall("Create project database", errno);
        }
        while (::flock(building.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                throw ProjectError::systemCall("Create project database", errno);
            }
        }
        // The file locked must still be the one of that name: another opening
        // may have renamed it into place (and yet another made a new one)
        // meanwhile.
        struct stat held {};
        struct stat named {};
        if (::fstat(building.get(), &held) != 0) {
            throw ProjectError::systemCall("Create project database", errno);
        }
        const bool current =
            ::fstatat(folder.get(), buildingName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino;
        if (databaseExists(directory + "/" + ProjectRepository::databaseFileName)) {
            // Built by another opening; the file this one made to wait on
            // goes (nobody builds in it: its lock is held here).
            if (current) {
                removeEntry(folder.get(), buildingName);
            }
            return;
        }
        if (!current) {
            continue;
        }
        if (!S_ISREG(held.st_mode)) {
            damaged();
        }
        // What an interrupted build left goes: its log first, so that nothing
        // of it is replayed into the new file.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            removeEntry(folder.get(), std::string(buildingName) + suffix);
        }
        if (::ftruncate(building.get(), 0) != 0) {
            throw ProjectError::systemCall("Create project database", errno);
        }
        {
            SQLiteConnection connection(directory + "/" + buildingName, false, busyTimeout);
            ProjectSchema::migrate(connection);
            connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        // Closing the only connection removed its log: the file is whole.
        try {
            syncDescriptor(building.get(), "Create project database");
        } catch (const SystemCallError& error) {
            throw ProjectError::storage(error);
        }
        putInPlace(folder.get(), directory);
        try {
            syncDescriptor(folder.get(), "Create project database");
        } catch (const SystemCallError& error) {
            throw ProjectError::storage(error);
        }
        return;
    }
}

} // namespace

void ProjectRepository::openOnStrand(std::chrono::milliseconds busyTimeout) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        FolderDiskError::throwSystemCall("Create project directory", error.value(), directory_);
    }
    auto lock = ProjectFolderLock::tryAcquire(directory_, ProjectFolderLock::Mode::shared);
    if (!lock) {
        throw ProjectError::conflict("Project is being removed");
    }
    try {
        if (!databaseExists(databasePath_)) {
            buildDatabase(directory_, busyTimeout);
        }
        auto connection = std::make_unique<SQLiteConnection>(databasePath_, false, busyTimeout);
        if (connection->rows("SELECT 1 FROM sqlite_master LIMIT 1").empty()) {
            damaged();
        }
        ProjectSchema::preserveBeforeMigration(*connection, directory_);
        ProjectSchema::migrate(*connection);
        db_ = std::move(connection);
    } catch (const SQLiteError& failure) {
        if (failure.damagedDatabase()) {
            damaged();
        }
        if (const auto reason = FolderDiskError::reasonOf(failure, directory_)) {
            throw FolderDiskError(*reason, directory_);
        }
        throw;
    }
    lock_ = std::move(*lock);
}

SQLiteConnection& ProjectRepository::connection() {
    assertOnStrand();
    return *db_;
}

Task<bool> ProjectRepository::claimFileQueue() {
    return perform([this] {
        if (!queueLock_) {
            queueLock_ = ProjectFolderLock::tryAcquire(
                directory_, ProjectFolderLock::Mode::exclusive, ProjectFolderLock::queueFileName);
        }
        return queueLock_.has_value();
    });
}

Task<void> ProjectRepository::releaseFileQueue() {
    return perform([this] { queueLock_.reset(); });
}

// ---- Definition and lifecycle --------------------------------------------

Task<Project> ProjectRepository::project() {
    return perform([this] { return projectOnStrand(); });
}

Project ProjectRepository::projectOnStrand() {
    const auto rows = connection().rows("SELECT definition FROM project_info WHERE singleton=1");
    if (rows.empty()) {
        throw ProjectError::missing("Project initialization is incomplete");
    }
    const auto& definition = rows.front().data("definition");
    return json::decodeText<Project>(
        std::string_view(reinterpret_cast<const char*>(definition.data()), definition.size()));
}

Task<bool> ProjectRepository::isInitialized() {
    return perform([this] { return isInitializedOnStrand(); });
}

bool ProjectRepository::isInitializedOnStrand() {
    return !connection().rows("SELECT singleton FROM project_info").empty();
}

Task<bool> ProjectRepository::isReady() {
    return perform([this] { return isReadyOnStrand(); });
}

bool ProjectRepository::isReadyOnStrand() {
    const auto rows = connection().rows("SELECT lifecycle FROM project_info");
    return !rows.empty() && rows.front().string("lifecycle") == "ready";
}

Task<void> ProjectRepository::finishLegacyImport() {
    return perform([this] { finishLegacyImportOnStrand(); });
}

void ProjectRepository::finishLegacyImportOnStrand() {
    auto& db = connection();
    db.transaction([&] {
        const auto rows = db.rows("SELECT legacy_decisions_imported FROM project_info");
        if (rows.empty() || rows.front().integer("legacy_decisions_imported") != 1) {
            throw ProjectError::conflict("Legacy decisions have not been imported");
        }
        db.execute("UPDATE project_info SET lifecycle='ready' WHERE singleton=1");
        bumpRevisionOnStrand();
    });
}

Task<std::optional<std::string>> ProjectRepository::legacyOrigin() {
    return perform([this] { return legacyOriginOnStrand(); });
}

std::optional<std::string> ProjectRepository::legacyOriginOnStrand() {
    const auto rows = connection().rows("SELECT legacy_origin FROM project_info WHERE singleton=1");
    const auto* origin = rows.empty() ? nullptr : rows.front().find("legacy_origin");
    if (origin == nullptr || origin->isNull()) {
        return std::nullopt;
    }
    return rows.front().string("legacy_origin");
}

// ---- Project revision ----------------------------------------------------

Task<void> ProjectRepository::bumpRevision() {
    return perform([this] { bumpRevisionOnStrand(); });
}

void ProjectRepository::bumpRevisionOnStrand() {
    auto& db = connection();
    const auto rows = db.rows("SELECT revision FROM project_info WHERE singleton=1");
    if (rows.empty()) {
        throw ProjectError::invalid("Project revision exhausted or uninitialized");
    }
    const auto revision = rows.front().integer("revision");
    if (revision == std::numeric_limits<std::int64_t>::max()) {
        throw ProjectError::invalid("Project revision exhausted or uninitialized");
    }
    db.execute("UPDATE project_info SET revision=? WHERE singleton=1",
               {SQLValue::integer(revision + 1)});
}

// ---- Sessions and checks -------------------------------------------------

Task<std::int64_t> ProjectRepository::saveSession(WindowSessionSnapshot snapshot) {
    return perform([this, snapshot = std::move(snapshot)] {
        const auto projectID = projectOnStrand().id;
        return ProjectSessionStorage(connection()).save(snapshot, projectID);
    });
}

Task<SessionLoadResult> ProjectRepository::loadSession() {
    return perform([this] {
        const auto projectID = projectOnStrand().id;
        return ProjectSessionStorage(connection()).load(projectID);
    });
}

Task<bool> ProjectRepository::integrityCheck() {
    return perform([this] { return integrityCheckOnStrand(); });
}

bool ProjectRepository::integrityCheckOnStrand() {
    auto& db = connection();
    const auto integrity = db.rows("PRAGMA integrity_check");
    if (integrity.size() != 1) {
        return false;
    }
    const auto verdict = integrity.front().string("integrity_check");
    return db.rows("PRAGMA foreign_key_check").empty() && verdict == "ok";
}

} // namespace zorvik
