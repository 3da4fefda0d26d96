#pragma once

#include "ZorvikCore/Persistence/ProjectFolderLock.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/RegistryRecoveryIssue.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvik {

// The program's list of projects and the owner of their folders, kept in a
// storage folder (the program passes "$XDG_DATA_HOME/Zorvik"):
//
//   registry.sqlite             the registry database (user_version 2)
//   Projects/<id>/              one folder per project, named by the
//   Projects/<id>/project.sqlite  project's UUID in lower case (36 characters)
//
// registered_projects holds one row per registered project: its summary as
// JSON, the summary's revision and the legacy catalogue origin it was
// imported from (unique, or NULL). removed_projects holds every identifier
// ever removed, with `pending` 1 until its folder and registration are gone;
// its rows are never deleted, so a removed project never comes back:
// listing and summaries treat it as absent, and registering, opening,
// marking and creating skip or refuse it.
//
// The registration rule: every summary is stored in one transaction that
// keeps a stored summary of a higher revision, keeps the later last-opened
// date, and keeps a stored legacy origin when none is given. So writes
// racing each other (an opening while a rebuild runs) settle on the newest
// state whatever their order.
//
// Concurrency: an actor. Operations run one at a time on the registry's
// strand over the executor given to open(), which must be one for blocking
// work (a lane of the blocking pool): SQLite and the file system block.
// Project repositories are opened on the same executor. open(id),
// create() and rebuild() wait for the repository's own strand; meanwhile
// other registry operations may run, so they check the removal state again
// before they register.
//
// Lifetime: held by shared_ptr and outliving every operation running or
// queued; destroying it closes the database.
class ProjectRegistryRepository final : public Actor {
public:
    static constexpr const char* databaseFileName = "registry.sqlite";
    static constexpr const char* projectsFolderName = "Projects";
    static constexpr std::int64_t currentSchemaVersion = 2;
    // The issue reported (with the path the file was moved to) when the
    // registry file could not be read as a database at opening.
    static constexpr const char* damagedRegistryMessage =
        "The project list was damaged and has been rebuilt";

    // The projects to show and the registrations that could not be read.
    struct Listing {
        std::vector<ProjectSummary> projects;
        // One per registered row whose summary does not decode: the project's
        // folder and "Project registration is unreadable".
        std::vector<RegistryRecoveryIssue> issues;
    };

    // Opens the registry in `directory` on a new registry whose strand runs on
    // `executor`: creates the folder with missing parents (an existing one is
    // fine; failure: storage "Create storage directory: ..."), opens or
    // creates registry.sqlite and brings it to version 2 in one transaction.
    // A registry.sqlite that SQLite cannot read as a database is moved aside,
    // never deleted, to "registry.sqlite.damaged-<UTC time>" (with its -wal
    // and -shm companions), and a new registry is made and rebuilt from the
    // project folders; the next rebuild() reports that, and the issues of
    // that first rebuild. Throws incompatibleSchema "Unsupported registry
    // schema" for a version other than 0, 1 or 2 (the file is left as it
    // was), and the connection's errors; nothing stays open after a failure.
    static Task<std::shared_ptr<ProjectRegistryRepository>>
    open(Executor& executor, std::string directory,
         std::chrono::milliseconds busyTimeout = SQLiteConnection::defaultBusyTimeout);

    ~ProjectRegistryRepository();

    // The storage folder; immutable, readable from any thread.
    const std::string& directory() const noexcept { return directory_; }
    // "<directory>/Projects/<lower-case id>". Pure: checks and creates nothing.
    std::string projectDirectory(const ProjectID& id) const;

    // Every registered project that was not removed, most recently used first:
    // by last-opened date, else creation date, newest first; equal dates by
    // identifier text. A row whose summary does not decode (or is no blob) is
    // left out; listing() reports it.
    Task<std::vector<ProjectSummary>> list();
    // list() with an issue for every registration left out because its
    // summary does not decode. rebuild() or opening the project rewrites it.
    Task<Listing> listing();
    // The stored summary; absent when not registered or removed, or when the
    // stored summary does not decode.
    Task<std::optional<ProjectSummary>> summary(ProjectID id);
    // Stores the summary by the registration rule, with `legacyOrigin` when
    // given; does nothing for a removed project. A second project with an
    // origin already held, and a negative revision, are refused by the
    // database.
    Task<void> registerProject(ProjectSummary summary, std::optional<std::string> legacyOrigin);
    // The project registered with that legacy origin (removal not looked at);
    // absent when none, or when the stored identifier is not a UUID.
    Task<std::optional<ProjectID>> importedProject(std::string origin);

