#pragma once

#include "ZorvikCore/FileOperationEngine/FileOperationBoundary.h"
#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/FileOperationUndo/CopyUndoMemberInventory.h"
#include "ZorvikCore/FileOperations/FileContentProof.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/SystemTrashAccess.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

class BoundedTaskScheduler;
class ProjectRepository;

// Carries out the journaled file operations of one open project: a copy or a
// move of a photo group's member files into the output folder, or a move of
// them to the system Trash. Each
// execute() loads the record, obtains admission from the process-wide
// scheduler (the database file, the source folder, the key
// "file-operation-mutation" and the operation's directory trees, so one file
// operation or undo runs at a time in the whole process) and drives the
// record from wherever it stands to `completed`:
//
//   start (running) -> recovery rebase (an interrupted record re-bound to
//   the folders and files on disk, which a remount gives new device
//   numbers) -> preparation (source facts, output folder, destination
//   folders, strategy, readiness) -> transfer of every member (staging copy
//   or rename, exclusive commit) -> for a move that copied, holding and
//   removal of the sources -> final proofs -> completed.
//
// A trash operation prepares the source facts and each member's trash folder
// (that of the source's volume), then moves each member, proven, into a
// private packet beside it ("Zorvik Trash <operation>-<member>", journaled
// there) and hands the whole packet to the system Trash, where it is found
// again by its identity and proven before it is journaled as trashed. A
// refused submission puts the member back when its place is still free.
//
// Every step is checkpointed in the journal before the next starts, every
// byte placed is proven by SHA-256 against the digest fixed at preparation,
// nothing is overwritten (renameat2 RENAME_NOREPLACE), and a source file is
// deleted only as "held" inside its private holding folder after every output
// of the operation was proven again. A crash, a cancellation or a
// FileOperationInterruption at any point leaves a record that the next
// execute() of the same operation resumes.
//
// Failures become the record's state (`paused` for a cancellation, `partial`
// once files were touched, `blocked` otherwise) with the error's message in
// `error`, and execute() returns that record normally; only a
// FileOperationInterruption, an unreadable record and failures of that
// bookkeeping reach the caller. The scheduler still reports a cancellation of
// the calling task as CancellationError once the driver has written `paused`.
//
// The undo of a copy (a record whose plan undoes a copy) is admitted the same
// way and removes, one by one, only outputs proven at that moment to be
// exactly what the copy wrote, each first moved into a private holding folder
// of the undo beside it; then the member rows point back at their sources
// and the copy becomes `undone` in the same checkpoint.
//
// The undo of a move (a record whose plan undoes a move) runs one
// RestorationUndoExecution: every original back into its slot by exclusive
// rename or verified copy, and only then the outputs the undo owns removed.
//
// Not yet carried out here: undo records of trash operations are refused by
// execute() with a ProjectError.
//
// Threads: an actor on a strand over `base`; every file-system call (proofs,
// copies, renames, folder checks) runs as one blocking body on `blocking`,
// never on the strand. Running everything on one worker thread is supported:
// give a one-thread pool's lanes as `base` and `blocking` (and open the
// repository on the same pool).
//
// Lifetime: the coordinator, the repository, the scheduler and both
// executors must outlive every execute() running or queued.
class FileOperationCoordinator final : public Actor {
public:
    // Awaited at the named points of an operation; may throw (a
    // FileOperationInterruption stops the operation resumably).
    using BoundaryHook = std::function<Task<void>(FileOperationBoundary)>;
    // Told of every record the engine has just checkpointed, where the steps
    // say so; must not throw.
    using CheckpointObserver = std::function<Task<void>(FileOperationRecord)>;

    // Stores its arguments; does nothing else. `trash` is kept for trash
    // operations. `boundary` and `didCheckpoint` may be empty.
    FileOperationCoordinator(std::shared_ptr<ProjectRepository> repository,
                             BoundedTaskScheduler& scheduler, Executor& base, Executor& blocking,
                             BoundaryHook boundary, std::shared_ptr<const SystemTrashAccess> trash,
                             CheckpointObserver didCheckpoint);

    // Runs the operation `id` and returns its record as the run left it. A
    // terminal record (completed, superseded, undone) is returned unchanged
    // without admission. Throws: the repository's missing "File operation not
    // found"; invalid "Unsupported inverse file action" for a mark-only undo;
    // CancellationError when the calling task is cancelled
    // (before admission nothing is written; afterwards the record is
    // `paused`); conflict "Operation directories keep changing before
    // admission; retry after they settle" after 8 admissions whose directory
    // trees changed meanwhile; the scheduler's refusals; a
    // FileOperationInterruption from the boundary hook; and failures of the
    // failure bookkeeping itself (re-reading or checkpointing the record).
    Task<FileOperationRecord> execute(OperationID id);

