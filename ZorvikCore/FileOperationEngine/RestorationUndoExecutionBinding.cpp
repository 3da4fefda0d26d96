// Binding and inspection of a restoration undo: what every member's way back
// is, fixed once before any file is touched, and the record rebased on the
// disk's evidence before every later step.

#include "ZorvikCore/FileOperationEngine/RestorationUndoExecution.h"

#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

using Member = RestorationUndoMemberInventory;

// Turns a member's copied output into the removal step the undo starts from. Nullopt means there
// is nothing to remove: no output exists, it is reported untouched, or it is kept. Otherwise the
// result pins folder, name, version and SHA-256, with the phase `pending`.
std::optional<FileUndoCleanupCheckpoint>
cleanupOf(const std::optional<CopyUndoMemberInventory>& copiedOutput) {
    // An output the user changed since is theirs: not the undo's to remove.
    if (!copiedOutput || copiedOutput->untouched() || copiedOutput->kept()) {
        return std::nullopt;
    }
    const auto* output = copiedOutput->output();
    // The early return has handled absent, untouched and kept outputs, so a null here means the
    // inventory reports a state in which removal is already under way. Binding needs a starting
    // state and throws instead of recording `pending` over that progress.
    if (output == nullptr) {
        throw ProjectError::invalid("Initial move cleanup already contains inverse progress");
    }
    return FileUndoCleanupCheckpoint{.directory = output->directory,
                                     .name = output->name,
                                     .version = output->proof.version,
                                     .sha256 = output->proof.sha256,
                                     .phase = FileUndoCleanupPhase::pending};
}

// Whether the forward's output is the very file a rename restore brings
// back: then it is never scheduled for removal.
bool isRestoreSource(const Member::Restore& restore) {
    const auto* output = restore.copiedOutput ? restore.copiedOutput->output() : nullptr;
    // Folder, name and proof must all agree. A file of the same name in another folder, or one in
    // the same place with a different proof, does not count as the restore source. The folder
    // comparison tolerates a remount.
    return output != nullptr &&
           output->directory.sameDirectoryAcrossRemount(restore.sourceDirectory) &&
           output->name == restore.sourceName && output->proof == restore.proof;
}

// Fills `c` in place from one inventory entry, which is one of three cases: untouched, original
// already in its slot, or to be restored. `index` must be valid in `forward.checkpoints`, since
// the lookup is unchecked, and `entry` must describe the same member as `c`.
void bindMember(const FileOperationRecord& forward, const std::optional<OperationID>& authorizing,
                std::size_t index, const Member& entry, FileMemberCheckpoint& c) {
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    // An untouched member is finished at binding: it goes straight to `completed` and gets no
    // cleanup. Its `originalName` stays unset, so location() would throw for it. A `kept` reason
    // copied here still makes keptFiles() look at its row.
    if (entry.untouched()) {
        c.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::untouched,
                                          .authorizationFromOperationID = authorizing};
        c.keptOutput = std::get<Member::Untouched>(entry.value).kept;
        c.phase = FileMemberPhase::completed;
        return;
    }
    // The original is already in its slot, so source and destination are the same folder and share
    // one proof. No transfer is left to do; what may remain is the cleanup of a copied output.
    if (const auto* original = entry.original()) {
        c.sourceDirectory = original->directory;
        c.destinationDirectory = original->directory;
        c.sourceName = original->name;
        c.executionSourceVersion = original->proof.version;
        c.destinationVersion = original->proof.version;
        c.sourceSHA256 = original->proof.sha256;
        c.destinationSHA256 = original->proof.sha256;
        c.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::original,
                                          .originalName = original->name,
                                          .requiresCopy = false,
                                          .authorizationFromOperationID = authorizing,
                                          .cleanup = cleanupOf(original->copiedOutput)};
    } else {
        // The dereference relies on the two tests above: an entry that is neither untouched nor
        // original holds a restore.
        const Member::Restore& restore = *entry.restore();
        c.sourceDirectory = restore.sourceDirectory;
        c.sourceName = restore.sourceName;
        c.executionSourceVersion = restore.proof.version;
        c.sourceSHA256 = restore.proof.sha256;
        c.destinationDirectory = restore.originalDirectory;
        // If a file moved to an output folder comes back by rename, that output is the original
        // itself, and a cleanup entry would mark the restored photo for removal. If the same file
        // comes back by copy, the output stays behind as a second file, so `itself` is false and
        // cleanupOf() decides.
        const bool itself = !restore.requiresCopy && isRestoreSource(restore);
        c.undo = FileMemberUndoCheckpoint{.mode = FileUndoMemberMode::restore,
                                          .originalName = restore.originalName,
                                          .requiresCopy = restore.requiresCopy,
                                          .authorizationFromOperationID = authorizing,
                                          .cleanup = itself ? std::nullopt
                                                            : cleanupOf(restore.copiedOutput)};
        // For a copy the destination proof is not filled in here, because the copy is a new file
        // with its own version. location() refuses the member until `destinationVersion` is set.
        if (!restore.requiresCopy) {
            // A rename keeps the file's identity and bytes.
            c.destinationVersion = restore.proof.version;
            c.destinationSHA256 = restore.proof.sha256;
        }
    }
    // Untouched members have returned by now, so exactly one of the two pointers is set.
    const auto& copiedOutput =
        entry.original() ? entry.original()->copiedOutput : entry.restore()->copiedOutput;
    // cleanupOf() gave no cleanup for such an output. Storing the reason lets keptFiles() find the
    // member later.
    if (copiedOutput && copiedOutput->kept()) {
        c.keptOutput = copiedOutput->kept()->why;
    }
    c.sourceFromOperationID = forward.plan.id;
    // location() rejects a checkpoint without an availability, so a forward record that carries
    // none counts as `present`.
    c.sourceAvailability = f.sourceAvailability.value_or(AssetAvailability::present);
    c.sourceOutputPath = f.sourceOutputPath;
    // A row whose output path was its own file keeps pointing at the file
    // where it is now.
    if (f.sourceDirectory && f.sourceName && f.sourceOutputPath &&
        *f.sourceOutputPath == SourcePaths::join(f.sourceDirectory->lastKnownPath, *f.sourceName)) {
        // With a forward source folder last known as /A and the name p.jpg, an output path of
        // /A/p.jpg is rewritten to p.jpg inside the destination folder. Any other output path
        // keeps the value copied above.
        c.sourceOutputPath = RestorationUndoRecovery::path(*c.destinationDirectory, *f.sourceName);
    }
}

} // namespace

