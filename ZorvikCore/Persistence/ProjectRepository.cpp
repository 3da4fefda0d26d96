#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectFolderLock.h"
#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/Persistence/ProjectSessionStorage.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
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

// Makes the database file when nothing is at its name and answers whether
// this call made it. Only a file made here may receive a new schema: an
// existing empty file (truncated by a failing disk or a careless copy) would
// otherwise open as a new, empty project. Anything but a regular file at the
// name (a link, dangling or not) is refused, so nothing is ever created at a
// link's target.
bool createDatabaseFile(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            damaged();
        }
        return false;
    }
    if (errno != ENOENT) {
        throw ProjectError::systemCall("Inspect project database", errno);
    }
    const int created =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (created < 0) {
        if (errno == EEXIST) {
            return createDatabaseFile(path);
        }
        throw ProjectError::systemCall("Create project database", errno);
    }
    ::close(created);
    return true;
}

} // namespace

void ProjectRepository::openOnStrand(std::chrono::milliseconds busyTimeout) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        throw ProjectError::systemCall("Create project directory", error.value());
    }
    auto lock = ProjectFolderLock::tryAcquire(directory_, ProjectFolderLock::Mode::shared);
    if (!lock) {
        throw ProjectError::conflict("Project is being removed");
    }
    const bool created = createDatabaseFile(databasePath_);
    try {
        auto connection = std::make_unique<SQLiteConnection>(databasePath_, false, busyTimeout);
        if (!created && connection->rows("SELECT 1 FROM sqlite_master LIMIT 1").empty()) {
            damaged();
        }
        ProjectSchema::preserveBeforeMigration(*connection, directory_);
        ProjectSchema::migrate(*connection);
        db_ = std::move(connection);
    } catch (const SQLiteError& failure) {
        if (failure.damagedDatabase()) {
            damaged();
        }
        throw;
    }
    lock_ = std::move(*lock);
}

SQLiteConnection& ProjectRepository::connection() {
    assertOnStrand();
    return *db_;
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