    // Whether the member's file as the project records it now (`authorization`
    // being the version the decision saw) is proven to descend from it
    // through completed earlier operations: walking back from `candidate`
    // along the member's sourceFromOperationID links, each link checked by
    // destination version and digest, until a record whose planned or
    // executed source version is `authorization`. A broken link, a record
    // that is not completed, a member the record does not hold and a cycle
    // all give false. Pure.
    static bool provesLineage(const FileOperationRecord& candidate, const MemberID& memberID,
                              const std::optional<SourceVersion>& authorization,
                              const std::vector<FileOperationRecord>& history);

    // What authorizes one member of an operation being prepared.
    struct MemberAuthorization {
        PhotoAssetMember member;
        SourceVersion currentVersion;
        // The completed earlier operation that produced the member's current
        // file, when one is proven.
        std::optional<FileOperationRecord> lineage;
    };

    // The member authorization of preparation for member `index` of `record`:
    // the group's row for it (conflict "Member changed since the saved
    // decision" when gone, unversioned or not present/relocated), its lineage
    // record (newest first among completed records of an earlier decision
    // revision whose output is the current version and that provesLineage),
    // and acceptance of a current version other than the decision's only
    // through a lineage record or, for a present member under the source
    // folder, as the same version across a remount (conflict "Member changed
    // outside the operation journal" otherwise). Pure.
    static MemberAuthorization authorizeMember(const FileOperationRecord& record, std::size_t index,
                                               const PhotoAssetGroup& group,
                                               const std::vector<FileOperationRecord>& history,
                                               const SourceStatus& sourceStatus);

private:
    // The per-run cancellation flag: set once the task running the driver is
    // cancelled, never reset; read by blocking bodies between chunks. With it
    // travels what the run has proven: a second proof of the same bytes
    // within the run (the source re-proven before its transfer, a staging
    // file before its commit, a member before and after its packet goes to
    // the Trash, the final proofs) is answered from there while the file's
    // status, change time included, is the one proven. Proofs after a rename
    // and before a source is removed always read the file.
    struct OperationCancellation {
        std::atomic<bool> value{false};
        ProvenContents proven;
        VerifiedFileIO::Cancelled test() const {
            return [this] {
                return value.load(std::memory_order_acquire);
            };
        }
    };
    using Cancellation = std::shared_ptr<OperationCancellation>;

    // The directory trees changed between capture and admission.
    struct ChangedTreeAdmission {};

    // Which driver an admitted record runs.
    enum class Route { forward, copyUndo, restorationUndo };

    // Runs `body` (which receives the cancellation test) on the blocking
    // executor and returns its value or rethrows its error. A cancellation of
    // the calling task sets the flag (also while the body runs); a body is
    // not started once the task is cancelled (CancellationError).
    template <class Body>
    auto io(Cancellation cancellation, Body body)
        -> Task<std::invoke_result_t<Body&, const VerifiedFileIO::Cancelled&>>;

    // The admitted work of execute(): refuses trees that changed since their
    // capture, then runs the driver.
    Task<FileOperationRecord> admitted(OperationID id, std::vector<FileTreeScope> scopes,
                                       Route route);

    // One run of a stored operation: from the stored record to `completed`
    // through `run` (runForward or runCopyUndo), or to a failure state
    // written by failed().
    using Run = Task<void> (FileOperationCoordinator::*)(FileOperationRecord&, Cancellation);
    Task<FileOperationRecord> perform(OperationID id, Run run);
    // The forward driver.
    Task<void> runForward(FileOperationRecord& record, Cancellation cancellation);
    // The failure path: re-reads the record and writes paused, partial or
    // blocked with the error's description.
    Task<FileOperationRecord> failed(OperationID id, std::exception_ptr error);

    // One checkpoint: stores `record` at its next revision with the member
    // location changes, replaces it by the stored record and tells
    // didCheckpoint when `notify`.
    Task<void> save(FileOperationRecord& record, std::vector<FileMemberLocationChange> locations,
                    bool notify = true);
    // The committed output of member `index`, proven against its checkpoint:
    // answered from what the run proved of it in its present status, or,
    // with `inFull` (before a source is removed), always read in full.
    Task<FileContentProof> destinationProof(const FileOperationRecord& record, std::size_t index,
                                            Cancellation cancellation, bool inFull = false);
    // destinationProof of every member, the proofs running side by side on
    // the blocking executor (nothing is checkpointed between them); waits for
    // all, then throws the failure of the first member in plan order.
    Task<void> proveOutputs(const FileOperationRecord& record, Cancellation cancellation,
                            bool inFull = false);
    // Runs `tasks` side by side (spawned on this task's executor, their
    // blocking bodies on the blocking executor), passes this task's stop on
    // to each and to `cancellation`, waits for all, then throws the failure
    // of the first task in order. For steps that write nothing, so that their
    // order does not matter.
    Task<void> sideBySide(std::vector<Task<void>> tasks, Cancellation cancellation);
    // Where member `index` lives once its step is done.
    Task<FileMemberLocationChange> location(const FileOperationRecord& record, std::size_t index,
                                            Cancellation cancellation);
    Task<void> boundary(FileOperationBoundary point);

