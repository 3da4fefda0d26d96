#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/FolderDiskError.h"
#include "ZorvikCore/Persistence/ProjectFolderLock.h"
#include "ZorvikCore/Persistence/ProjectFolderRemoval.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/ProjectValidation.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Platform/FileSystemCalls.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>

namespace zorvik {

namespace {

constexpr const char* version1Script =
    "CREATE TABLE registered_projects(project_id TEXT PRIMARY KEY, summary BLOB NOT NULL,\n"
    "    summary_revision INTEGER NOT NULL CHECK(summary_revision>=0), legacy_origin TEXT "
    "UNIQUE);\n"
    "PRAGMA user_version=1;";

constexpr const char* version2Script =
    "CREATE TABLE removed_projects(project_id TEXT PRIMARY KEY, pending INTEGER NOT NULL); "
    "PRAGMA user_version=2;";

// 0001-01-01 00:00:00 UTC: what an absent last-opened date counts as.
constexpr Date distantPast{-63'113'904'000.0};

SQLValue idText(const ProjectID& id) {
    return SQLValue::text(id.description());
}

// Whether anything, a dangling symbolic link included, exists at `path`.
bool entryExists(const std::string& path, const char* context) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        return false;
    }
    throw ProjectError::systemCall(context, errno);
}

// Answers `question` of the database in the project folder `folder`, opened
// read-only, given its schema version: false without asking when there is
// no database file, or no schema table or version yet (a database nobody
// initialized). Errors inspecting the file or reading the database pass on.
bool askDatabase(const std::string& folder, std::chrono::milliseconds busyTimeout,
                 const std::function<bool(SQLiteConnection&, std::int64_t)>& question) {
    const auto path =
        (std::filesystem::path(folder) / ProjectRepository::databaseFileName).string();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw ProjectError::systemCall("Inspect project database", error.value());
        }
        return false;
    }
    SQLiteConnection db(path, true, busyTimeout);
    if (db.rows("SELECT name FROM sqlite_master WHERE type='table' AND name='project_schema'")
            .empty()) {
        return false;
    }
    const auto versions = db.rows("SELECT version FROM project_schema");
    if (versions.empty()) {
        return false;
    }
    return question(db, versions.front().integer("version"));
}

Date keyDate(const ProjectSummary& summary) {
    return summary.lastOpenedAt.value_or(summary.project.createdAt);
}

// What a registered summary row that does not decode is reported as; the
// project stays out of the list until rebuild() or an opening rewrites it.
constexpr const char* unreadableRegistration = "Project registration is unreadable";

