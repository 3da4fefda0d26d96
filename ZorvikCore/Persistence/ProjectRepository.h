#pragma once

#include "ZorvikCore/FileOperations/CommittedFileDecision.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/ProjectFolderLock.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// What binding the output folder of a copy or move starts from
// (ProjectRepository::outputBinding).
struct OutputBinding {
    // The output reference of the side its decision chose in its plan's
    // rules: the selected one for a selected decision, else the rejected
    // one; absent when the rules hold none.
    std::optional<OutputReference> reference;
    // The folder an earlier operation prepared for the same output, to be
    // shared; absent when none did (or there is no reference).
    std::optional<SourceReference> shared;

    friend bool operator==(const OutputBinding&, const OutputBinding&) = default;
};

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
    // is fine), takes the folder's lock shared (ProjectFolderLock; held until
    // the repository is destroyed, so the project cannot be removed while it
    // is open), creates project.sqlite when nothing is at its name (a
    // writable connection with `busyTimeout`), makes the verified
    // pre-migration copy and migrates the schema to the current version
    // (ProjectSchema). A new schema is written only into a file this call
    // created. All of this runs on the repository's strand. Any failure
    // closes everything and is thrown: the platform's error as storage
    // "Create project directory: ...", conflict "Project is being removed"
    // while a removal holds the lock, storage "Project database is damaged"
    // for a database name that is a link or not a regular file, an existing
    // file without any schema (an empty file), or a file SQLite cannot read
    // as a database; the connection's and the schema's errors.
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

    // Makes this repository the one that runs the project's file queue:
    // takes the folder's queue lock (ProjectFolderLock::queueFileName)
    // exclusively without waiting, and keeps it until releaseFileQueue() or
    // the repository's end. True when held now (also when it was already);
    // false while another repository holds it, in this process or another
    // one (another login, another machine on a shared folder). Throws the
    // lock's errors.
    Task<bool> claimFileQueue();
    // Lets another repository run the file queue (a close).
    Task<void> releaseFileQueue();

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
    // updateProject() does and returns the stored project. With
    // `anotherFolder` (the user took the folder that now stands where the
    // source was, made again or another disk's) the folder is taken as it
    // is captured now (SourceLocator::capture), whatever its identity.
    Task<Project> relocateSource(std::string selectedFolder, bool anotherFolder = false);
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
    // disagrees with its row" when a payload and its columns differ. The
    // first call after a reconcile() that wrote nothing, with no write by
    // any connection in between, returns the groups that reconcile read
    // instead of decoding every row again (a project load reconciles, then
    // reads the groups).
    Task<std::vector<PhotoAssetGroup>> groups();
    // One group; missing "Photo group not found".
    Task<PhotoAssetGroup> group(GroupID id);
    // Merges a discovery result, keeping group and member identities: a discovered photo joins the
    // existing group that shares its pairing key and a file path, or that holds one of its RAW or
    // JPEG files by version (inode and birth time across a remount, when the source checks out);
    // otherwise it becomes a new group. A group whose key is taken over is kept under
    // "//zorvik-history/<id>". A member is taken by at most one discovered file per run. With
    // `markMissing`, present members that discovery did not find become missing, except those whose
    // current path is one of `unreadFolders` or below one (the folders discovery could not open:
    // DiscoveryResult::unreadFolders), whose rows stay as they were. Only what differs from the
    // stored rows is written: a repeat run over an unchanged folder writes nothing. The reads run
    // without the write lock; the writes are committed in transactions of at most
    // reconcileRowsPerTransaction rows, each holding whole photos and raising the project revision,
    // so that another connection's decision never waits for a whole large scan. When another
    // connection changes a row the run read before it is written, the run
    // starts over from a new read; a decision stored meanwhile never fails it.
    // A failure or a crash between two transactions leaves a project the next
    // run reconciles in full.
    //
    // A photo that cannot be merged is left out and reported, and the rest is
    // reconciled: one photo the user moved into an awkward place must not
    // stop every later file from being recorded. Returned, in discovery
    // order: "Discovery would merge existing photo groups: <key>" for a photo
    // whose files belong to two or more groups (and for a photo that would
    // join or displace one of those groups), "New file would replace a
    // relocated group member: <relative path>" for a photo with a new file at
    // the original place of a member that was moved or trashed. The groups
    // such a photo touches stay exactly as stored: their members are neither
    // updated nor marked missing. Throws storage "Invalid alias group ID"
    // and the reads' and connection's errors, and then rolls back.
    static constexpr std::size_t reconcileRowsPerTransaction = 4096;
    Task<std::vector<std::string>> reconcile(std::vector<DiscoveredGroup> discovered,
                                             bool markMissing,
                                             std::vector<std::string> unreadFolders = {});
    // What reconcileNamed() did.
    struct NamedReconciliation {
        // As reconcile() returns them.
        std::vector<std::string> issues;
        // The groups whose rows it wrote, each once (a new group among
        // them).
        std::vector<GroupID> changed;
        // It moved a group to its history key: a key changed owner, not
        // only some groups' rows.
        bool regrouped = false;
        // The project revision once it wrote.
        std::int64_t revision = 0;
    };
    // reconcile() of a discovery that looked at some files only
    // (AssetDiscovery::discoverNamed), reading only the groups it can touch:
    // those that own a discovered photo's key (or its alias), and `related`
    // (the caller's guess of the groups holding one of the files by path or
    // version; a group it misses is not matched by version). Marks missing
    // the present members of those groups whose current path is one of
    // `lookedAt` and that were not found. Plans and writes in one
    // transaction (such a change writes a few rows). The same refusals and
    // failures as reconcile().
    Task<NamedReconciliation> reconcileNamed(std::vector<DiscoveredGroup> discovered,
                                             std::vector<std::string> lookedAt,
                                             std::vector<GroupID> related);
    // Rewrites one member's current path, output path, availability and
    // version and raises the project revision, in one transaction; missing
    // "Asset member not found".
    Task<void> updateMemberLocation(MemberID id, std::string path,
                                    std::optional<std::string> outputPath,
                                    AssetAvailability availability,
                                    std::optional<SourceVersion> version);
    // Of the members `ids`, those stored as `from` become `to` (path,
    // output path and version kept), in one transaction that raises the
    // project revision when it changed any; a member no longer stored, or
    // no longer `from`, is left as it is. Returns how many changed.
    Task<std::size_t> updateMembersAvailability(std::vector<MemberID> ids, AssetAvailability from,
                                                AssetAvailability to);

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

    // ---- Deciding and undo (ProjectRepositoryDeciding.cpp,
    //      ProjectRepositoryUndo.cpp) -----------------------------------------

    // Stores the group's next decision revision and the file operation that
    // carries it out, in one transaction: the rules with every output that
    // can be bound now (written back into their own revision when that
    // changed them), one member plan per group member, and the record
    // `completed` (undecided, or a rejected action that only marks),
    // `blocked` (group issues, an unavailable or unversioned member, an
    // output without identity or not writable; `error` says why) or
    // `queued`. The group's unstarted forward operations (queued, or blocked
    // or paused without file-system progress) become `superseded`. Raises
    // the project revision.
    //
    // With `settledFiles`, a new decision is planned only from settled
    // files: while the group has another operation that has not ended
    // (running, stopped after touching files, or an undo) it is refused with
    // UnsettledGroupFilesError naming that record, and a decision whose
    // rules act on the files (or a clear) is refused with TrashedMemberError while a
    // member is in the Trash (DecisionRefusals.h). Both are checked in the
    // same transaction as the write, so an operation that ends just before
    // is seen ended. Without it, the new operation is journaled behind the
    // started ones, planned from the members as they are now.
    //
    // Deciding the value the group already has (not a migration conflict,
    // under the current rules revision) returns the stored decision and the
    // group's latest operation with created false when that operation
    // carries this decision revision and is neither superseded nor undone;
    // only a rules write-back is stored then.
    //
    // Every record of the group but the superseded ones (replaced before they
    // touched a file) is read before a new operation is stored: one that
    // cannot be read refuses the decision with its DamagedOperationError (it
    // may be all that says where the group's files are).
    //
    // `keyedLater`: the operations of decisions the user keyed after this
    // one and that were stored before it (it waited for its photo's files).
    // A new operation is then placed just below the lowest of them
    // (ProjectOperationJournal::placeBelow), so that Undo takes decisions
    // back in the order of the keys, also after the project is reopened.
    //
    // Throws invalid "Decision revision exhausted", "Operation revision
    // exhausted", invalid "File operation would exceed 1 MiB when completed"
    // (ProjectOperationCapacity), the errors of the reads, the journal and
    // the connection; any failure stores nothing.
    Task<CommittedFileDecision> decideAndEnqueue(GroupID groupID,
                                                 std::optional<GroupDecision> value,
                                                 bool settledFiles = false,
                                                 std::vector<OperationID> keyedLater = {});

    // The forward operation an undo would reverse: the most recently
    // placed operation (of the group, when given; places as nextUndo()
    // orders them) that is neither
    // superseded nor undone and is its group's active decision, found by
    // walking back over the group's undo records. Absent when there is none
    // or the group does not exist. Reads only the rows the walk steps on
    // (for the whole project, the newest live forward operations first), so
    // a damaged row fails only the answers that need it. Throws storage
    // "Invalid undo history" for an undo record met twice or whose target is
    // missing, in another group, or itself an undo, and the journal's decode
    // errors (storage "Invalid file operation record" for a payload that is
    // not a record), each a DamagedOperationError naming the row the walk
    // could not read: the group's answer, which may be that row, is unknown.
    Task<std::optional<FileOperationRecord>> undoTarget(std::optional<GroupID> groupID);

    // Records the undo of `targetID` in one transaction: the decision before
    // the target as the group's next decision revision, and an undo record
    // pointing at the target. A target that never touched a file (not
    // running, no file-system progress) is undone at once: the undo record is
    // a `completed` mark-only record and the target becomes `undone`.
    // Otherwise the undo record is `queued` with the target's action, for the
    // undo executor. Raises the project revision. A target that already has
    // an undo returns that undo and its decision with created false and
    // writes nothing. Throws conflict "Only the latest active decision in a
    // group can be undone", invalid "Missing or exhausted decision revision",
    // invalid "Operation revision exhausted", invalid "File operation would
    // exceed 1 MiB when completed", and the errors of the reads and the
    // journal; any failure stores nothing.
    //
    // When the decision it restores was never carried out (its operation was
    // superseded by the decision now taken back, before it touched a file),
    // the undo carries it out as a new decision of that value would be, in
    // the same transaction: once the undo is complete (at once without file
    // work, else when the undo executor completes it, while the group has
    // not been decided again since), the group gets the next decision
    // revision with the same value under the current rules and a new forward
    // operation (journalDecisionOnStrand), whose `decisionBefore` is that of
    // the superseded operation, so that undoing it in turn goes back to what
    // came before. The result then carries that decision; the operation is
    // still the undo record. An undo is not a decision: that new operation
    // keeps the place of the decision it carries out in the order nextUndo()
    // and undoTarget() take decisions back (see nextUndo()).
    Task<CommittedFileDecision> enqueueUndo(OperationID targetID);

    // What the next Undo of the whole project takes back: decisions go back
    // newest first, in the order the user made them, each at most once.
    // `target` is the forward operation to reverse: the live operation
    // placed last that is its group's active decision and has no undo yet.
    // An operation's place is its journal position, except for one stored
    // with a key place (decideAndEnqueue()'s `keyedLater`: the user's key
    // came before decisions stored ahead of it), and for one that
    // carries out a decision an undo restored (enqueueUndo()): it takes the
    // place of the decision it carries out, so an undo never moves a
    // decision ahead of those made after it. Such an operation is known by
    // its `decisionBefore`, which is not the decision revision just below
    // its own (as it is for every decision the user makes), in journals of
    // every version. An operation whose undo
    // is still unfinished is passed over, but the decision that undo will
    // restore (the group's next one back) keeps its place: when it is newer
    // than every other candidate, nothing can be taken back yet and
    // `waitingFor` names that unfinished undo instead. Both absent: nothing
    // to undo. Reads only; throws like undoTarget().
    struct NextUndo {
        std::optional<FileOperationRecord> target;
        std::optional<FileOperationRecord> waitingFor;
    };
    Task<NextUndo> nextUndo();
    // What the next Undo of the group `groupID` takes back: its active
    // decision's live forward operation as `target`, unless an undo of it
    // is already journaled and unfinished (the group's files are on their
    // way back), or the group's newest decision is an undo still putting
    // them back: then `waitingFor` names that undo and the group's decision
    // before cannot be taken back yet. Both absent: nothing to undo (also
    // for a group that does not exist). Reads only; throws like undoTarget().
    Task<NextUndo> nextUndo(GroupID groupID);

    // ---- Operation records (ProjectRepositoryOperations.cpp) -------------

    // One record, decoded and checked against its row and the project;
    // missing "File operation not found".
    Task<FileOperationRecord> operation(OperationID id);
    // The group's records (every record of the project when absent), in
    // journal order.
    Task<std::vector<FileOperationRecord>> operations(std::optional<GroupID> groupID);
    // Every record of the project that can be read, in journal order, and a
    // description of each one that cannot (ProjectOperationJournal::
    // listReadable): what the file-tasks sheet lists when it opens, so
    // that one damaged record leaves the rest of the project usable while
    // every call that needs that record (its group's decisions, say) still
    // fails with its error.
    Task<FileOperationListing> readableOperations();
    // As readableOperations(), only the records of `groupIDs`.
    Task<FileOperationListing> readableOperations(std::vector<GroupID> groupIDs);
    // The unfinished records that can be read, in journal order, the damaged
    // unfinished rows, and how many finished operations changed files
    // (ProjectOperationJournal::listUnfinished): what a project load and its
    // operation queue read. Only the unfinished records are decoded; the
    // finished rows are still passed over once, without parsing, to count
    // them and to find those cut short.
    Task<UnfinishedOperations> unfinishedOperations();
    // The decision the operation was planned for, from the group's decision
    // history; missing "Operation decision history is missing".
    Task<DecisionRecord> operationDecision(OperationID id);
    // The output reference operation `id` binds, and the folder to share:
    // the prepared output of the first other operation, in journal order,
    // that prepared one for the same output, whatever its state. The same
    // output is a reference with the same bindingID; for a reference without
    // one, an equal reference in rules of the same revision. Reads the
    // operation and its decision as operationDecision() does (with its
    // errors), then only the operations that prepared an output under that
    // binding (ProjectOperationJournal::listPreparedFor) and their decisions,
    // whose errors fail the call too; a damaged operation among them is
    // passed over (it prepared nothing this one can find).
    Task<OutputBinding> outputBinding(OperationID id);
    // Every stored revision of the record, oldest first.
    Task<std::vector<FileOperationRecord>> operationHistory(OperationID id);
    // The directory trees the operation (and, for an undo, the operation it
    // reverses) may change, for its admission by the scheduler
    // (FileOperationTreeAdmission::capture with the output reference of the
    // deciding operation's side). The records and the group are read on the
    // strand; the capture then runs on `captureExecutor` (a blocking lane,
    // utility priority), leaving the repository free meanwhile.
    Task<std::vector<FileTreeScope>> fileOperationScopes(OperationID id, Executor& captureExecutor);

    // ---- Checkpoints (ProjectRepositoryCheckpoints.cpp) ------------------

    // checkpointOperationBody in one transaction.
    Task<FileOperationRecord> checkpointOperation(FileOperationRecord record,
                                                  std::int64_t expectedRevision,
                                                  std::vector<FileMemberLocationChange> changes);
    // bindPreparedOutputBody in one transaction.
    Task<void> bindPreparedOutput(OperationID id);
    // checkpointRebasedOperationBody in one transaction
    // (ProjectRepositoryRebasedCheckpoint.cpp). Sends no
    // notification of its own: recovery is not a step of the operation.
    Task<FileOperationRecord> checkpointRebasedOperation(FileOperationRecord rebased,
                                                         std::int64_t expectedRevision);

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

    // Transaction bodies of the file-operation engine and the undo executor,
    // which run them between their own "BEGIN IMMEDIATE" and "COMMIT" on
    // connection() and roll back on any error. None opens a transaction; each
    // checks everything before its first write, so a refusal writes nothing.

    // Stores the caller's record as the next revision of the stored one:
    // FileOperationTransition::validate against the stored record and
    // `expectedRevision` (its errors), invalid "Duplicate member location
    // update" for two changes of one member, then for a completed undo of a
    // copy finishCopyUndo, of a move or trash finishRestorationUndo, then
    // projectLocation of every change in order, the journal update and the
    // project revision. Returns the stored record (revision
    // `expectedRevision` + 1, updatedAt now).
    FileOperationRecord
    checkpointOperationBody(const FileOperationRecord& record, std::int64_t expectedRevision,
                            const std::vector<FileMemberLocationChange>& changes);
    // Binds the output folder the operation prepared into the current rules'
    // reference of its decided side (anchor the prepared folder, no
    // components, the replaced reference's binding UUID) and raises the
    // project revision. Writes nothing when the rules have a new revision
    // since the plan, the decision is undecided, or the side's reference
    // changed since the plan. Throws invalid "Output is not prepared".
    void bindPreparedOutputBody(const OperationID& id);
    // Stores a record that recovery rebased on re-inspected folders and files,
    // accepted only when every difference from the stored record is a
    // re-identification of the same folder or file (same volume, directory
    // identity, birth time and case rule; same inode, birth time, size and
    // modification time) or a path moved along with its folder. Throws
    // conflict "Recovery checkpoint changed" (another revision, not running,
    // another member count), "Recovery changed a bound directory", "Recovery
    // changed a file identity or version", "Recovery lost cleanup holder",
    // "Recovery changed cleanup holder", "Recovery changed the trashed member
    // path", "Recovery lost holder identity", "Recovery replaced source
    // holder", "Recovery attempted to rewrite operation evidence". Stores it
    // as revision `expectedRevision` + 1 with updatedAt now, raises the
    // project revision and returns it.
    FileOperationRecord checkpointRebasedOperationBody(const FileOperationRecord& rebased,
                                                       std::int64_t expectedRevision);

    // Parts of checkpointOperationBody, for the same transactions.

    // The completed undo `undo` of a copy: every target member whose output
    // path still names the removed copy gets back the output path it had
    // before the copy; the target becomes `undone`. Throws conflict "Copy undo
    // target changed before completion", missing "Copy undo member
    // disappeared", conflict "Copy undo member changed group".
    void finishCopyUndo(const FileOperationRecord& undo, const OperationID& targetID);
    // The completed undo `undo` of a move or trash: verifies that every
    // restored member's row shows the original where and as the undo's
    // evidence says; the target becomes `undone`. Throws conflict "Restoration
    // undo target changed", invalid "Restoration completion lacks its member
    // role", invalid "Touched forward member cannot complete as untouched",
    // conflict "Restoration completion lacks committed original member facts".
    void finishRestorationUndo(const FileOperationRecord& undo, const OperationID& targetID);
    // Moves one member row to the location `change` reports, only when the
    // evidence in `record` (the record being stored) proves it; see
    // ProjectRepositoryLocationEvidence.cpp for the rules and their messages.
    // Every check precedes the one write.
    void projectLocation(const FileMemberLocationChange& change, const FileOperationRecord& record);

    // The writable connection, for transaction bodies run on the strand.
    SQLiteConnection& connection();
    // The journal over connection().
    ProjectOperationJournal journal() {
        return ProjectOperationJournal(connection(), &decodedOperations_);
    }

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
    Project relocateSourceOnStrand(const std::string& selectedFolder, bool anotherFolder);
    // Opens no transaction: callers run it inside the transaction of the
    // change it counts, so both commit or roll back together.
    void bumpRevisionOnStrand();
    bool integrityCheckOnStrand();
    std::vector<PhotoAssetGroup> groupsOnStrand();
    // groups(): the reconciled groups when still current, else a read.
    std::vector<PhotoAssetGroup> currentGroupsOnStrand();
    PhotoAssetGroup groupOnStrand(const GroupID& id);
    NamedReconciliation reconcileNamedOnStrand(const std::vector<DiscoveredGroup>& discovered,
                                               const std::vector<std::string>& lookedAt,
                                               const std::vector<GroupID>& related);
    std::vector<std::string> reconcileOnStrand(const std::vector<DiscoveredGroup>& discovered,
                                               bool markMissing,
                                               const std::vector<std::string>& unreadFolders);
    DecisionRecord decideOnStrand(const GroupID& groupID, std::optional<GroupDecision> value);
    void importLegacyDecisionsOnStrand(const std::map<std::string, std::string>& decisions);
    ProjectSummary summaryOnStrand();
    CommittedFileDecision decideAndEnqueueOnStrand(const GroupID& groupID,
                                                   std::optional<GroupDecision> value,
                                                   bool settledFiles,
                                                   const std::vector<OperationID>& keyedLater);
    // Refuses a new decision on `group` while its files are unsettled: an
    // operation of the group that has not ended and is not an unstarted
    // forward one (UnsettledGroupFilesError with that record), or, for a
    // decision whose rules act on the files, a member in the Trash
    // (TrashedMemberError). Also refuses a damaged record of the decision
    // being replaced, as journalDecisionOnStrand() does.
    void requireSettledFilesOnStrand(const Project& project, const ProjectRules& rules,
                                     const PhotoAssetGroup& group,
                                     std::optional<GroupDecision> value);
    // The group's next decision revision after `current`. A revision whose
    // journal place (one record per group and decision revision) holds
    // another photo's own record, its group column rewritten to this group
    // by damage, is passed over: that record stays its own photo's, and
    // this photo is decided around it. Invalid "Decision revision
    // exhausted" past the largest.
    std::int64_t nextDecisionRevisionOnStrand(const GroupID& groupID, std::int64_t current);
    // The rules of a new decision: the stored ones with every output that
    // can be bound now, written back into their revision when that changed
    // them.
    ProjectRules boundRulesOnStrand();
    // The group's next decision revision with `value` under `rules`, and the
    // forward operation that carries it out (planned from the group's
    // members as they are, `decisionBefore` as given); the group's unstarted
    // forward operations become `superseded`; `keyPlace` is the new row's
    // place among the user's keys when not its journal position. The body
    // of decideAndEnqueue() after its check for the same decision again.
    CommittedFileDecision
    journalDecisionOnStrand(const Project& project, const ProjectRules& rules,
                            const PhotoAssetGroup& group, std::optional<GroupDecision> value,
                            const std::optional<DecisionRecord>& before,
                            std::optional<std::int64_t> keyPlace = std::nullopt);
    std::optional<FileOperationRecord> undoTargetOnStrand(const std::optional<GroupID>& groupID);
    NextUndo nextUndoOnStrand();
    NextUndo nextGroupUndoOnStrand(const GroupID& groupID);
    // The walk of undoTarget() without a group (`passPendingUndos` false:
    // the first live active operation is the target, its undo pending or
    // not) and of nextUndo() (true).
    NextUndo newestUndoOnStrand(bool passPendingUndos);
    CommittedFileDecision enqueueUndoOnStrand(const OperationID& targetID);
    // After the undo `undo` completed: when the group still holds the
    // decision it restored and that decision's own operation was superseded,
    // journals it again (see enqueueUndo()), in the place of that decision
    // among the user's (see nextUndo()); else nothing.
    std::optional<CommittedFileDecision> carryOutRestoredDecision(const FileOperationRecord& undo);
    FileOperationRecord operationOnStrand(const OperationID& id);
    std::vector<FileOperationRecord> operationsOnStrand(const std::optional<GroupID>& groupID);
    DecisionRecord operationDecisionOnStrand(const OperationID& id);

    // Set at construction.
    const std::string directory_;
    const std::string databasePath_;

    // Set once by open(); declared before db_ so that it is released only
    // after the database is closed (members are destroyed in reverse order).
    std::optional<ProjectFolderLock> lock_;
    // On the strand only: held while this repository runs the file queue.
    std::optional<ProjectFolderLock> queueLock_;
    // On the strand only; set once by open() before anyone else can reach
    // the repository.
    std::unique_ptr<SQLiteConnection> db_;

    // On the strand only. What the last reconcile read, kept for the next
    // groups() call alone, with the state of the database it was read in:
    // PRAGMA data_version (moves with every commit of another connection)
    // and this connection's total of changed rows (moves with each of its
    // own writes, rolled back or not). Equal values mean equal contents.
    struct GroupsRead {
        std::int64_t dataVersion = 0;
        std::int64_t ownChanges = 0;
        std::vector<PhotoAssetGroup> groups;
    };
    std::optional<GroupsRead> reconciledGroups_;
    // On the strand only. The journal's decoded payloads (journal()).
    DecodedOperationPayloads decodedOperations_;
    std::pair<std::int64_t, std::int64_t> contentStampOnStrand();
};

} // namespace zorvik
