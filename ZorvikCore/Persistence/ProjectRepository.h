#pragma once

#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// The owner of one open project's database, `<project folder>/project.sqlite`:
// the only way the program reads or changes the project's definition, rules,
// revision and lifecycle, its saved window sessions and its file-operation
// journal. Further operations (photo groups, decisions, deciding, undo,
// checkpoints) join this class in files of their own.
//
// Stored state: `project_info` holds one row once the project is initialized
// (identifier, definition JSON, project revision, legacy origin, lifecycle
// "ready" or "importing", legacy-decisions flag); `project_rules` one row per
// rules revision, the current rules being the highest revision. The project
// revision starts at 0 and grows by one with every stored change of the
// project; every change runs in one transaction, so a failure leaves
// definition, rules, lifecycle and revision as they were.
//
// Concurrency: an actor. Each operation moves onto the repository's strand
// and runs there to its end without suspending, so operations never
// interleave, and the strand is the only place the connection is used. The
// strand runs on the executor given to open(): SQLite blocks, so that must
// be an executor for blocking work (a ThreadPool lane of the blocking pool),
// never the main thread's or the actor pool's; the caller's executor only
// awaits. Other subsystems that need several steps in one transaction (the
// file-operation engine's checkpoints) resume on strand() and run
// connection().transaction() with the repository's bodies there.
//
// Lifetime: held by shared_ptr; it must outlive every operation running or
// queued. Destroying it closes the database, which checkpoints the
// write-ahead log: release the last reference off the main thread.
class ProjectRepository final : public Actor {
public:
    static constexpr const char* databaseFileName = "project.sqlite";

    // Opens the project in `directory` on a new repository whose strand runs
    // on `executor`: creates the folder (with missing parents; an existing one
    // is fine) and project.sqlite in it (a writable connection with
    // `busyTimeout`), makes the verified pre-migration copy and migrates the
    // schema to the current version (ProjectSchema). All of this runs on the
    // repository's strand. Any failure closes everything and is thrown: the
    // platform's error as storage "Create project directory: ...", the
    // connection's and the schema's errors.
    static Task<std::shared_ptr<ProjectRepository>>
    open(Executor& executor, std::string directory,
         std::chrono::milliseconds busyTimeout = SQLiteConnection::defaultBusyTimeout);

    ~ProjectRepository();

    // `<directory>/project.sqlite`; immutable, readable from any thread.
    const std::string& databasePath() const noexcept { return databasePath_; }
    // The project folder; immutable, readable from any thread.
    const std::string& directory() const noexcept { return directory_; }

    // Stores the project and its first rules. The name must already be
    // trimmed (ProjectValidation::name's error, or invalid "Project name must
    // be trimmed"); the rules are validated against the source without
    // checking access, and stored with the outputs that can be bound now
    // (OutputLocator::bindAvailable). Lifecycle "importing" with a legacy
    // origin, else "ready"; revision 0. Throws conflict "Project is already
    // initialized" when the row exists.
    Task<void> initialize(Project project, ProjectRules rules,
                          std::optional<std::string> legacyOrigin);

    // The stored definition; missing "Project initialization is incomplete"
    // before initialize().
    Task<Project> project();
    // Whether initialize() has stored the project.
    Task<bool> isInitialized();
    // Whether the lifecycle is "ready" (false before initialize()).
    Task<bool> isReady();
    // Moves "importing" to "ready" and raises the revision, once the legacy
    // decisions are imported; before that conflict "Legacy decisions have not
    // been imported".
    Task<void> finishLegacyImport();
    // The legacy catalogue origin of an imported project, else absent.
    Task<std::optional<std::string>> legacyOrigin();

    // The current (highest) rules revision; missing "Project rules are
    // missing".
    Task<ProjectRules> rules();
    // Stores `proposed` as revision current + 1 (whatever revision it
    // carries; invalid "Rule revision exhausted" at the largest value), after
    // validating it against the source with access checks. An output
    // reference whose destination text changed is dropped, then every needed
    // output is bound (OutputLocator::bind; its missing errors pass). Raises
    // the project revision. Returns the stored rules.
    Task<ProjectRules> updateRules(ProjectRules proposed);
    // Replaces the definition (same identifier, else invalid "Cannot change
    // project identity"; the name must pass ProjectValidation::name) and
    // raises the revision.
    Task<void> updateProject(Project project);
    // Points the project's source at `selectedFolder` when it is the same
    // directory (SourceLocator::relocate's errors otherwise), checks the
    // current rules against it without access checks, stores it as
    // updateProject() does and returns the stored project.
    Task<Project> relocateSource(std::string selectedFolder);
    // Raises the project revision by one; invalid "Project revision exhausted
    // or uninitialized" without a project row or at the largest value.
    Task<void> bumpRevision();

    // ProjectSessionStorage::save for the stored project (missing "Project
    // initialization is incomplete" without one). Returns the session
    // revision.
    Task<std::int64_t> saveSession(WindowSessionSnapshot snapshot);
    // ProjectSessionStorage::load for the stored project.
    Task<SessionLoadResult> loadSession();

    // True when "PRAGMA integrity_check" answers exactly "ok" and "PRAGMA
    // foreign_key_check" reports nothing. Statement errors are thrown.
    Task<bool> integrityCheck();

    // ---- Photo groups and members (ProjectRepositoryAssets.cpp) -----------