Task<void> RestorationUndoExecution::bind(FileOperationRecord& record,
                                          const MoveUndoAuthorization& authorization) {
    // The body owns copies of both records and edits `bound`, not the caller's record. If the
    // inventory or any member throws, `record` is unchanged and nothing has been saved.
    auto body = [forward = authorization.forward, restoredBy = authorization.restoredBy,
                 inverse = record](const VerifiedFileIO::Cancelled& cancelled) {
        const std::vector<RestorationUndoMemberInventory> inventory =
            RestorationUndoRecovery::initialInventory(forward, inverse, cancelled);
        FileOperationRecord bound = inverse;
        // Inventory entries and checkpoints are paired by index, so unequal sizes would bind a
        // member to another's evidence or read past the end.
        if (inventory.size() != bound.checkpoints.size()) {
            throw ProjectError::invalid("Restoration undo inventory is shorter than its record");
        }
        for (std::size_t index = 0; index < inventory.size(); ++index) {
            FileMemberCheckpoint& checkpoint = bound.checkpoints[index];
            std::optional<OperationID> authorizing;
            if (const auto found = restoredBy.find(checkpoint.memberID);
                found != restoredBy.end()) {
                // A member missing from `restoredBy` is bound with an empty authorizing operation.
                authorizing = found->second;
            }
            bindMember(forward, authorizing, index, inventory[index], checkpoint);
        }
        return bound;
    };
    FileOperationRecord bound = co_await io(std::move(body));
    record = std::move(bound);
    // The location list is empty because binding moves no file, so no row changes its path.
    co_await save(record, {});
}

Task<std::vector<RestorationUndoTransferInventory>>
RestorationUndoExecution::inspect(FileOperationRecord& record, const FileOperationRecord& forward) {
    auto body = [forward, inverse = record](const VerifiedFileIO::Cancelled& cancelled) {
        std::vector<RestorationUndoTransferInventory> transfers =
            RestorationUndoRecovery::transfers(forward, inverse, cancelled);
        // Transfers and cleanups are both read against the same copy of the record, so rebase()
        // combines evidence for one state.
        const auto cleanups = RestorationUndoRecovery::cleanups(inverse, cancelled);
        FileOperationRecord rebased = RestorationUndoRecovery::rebase(inverse, transfers, cleanups);
        return std::pair{std::move(transfers), std::move(rebased)};
    };
    auto [transfers, rebased] = co_await io(std::move(body));
    // When the disk adds nothing new, no checkpoint is written and no one is notified.
    if (rebased == record) {
        co_return transfers;
    }
    // The rebased record only re-identifies what the journal already proves
    // (folders and files after a remount, the temporary's growth); the
    // repository refuses anything more.
    const std::int64_t expectedRevision = record.revision;
    FileOperationRecord stored =
        co_await repository_->checkpointRebasedOperation(rebased, expectedRevision);
    // Later steps must continue from the stored copy, since its revision is what the next rebase
    // passes as the expected one.
    record = std::move(stored);
    co_await checkpoints_.notify(record);
    co_return transfers;
}

