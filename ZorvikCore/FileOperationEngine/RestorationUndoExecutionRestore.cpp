// Restoring one original into its slot: by one exclusive rename from where
// the forward operation left it, or, from another volume, by a verified copy
// into a restore temporary beside the slot and one exclusive rename of it.
// The slot is never replaced: the rename fails when anything is there.

#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik {

namespace {

FileOperationBoundary point(FileOperationBoundary::Kind kind, std::size_t index) {
    return {kind, static_cast<std::int64_t>(index)};
}

// A copy restore gives the restored file the permission bits of the file it
// was copied from (its times were kept by the copy itself), while that file
// is still the bound one; a rerun that finds the member restored does it
// again, since a crash may have come between the rename and this.
void keepSourceMode(const FileMemberCheckpoint& checkpoint) {
    if (!checkpoint.undo || !checkpoint.undo->requiresCopy || !checkpoint.sourceDirectory ||
        !checkpoint.sourceName || !checkpoint.executionSourceVersion ||
        !checkpoint.destinationDirectory || !checkpoint.destinationVersion) {
        return;
    }
    FileOperationSteps::applySourceMode(
        VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory), *checkpoint.sourceName,
        *checkpoint.executionSourceVersion,
        VerifiedFileIO::pinnedDirectory(*checkpoint.destinationDirectory),
        *checkpoint.undo->originalName, *checkpoint.destinationVersion);
}

// A journal a binding could not have written is refused, not guessed at.
void requireBound(const FileMemberCheckpoint& checkpoint) {
    if (!checkpoint.undo || !checkpoint.undo->originalName || !checkpoint.sourceDirectory ||
        !checkpoint.sourceName || !checkpoint.destinationDirectory) {
        throw ProjectError::invalid("Restore member lacks its bound folders");
    }
}

} // namespace

Task<void> RestorationUndoExecution::restore(FileOperationRecord& record, std::size_t index,
                                             const FileOperationRecord& forward) {
    using Kind = FileOperationBoundary::Kind;
    const std::vector<RestorationUndoTransferInventory> transfers =
        co_await inspect(record, forward);
    if (index >= transfers.size()) {
        throw ProjectError::invalid("Restoration undo inventory is shorter than its record");
    }
    const RestorationUndoTransferInventory entry = transfers[index];
    if (entry.untouched()) {
        // Bound for a restore, its photo changed by the user since: kept
        // where it is.
        const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        if (checkpoint.undo && checkpoint.undo->mode != FileUndoMemberMode::untouched &&
            !checkpoint.keptOutput) {
            co_await keep(record, index);
        }
        co_return;
    }
    if (entry.restored() || entry.changed()) {
        // A file the user changed since it was put back is theirs: its mode
        // stays as they left it.
        if (entry.restored()) {
            auto settle = [checkpoint =
                               record.checkpoints[index]](const VerifiedFileIO::Cancelled&) {
                keepSourceMode(checkpoint);
            };
            co_await io(std::move(settle));
        }
        record.checkpoints[index].phase = FileMemberPhase::committed;
        std::vector<FileMemberLocationChange> changes;
        changes.push_back(co_await location(record, index));
        co_await save(record, std::move(changes));
        co_return;
    }
    const RestorationUndoTransferInventory::Pending pending = *entry.pending();
    requireBound(record.checkpoints[index]);
    const bool copying = record.checkpoints[index].undo->requiresCopy;
    const std::string temporary = RestorationUndoRecovery::stagingName(record, index);

    if (!copying) {
        record.checkpoints[index].phase = FileMemberPhase::verified;
        co_await save(record, {});
    } else {
        if (!record.checkpoints[index].stagingVersion) {
            // A temporary left empty by a crash before its checkpoint was
            // accepted by the inventory: adopted here, not created twice.
            auto create = [directory = *record.checkpoints[index].destinationDirectory,
                           temporary](const VerifiedFileIO::Cancelled&) {
                const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(directory);
                if (const auto left = VerifiedFileIO::inspect(folder, temporary);
                    left && CopyUndoRecovery::isFreshStaging(folder, temporary)) {
                    return *left;
                }
                return VerifiedFileIO::version(VerifiedFileIO::createStaging(folder, temporary));
            };
            const SourceVersion created = co_await io(std::move(create));
            record.checkpoints[index].stagingVersion = created;
            record.checkpoints[index].phase = FileMemberPhase::staging;
            co_await save(record, {});
        }
        // The temporary is reopened by its recorded identity and filled from
        // where an earlier run stopped (what it holds is proven a prefix).
        auto fill = [checkpoint = record.checkpoints[index], temporary,
                     input = pending.proof](const VerifiedFileIO::Cancelled& cancelled) {
            const PinnedFileDirectory destination =
                VerifiedFileIO::pinnedDirectory(*checkpoint.destinationDirectory);
            const PinnedOperationFile staging =
                VerifiedFileIO::recoverStaging(destination, temporary, *checkpoint.stagingVersion);
            const PinnedFileDirectory source =
                VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
            const PinnedOperationFile file =
                VerifiedFileIO::readFile(source, *checkpoint.sourceName, input.version);
            return VerifiedFileIO::copy(file, staging, input.version, input.sha256, cancelled,
                                        true);
        };
        const FileContentProof copied = co_await io(std::move(fill));
        FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        checkpoint.stagingVersion = copied.version;
        checkpoint.destinationVersion = copied.version;
        checkpoint.destinationSHA256 = copied.sha256;
        checkpoint.phase = FileMemberPhase::verified;
        co_await save(record, {});
    }

    co_await boundary(point(Kind::beforeUndoRestore, index));
    auto commit = [forward, inverse = record, index, temporary,
                   input = pending.proof](const VerifiedFileIO::Cancelled& cancelled) {
        // The evidence is taken again right before the rename; whatever no
        // longer holds stops the commit before a file is touched, and a
        // photo the user changed meanwhile is kept where it is.
        const auto now = RestorationUndoRecovery::transfers(forward, inverse, cancelled);
        (void)RestorationUndoRecovery::cleanups(inverse, cancelled);
        if (index < now.size() && now[index].untouched()) {
            return false;
        }
        const FileMemberCheckpoint& checkpoint = inverse.checkpoints[index];
        const std::string& name = *checkpoint.undo->originalName;
        const PinnedFileDirectory destination =
            VerifiedFileIO::pinnedDirectory(*checkpoint.destinationDirectory);
        if (checkpoint.undo->requiresCopy) {
            if (!checkpoint.destinationVersion || !checkpoint.destinationSHA256) {
                throw ProjectError::invalid("Verified restore lacks its destination proof");
            }
            (void)VerifiedFileIO::renameExclusive(
                destination, temporary, destination, name,
                FileContentProof{*checkpoint.destinationVersion, *checkpoint.destinationSHA256});
            keepSourceMode(checkpoint);
        } else {
            const PinnedFileDirectory source =
                VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
            (void)VerifiedFileIO::renameExclusive(source, *checkpoint.sourceName, destination, name,
                                                  input);
        }
        return true;
    };
    if (!co_await io(std::move(commit))) {
        co_await keep(record, index);
        co_return;
    }
    co_await boundary(point(Kind::afterUndoRestore, index));

    record.checkpoints[index].phase = FileMemberPhase::committed;
    std::vector<FileMemberLocationChange> changes;
    changes.push_back(co_await location(record, index));
    co_await save(record, std::move(changes));
}

} // namespace zorvik
