// Removing one output a restoration undo owns, only once every original is
// back: the output is moved, proven, into a private holder of the undo beside
// it, checkpointed as held, and deleted from there after a fresh proof. Each
// physical step first proves again that every original is still restored.
// An output the user changed since it was bound is theirs: checkpointed as
// kept and left where it is; so is one whose original the user changed after
// the undo put it back, the only copy left of the bytes it brought. After an
// undo of a trash, the packets the originals came out of are taken out of
// the system Trash, emptied.

#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

namespace zorvik {

namespace {

FileOperationBoundary point(FileOperationBoundary::Kind kind, std::size_t index) {
    return {kind, static_cast<std::int64_t>(index)};
}

// Where the Trash holds member `index`'s packet of the trash `forward`:
// where the trash recorded it, or, for a trash stopped after the Trash took
// the packet and before that was recorded, wherever the packet is found by
// its identity in the Trash folder. Absent when the Trash never took it (a
// packet left beside the photos is swept there).
std::optional<SourceReference> handedOver(const FileOperationRecord& forward, std::size_t index,
                                          const VerifiedFileIO::Cancelled& cancelled) {
    const FileMemberCheckpoint& checkpoint = forward.checkpoints[index];
    if (checkpoint.destinationDirectory) {
        return checkpoint.destinationDirectory;
    }
    const std::optional<PinnedSourceHolding> packet =
        TrashOperationRecovery::packet(forward, index, cancelled);
    if (!packet || !TrashOperationRecovery::inTrash(*packet, *checkpoint.trashDirectory)) {
        return std::nullopt;
    }
    return VerifiedFileIO::reference(packet->directory());
}

CopyUndoMemberInventory freshCleanup(const FileOperationRecord& inverse, std::size_t index,
                                     const VerifiedFileIO::Cancelled& cancelled) {
    auto entries = RestorationUndoRecovery::cleanups(inverse, cancelled);
    if (index >= entries.size() || !entries[index]) {
        throw ProjectError::conflict("Move cleanup holder changed");
    }
    return std::move(*entries[index]);
}

} // namespace

Task<void> RestorationUndoExecution::clean(FileOperationRecord& record, std::size_t index,
                                           const FileOperationRecord& forward) {
    using Kind = FileOperationBoundary::Kind;
    const std::vector<RestorationUndoTransferInventory> transfers =
        co_await inspect(record, forward);
    if (index < transfers.size() && transfers[index].changed()) {
        // The original put back and changed by the user since: this output
        // is the only copy of the bytes the undo brought back.
        co_await keep(record, index, FileKeptOutput::onlyCopy);
        co_return;
    }
    auto take = [inverse = record, index](const VerifiedFileIO::Cancelled& cancelled) {
        auto entries = RestorationUndoRecovery::cleanups(inverse, cancelled);
        if (index >= entries.size()) {
            throw ProjectError::invalid("Restoration undo inventory is shorter than its record");
        }
        return entries[index];
    };
    const std::optional<CopyUndoMemberInventory> entry = co_await io(std::move(take));
    if (!entry) {
        co_return;
    }
    if (!record.checkpoints[index].undo || !record.checkpoints[index].undo->cleanup) {
        throw ProjectError::invalid("Move cleanup lost ownership");
    }
    const OperationID undoID = record.plan.id;
    const MemberID memberID = record.checkpoints[index].memberID;
    auto cleanup = [&record, index]() -> FileUndoCleanupCheckpoint& {
        return *record.checkpoints[index].undo->cleanup;
    };

    if (entry->untouched()) {
        throw ProjectError::invalid("Move cleanup lost ownership");
    }
    if (entry->kept()) {
        co_await keep(record, index);
        co_return;
    }
    if (entry->removed()) {
        // An earlier run deleted "held" and stopped before recording it.
        cleanup().phase = FileUndoCleanupPhase::removed;
        co_await save(record, {});
        co_return;
    }
    if (entry->held()) {
        // Held by an earlier run, journaled or not: not moved again.
        cleanup().phase = FileUndoCleanupPhase::held;
        co_await save(record, {});
    } else {
        const CopyUndoMemberInventory::Output output = *entry->output();
        if (!cleanup().holderDirectoryID) {
            // A holder a crash left between its creation and its checkpoint is
            // adopted when it is exactly what creation makes.
            auto create = [directory = output.directory, undoID,
                           memberID](const VerifiedFileIO::Cancelled&) {
                return FileOperationSteps::createOrAdoptHolding(
                    VerifiedFileIO::pinnedDirectory(directory), undoID, memberID);
            };
            const PinnedSourceHolding holder = co_await io(std::move(create));
            cleanup().holderDirectoryID = holder.resourceID();
            cleanup().holderCreatedNanoseconds = holder.createdNanoseconds();
            cleanup().phase = FileUndoCleanupPhase::holding;
            co_await save(record, {});
        }
        co_await boundary(point(Kind::beforeUndoHold, index));
        auto hold =
            [forward, inverse = record, index, output, undoID, memberID, flag = cancellation_](
                const VerifiedFileIO::Cancelled& cancelled) -> std::optional<FileKeptOutput> {
            const auto back = requireRestored(forward, inverse, *flag);
            if (index < back.size() && back[index].changed()) {
                return FileKeptOutput::onlyCopy;
            }
            const auto now = RestorationUndoRecovery::cleanups(inverse, cancelled);
            if (index < now.size() && now[index] && now[index]->kept()) {
                return FileKeptOutput::changed;
            }
            const FileUndoCleanupCheckpoint& owned = *inverse.checkpoints[index].undo->cleanup;
            const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(output.directory);
            if (!owned.holderDirectoryID || !owned.holderCreatedNanoseconds) {
                throw ProjectError::conflict("Source holding directory was replaced");
            }
            const PinnedSourceHolding holder = CopyUndoRecovery::journaledHolder(
                folder, undoID, memberID, *owned.holderDirectoryID, owned.holderCreatedNanoseconds);
            (void)VerifiedFileIO::holdForRemoval(folder, output.name, holder, output.proof);
            return std::nullopt;
        };
        if (const std::optional<FileKeptOutput> kept = co_await io(std::move(hold))) {
            co_await keep(record, index, *kept);
            co_return;
        }
        co_await boundary(point(Kind::afterUndoHold, index));
        cleanup().phase = FileUndoCleanupPhase::held;
        co_await save(record, {});
    }

    co_await boundary(point(Kind::beforeUndoRemoval, index));
    // The output goes only while the member's restored original is proven
    // and held in its slot; otherwise it goes back to its name and stays.
    auto remove = [forward, inverse = record, index, undoID, memberID,
                   flag = cancellation_](const VerifiedFileIO::Cancelled& cancelled) {
        const CopyUndoMemberInventory now = freshCleanup(inverse, index, cancelled);
        const auto* held = now.held();
        if (held == nullptr) {
            throw ProjectError::conflict("Move cleanup holder changed");
        }
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(held->directory);
        const PinnedSourceHolding holder = CopyUndoRecovery::journaledHolder(
            folder, undoID, memberID, held->holderID, held->holderBirth);
        const FileMemberCheckpoint& restored = inverse.checkpoints[index];
        const HeldRemoval::Home home{folder, restored.undo->cleanup->name};
        std::optional<PinnedFileDirectory> slot;
        try {
            // A link a killed run left beside the original first.
            if (restored.destinationDirectory && restored.undo->originalName) {
                HeldRemoval::settleKeepAt(*restored.destinationDirectory,
                                          *restored.undo->originalName, undoID, memberID);
            }
            (void)requireRestored(forward, inverse, *flag);
            if (restored.destinationDirectory && restored.undo->originalName &&
                restored.destinationSHA256) {
                slot = VerifiedFileIO::pinnedDirectory(*restored.destinationDirectory);
            }
        } catch (const ProjectError&) {
            // An original no longer back in its slot: this output may be
            // the photo's last copy.
        }
        if (!slot) {
            return HeldRemoval::Result{HeldRemoval::Outcome::notProven,
                                       HeldRemoval::putBack(holder, held->proof, home)};
        }
        const HeldRemoval::OtherCopy original{*slot, *restored.undo->originalName,
                                              *restored.destinationSHA256};
        return HeldRemoval::remove(holder, held->proof, home, original, undoID, memberID,
                                   cancelled);
    };
    const HeldRemoval::Outcome outcome = (co_await io(std::move(remove))).outcome;
    if (outcome == HeldRemoval::Outcome::notProven ||
        outcome == HeldRemoval::Outcome::heldPutBack) {
        record.checkpoints[index].keptOutput = FileKeptOutput::onlyCopy;
        co_await save(record, {});
        co_return;
    }
    co_await boundary(point(Kind::afterUndoRemoval, index));
    cleanup().phase = FileUndoCleanupPhase::removed;
    co_await save(record, {});
    if (outcome == HeldRemoval::Outcome::otherPutBack) {
        // The output is gone and the original back in its slot: the undo
        // stops so that the user learns of it; Retry finishes it.
        throw FileOperationSteps::putBackStop();
    }
}

Task<void> RestorationUndoExecution::emptyPackets(const FileOperationRecord& record,
                                                  const FileOperationRecord& forward) {
    if (!trash_) {
        co_return;
    }
    // Each emptied packet would otherwise stay listed in the user's Trash,
    // one entry per undone photo. Nothing is journaled: the removal is
    // repeated as a whole by a rerun, which finishes what a stopped one began.
    auto empty = [forward, inverse = record, trash = trash_,
                  flag = cancellation_](const VerifiedFileIO::Cancelled& cancelled) {
        (void)requireRestored(forward, inverse, *flag);
        for (std::size_t index = 0; index < forward.checkpoints.size(); ++index) {
            const FileMemberCheckpoint& checkpoint = forward.checkpoints[index];
            if (!checkpoint.trashDirectory ||
                !SourceLocator::check(*checkpoint.trashDirectory).available()) {
                continue;
            }
            try {
                const std::optional<SourceReference> packet = handedOver(forward, index, cancelled);
                if (!packet) {
                    continue;
                }
                trash->removeEmptied(
                    *checkpoint.trashDirectory, *packet,
                    VerifiedFileIO::trashPacketName(forward.plan.id, checkpoint.memberID));
            } catch (const ProjectError&) {
                // Every photo is back: an empty packet the Trash would not
                // let go of (a disk error, the Trash made read-only) is left
                // listed there rather than stopping an undo that is done,
                // which no Retry could end while the cause stays.
            }
        }
    };
    co_await io(std::move(empty));
}

Task<void> RestorationUndoExecution::keep(FileOperationRecord& record, std::size_t index,
                                          FileKeptOutput why) {
    record.checkpoints[index].keptOutput = why;
    co_await save(record, {});
}

} // namespace zorvik