// The summary of a row, or absent when it does not decode (the decoder's
// and the strict column read's errors). Cancellation never occurs here.
std::optional<ProjectSummary> decodedSummary(const SQLRow& row) {
    try {
        return rowCoding::decodeBlob<ProjectSummary>(row, "summary");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string twoDigits(int value) {
    const auto text = numberText::integer(value);
    return text.size() < 2 ? "0" + text : text;
}

// "20261214T133000Z": the current UTC time in ISO 8601's basic form, which
// sorts by time and holds no character a file name must avoid.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    return numberText::integer(parts.tm_year + 1900) + twoDigits(parts.tm_mon + 1) +
           twoDigits(parts.tm_mday) + "T" + twoDigits(parts.tm_hour) + twoDigits(parts.tm_min) +
           twoDigits(parts.tm_sec) + "Z";
}

// Whether SQLite found the file to be no database, or a damaged one.
bool notADatabase(const SQLiteError& error) {
    const int primary = error.resultCode() & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

ProjectRegistryRepository::ProjectRegistryRepository(Executor& executor, std::string directory,
                                                     std::chrono::milliseconds busyTimeout)
    : Actor(executor), executor_(executor), directory_(std::move(directory)),
      busyTimeout_(busyTimeout) {}

ProjectRegistryRepository::~ProjectRegistryRepository() = default;

// ---- Opening -------------------------------------------------------------

Task<std::shared_ptr<ProjectRegistryRepository>>
ProjectRegistryRepository::open(Executor& executor, std::string directory,
                                std::chrono::milliseconds busyTimeout) {
    std::shared_ptr<ProjectRegistryRepository> registry(
        new ProjectRegistryRepository(executor, std::move(directory), busyTimeout));
    co_await registry->onStrand();
    registry->openOnStrand();
    if (registry->damagedDatabaseMovedTo_) {
        // The new, empty registry lists every project again at once.
        auto issues = co_await registry->rebuild();
        registry->pendingIssues_.insert(registry->pendingIssues_.end(), issues.begin(),
                                        issues.end());
    }
    co_return registry;
}

void ProjectRegistryRepository::openOnStrand() {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) {
        FolderDiskError::throwSystemCall("Create storage directory", error.value(), directory_);
    }
    try {
        openDatabaseOnStrand();
    } catch (const SQLiteError& failure) {
        if (const auto reason = FolderDiskError::reasonOf(failure, directory_)) {
            throw FolderDiskError(*reason, directory_);
        }
        if (!notADatabase(failure)) {
            throw;
        }
        // Every project folder is intact and the registry can be rebuilt
        // from them; the damaged file is kept for whoever wants to look.
        const auto aside = moveDamagedDatabaseAside();
        openDatabaseOnStrand();
        damagedDatabaseMovedTo_ = aside;
    }
}

std::string ProjectRegistryRepository::moveDamagedDatabaseAside() {
    FileDescriptor folder(::open(directory_.c_str(), openFlags::readDirectory));
    if (!folder) {
        throw ProjectError::systemCall("Move damaged registry aside", errno);
    }
    const std::string base = std::string(databaseFileName) + ".damaged-" + utcStamp();
    for (int attempt = 1;; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + numberText::integer(attempt);
        try {
            renameNoReplace(folder.get(), databaseFileName, folder.get(), name,
                            "Move damaged registry aside");
        } catch (const SystemCallError& failure) {
            if (failure.code() == EEXIST) {
                continue;
            }
            throw ProjectError::storage(failure);
        }
        // The companions belong to the damaged file: a log left beside a new
        // database of the same name would be applied to it.
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string companion = std::string(databaseFileName) + suffix;
            try {
                renameNoReplace(folder.get(), companion, folder.get(), name + suffix,
                                "Move damaged registry aside");
            } catch (const SystemCallError& failure) {
                if (failure.code() != ENOENT) {
                    throw ProjectError::storage(failure);
                }
            }
        }
        return (std::filesystem::path(directory_) / name).string();
    }
}

void ProjectRegistryRepository::openDatabaseOnStrand() {
    auto db = std::make_unique<SQLiteConnection>(
        (std::filesystem::path(directory_) / databaseFileName).string(), false, busyTimeout_);
    db->transaction([&] {
        const auto version = db->rows("PRAGMA user_version").front().integer("user_version");
        if (version < 0 || version > currentSchemaVersion) {
            throw ProjectError::incompatibleSchema("Unsupported registry schema");
        }
        if (version == 0) {
            db->script(version1Script);
        }
        if (version <= 1) {
            db->script(version2Script);
        }
    });
    db_ = std::move(db);
}

SQLiteConnection& ProjectRegistryRepository::connection() {
    assertOnStrand();
    return *db_;
}

std::string ProjectRegistryRepository::projectsDirectory() const {
    return (std::filesystem::path(directory_) / projectsFolderName).string();
}

std::string ProjectRegistryRepository::projectDirectory(const ProjectID& id) const {
    return (std::filesystem::path(directory_) / projectsFolderName / id.description()).string();
}

// ---- Reading -------------------------------------------------------------

Task<std::vector<ProjectSummary>> ProjectRegistryRepository::list() {
    return perform([this] { return listOnStrand().projects; });
}

Task<ProjectRegistryRepository::Listing> ProjectRegistryRepository::listing() {
    return perform([this] { return listOnStrand(); });
}