    // The recovery rebase of the forward driver (FileOperationCoordinatorRemount.cpp):
    // the record re-bound to the disk in one blocking body and, when that
    // changed it, stored without notification.
    Task<void> rebase(FileOperationRecord& record, Cancellation cancellation);

    // Output preparation and its stages.
    Task<void> prepare(FileOperationRecord& record, Cancellation cancellation);
    // With `storeLater`, facts taken without any failure are left for the
    // caller's next checkpoint; answers whether it left any.
    Task<bool> prepareMemberSources(FileOperationRecord& record, const SourceStatus& sourceStatus,
                                    bool storeLater, Cancellation cancellation);
    Task<void> bindOutput(FileOperationRecord& record, Cancellation cancellation);
    Task<void> checkMemberReadiness(FileOperationRecord& record, Cancellation cancellation);

    // The transfer of member `index` (staging copy or rename, commit,
    // settle).
    Task<void> transfer(FileOperationRecord& record, std::size_t index, Cancellation cancellation);
    // Holding and removal of every source of a move that copied.
    Task<void> removeSources(FileOperationRecord& record, Cancellation cancellation);

    // The undo of a move: one RestorationUndoExecution with this
    // coordinator's repository, hook and observer and a fresh cancellation
    // flag (FileOperationCoordinatorRestorationUndo.cpp); its result or error
    // passes through unchanged.
    Task<FileOperationRecord> performRestorationUndo(OperationID id);

    // Trash preparation (FileOperationCoordinatorTrashPreparation.cpp): binds
    // each member's trash folder, then proves every member where the journal
    // says it is. `unstoredFacts`: the record holds source facts not stored
    // yet, stored with the folders.
    Task<void> prepareTrash(FileOperationRecord& record, bool unstoredFacts,
                            Cancellation cancellation);
    // The trash transfer of member `index` (FileOperationCoordinatorTrash.cpp):
    // packet, hold, submission, proof in the Trash.
    // With `unstored`, the trashed member's checkpoint is not stored: its
    // row change is added there, for the caller's next checkpoint.
    Task<void> transferTrash(FileOperationRecord& record, std::size_t index,
                             Cancellation cancellation,
                             std::vector<FileMemberLocationChange>* unstored = nullptr);
    // The member row's new place while the member is held at `heldPath` (in
    // its packet, looked up where it was moved there), or back at its source
    // without one.
    Task<FileMemberLocationChange> holdingLocation(const FileOperationRecord& record,
                                                   std::size_t index,
                                                   std::optional<std::string> heldPath,
                                                   Cancellation cancellation);

    // The undo of a copy (FileOperationCoordinatorCopyUndo.cpp), run through
    // perform().
    Task<void> runCopyUndo(FileOperationRecord& record, Cancellation cancellation);
    // One inventory of every member of `forward` for the undo `record`, taken
    // in one blocking body with the rebase of `record` on it; a rebase that
    // changed the record is stored (without notification) and replaces it.
    Task<std::vector<CopyUndoMemberInventory>> copyUndoInventory(FileOperationRecord& record,
                                                                 FileOperationRecord forward,
                                                                 Cancellation cancellation);
    // Holds and removes the output of member `index` (`entry` from the
    // inventory just taken), checkpointing each step.
    Task<void> removeCopy(FileOperationRecord& record, const FileOperationRecord& forward,
                          std::size_t index, CopyUndoMemberInventory entry,
                          Cancellation cancellation);

    // Set at construction.
    const std::shared_ptr<ProjectRepository> repository_;
    BoundedTaskScheduler& scheduler_;
    Executor& base_;
    Executor& blocking_;
    const BoundaryHook boundary_;
    const std::shared_ptr<const SystemTrashAccess> trash_;
    const CheckpointObserver didCheckpoint_;
};

template <class Body>
auto FileOperationCoordinator::io(Cancellation cancellation, Body body)
    -> Task<std::invoke_result_t<Body&, const VerifiedFileIO::Cancelled&>> {
    const std::stop_token stop = co_await this_task::stopToken();
    // Raises the flag when the task is cancelled, also while the body runs;
    // the body notices between chunks.
    std::stop_callback raise(
        stop, [cancellation] { cancellation->value.store(true, std::memory_order_release); });
    const VerifiedFileIO::Cancelled cancelled = cancellation->test();
    // runBlocking refuses to start the body once the task is cancelled.
    auto run = [&body, &cancelled] {
        return body(cancelled);
    };
    co_return co_await runBlocking(blocking_, std::move(run));
}

} // namespace zorvik