    // Opens the repository of a registered project and registers its current
    // summary (replacing a stored one that no longer decodes); with
    // `recordAccess`, also records the opening (markOpened).
    // Throws missing "Project is not registered" (also after removal),
    // missing "Project folder is missing" / "Project database is missing"
    // when the folder or its database is gone (nothing is created then),
    // storage "Project identity or initialization mismatch" when the folder
    // holds another project or one that is not ready, and the repository's
    // errors. On failure the repository is closed again.
    Task<std::shared_ptr<ProjectRepository>> open(ProjectID id, bool recordAccess);
    // Sets the stored summary's last-opened date to now (a later stored date
    // stays); missing "Project is not registered".
    Task<void> markOpened(ProjectID id);
    // Whether the identifier was ever removed (pending or not).
    Task<bool> wasRemoved(ProjectID id);
    // Whether the project's journal holds an operation that is not completed,
    // superseded or undone, read through a read-only connection of its own
    // (the project may be open elsewhere). False without a project database,
    // and for a database older than the journal (schema version 1). Errors
    // of opening or querying are thrown, never read as false.
    Task<bool> hasUnfinishedOperations(ProjectID id);
    // Whether the project database holds anything a photographer would lose
    // with its folder: a decision (also one cleared since: the history undo
    // walks) or a file operation in any state. Read like
    // hasUnfinishedOperations, through a read-only connection of its own;
    // false without a project database; errors are thrown.
    Task<bool> hasDecisionHistory(ProjectID id);
    // Marks the projects removed (all or none: conflict "Project is open"
    // when another repository, in this process or another, holds one open,
    // and conflict "Complete unfinished file operations before deleting this
    // folder's history" when one has unfinished operations), then deletes
    // their folders and registrations, and those of earlier removals left
    // pending. Each project's folder lock is held exclusively from before the
    // checks until its folder is gone. A project whose database SQLite cannot
    // read as a database (or that is a link) has no journal to finish and is
    // removed. A removal left pending earlier whose project is open
    // somewhere stays pending. A failure of the deletion keeps the marks: the
    // projects are gone from the list, and the next remove() or rebuild()
    // finishes them. Throws storage "Unsafe project directory" when
    // "Projects" is a symbolic link (nothing is deleted).
    Task<void> remove(std::vector<ProjectID> ids);
    // Creates a new project: the name is normalised (ProjectValidation::name),
    // the rules checked against the source with access checks, the folder
    // and database made, the project initialised and registered. Throws
    // conflict "Project identity already exists" when the identifier is
    // removed, registered, or its folder exists. A failure after the folder
    // was made leaves it (unlisted) for rebuild() to report or register.
    Task<std::shared_ptr<ProjectRepository>> create(Project project, ProjectRules rules);

    // Brings the registry in line with the project folders: finishes pending
    // removals, then registers, by the registration rule and with its legacy
    // origin, every ready project found in a folder named by its own
    // lower-case identifier, one folder at a time in path order. Entries that
    // are not named by a UUID, symbolic links, folders without
    // project.sqlite and folders of removed projects are skipped silently.
    // Every other folder it cannot take gives one issue, in path order: "Project
    // folder name is not a lower-case project identifier" for a UUID name in
    // other letters (open and remove would never find it), "Project import is
    // incomplete" for a project that is not ready, "Project folder identity
    // mismatch" for a folder holding another project, or the error met.
    // Throws (returning no issues) when the removals fail, "Projects" cannot
    // be listed, or an entry cannot be inspected. Never deletes a
    // registration, never creates a folder.
    Task<std::vector<RegistryRecoveryIssue>> rebuild();

private:
    ProjectRegistryRepository(Executor& executor, std::string directory,
                              std::chrono::milliseconds busyTimeout);

    // The synchronous bodies. REQUIRES: on the strand.
    void openOnStrand();
    void openDatabaseOnStrand();
    // Renames registry.sqlite and its companions aside; returns the new path.
    std::string moveDamagedDatabaseAside();
    SQLiteConnection& connection();
    Listing listOnStrand();
    std::optional<ProjectSummary> summaryOnStrand(const ProjectID& id);
    // A registration row exists (whether or not it decodes) and the project
    // was not removed.
    bool isRegisteredOnStrand(const ProjectID& id);
    // The registration rule, in one transaction of its own.
    void registerOnStrand(ProjectSummary summary, const std::optional<std::string>& legacyOrigin);
    bool wasRemovedOnStrand(const ProjectID& id);
    void markOpenedOnStrand(const ProjectID& id);
    bool hasUnfinishedOperationsOnStrand(const ProjectID& id);
    bool hasDecisionHistoryOnStrand(const ProjectID& id);
    // Removes the folders and registrations of pending removals; `held`
    // are the folder locks remove() already holds.
    void finishRemovalsOnStrand(const std::unordered_map<ProjectID, ProjectFolderLock>& held);
    std::string projectsDirectory() const;
    bool projectsDirectoryIsLink() const;

    // Set at construction.
    Executor& executor_;
    const std::string directory_;
    const std::chrono::milliseconds busyTimeout_;

    // On the strand only; set once by open() before anyone else can reach
    // the registry.
    std::unique_ptr<SQLiteConnection> db_;
    // On the strand only: where a damaged registry file was moved by open(),
    // and the issues of the rebuild open() ran then, until rebuild() reports
    // them.
    std::optional<std::string> damagedDatabaseMovedTo_;
    std::vector<RegistryRecoveryIssue> pendingIssues_;
};

} // namespace zorvik