    // Every group with its members (by original relative path) and current
    // decision, ordered by stored pairing key (byte order). Throws storage
    // "Invalid group ID" for a stored identifier that is not a UUID, and
    // storage "Stored photo member disagrees with its row" / "Stored decision
    // disagrees with its row" when a payload and its columns differ.
    Task<std::vector<PhotoAssetGroup>> groups();
    // One group; missing "Photo group not found".
    Task<PhotoAssetGroup> group(GroupID id);
    // Merges a discovery result in one transaction, keeping group and member
    // identities: a discovered photo joins the existing group that shares its
    // pairing key and a file path, or that holds one of its RAW or JPEG files
    // by version (inode and birth time across a remount, when the source
    // checks out); otherwise it becomes a new group. A group whose key is
    // taken over is kept under "//zorvik-history/<id>". A member is taken by
    // at most one discovered file per run. With `markMissing`,
    // present members that discovery did not find become missing. Raises the
    // project revision. Throws conflict "Discovery would merge existing photo
    // groups: <key>" and "New file would replace a relocated group member:
    // <relative path>", storage "Invalid alias group ID", and rolls back.
    Task<void> reconcile(std::vector<DiscoveredGroup> discovered, bool markMissing);
    // Rewrites one member's current path, output path, availability and
    // version and raises the project revision, in one transaction; missing
    // "Asset member not found".
    Task<void> updateMemberLocation(MemberID id, std::string path,
                                    std::optional<std::string> outputPath,
                                    AssetAvailability availability,
                                    std::optional<SourceVersion> version);

    // ---- Decisions (ProjectRepositoryDecisions.cpp) -----------------------

    // Stores the group's next decision revision (1 for its first; no value
    // records "undecided" as a revision of its own) with the current rules
    // revision, and raises the project revision, in one transaction; no file
    // operation is made. Throws the error of rules(), missing "Photo group
    // not found", invalid "Decision revision exhausted".
    Task<DecisionRecord> decide(GroupID groupID, std::optional<GroupDecision> value);
    // Every stored revision of the group, oldest first; empty for a group
    // never decided or an unknown identifier.
    Task<std::vector<DecisionRecord>> decisionHistory(GroupID groupID);

    // Once per project, turns the previous generation's per-file decisions
    // (absolute path -> "selected" or "skipped") into group decisions at
    // revision 1: a group whose files disagree is left undecided with the
    // migration-conflict flag. Keeps each word as evidence, marks the project
    // as imported and raises the revision, all in one transaction; later
    // calls change nothing. Paths are compared standardised ("." and ".."
    // removed, links not resolved) with the members' current paths. Throws
    // invalid "Legacy decision has no photo member" and "Unrecognized legacy
    // decision", and rolls everything back.
    Task<void> importLegacyDecisions(std::map<std::string, std::string> decisions);
    // The evidence kept for one group: path as given -> decision word.
    Task<std::map<std::string, std::string>> legacyEvidence(GroupID groupID);

    // ---- Summary (ProjectRepositorySummary.cpp) ---------------------------

    // The project condensed for the registry: definition, group counts
    // (total, selected, rejected, unresolved after a migration conflict,
    // missing: every RAW and JPEG member missing, or none at all), project
    // revision and output folders. Never carries a last-opened date. Writes
    // nothing.
    Task<ProjectSummary> summary();

    // ---- Isolated access. REQUIRES: on strand(). -------------------------

    // Inserts the member's row, or replaces only the payload of an existing
    // one (group and original path are written once). Opens no transaction:
    // run it inside the caller's. Two members of one group with the same
    // original relative path are refused by the database.
    void store(const PhotoAssetMember& member);
    // Upserts the group's current decision row and appends the revision to
    // its history. Opens no transaction and leaves the project revision
    // alone: callers compute the revision inside their own transaction, which
    // also rolls the upsert back when the history already holds the revision.
    void writeDecision(const DecisionRecord& record);

    // The writable connection, for transaction bodies run on the strand.
    SQLiteConnection& connection();
    // The journal over connection().
    ProjectOperationJournal journal() { return ProjectOperationJournal(connection()); }

private:
    ProjectRepository(Executor& executor, std::string directory);

    // The synchronous bodies of the operations above. REQUIRES: on the strand.
    void openOnStrand(std::chrono::milliseconds busyTimeout);
    void initializeOnStrand(const Project& project, const ProjectRules& rules,
                            const std::optional<std::string>& legacyOrigin);
    Project projectOnStrand();
    bool isInitializedOnStrand();
    bool isReadyOnStrand();
    void finishLegacyImportOnStrand();
    std::optional<std::string> legacyOriginOnStrand();
    ProjectRules rulesOnStrand();
    ProjectRules updateRulesOnStrand(ProjectRules proposed);
    void updateProjectOnStrand(const Project& project);
    Project relocateSourceOnStrand(const std::string& selectedFolder);
    // Opens no transaction: callers run it inside the transaction of the
    // change it counts, so both commit or roll back together.
    void bumpRevisionOnStrand();
    bool integrityCheckOnStrand();
    std::vector<PhotoAssetGroup> groupsOnStrand();
    PhotoAssetGroup groupOnStrand(const GroupID& id);
    void reconcileOnStrand(const std::vector<DiscoveredGroup>& discovered, bool markMissing);
    DecisionRecord decideOnStrand(const GroupID& groupID, std::optional<GroupDecision> value);
    void importLegacyDecisionsOnStrand(const std::map<std::string, std::string>& decisions);
    ProjectSummary summaryOnStrand();

    // Set at construction.
    const std::string directory_;
    const std::string databasePath_;

    // On the strand only; set once by open() before anyone else can reach
    // the repository.
    std::unique_ptr<SQLiteConnection> db_;
};

} // namespace zorvik
