#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/Persistence/ProjectSessionStorage.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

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

void ProjectRepository::openOnStrand(std::chrono::milliseconds busyTimeout) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        throw ProjectError::systemCall("Create project directory", error.value());
    }
    auto connection = std::make_unique<SQLiteConnection>(databasePath_, false, busyTimeout);
    ProjectSchema::preserveBeforeMigration(*connection, directory_);
    ProjectSchema::migrate(*connection);
    db_ = std::move(connection);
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
