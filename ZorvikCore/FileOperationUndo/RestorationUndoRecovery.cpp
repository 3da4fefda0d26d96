/*
 * Answers where an interrupted move or trash undo stands and folds those answers back into its
 * record. initialInventory(), transfers() and cleanups() pick the move or trash evidence code by
 * the plan's action, and any other action is refused as invalid. rebase() then takes the vectors
 * of transfers() and cleanups() and matches them to checkpoints by index, so both must have been
 * built from the same undo record. It re-identifies saved folders through refresh(), which
 * compares the directory it has opened with the saved identity, and it returns a changed copy
 * while its input stays as it was.
 */
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"

#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/MoveUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/TrashUndoRecovery.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::RestorationUndoRecovery {

namespace {

// A saved folder as it is found now: provably the same directory (volume,
// inode and birth time), with its current path and identifiers.
struct Refreshed {
    // Kept beside the reference so that rebase() can open a cleanup holder through the same
    // directory that was just verified, without looking its path up again.
    PinnedFileDirectory pinned;
    SourceReference current;
};

Refreshed refresh(const SourceReference& saved) {
    // An inode number can be reused after a directory is deleted. Without the birth time a new
    // folder could pass for the saved one, so this is refused before anything is opened.
    if (!saved.createdNanoseconds) {
        throw ProjectError::conflict("Restore directory lacks its saved birth identity");
    }
    PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(saved);
    // Taken from the pinned directory and not from the saved path, so the identity compared below
    // is that of the folder actually held open.
    SourceReference current = VerifiedFileIO::reference(pinned);
    if (!current.sameDirectoryAcrossRemount(saved)) {
        throw ProjectError::conflict("Restore directory was replaced");
    }
    return {std::move(pinned), std::move(current)};
}

// A journal the inventories do not cover is refused rather than read past
// its end: the undo stops with its record as stored.
[[noreturn]] void shortInventory() {
    throw ProjectError::invalid("Restoration undo inventory is shorter than its record");
}

} // namespace

std::string path(const SourceReference& directory, const std::string& name) {
    // A name with a separator would point outside the folder (or deeper into
    // it) while still being "in" the saved folder for every caller.
    if (!SourcePaths::isComponent(name)) {
        throw ProjectError::invalid("Invalid file operation component");
    }
    // The result is a plain string that holds for the moment of this check. The folder is not kept
    // pinned for the caller.
    const auto status = SourceLocator::check(directory);
    if (!status.available() || !status.resolvedPath) {
        throw ProjectError::missing(status.message);
    }
    return SourcePaths::join(*status.resolvedPath, name);
}

std::string stagingName(const FileOperationRecord& record, std::size_t index) {
    // Tested first because operator[] below does not check its range: with 3 checkpoints, index 3
    // is already refused.
    if (index >= record.checkpoints.size()) {
        throw ProjectError::invalid("Restoration undo member is outside its record");
    }
    // Built from the undo's plan id and the member id alone, so a later run works out the same
    // name and can find a temporary left by an earlier one.
    return VerifiedFileIO::restoreStagingName(record.plan.id, record.checkpoints[index].memberID);
}

std::vector<RestorationUndoMemberInventory>
initialInventory(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                 const VerifiedFileIO::Cancelled& cancelled) {
    switch (forward.plan.action) {
    case FileAction::move:
        return MoveUndoRecovery::initialInventory(forward, inverse, cancelled);
    case FileAction::trash:
        return TrashUndoRecovery::initialInventory(forward, inverse, cancelled);
    default:
        throw ProjectError::invalid("Unsupported restoration target");
    }
}

std::vector<RestorationUndoTransferInventory>
transfers(const FileOperationRecord& forward, const FileOperationRecord& inverse,
          const VerifiedFileIO::Cancelled& cancelled) {
    switch (forward.plan.action) {
    case FileAction::move:
        return MoveUndoRecovery::transfers(forward, inverse, cancelled);
    case FileAction::trash:
        return TrashUndoRecovery::transfers(forward, inverse, cancelled);
    default:
        throw ProjectError::invalid("Unsupported restoration target");
    }
}

std::vector<std::optional<CopyUndoMemberInventory>>
cleanups(const FileOperationRecord& record, const VerifiedFileIO::Cancelled& cancelled) {
    record.validate();
    switch (record.plan.action) {
    case FileAction::move:
        return MoveUndoRecovery::cleanups(record, cancelled);
    case FileAction::trash:
        // An empty callback counts as not cancelled. The other branch passes `cancelled` on
        // instead of asking here.
        if (cancelled && cancelled()) {
            throw CancellationError();
        }
        // Absent entries are returned instead of an empty vector because rebase() indexes this by
        // checkpoint: three checkpoints give three absent entries.
        return std::vector<std::optional<CopyUndoMemberInventory>>(record.checkpoints.size());
    default:
        throw ProjectError::invalid("Unsupported restoration cleanup");
    }
}