Task<FileMemberLocationChange> RestorationUndoExecution::location(const FileOperationRecord& record,
                                                                  std::size_t index) {
    // A copy, so the checks below still hold for the values used after the suspensions. An index
    // out of range throws.
    const FileMemberCheckpoint checkpoint = record.checkpoints.at(index);
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    const PhotoAssetMember* member = nullptr;
    for (const auto& candidate : group.members) {
        if (candidate.id == checkpoint.memberID) {
            member = &candidate;
            break;
        }
    }
    // The row may move only when the checkpoint holds the slot's folder and name, the restored
    // file's version and an availability. This also rejects a member that is no longer in the
    // group.
    if (member == nullptr || !checkpoint.destinationDirectory || !checkpoint.undo ||
        !checkpoint.undo->originalName || !checkpoint.destinationVersion ||
        !checkpoint.sourceAvailability) {
        throw ProjectError::missing("Restored member location is not verified");
    }
    // The folder is looked up on disk: never on the strand.
    auto resolve = [directory = *checkpoint.destinationDirectory,
                    name = *checkpoint.undo->originalName](const VerifiedFileIO::Cancelled&) {
        return RestorationUndoRecovery::path(directory, name);
    };
    std::string path = co_await io(std::move(resolve));
    // The expected path and version come from the row as just read, the new ones from the
    // checkpoint, so the change names both the state it replaces and the state it sets.
    co_return FileMemberLocationChange{.memberID = member->id,
                                       .expectedPath = member->currentPath,
                                       .expectedVersion = member->sourceVersion,
                                       .path = std::move(path),
                                       .outputPath = checkpoint.sourceOutputPath,
                                       .availability = *checkpoint.sourceAvailability,
                                       .version = *checkpoint.destinationVersion};
}

Task<std::vector<FileMemberLocationChange>>
RestorationUndoExecution::keptFiles(const FileOperationRecord& record) {
    std::vector<PhotoAssetMember> rows;
    bool anyKept = false;
    for (const auto& checkpoint : record.checkpoints) {
        anyKept = anyKept || (checkpoint.undo && checkpoint.keptOutput);
    }
    // Without a kept member the repository and the disk are not consulted at all.
    if (!anyKept) {
        co_return std::vector<FileMemberLocationChange>{};
    }
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    for (const auto& checkpoint : record.checkpoints) {
        if (!checkpoint.undo || !checkpoint.keptOutput) {
            continue;
        }
        for (const auto& member : group.members) {
            // Rows with any other availability are skipped, so they are neither looked up on disk
            // nor changed.
            if (member.id == checkpoint.memberID &&
                (member.availability == AssetAvailability::present ||
                 member.availability == AssetAvailability::relocated)) {
                rows.push_back(member);
            }
        }
    }
    auto look = [rows = std::move(rows)](const VerifiedFileIO::Cancelled&) {
        std::vector<FileMemberLocationChange> changes;
        for (const auto& row : rows) {
            std::optional<SourceVersion> now;
            // The handler sits inside the loop, so one unreadable folder costs only its own row
            // and the remaining rows are still examined.
            try {
                const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(
                    SourceLocator::capture(SourcePaths::parent(row.currentPath)));
                now = VerifiedFileIO::inspect(
                    folder, std::string(SourcePaths::lastComponent(row.currentPath)));
            } catch (const std::exception&) {
                // Its folder is gone or unreadable: the row stays as it is.
            }
            if (!now || now == row.sourceVersion) {
                continue;
            }
            // The path is the same before and after: this change updates the version alone, while
            // output path and availability are carried over from the row.
            changes.push_back(FileMemberLocationChange{.memberID = row.id,
                                                       .expectedPath = row.currentPath,
                                                       .expectedVersion = row.sourceVersion,
                                                       .path = row.currentPath,
                                                       .outputPath = row.outputPath,
                                                       .availability = row.availability,
                                                       .version = *now});
        }
        return changes;
    };
    co_return co_await io(std::move(look));
}

} // namespace zorvik