ProjectRegistryRepository::Listing ProjectRegistryRepository::listOnStrand() {
    Listing listing;
    auto& summaries = listing.projects;
    for (const auto& row :
         connection().rows("SELECT project_id,summary FROM registered_projects WHERE "
                           "project_id NOT IN (SELECT project_id FROM removed_projects)")) {
        auto summary = decodedSummary(row);
        if (!summary) {
            const auto* id = row.find("project_id");
            const auto parsed =
                id && id->textValue() ? ProjectID::parse(*id->textValue()) : std::nullopt;
            listing.issues.push_back(
                {parsed ? projectDirectory(*parsed) : projectsDirectory(), unreadableRegistration});
            continue;
        }
        summaries.push_back(std::move(*summary));
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ProjectSummary& a, const ProjectSummary& b) {
                         const auto dateA = keyDate(a);
                         const auto dateB = keyDate(b);
                         if (dateA != dateB) {
                             return dateA > dateB;
                         }
                         return a.id().description() < b.id().description();
                     });
    return listing;
}

Task<std::optional<ProjectSummary>> ProjectRegistryRepository::summary(ProjectID id) {
    return perform([this, id] { return summaryOnStrand(id); });
}

std::optional<ProjectSummary> ProjectRegistryRepository::summaryOnStrand(const ProjectID& id) {
    if (wasRemovedOnStrand(id)) {
        return std::nullopt;
    }
    const auto rows = connection().rows(
        "SELECT summary FROM registered_projects WHERE project_id=?", {idText(id)});
    if (rows.empty()) {
        return std::nullopt;
    }
    // A row that does not decode is left out like in list(); the next
    // registration of the project (an opening, rebuild()) replaces it.
    return decodedSummary(rows.front());
}

bool ProjectRegistryRepository::isRegisteredOnStrand(const ProjectID& id) {
    return !wasRemovedOnStrand(id) &&
           !connection()
                .rows("SELECT 1 FROM registered_projects WHERE project_id=?", {idText(id)})
                .empty();
}

Task<bool> ProjectRegistryRepository::wasRemoved(ProjectID id) {
    return perform([this, id] { return wasRemovedOnStrand(id); });
}

bool ProjectRegistryRepository::wasRemovedOnStrand(const ProjectID& id) {
    return !connection()
                .rows("SELECT project_id FROM removed_projects WHERE project_id=?", {idText(id)})
                .empty();
}

Task<std::optional<ProjectID>> ProjectRegistryRepository::importedProject(std::string origin) {
    return perform([this, origin = std::move(origin)]() -> std::optional<ProjectID> {
        const auto rows =
            connection().rows("SELECT project_id FROM registered_projects WHERE legacy_origin=?",
                              {SQLValue::text(origin)});
        if (rows.empty()) {
            return std::nullopt;
        }
        return ProjectID::parse(rows.front().string("project_id"));
    });
}

// ---- Registering ---------------------------------------------------------

void ProjectRegistryRepository::registerOnStrand(ProjectSummary summary,
                                                 const std::optional<std::string>& legacyOrigin) {
    auto& db = connection();
    db.transaction([&] {
        if (const auto stored = summaryOnStrand(summary.id())) {
            if (summary.revision < stored->revision) {
                return;
            }
            if (stored->lastOpenedAt &&
                *stored->lastOpenedAt > summary.lastOpenedAt.value_or(distantPast)) {
                summary.lastOpenedAt = stored->lastOpenedAt;
            }
        }
        db.execute("INSERT INTO registered_projects VALUES(?,?,?,?) ON CONFLICT(project_id) DO "
                   "UPDATE SET\n"
                   "    summary=excluded.summary, summary_revision=excluded.summary_revision,\n"
                   "    legacy_origin=COALESCE(excluded.legacy_origin,registered_projects.legacy_"
                   "origin)",
                   {idText(summary.id()), SQLValue::blob(json::encodeText(summary)),
                    SQLValue::integer(summary.revision),
                    legacyOrigin ? SQLValue::text(*legacyOrigin) : SQLValue::null()});
    });
}

Task<void> ProjectRegistryRepository::registerProject(ProjectSummary summary,
                                                      std::optional<std::string> legacyOrigin) {
    return perform([this, summary = std::move(summary), legacyOrigin = std::move(legacyOrigin)] {
        if (!wasRemovedOnStrand(summary.id())) {
            registerOnStrand(summary, legacyOrigin);
        }
    });
}

