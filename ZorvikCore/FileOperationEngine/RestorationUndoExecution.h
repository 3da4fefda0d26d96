#pragma once

#include "ZorvikCore/FileOperationEngine/FileOperationCheckpoints.h"
#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperationUndo/MoveUndoAuthorization.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoTransferInventory.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/FileOperations/SystemTrashAccess.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"
#include "ZorvikCore/Runtime/Actor.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace zorvik {

class ProjectRepository;

// The one cancellation flag of a restoration undo run: raised when the task
// running the undo is cancelled, never lowered. Blocking bodies read it
// between 1 MiB blocks and before each member. Thread-safe.
class MoveUndoCancellation final {
public:
    void cancel() {
        std::lock_guard guard(lock_);
        value_ = true;
    }
    bool value() const {
        std::lock_guard guard(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

// Runs one undo of a move or of a trash: every original is brought back
// into its slot (a trashed one out of its private packet), by an exclusive
// rename or by a verified copy through a restore temporary beside the slot,
// and only once every original is proven back are the outputs this undo owns
// moved, proven, into private holders beside them and deleted from there.
// Nothing in an original slot is ever replaced, and a file that is no longer
// what the journal proves is left where it is with a conflict.
//
//   load -> authorization (the forward move as later undone moves left it)
//   -> refusal while an earlier operation of the group needs recovery ->
//   running -> binding (once) -> inspection -> preflight (writable folders,
//   free space per volume) -> restore of every member -> all restored? ->
//   cleanup of every owned output -> inspection -> for a trash, the emptied
//   packets out of the system Trash -> completed (the forward record becomes
//   `undone` in the same transaction).
//
// Every step starts from a fresh inspection of the disk, and the undo record
// is checkpointed after each; a crash, a cancellation or a
// FileOperationInterruption at any point leaves a record the next run
// resumes. Failures become the record's state as in the coordinator:
// `paused` (cancellation), `partial` (files touched), `blocked`.
//
// Threads: an actor on its own strand over `base`; every file-system call
// runs as one blocking body on `blocking`, never on the strand. One instance
// per run of one undo record. The repository and both executors must outlive
// run(). `trash` (may be null: the emptied packets then stay in the Trash)
// is the one the trash operation handed its packets to.
class RestorationUndoExecution final : public Actor {
public:
    RestorationUndoExecution(std::shared_ptr<ProjectRepository> repository, Executor& base,
                             Executor& blocking, FileOperationCheckpoints checkpoints,
                             std::shared_ptr<MoveUndoCancellation> cancellation,
                             std::shared_ptr<const SystemTrashAccess> trash);

    // Runs the undo record `id` and returns it as last stored: `completed`,
    // `paused`, `blocked` or `partial` with the error's description, or as it
    // was when already terminal. Throws only the repository's error loading
    // the record, a FileOperationInterruption from the boundary hook, and
    // failures of the failure bookkeeping.
    Task<FileOperationRecord> run(OperationID id);

    // Succeeds only when every original of the undo `inverse` of `forward` is
    // proven back (or was, and the user changed it since), with the transfer
    // inventory that proved it: conflict "All originals must be restored
    // before any output cleanup" otherwise; invalid "Unsupported restoration
    // target"; the transfer inventory's errors. Blocks.
    static std::vector<RestorationUndoTransferInventory>
    requireRestored(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                    const MoveUndoCancellation& cancellation);

    // The preflight before any original is restored: the folders of every
    // pending restore and of every cleanup not yet removed must be writable,
    // and every volume receiving copies must have room for the bytes still to
    // copy (an existing restore temporary's bytes counted as written).
    // Conflict "Move undo cleanup directory is not writable", "Restore
    // directory is not writable", "Restore temporary exceeds its original";
    // invalid "Restore group capacity overflow", "Restore member lacks its
    // bound folders"; storage "Original volume has insufficient restore
    // space". Blocks.
    static void preflight(const FileOperationRecord& record,
                          const std::vector<RestorationUndoTransferInventory>& transfers);

private:
    Task<void> drive(FileOperationRecord& record);
    Task<FileOperationRecord> failed(OperationID id, std::exception_ptr error) {
        return checkpoints_.failed(id, std::move(error));
    }

    // Runs `body` (given the run's cancellation test) on the blocking
    // executor. A cancellation of the calling task raises the flag, also
    // while the body runs; no body starts once the flag is raised.
    template <class Body>
    auto io(Body body) -> Task<std::invoke_result_t<Body&, const VerifiedFileIO::Cancelled&>>;
    VerifiedFileIO::Cancelled cancelledTest() const;

    // One checkpoint and the boundary hook of FileOperationCheckpoints.
    Task<void> save(FileOperationRecord& record, std::vector<FileMemberLocationChange> locations,
                    bool notify = true) {
        return checkpoints_.save(record, std::move(locations), notify);
    }
    Task<void> boundary(FileOperationBoundary point) { return checkpoints_.boundary(point); }

    // Binding (RestorationUndoExecutionBinding.cpp): fixes, for every member
    // and before any file is touched, how it comes back, from where, with
    // which proof, and which output the undo later removes; one checkpoint.
    Task<void> bind(FileOperationRecord& record, const MoveUndoAuthorization& authorization);
    // The transfer inventory of every member; the record rebased on the
    // evidence and stored when that changed it.
    Task<std::vector<RestorationUndoTransferInventory>> inspect(FileOperationRecord& record,
                                                                const FileOperationRecord& forward);
    // The change that moves member `index`'s row back to its original slot.
    Task<FileMemberLocationChange> location(const FileOperationRecord& record, std::size_t index);
    // For every member whose file the undo kept because the user changed it,
    // the change that gives its row the file as it is now at the row's own
    // path (the photo left where the forward operation put it, or an original
    // put back and edited since): no folder watch reads an output folder, and a row
    // left at the version the forward operation wrote would stop every later
    // decision on the photo as changed. Nothing for a file that is gone or
    // unchanged.
    Task<std::vector<FileMemberLocationChange>> keptFiles(const FileOperationRecord& record);

    // Restores the original of member `index` (RestorationUndoExecutionRestore.cpp).
    Task<void> restore(FileOperationRecord& record, std::size_t index,
                       const FileOperationRecord& forward);
    // Holds and removes the output member `index` owns
    // (RestorationUndoExecutionCleanup.cpp).
    Task<void> clean(FileOperationRecord& record, std::size_t index,
                     const FileOperationRecord& forward);
    // The file of member `index` stays where it is, checkpointed as kept for
    // `why`: its output changed by the user since it was bound, or its
    // output the only copy of the bytes the undo put back into a slot the
    // user changed since.
    Task<void> keep(FileOperationRecord& record, std::size_t index,
                    FileKeptOutput why = FileKeptOutput::changed);
    // A trash's emptied packets out of the system Trash, once every original
    // is proven back (RestorationUndoExecutionCleanup.cpp).
    Task<void> emptyPackets(const FileOperationRecord& record, const FileOperationRecord& forward);

    // Set at construction.
    const std::shared_ptr<ProjectRepository> repository_;
    Executor& blocking_;
    const FileOperationCheckpoints checkpoints_;
    const std::shared_ptr<MoveUndoCancellation> cancellation_;
    const std::shared_ptr<const SystemTrashAccess> trash_;
};

template <class Body>
auto RestorationUndoExecution::io(Body body)
    -> Task<std::invoke_result_t<Body&, const VerifiedFileIO::Cancelled&>> {
    const std::stop_token stop = co_await this_task::stopToken();
    std::stop_callback raise(stop, [flag = cancellation_] { flag->cancel(); });
    // One flag serves the whole run: once any call has seen the
    // cancellation, no later body starts.
    if (cancellation_->value()) {
        throw CancellationError();
    }
    const VerifiedFileIO::Cancelled cancelled = cancelledTest();
    auto call = [&body, &cancelled] {
        return body(cancelled);
    };
    co_return co_await runBlocking(blocking_, std::move(call));
}

} // namespace zorvik