FileOperationRecord rebase(const FileOperationRecord& record,
                           const std::vector<RestorationUndoTransferInventory>& transfers,
                           const std::vector<std::optional<CopyUndoMemberInventory>>& cleanups) {
    FileOperationRecord result = record;
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        const FileMemberCheckpoint& stored = record.checkpoints[index];
        // Skipped before the length test, so an inventory may be short where nothing needs it:
        // with three checkpoints of which the last is untouched, two transfers are enough.
        if (!stored.undo || stored.undo->mode == FileUndoMemberMode::untouched) {
            continue;
        }
        if (index >= transfers.size()) {
            shortInventory();
        }
        const FileMemberUndoCheckpoint& binding = *stored.undo;
        const RestorationUndoTransferInventory& transfer = transfers[index];
        // Reads below go to `stored` and writes go to `out`. Comparisons therefore see the saved
        // values even after a field has been refreshed.
        FileMemberCheckpoint& out = result.checkpoints[index];

        if (stored.sourceDirectory) {
            // A file renamed back leaves nothing in its former folder, which
            // may be on a card that is gone by now: no reason to stop.
            const bool optional =
                (transfer.restored() || transfer.changed()) && !binding.requiresCopy;
            // When the folder is not optional, refresh() runs without this check and its error
            // stops the rebase. An optional folder that is available is still verified, so a
            // replaced one is a conflict here too.
            if (!optional || SourceLocator::check(*stored.sourceDirectory).available()) {
                out.sourceDirectory = refresh(*stored.sourceDirectory).current;
            }
        }
        if (stored.destinationDirectory) {
            out.destinationDirectory = refresh(*stored.destinationDirectory).current;
        }

        // After a rename the restored file and the source are one file, so both versions are
        // refreshed. After a copy the source is a separate file and keeps its saved version. A
        // changed member matches neither branch, so its versions stay as journaled.
        if (const auto* restored = transfer.restored()) {
            out.destinationVersion = restored->proof.version;
            if (!binding.requiresCopy) {
                out.executionSourceVersion = restored->proof.version;
            }
        } else if (const auto* pending = transfer.pending()) {
            out.executionSourceVersion = pending->proof.version;
            // An absent temporary clears the saved staging version, so the record does not go on
            // naming a file that is gone.
            out.stagingVersion = pending->temporary;
            // A rename will carry the source file itself into the slot, so its version is also the
            // expected destination. For a copy that has reached verified, the temporary is the
            // file that becomes the destination.
            if (!binding.requiresCopy) {
                out.destinationVersion = pending->proof.version;
            } else if (stored.phase == FileMemberPhase::verified) {
                out.destinationVersion = pending->temporary;
            }
        }

        // Compared with the saved folder path, since the output path was written in those terms.
        // If the folder went from /Volumes/Card to /Volumes/Card 1, /Volumes/Card/a.jpg becomes
        // /Volumes/Card 1/a.jpg, while a path that named something else is left alone.
        if (stored.destinationDirectory && out.destinationDirectory && binding.originalName &&
            stored.sourceOutputPath == SourcePaths::join(stored.destinationDirectory->lastKnownPath,
                                                         *binding.originalName)) {
            out.sourceOutputPath =
                SourcePaths::join(out.destinationDirectory->lastKnownPath, *binding.originalName);
        }

        if (binding.cleanup && !stored.keptOutput) {
            FileUndoCleanupCheckpoint& cleanup = *out.undo->cleanup;
            const Refreshed folder = refresh(binding.cleanup->directory);
            cleanup.directory = folder.current;
            if (index >= cleanups.size()) {
                shortInventory();
            }
            // With no entry, or one that is neither output nor held, the saved cleanup version
            // stays.
            if (const auto& entry = cleanups[index]) {
                if (const auto* output = entry->output()) {
                    cleanup.version = output->proof.version;
                } else if (const auto* held = entry->held()) {
                    cleanup.version = held->proof.version;
                }
            }
            // The saved identifier is needed to find the holder, so it is overwritten after the
            // lookup. The birth time is passed along with it and is not changed.
            if (cleanup.holderDirectoryID) {
                const PinnedSourceHolding holder = CopyUndoRecovery::journaledHolder(
                    folder.pinned, record.plan.id, stored.memberID, *cleanup.holderDirectoryID,
                    cleanup.holderCreatedNanoseconds);
                cleanup.holderDirectoryID = holder.resourceID();
            }
        }
    }
    return result;
}

} // namespace zorvik::RestorationUndoRecovery
