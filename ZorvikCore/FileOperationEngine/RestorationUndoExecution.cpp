// The restoration undo's frame: the run in its fixed order, the refusal
// while an earlier operation of the group needs recovery, the preflight, the
// rule that no output is removed before every original is back, and the
// failure path that leaves the undo record paused, partial or blocked.

#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"

#include "ZorvikCore/FileOperationEngine/EmptyHolders.h"
#include "ZorvikCore/FileOperationEngine/FileOperationStopCause.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <limits>
#include <map>

namespace zorvik {

namespace {

// One checkpoint with undo data is enough to count the record as bound; drive then skips bind and
// works from what is stored.
bool hasBinding(const FileOperationRecord& record) {
    for (const auto& checkpoint : record.checkpoints) {
        if (checkpoint.undo) {
            return true;
        }
    }
    return false;
}

} // namespace

RestorationUndoExecution::RestorationUndoExecution(
    std::shared_ptr<ProjectRepository> repository, Executor& base, Executor& blocking,
    FileOperationCheckpoints checkpoints, std::shared_ptr<MoveUndoCancellation> cancellation,
    std::shared_ptr<const SystemTrashAccess> trash)
    : Actor(base), repository_(std::move(repository)), blocking_(blocking),
      checkpoints_(std::move(checkpoints)), cancellation_(std::move(cancellation)),
      trash_(std::move(trash)) {}

// The test holds its own share of the flag and not the actor, so it stays valid in work on the
// blocking executor for as long as that work keeps it.
VerifiedFileIO::Cancelled RestorationUndoExecution::cancelledTest() const {
    return [flag = cancellation_] {
        return flag->value();
    };
}

// A terminal record is returned untouched, so running a finished undo again does nothing. The
// first load stands outside the try: if it fails, the error goes straight to the caller and no
// failure is recorded.
Task<FileOperationRecord> RestorationUndoExecution::run(OperationID id) {
    co_await onStrand();
    FileOperationRecord record = co_await repository_->operation(id);
    if (terminal(record.state)) {
        co_return record;
    }
    // A handler cannot co_await, so the exception is kept here and the asynchronous failure path
    // runs after the catch block.
    std::exception_ptr failure;
    try {
        co_await drive(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return record;
    }
    failure = co_await withFolderCause(failure, record.plan.source, blocking_);
    // Only the id is handed on, not the record in memory, which drive may have changed beyond its
    // last save.
    co_return co_await failed(id, failure);
}

// Order carries the safety here: bind, settle, inspect, preflight, restore every original, prove
// that, and only then remove outputs. The record is changed in place and saved along the way, so a
// rerun starts again from the top with the stored progress.
Task<void> RestorationUndoExecution::drive(FileOperationRecord& record) {
    if (!record.plan.undoOf) {
        throw ProjectError::invalid("Restoration inverse target is missing");
    }
    const OperationID forwardID = *record.plan.undoOf;
    const FileOperationRecord stored = co_await repository_->operation(forwardID);
    // A trash stands for itself, while a move is resolved against all operations of its group.
    // Both branches fill this one variable, which must outlive the references taken from it below.
    std::optional<MoveUndoAuthorization> resolved;
    if (stored.plan.action == FileAction::trash) {
        resolved = MoveUndoAuthorization{stored, {}};
    } else if (stored.plan.action == FileAction::move) {
        const std::vector<FileOperationRecord> group =
            co_await repository_->operations(record.plan.groupID);
        resolved = MoveUndoAuthorization::resolve(stored, group);
    } else {
        throw ProjectError::invalid("Unsupported restoration target");
    }
    const MoveUndoAuthorization& authorization = *resolved;

    // An earlier operation still on its way may have files in flight that
    // this undo's inventories would misread; its own recovery comes first.
    const std::vector<FileOperationRecord> history =
        co_await repository_->operations(record.plan.groupID);
    // With the forward operation at revision 4 and this undo at 7, a running move at 5 that has
    // touched files blocks the undo. One at 5 without progress does not, unless it is itself an
    // undo, and one at 8 is not considered. The forward operation is exempt by its id, finished or
    // not.
    for (const auto& other : history) {
        if (other.plan.id != forwardID &&
            other.plan.decisionRevision < record.plan.decisionRevision && !terminal(other.state) &&
            (other.hasFilesystemProgress() || other.plan.undoOf)) {
            throw ProjectError::conflict(
                "An earlier operation requires recovery before restoration undo");
        }
    }

    // Saved before any file is touched, so the stored record shows a run under way and no longer
    // carries the error of the previous one.
    record.state = FileOperationState::running;
    record.error.reset();
    co_await save(record, {});

    // A resumed undo keeps the binding it has: binding again after some files moved would describe
    // a half-restored state. Old or new, the binding is validated next.
    if (!hasBinding(record)) {
        co_await bind(record, authorization);
    }
    authorization.validateBinding(record);
    const FileOperationRecord& forward = authorization.forward;

    // A run killed while an output was removed left the program's link to
    // the restored original beside it: an original taken away meanwhile is
    // back under its name before anything is inspected.
    auto settle = [inverse = record](const VerifiedFileIO::Cancelled&) {
        for (const auto& checkpoint : inverse.checkpoints) {
            // A member without cleanup has no output to remove, so no such link can exist for it;
            // without the original's name there is nothing to settle.
            if (checkpoint.undo && checkpoint.undo->cleanup && checkpoint.destinationDirectory &&
                checkpoint.undo->originalName) {
                HeldRemoval::settleKeepAt(*checkpoint.destinationDirectory,
                                          *checkpoint.undo->originalName, inverse.plan.id,
                                          checkpoint.memberID);
            }
        }
    };
    co_await io(std::move(settle));

    // Taken after settling, so that an original just put back is seen in its place.
    const std::vector<RestorationUndoTransferInventory> transfers =
        co_await inspect(record, forward);
    // The blocking work gets copies of the record and the inventory, and so shares no mutable
    // state with this coroutine.
    auto check = [snapshot = record, transfers](const VerifiedFileIO::Cancelled&) {
        preflight(snapshot, transfers);
    };
    co_await io(std::move(check));

    const std::size_t count = record.checkpoints.size();
    for (std::size_t index = 0; index < count; ++index) {
        const auto& undo = record.checkpoints[index].undo;
        // Only members marked untouched are skipped; one without undo data still goes to restore.
        if (undo && undo->mode == FileUndoMemberMode::untouched) {
            continue;
        }
        co_await restore(record, index, forward);
    }
    // Takes a fresh inventory instead of relying on the loop having finished, and throws if an
    // original is still pending.
    auto restored = [forward, inverse = record,
                     flag = cancellation_](const VerifiedFileIO::Cancelled&) {
        (void)requireRestored(forward, inverse, *flag);
    };
    co_await io(std::move(restored));

    // A loop of its own, not a second step in the one above: if the third of three originals
    // cannot be restored, the outputs of the first two are still there.
    for (std::size_t index = 0; index < count; ++index) {
        const auto& undo = record.checkpoints[index].undo;
        if (undo && undo->cleanup) {
            co_await clean(record, index, forward);
        }
    }
    // An original the undo put back and the user changed since is theirs,
    // left as it is: the undo ends, and the photo's row follows the file.
    const std::vector<RestorationUndoTransferInventory> finished =
        co_await inspect(record, forward);
    for (std::size_t index = 0; index < count && index < finished.size(); ++index) {
        // A reason recorded earlier for keeping an output is not overwritten.
        if (finished[index].changed() && !record.checkpoints[index].keptOutput) {
            record.checkpoints[index].keptOutput = FileKeptOutput::changed;
        }
    }
    if (forward.plan.action == FileAction::trash) {
        // A trash stopped before it handed a packet to the system Trash
        // leaves the packet next to the photos, emptied by the restore. A
        // rerun after a crash here comes back to this step.
        auto sweep = [forward](const VerifiedFileIO::Cancelled&) {
            for (const auto& checkpoint : forward.checkpoints) {
                if (checkpoint.sourceDirectory) {
                    (void)VerifiedFileIO::removeEmptyTrashPacket(
                        VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory),
                        forward.plan.id, checkpoint.memberID);
                }
            }
        };
        co_await io(std::move(sweep));
        co_await emptyPackets(record, forward);
    }

    // These phases exist only in memory until the save below. A run that ends before it leaves the
    // stored record unfinished, and the next run goes through drive again.
    for (auto& checkpoint : record.checkpoints) {
        checkpoint.phase = FileMemberPhase::completed;
        checkpoint.error.reset();
    }
    co_await boundary({FileOperationBoundary::Kind::beforeUndoCompletion, 0});
    // Gathered before the state changes and passed to the same save, so the location changes of
    // kept files go in together with the completion.
    std::vector<FileMemberLocationChange> kept = co_await keptFiles(record);
    record.state = FileOperationState::completed;
    co_await save(record, std::move(kept));
    co_await EmptyHolders::sweep(blocking_, record, forward);
}

std::vector<RestorationUndoTransferInventory>
RestorationUndoExecution::requireRestored(const FileOperationRecord& forward,
                                          const FileOperationRecord& inverse,
                                          const MoveUndoCancellation& cancellation) {
    // Capturing by reference is enough, as the test is used only during this call and the caller
    // keeps the flag alive.
    const VerifiedFileIO::Cancelled cancelled = [&cancellation] {
        return cancellation.value();
    };
    std::vector<RestorationUndoTransferInventory> transfers =
        RestorationUndoRecovery::transfers(forward, inverse, cancelled);
    for (const auto& entry : transfers) {
        if (entry.pending()) {
            throw ProjectError::conflict(
                "All originals must be restored before any output cleanup");
        }
    }
    return transfers;
}

// Refuses the whole undo before the first file moves if a folder is not writable or a volume lacks
// room. It only reads; transfers must be the inventory of this same record, in checkpoint order.
void RestorationUndoExecution::preflight(
    const FileOperationRecord& record,
    const std::vector<RestorationUndoTransferInventory>& transfers) {
    struct Volume {
        SourceReference folder;
        std::int64_t bytes = 0;
    };
    // Needs are summed per volume, because members in different folders may draw on the same free
    // space.
    std::map<std::string, Volume> volumes;
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        if (!checkpoint.undo) {
            continue;
        }
        const FileMemberUndoCheckpoint& undo = *checkpoint.undo;
        // An output already removed needs no more access to its folder, so a rerun is not held up
        // by a folder that has since become read-only.
        if (undo.cleanup && undo.cleanup->phase != FileUndoCleanupPhase::removed &&
            !SourceLocator::check(undo.cleanup->directory).writable) {
            throw ProjectError::conflict("Move undo cleanup directory is not writable");
        }
        // Checked before indexing; a shorter inventory would otherwise be read past its end.
        if (index >= transfers.size()) {
            throw ProjectError::invalid("Restoration undo inventory is shorter than its record");
        }
        const auto* pending = transfers[index].pending();
        // Nothing is left to put back for this member, so its folders and size no longer matter.
        if (pending == nullptr) {
            continue;
        }
        if (!checkpoint.destinationDirectory || !checkpoint.sourceDirectory ||
            !checkpoint.executionSourceVersion) {
            throw ProjectError::invalid("Restore member lacks its bound folders");
        }
        for (const SourceReference* folder :
             {&*checkpoint.destinationDirectory, &*checkpoint.sourceDirectory}) {
            if (!SourceLocator::check(*folder).writable) {
                throw ProjectError::conflict("Restore directory is not writable");
            }
        }
        // Without a copy no bytes are counted against the volume.
        if (!undo.requiresCopy) {
            continue;
        }
        // Bytes already in the temporary file are not needed again: an original of 50 MB with 20
        // MB written asks for another 30 MB.
        const std::int64_t written = pending->temporary ? pending->temporary->byteCount : 0;
        const std::int64_t needed = checkpoint.executionSourceVersion->byteCount - written;
        // A temporary longer than its original cannot be a partial copy of it, and a negative need
        // would hide part of what other members require.
        if (needed < 0) {
            throw ProjectError::conflict("Restore temporary exceeds its original");
        }
        if (!checkpoint.destinationDirectory->volumeID) {
            throw ProjectError::invalid("Restore member lacks its bound folders");
        }
        // Inserts a zero sum for a new volume and leaves an existing entry alone, so the addition
        // below works for both.
        auto [entry, added] = volumes.try_emplace(*checkpoint.destinationDirectory->volumeID,
                                                  Volume{*checkpoint.destinationDirectory, 0});
        // Tested by subtraction before adding, because signed overflow is undefined and could not
        // be detected afterwards.
        if (entry->second.bytes > std::numeric_limits<std::int64_t>::max() - needed) {
            throw ProjectError::invalid("Restore group capacity overflow");
        }
        entry->second.bytes += needed;
        // The last folder seen stands for the volume; whichever is kept, it serves only to ask for
        // the free space.
        entry->second.folder = *checkpoint.destinationDirectory;
    }
    for (const auto& [volume, need] : volumes) {
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(need.folder);
        // With 60 MB free, members needing 30 MB and 50 MB would each fit alone, but their sum of
        // 80 MB is refused. Exactly enough space passes.
        if (VerifiedFileIO::availableBytes(folder) < need.bytes) {
            throw ProjectError::storage("Original volume has insufficient restore space");
        }
    }
}

} // namespace zorvik