Task<void> ProjectRegistryRepository::markOpened(ProjectID id) {
    return perform([this, id] { markOpenedOnStrand(id); });
}

void ProjectRegistryRepository::markOpenedOnStrand(const ProjectID& id) {
    auto summary = summaryOnStrand(id);
    if (!summary) {
        throw ProjectError::missing("Project is not registered");
    }
    summary->lastOpenedAt = Date::now();
    if (!wasRemovedOnStrand(id)) {
        registerOnStrand(std::move(*summary), std::nullopt);
    }
}

// ---- Opening and creating projects ---------------------------------------

Task<std::shared_ptr<ProjectRepository>> ProjectRegistryRepository::open(ProjectID id,
                                                                         bool recordAccess) {
    co_await onStrand();
    // A registration whose summary no longer decodes still names the project:
    // opening it stores a fresh summary over the damaged one.
    if (!isRegisteredOnStrand(id)) {
        throw ProjectError::missing("Project is not registered");
    }
    // Opening a repository creates what is missing; a registered project
    // whose folder or database is gone must not come back empty.
    const auto folder = projectDirectory(id);
    if (!entryExists(folder, "Inspect project directory")) {
        throw ProjectError::missing("Project folder is missing");
    }
    if (!entryExists((std::filesystem::path(folder) / ProjectRepository::databaseFileName).string(),
                     "Inspect project database")) {
        throw ProjectError::missing("Project database is missing");
    }
    auto repository = co_await ProjectRepository::open(executor_, folder, busyTimeout_);
    // Each awaited value is taken into a local first: GCC 12 loses the
    // coroutine when a co_await stands inside a short-circuit condition.
    bool matches = (co_await repository->project()).id == id;
    if (matches) {
        matches = co_await repository->isReady();
    }
    if (!matches) {
        throw ProjectError::storage("Project identity or initialization mismatch");
    }
    auto current = co_await repository->summary();
    if (!wasRemovedOnStrand(current.id())) {
        registerOnStrand(std::move(current), std::nullopt);
    }
    if (recordAccess) {
        markOpenedOnStrand(id);
    }
    co_return repository;
}

Task<std::shared_ptr<ProjectRepository>> ProjectRegistryRepository::create(Project project,
                                                                           ProjectRules rules) {
    co_await onStrand();
    project.name = ProjectValidation::name(project.name);
    ProjectValidation::rules(rules, project.source, true);
    const auto folder = projectDirectory(project.id);
    if (wasRemovedOnStrand(project.id) || summaryOnStrand(project.id) ||
        entryExists(folder, "Inspect project directory")) {
        throw ProjectError::conflict("Project identity already exists");
    }
    auto repository = co_await ProjectRepository::open(executor_, folder, busyTimeout_);
    co_await repository->initialize(project, rules, std::nullopt);
    auto current = co_await repository->summary();
    if (!wasRemovedOnStrand(current.id())) {
        registerOnStrand(std::move(current), std::nullopt);
    }
    co_return repository;
}

// ---- Removing ------------------------------------------------------------

Task<bool> ProjectRegistryRepository::hasUnfinishedOperations(ProjectID id) {
    return perform([this, id] { return hasUnfinishedOperationsOnStrand(id); });
}

bool ProjectRegistryRepository::hasUnfinishedOperationsOnStrand(const ProjectID& id) {
    return askDatabase(
        projectDirectory(id), busyTimeout_, [](SQLiteConnection& db, std::int64_t version) {
            // The journal came with schema version 2; an older
            // database (not yet migrated, because nobody opened
            // it since) has never run an operation.
            return version >= 2 && !db.rows("SELECT 1 FROM file_operations WHERE state NOT IN "
                                            "('completed','superseded','undone') LIMIT 1")
                                        .empty();
        });
}

Task<bool> ProjectRegistryRepository::hasDecisionHistory(ProjectID id) {
    return perform([this, id] { return hasDecisionHistoryOnStrand(id); });
}

