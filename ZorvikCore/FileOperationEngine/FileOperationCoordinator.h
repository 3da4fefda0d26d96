#pragma once

#include "ZorvikCore/FileOperationEngine/FileOperationBoundary.h"
#include "ZorvikCore/FileOperationEngine/FileOperationCheckpoints.h"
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
#include <cstdint>
#include <exception>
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
// deleted only as "held" inside its private holding folder, once every output
// of the operation was committed and proven, while its own output is proven
// again and held at that moment (HeldRemoval). A crash, a cancellation or a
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
// exactly what the copy wrote while the photo's bytes are proven at its
// source too, each first moved into a private holding folder of the undo
// beside it; then the member rows point back at their sources and the copy
// becomes `undone` in the same checkpoint. An output the user changed since,
// or the last copy of a photo whose original is gone, stays where it is:
// the member is checkpointed kept (keptOutput) and the undo still ends.
//
// The undo of a move or of a trash (a record whose plan undoes one) runs one
// RestorationUndoExecution: every original back into its slot by exclusive
// rename or verified copy, and only then the outputs the undo owns removed.
// A trashed original comes back out of its private packet, found in the
// system Trash (or wherever the packet went) by the packet's identity; a
// trash undo owns no output to remove.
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
    using BoundaryHook = FileOperationCheckpoints::BoundaryHook;
    // Told of every record the engine has just checkpointed, where the steps
    // say so; must not throw.
    using CheckpointObserver = FileOperationCheckpoints::CheckpointObserver;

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

    // The earlier operation that made `found`, the file at the output name
    // of member `index` of the forward `record` being prepared, when that
    // file is the photo's own: the member's source itself (already at its
    // output name, where the earlier move of its proven lineage put it, or
    // where an earlier copy or move put it and its undo left it because the
    // user changed it since), or
    // the output a completed earlier copy of the group wrote under that name
    // in the same folder and proved, still that version, with the digest the
    // source has now (the first maker when that copy took it over in turn),
    // whichever rules (copy or move) the record carries out. Absent for
    // anything else: the name is then occupied, as it is for a member that
    // began its own transfer. The caller still proves the bytes. Pure.
    static std::optional<OperationID>
    ownEarlierOutput(const FileOperationRecord& record, std::size_t index,
                     const SourceVersion& found, const std::vector<FileOperationRecord>& history);
    // The digest of `found`, the file at the output name of member `index`
    // of the forward `record` being prepared, when it is an earlier version
    // of the photo: the output an earlier copy or move of the member wrote
    // under that name in the same folder, still that version, which the
    // completed undo of that operation kept there (its bytes then nowhere
    // else: the original gone, or changed by the user after the undo put it
    // back). Absent for anything else. The caller still proves the bytes. Pure.
    static std::optional<std::string>
    keptEarlierVersion(const FileOperationRecord& record, std::size_t index,
                       const SourceVersion& found, const std::vector<FileOperationRecord>& history);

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
    // The failure path, the checkpoint and the boundary hook of
    // FileOperationCheckpoints.
    Task<FileOperationRecord> failed(OperationID id, std::exception_ptr error) {
        return checkpoints_.failed(id, std::move(error));
    }
    Task<void> save(FileOperationRecord& record, std::vector<FileMemberLocationChange> locations,
                    bool notify = true) {
        return checkpoints_.save(record, std::move(locations), notify);
    }
    Task<void> boundary(FileOperationBoundary point) { return checkpoints_.boundary(point); }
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
    // Conflict "Output now contains the source folder" when the prepared
    // output is or lies below the source folder; missing with the check's
    // message when the output is not available.
    Task<void> requireOutputOutsideSource(const FileOperationRecord& record,
                                          const SourceStatus& sourceStatus,
                                          Cancellation cancellation);
    // Each member's output folder (its relative folder below the output)
    // made or found and checkpointed, once.
    Task<void> bindDestinationFolders(FileOperationRecord& record, Cancellation cancellation);
    // Whether the transfers copy (a copy, or a move across file systems or
    // mounts), checkpointed once.
    Task<void> chooseTransfer(FileOperationRecord& record, Cancellation cancellation);
    // Every member ready for its transfer, then the output's free space for
    // the bytes still to copy.
    Task<void> checkMemberReadiness(FileOperationRecord& record, Cancellation cancellation);
    // Member `index` ready: a committed output proven, or its staging file
    // owned (a fresh leftover adopted) and its source proven again; answers
    // the bytes its copy still has to write (0 without a copy).
    Task<std::int64_t> memberReadiness(FileOperationRecord& record, std::size_t index,
                                       Cancellation cancellation);
    // The file `found` at member `index`'s output name taken over as its
    // output when ownEarlierOutput() names its maker and its bytes prove
    // the source's digest: checkpointed committed with that maker (true).
    // An earlier version of the photo (keptEarlierVersion(), its bytes
    // proven) is set aside under the first free "<stem> (2)<ext>" beside it
    // instead, leaving the name to the member's own transfer (false).
    // Conflict "Output name is occupied: <name>" otherwise.
    Task<bool> takeOverOutput(FileOperationRecord& record, std::size_t index,
                              const SourceVersion& found, Cancellation cancellation);
    // The staging file found at the member's staging name owned by the
    // journal, or adopted and checkpointed when it is exactly what a crash
    // right after its creation leaves; conflict otherwise. Answers its bytes.
    Task<std::int64_t> ownStaging(FileOperationRecord& record, std::size_t index,
                                  const SourceVersion& staging, bool freshStaging);
    // The member's source proven again against its checkpointed digest.
    Task<void> reproveSource(const FileOperationRecord& record, std::size_t index,
                             Cancellation cancellation);
    // Storage "Output volume has insufficient space" below `required` bytes.
    Task<void> requireSpace(const FileOperationRecord& record, std::int64_t required,
                            Cancellation cancellation);

    // The transfer of member `index` (staging copy or rename, commit,
    // settle).
    Task<void> transfer(FileOperationRecord& record, std::size_t index, Cancellation cancellation);
    // The prepared facts one member's transfer works with.
    struct MemberTransfer {
        std::size_t index = 0;
        SourceReference sourceFolder;
        std::string sourceName;
        // The source as preparation proved it.
        FileContentProof sourceProof;
        SourceReference outputFolder;
        std::string outputName;
        std::string stagingName;
    };
    // The steps of transfer (FileOperationCoordinatorTransfer.cpp).
    // memberTransfer: invalid "Member transfer lacks its prepared facts"
    // when preparation did not record them. Pure.
    static MemberTransfer memberTransfer(const FileOperationRecord& record, std::size_t index);
    // An output committed by an earlier run proven, and a copy's permission
    // bits applied again.
    Task<void> reproveCommitted(const FileOperationRecord& record, const MemberTransfer& member,
                                Cancellation cancellation);
    // The staging file created (checkpointed) unless it is recorded, the
    // source copied into it and proven, and the member checkpointed as
    // verified; answers the copy's proof.
    Task<FileContentProof> copyToStaging(FileOperationRecord& record, const MemberTransfer& member,
                                         Cancellation cancellation);
    // The staging file renamed exclusively to the output name and given the
    // source's permission bits, between the commit boundaries.
    Task<void> commitCopy(const MemberTransfer& member, const FileContentProof& copied,
                          Cancellation cancellation);
    // A move within one mount: the member checkpointed as verified with its
    // source proof, then the source renamed exclusively to the output name
    // between the commit boundaries.
    Task<void> commitRename(FileOperationRecord& record, const MemberTransfer& member,
                            Cancellation cancellation);
    // Committed, and the member row moved to the output; for a move that
    // copies the row waits for the sources' removal.
    Task<void> settleTransfer(FileOperationRecord& record, std::size_t index,
                              Cancellation cancellation);
    // Holding and removal of every source of a move that copied, and of
    // every source of a move whose output was taken over from an earlier
    // copy (the same bytes, proven in full as the source goes).
    Task<void> removeSources(FileOperationRecord& record, Cancellation cancellation);
    // Whether member `index` of a move took over another file than its
    // source as its output (an earlier copy's), so that its source must
    // still go. Pure.
    static bool tookOverCopy(const FileOperationRecord& record, std::size_t index);
    // Member `index` whose committed output is gone from its name (the
    // caller saw it gone) while its source is still there: a move that took
    // over an earlier copy's output (tookOverCopy), or a copy or a move that
    // copied, that has not removed its source yet. Every held source back
    // under its name (putBackHeldSources), then the member checkpointed
    // `pending` without that output, its staging file and the source's
    // holding, so that it transfers its source again (a take-over as a
    // plain move). False, changing nothing, for any other member.
    Task<bool> restartVanishedOutput(FileOperationRecord& record, std::size_t index,
                                     Cancellation cancellation);
    // restartVanishedOutput for every member whose output name is empty
    // now; whether any was restarted. Members whose output folder cannot be
    // opened are left as they are.
    Task<bool> restartVanishedOutputs(FileOperationRecord& record, Cancellation cancellation);
    // One source on its way to removal, as preparation proved it.
    struct HeldSource {
        std::size_t index = 0;
        SourceReference folder;
        std::string name;
        FileContentProof proof;
    };
    // The steps of removeSources for one member
    // (FileOperationCoordinatorRemoval.cpp). sourceHolding: the member's
    // holding folder reopened by its recorded identity (conflict "Source
    // holding directory was replaced"), or made (or adopted) and
    // checkpointed.
    Task<PinnedSourceHolding> sourceHolding(FileOperationRecord& record, const HeldSource& source,
                                            Cancellation cancellation);
    // The source moved, proven, into its holding folder unless it was held
    // already, and checkpointed as held.
    Task<void> holdSource(FileOperationRecord& record, const HeldSource& source,
                          const PinnedSourceHolding& holding, Cancellation cancellation);
    // Every source an earlier run held whose removal can no longer be
    // proven, back under its name (HeldRemoval::putBack); the phases stay,
    // and holdSource holds it again once its outputs prove.
    Task<void> putBackHeldSources(const FileOperationRecord& record, Cancellation cancellation);
    // Between the source removal boundaries: the held source removed while
    // its own output is proven in full and held in place (HeldRemoval::
    // remove, the one read of that output on the way to the removal); the
    // member checkpointed as removed with
    // its row at the output. A removal that put the source back under its
    // name stops with the output's proof failure; one that put the output
    // back stops with FileOperationSteps::putBackStop() once checkpointed.
    Task<void> removeHeldSource(FileOperationRecord& record, const HeldSource& source,
                                const PinnedSourceHolding& holding, Cancellation cancellation);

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
    // The trash folder of every member without one bound (not stored);
    // answers whether it bound any.
    Task<bool> bindTrashFolders(FileOperationRecord& record, Cancellation cancellation);
    // Every member proven where the journal says it is: in the Trash, in
    // its packet, or at its source place with a writable folder.
    Task<void> proveTrashMembers(const FileOperationRecord& record, Cancellation cancellation);
    // The trash transfer of member `index` (FileOperationCoordinatorTrash.cpp):
    // packet, hold, submission, proof in the Trash.
    // With `unstored`, the trashed member's checkpoint is not stored: its
    // row change is added there, for the caller's next checkpoint.
    Task<void> transferTrash(FileOperationRecord& record, std::size_t index,
                             Cancellation cancellation,
                             std::vector<FileMemberLocationChange>* unstored = nullptr);
    // What the steps of one member's trash transfer work with once its
    // packet is known.
    struct TrashMember {
        std::size_t index = 0;
        // The member's name in its source folder, and in its packet.
        std::string name;
        std::string memberName;
        SourceReference trashFolder;
        // The member as preparation proved it.
        FileContentProof expected;
        PinnedFileDirectory parent;
        PinnedSourceHolding packet;
    };
    // The steps of transferTrash, in order. settleTrashed: a member already
    // trashed proven there and its row stored again.
    Task<void> settleTrashed(FileOperationRecord& record, std::size_t index,
                             Cancellation cancellation);
    // The member's packet found by its identity, or made (or adopted) and
    // checkpointed when none is recorded yet.
    Task<TrashMember> trashMember(FileOperationRecord& record, std::size_t index,
                                  Cancellation cancellation);
    // The member moved, proven, into its packet unless it is there; its path
    // there, or nothing when the Trash holds the packet already.
    Task<std::optional<std::string>> holdInPacket(const TrashMember& member,
                                                  Cancellation cancellation);
    // The held checkpoint, the packet submitted to the Trash between the
    // beforeTrash and afterTrash boundaries, and a refusal handled.
    Task<void> handOver(FileOperationRecord& record, const TrashMember& member,
                        std::string heldPath, Cancellation cancellation);
    // Stores the held checkpoint while the member is proven again in its
    // packet; throws when the checkpoint fails, answers the proof's failure.
    Task<std::exception_ptr> recordHeld(FileOperationRecord& record, const TrashMember& member,
                                        std::string heldPath, Cancellation cancellation);
    // After a refused proof or submission: nothing when the Trash took the
    // packet anyway; otherwise the member put back and its row stored, then
    // `refused` rethrown (conflict when its place is occupied or changed).
    Task<void> takeBackRefused(FileOperationRecord& record, const TrashMember& member,
                               std::exception_ptr refused, Cancellation cancellation);
    // The member proven in the Trash and its checkpoint set to trashed;
    // stored, or with `unstored` its row change added there.
    Task<void> recordTrashed(FileOperationRecord& record, const TrashMember& member,
                             Cancellation cancellation,
                             std::vector<FileMemberLocationChange>* unstored);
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
    // The steps of runCopyUndo. requireEarlierRecovered: conflict "An
    // earlier operation requires recovery before undo" while an operation of
    // an earlier decision revision (other than the copy) is unfinished with
    // files in flight. Pure.
    static void requireEarlierRecovered(const FileOperationRecord& record,
                                        const std::vector<FileOperationRecord>& history);
    // Every output of the copy bound as the undo's source, with its proof,
    // before anything is done to it; untouched members completed at once.
    Task<void> bindCopyUndo(FileOperationRecord& record, const FileOperationRecord& forward,
                            Cancellation cancellation);
    // The member rows of the sources that still prove pointed back at them,
    // and the undo completed in the same checkpoint.
    Task<void> completeCopyUndo(FileOperationRecord& record, const FileOperationRecord& forward,
                                Cancellation cancellation);
    // The steps of removeCopy: the output moved, proven, into the undo's
    // holder of the member (made and checkpointed first when none is
    // recorded), checkpointed as held; then the held output removed after
    // a fresh inventory proves it, checkpointed as removed. holdCopy keeps
    // the output (answering false) when its source is plainly gone
    // (CopyUndoRecovery::sourcePresent, no bytes read); removeHeldCopy
    // removes it only while the original is proven and held in its place
    // (HeldRemoval::remove, the one proof of the original), else puts it
    // back under its name (a finished copy's staging file under the
    // photo's) and keeps it; an original another program took away
    // meanwhile is put back and the undo stops with
    // FileOperationSteps::putBackStop() once the removal is checkpointed.
    Task<bool> holdCopy(FileOperationRecord& record, const FileOperationRecord& forward,
                        std::size_t index, CopyUndoMemberInventory::Output output,
                        Cancellation cancellation);
    Task<void> removeHeldCopy(FileOperationRecord& record, const FileOperationRecord& forward,
                              std::size_t index, Cancellation cancellation);
    // The member's file left where it is, for `why`: checkpointed as kept
    // and completed.
    Task<void> keepCopy(FileOperationRecord& record, std::size_t index, FileKeptOutput why);

    // Set at construction.
    const std::shared_ptr<ProjectRepository> repository_;
    BoundedTaskScheduler& scheduler_;
    Executor& base_;
    Executor& blocking_;
    const std::shared_ptr<const SystemTrashAccess> trash_;
    const FileOperationCheckpoints checkpoints_;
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