bool ProjectRegistryRepository::hasDecisionHistoryOnStrand(const ProjectID& id) {
    return askDatabase(
        projectDirectory(id), busyTimeout_, [](SQLiteConnection& db, std::int64_t version) {
            if (version < 1) {
                return false;
            }
            if (!db.rows("SELECT 1 FROM project_decisions LIMIT 1").empty() ||
                !db.rows("SELECT 1 FROM decision_history LIMIT 1").empty()) {
                return true;
            }
            // The journal came with schema version 2.
            return version >= 2 && !db.rows("SELECT 1 FROM file_operations LIMIT 1").empty();
        });
}

Task<void> ProjectRegistryRepository::remove(std::vector<ProjectID> ids) {
    return perform([this, ids = std::move(ids)] {
        // Locks first: a project open anywhere is refused before anything is
        // marked, and no one can open it while the checks and the deletion
        // run. Through a linked "Projects" nothing is locked (nor deleted:
        // finishRemovals refuses it).
        std::unordered_map<ProjectID, ProjectFolderLock> locks;
        if (!projectsDirectoryIsLink()) {
            for (const auto& id : ids) {
                auto lock = ProjectFolderLock::tryAcquire(projectDirectory(id),
                                                          ProjectFolderLock::Mode::exclusive);
                if (!lock) {
                    throw ProjectError::conflict("Project is open");
                }
                locks.insert_or_assign(id, std::move(*lock));
            }
        }
        for (const auto& id : ids) {
            bool unfinished = false;
            try {
                unfinished = hasUnfinishedOperationsOnStrand(id);
            } catch (const SQLiteError& failure) {
                // A file SQLite cannot read as a database holds no journal
                // anyone could finish, and would otherwise stay in the picker
                // for good; the folder holds no photos. It is removed like
                // any other, by the same walk that never follows links.
                if (!failure.damagedDatabase()) {
                    throw;
                }
            }
            if (unfinished) {
                throw ProjectError::conflict(
                    "Complete unfinished file operations before deleting this folder's history");
            }
        }
        auto& db = connection();
        db.transaction([&] {
            for (const auto& id : ids) {
                db.execute("INSERT INTO removed_projects VALUES(?,1) ON CONFLICT(project_id) DO "
                           "UPDATE SET pending=1",
                           {idText(id)});
            }
        });
        finishRemovalsOnStrand(locks);
    });
}

bool ProjectRegistryRepository::projectsDirectoryIsLink() const {
    struct stat status {};
    if (::lstat(projectsDirectory().c_str(), &status) == 0) {
        return S_ISLNK(status.st_mode);
    }
    if (errno != ENOENT) {
        throw ProjectError::systemCall("Inspect project directory", errno);
    }
    return false;
}

void ProjectRegistryRepository::finishRemovalsOnStrand(
    const std::unordered_map<ProjectID, ProjectFolderLock>& held) {
    if (projectsDirectoryIsLink()) {
        throw ProjectError::storage("Unsafe project directory");
    }
    const auto projects = projectsDirectory();
    auto& db = connection();
    for (const auto& row : db.rows("SELECT project_id FROM removed_projects WHERE pending=1")) {
        const auto id = ProjectID::parse(row.string("project_id"));
        if (!id) {
            throw ProjectError::storage("Invalid removed project identity");
        }
        // A removal left pending earlier: the project may have been open
        // somewhere since. It stays pending until nobody holds it open.
        std::optional<ProjectFolderLock> lock;
        if (!held.contains(*id)) {
            lock = ProjectFolderLock::tryAcquire(projectDirectory(*id),
                                                 ProjectFolderLock::Mode::exclusive);
            if (!lock) {
                continue;
            }
        }
        // The name is rebuilt from the parsed identifier, so it is always one
        // direct child of "Projects", whatever the stored text held.
        ProjectFolderRemoval::remove(projects, id->description());
        db.transaction([&] {
            db.execute("DELETE FROM registered_projects WHERE project_id=?", {idText(*id)});
            db.execute("UPDATE removed_projects SET pending=0 WHERE project_id=?", {idText(*id)});
        });
    }
}

} // namespace zorvik
