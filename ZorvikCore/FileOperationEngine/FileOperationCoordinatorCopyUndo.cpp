// The undo of a copy: every output the copy wrote is moved, proven, into a
// private holding folder of the undo beside it, checkpointed there, and
// deleted from there after a fresh proof; then the member rows point back at
// their sources and the copy becomes `undone` in the completing checkpoint.
// An output is removed only while the photo's bytes are proven at its source
// too: the last copy of a photo whose original is gone is kept (put back
// from the holder when the original went meanwhile), and so is an output the
// user changed, moved away or deleted since; the undo still ends, each such
// member checkpointed with why it was kept.
// Each step starts from a fresh inventory of the disk, so a crash, a remount
// or an interruption at any point leads the next run to the same decisions
// without acting twice or removing anything unproven.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/EmptyHolders.h"
#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

FileOperationBoundary undoPoint(FileOperationBoundary::Kind kind, std::size_t index) {
    return {kind, static_cast<std::int64_t>(index)};
}

// Why a copy undo waits instead of keeping the copy at once: the member's
// original left its name (moved out, say) after the undo was bound to take
// the copy back.
constexpr const char* originalAway =
    "Original left its folder during the undo; its copy stays until it is back";

// Whether member `index`'s original is gone from its name, or its folder
// cannot be reached: not there to prove, rather than there and changed.
// Blocks.
bool originalGone(const FileOperationRecord& forward, std::size_t index) {
    const FileMemberCheckpoint& checkpoint = forward.checkpoints.at(index);
    if (!checkpoint.sourceDirectory || !checkpoint.sourceName) {
        return false;
    }
    try {
        return !VerifiedFileIO::inspect(
            VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory), *checkpoint.sourceName);
    } catch (const ProjectError&) {
        return true;
    }
}

// The name a kept output of member `index` must have: a finished copy still
// under its hidden staging name gets the photo's own name in the output
// folder. A part of a copy is not the photo's bytes and keeps its name.
std::string keptName(const FileOperationRecord& forward, std::size_t index, const std::string& name,
                     const FileContentProof& proof) {
    const FileMemberPlan& plan = forward.plan.members.at(index);
    if (!plan.stagingPath || !plan.destinationPath ||
        name != SourcePaths::lastComponent(*plan.stagingPath) ||
        forward.checkpoints.at(index).sourceSHA256 != proof.sha256) {
        return name;
    }
    return std::string(SourcePaths::lastComponent(*plan.destinationPath));
}

// Gives a kept output its visible name (see keptName) when it has none.
void revealKept(const FileOperationRecord& forward, std::size_t index,
                const CopyUndoMemberInventory::Output& output) {
    const std::string wanted = keptName(forward, index, output.name, output.proof);
    if (wanted != output.name) {
        (void)HeldRemoval::reveal(VerifiedFileIO::pinnedDirectory(output.directory), output.name,
                                  wanted, output.proof);
    }
}

} // namespace

Task<std::vector<CopyUndoMemberInventory>> FileOperationCoordinator::copyUndoInventory(
    FileOperationRecord& record, FileOperationRecord forward, Cancellation cancellation) {
    auto body = [forward, inverse = record](const VerifiedFileIO::Cancelled& cancelled) {
        std::vector<CopyUndoMemberInventory> inventory =
            CopyUndoRecovery::inventory(forward, inverse, cancelled);
        FileOperationRecord rebased = CopyUndoRecovery::rebase(inverse, inventory);
        return std::pair{std::move(inventory), std::move(rebased)};
    };
    auto [inventory, rebased] = co_await io(std::move(cancellation), std::move(body));
    if (rebased == record) {
        co_return inventory;
    }
    // The rebased record only re-identifies what the journal already proves
    // (folders and files after a remount); the repository refuses anything
    // more. Not a step of the undo: no notification.
    const std::int64_t expectedRevision = record.revision;
    FileOperationRecord stored =
        co_await repository_->checkpointRebasedOperation(rebased, expectedRevision);
    record = std::move(stored);
    co_return inventory;
}

Task<void> FileOperationCoordinator::runCopyUndo(FileOperationRecord& record,
                                                 Cancellation cancellation) {
    if (!record.plan.undoOf) {
        throw ProjectError::invalid("Missing copy undo target");
    }
    const FileOperationRecord forward = co_await repository_->operation(*record.plan.undoOf);
    requireEarlierRecovered(record, co_await repository_->operations(record.plan.groupID));

    record.state = FileOperationState::running;
    record.error.reset();
    co_await save(record, {});

    co_await bindCopyUndo(record, forward, cancellation);
    // A run killed while a copy was removed left the undo's link beside its
    // original: settled first, also when that removal was finished.
    auto settle = [forward, undoID = record.plan.id](const VerifiedFileIO::Cancelled&) {
        for (const auto& checkpoint : forward.checkpoints) {
            if (checkpoint.sourceDirectory && checkpoint.sourceName) {
                HeldRemoval::settleKeepAt(*checkpoint.sourceDirectory, *checkpoint.sourceName,
                                          undoID, checkpoint.memberID);
            }
        }
    };
    co_await io(cancellation, std::move(settle));
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        if (record.checkpoints[index].phase == FileMemberPhase::completed) {
            continue;
        }
        std::vector<CopyUndoMemberInventory> inventory =
            co_await copyUndoInventory(record, forward, cancellation);
        CopyUndoMemberInventory entry = std::move(inventory.at(index));
        co_await removeCopy(record, forward, index, std::move(entry), cancellation);
    }
    co_await completeCopyUndo(record, forward, cancellation);
}

void FileOperationCoordinator::requireEarlierRecovered(
    const FileOperationRecord& record, const std::vector<FileOperationRecord>& history) {
    // An earlier operation still on its way may have files in flight that
    // this undo's inventory would misread; its own recovery comes first.
    for (const auto& other : history) {
        if (other.plan.id == *record.plan.undoOf) {
            continue;
        }
        if (other.plan.decisionRevision < record.plan.decisionRevision && !terminal(other.state) &&
            (other.plan.undoOf || other.hasFilesystemProgress())) {
            throw ProjectError::conflict("An earlier operation requires recovery before undo");
        }
    }
}

Task<void> FileOperationCoordinator::bindCopyUndo(FileOperationRecord& record,
                                                  const FileOperationRecord& forward,
                                                  Cancellation cancellation) {
    // Each output is fixed, with its proof, before anything is done to it;
    // members the copy never touched are finished at once.
    const std::vector<CopyUndoMemberInventory> initial =
        co_await copyUndoInventory(record, forward, cancellation);
    // A copy is taken back only while the photo's bytes are in place at its
    // source as well; a source plainly gone makes it the photo's last copy,
    // which stays (a finished one under the photo's name). The bytes are
    // proven once, at the removal.
    auto sources = [forward, initial](const VerifiedFileIO::Cancelled&) {
        std::vector<bool> inPlace(initial.size(), false);
        for (std::size_t index = 0; index < initial.size(); ++index) {
            const auto* output = initial[index].output();
            if (output == nullptr) {
                continue;
            }
            inPlace[index] = CopyUndoRecovery::sourcePresent(forward, index);
            if (!inPlace[index]) {
                revealKept(forward, index, *output);
            }
        }
        return inPlace;
    };
    const std::vector<bool> sourceInPlace = co_await io(cancellation, std::move(sources));
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        if (checkpoint.sourceDirectory || checkpoint.keptOutput) {
            continue;
        }
        const CopyUndoMemberInventory& entry = initial.at(index);
        if (entry.untouched()) {
            checkpoint.phase = FileMemberPhase::completed;
        } else if (const auto* kept = entry.kept()) {
            checkpoint.keptOutput = kept->why;
            checkpoint.phase = FileMemberPhase::completed;
        } else if (entry.output() != nullptr && !sourceInPlace.at(index)) {
            checkpoint.keptOutput = FileKeptOutput::onlyCopy;
            checkpoint.phase = FileMemberPhase::completed;
        } else if (const auto* output = entry.output()) {
            checkpoint.sourceDirectory = output->directory;
            checkpoint.sourceName = output->name;
            checkpoint.executionSourceVersion = output->proof.version;
            checkpoint.sourceSHA256 = output->proof.sha256;
            checkpoint.sourceFromOperationID = forward.plan.id;
        } else {
            throw ProjectError::invalid("Unbound undo inventory has removal evidence");
        }
    }
    co_await save(record, {});
}

Task<void> FileOperationCoordinator::completeCopyUndo(FileOperationRecord& record,
                                                      const FileOperationRecord& forward,
                                                      Cancellation cancellation) {
    // One more inventory (it must still hold and may rebase), then the rows
    // of the members whose sources still prove point back at them.
    (void)co_await copyUndoInventory(record, forward, cancellation);
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    auto project = [forward, members = group.members](const VerifiedFileIO::Cancelled& cancelled) {
        return CopyUndoRecovery::sourceProjections(forward, members, cancelled);
    };
    const std::vector<CopyUndoSourceProjection> projections =
        co_await io(cancellation, std::move(project));
    std::vector<FileMemberLocationChange> locations;
    locations.reserve(projections.size());
    for (const auto& projection : projections) {
        FileMemberCheckpoint& checkpoint = record.checkpoints.at(projection.index);
        checkpoint.destinationDirectory = projection.directory;
        checkpoint.destinationVersion = projection.proof.version;
        checkpoint.destinationSHA256 = projection.proof.sha256;
        locations.push_back(projection.location);
    }
    for (auto& checkpoint : record.checkpoints) {
        checkpoint.phase = FileMemberPhase::completed;
        checkpoint.error.reset();
    }
    co_await boundary({FileOperationBoundary::Kind::beforeUndoCompletion, 0});
    record.state = FileOperationState::completed;
    co_await save(record, std::move(locations));
    co_await EmptyHolders::sweep(blocking_, record, forward);
}

Task<void> FileOperationCoordinator::removeCopy(FileOperationRecord& record,
                                                const FileOperationRecord& forward,
                                                std::size_t index, CopyUndoMemberInventory entry,
                                                Cancellation cancellation) {
    if (entry.untouched()) {
        throw ProjectError::invalid("Bound copy undo lost its source proof");
    }
    if (const auto* kept = entry.kept()) {
        // Changed by the user since it was bound: left where it is.
        co_await keepCopy(record, index, kept->why);
        co_return;
    }
    if (entry.removed()) {
        // An earlier run deleted "held" and stopped before recording it.
        record.checkpoints[index].phase = FileMemberPhase::sourceRemoved;
        co_await save(record, {});
        co_return;
    }
    if (const auto* held = entry.held()) {
        // An earlier run moved the output into the holder; journaled or not,
        // the move is not made again.
        record.checkpoints[index].sourceHoldingVersion = held->proof.version;
        record.checkpoints[index].phase = FileMemberPhase::sourceHeld;
        co_await save(record, {});
    } else if (!co_await holdCopy(record, forward, index, *entry.output(), cancellation)) {
        co_return;
    }
    co_await removeHeldCopy(record, forward, index, cancellation);
}

Task<void> FileOperationCoordinator::keepCopy(FileOperationRecord& record, std::size_t index,
                                              FileKeptOutput why) {
    record.checkpoints[index].keptOutput = why;
    record.checkpoints[index].phase = FileMemberPhase::completed;
    co_await save(record, {});
}

Task<bool> FileOperationCoordinator::holdCopy(FileOperationRecord& record,
                                              const FileOperationRecord& forward, std::size_t index,
                                              CopyUndoMemberInventory::Output output,
                                              Cancellation cancellation) {
    const OperationID undoID = record.plan.id;
    const MemberID memberID = record.checkpoints[index].memberID;
    if (!record.checkpoints[index].sourceHoldingDirectoryID) {
        auto create = [directory = output.directory, undoID,
                       memberID](const VerifiedFileIO::Cancelled&) {
            return FileOperationSteps::createOrAdoptHolding(
                VerifiedFileIO::pinnedDirectory(directory), undoID, memberID);
        };
        const PinnedSourceHolding holder = co_await io(cancellation, std::move(create));
        record.checkpoints[index].sourceHoldingDirectoryID = holder.resourceID();
        record.checkpoints[index].sourceHoldingDirectoryCreatedNanoseconds =
            holder.createdNanoseconds();
        record.checkpoints[index].phase = FileMemberPhase::staging;
        co_await save(record, {});
    }

    co_await boundary(undoPoint(FileOperationBoundary::Kind::beforeUndoHold, index));
    // The output, and the source that makes it removable, are proven again
    // in the very body that moves it.
    struct Held {
        std::optional<FileContentProof> proof;
        FileKeptOutput kept = FileKeptOutput::changed;
        bool originalAway = false;
    };
    auto hold = [forward, inverse = record, index, output, undoID,
                 memberID](const VerifiedFileIO::Cancelled& cancelled) -> Held {
        const std::vector<CopyUndoMemberInventory> now =
            CopyUndoRecovery::inventory(forward, inverse, cancelled);
        if (const auto* kept = now.at(index).kept()) {
            return {std::nullopt, kept->why};
        }
        if (!CopyUndoRecovery::sourcePresent(forward, index)) {
            // An original gone from its name since the undo began is waited
            // for once, the copy left as it is; one changed, or still gone
            // on a later run, leaves the copy as the photo's last one.
            const bool away = !inverse.checkpoints[index].error && originalGone(forward, index);
            if (!away) {
                revealKept(forward, index, output);
            }
            return {std::nullopt, FileKeptOutput::onlyCopy, away};
        }
        const FileMemberCheckpoint& checkpoint = inverse.checkpoints[index];
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(output.directory);
        const PinnedSourceHolding holder = CopyUndoRecovery::journaledHolder(
            folder, undoID, memberID, *checkpoint.sourceHoldingDirectoryID,
            checkpoint.sourceHoldingDirectoryCreatedNanoseconds);
        return {VerifiedFileIO::holdForRemoval(folder, output.name, holder, output.proof),
                FileKeptOutput::changed};
    };
    const Held held = co_await io(cancellation, std::move(hold));
    if (!held.proof && held.originalAway && !record.checkpoints[index].error) {
        // Gone since the undo began, perhaps only moved out for a moment:
        // the copy stays at its name and the undo waits for the original,
        // going on by itself once it is back (the member's error says it
        // waited). A run that still finds it gone (Retry) keeps the copy as
        // the photo's last one and ends.
        record.checkpoints[index].error = std::string(originalAway);
        co_await save(record, {});
        throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                ProjectError::missing(originalAway));
    }
    if (!held.proof) {
        co_await keepCopy(record, index, held.kept);
        co_return false;
    }
    co_await boundary(undoPoint(FileOperationBoundary::Kind::afterUndoHold, index));
    record.checkpoints[index].sourceHoldingVersion = held.proof->version;
    record.checkpoints[index].phase = FileMemberPhase::sourceHeld;
    co_await save(record, {});
    co_return true;
}

Task<void> FileOperationCoordinator::removeHeldCopy(FileOperationRecord& record,
                                                    const FileOperationRecord& forward,
                                                    std::size_t index, Cancellation cancellation) {
    const OperationID undoID = record.plan.id;
    const MemberID memberID = record.checkpoints[index].memberID;
    co_await boundary(undoPoint(FileOperationBoundary::Kind::beforeUndoRemoval, index));
    // The held copy goes only while the original is proven and held in its
    // place; otherwise it is the photo's last copy and goes back to its name.
    auto remove = [forward, inverse = record, index, undoID,
                   memberID](const VerifiedFileIO::Cancelled& cancelled) {
        const std::vector<CopyUndoMemberInventory> now =
            CopyUndoRecovery::inventory(forward, inverse, cancelled);
        const auto* held = now.at(index).held();
        if (held == nullptr) {
            throw ProjectError::conflict("Undo holder changed before removal");
        }
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(held->directory);
        const PinnedSourceHolding holder = CopyUndoRecovery::journaledHolder(
            folder, undoID, memberID, held->holderID, held->holderBirth);
        const HeldRemoval::Home home{
            folder, keptName(forward, index, *inverse.checkpoints[index].sourceName, held->proof)};
        const FileMemberCheckpoint& source = forward.checkpoints[index];
        std::optional<PinnedFileDirectory> sourceFolder;
        try {
            if (source.sourceDirectory && source.sourceName && source.sourceSHA256) {
                sourceFolder = VerifiedFileIO::pinnedDirectory(*source.sourceDirectory);
            }
        } catch (const ProjectError&) {
            // A source folder that cannot be pinned proves nothing.
        }
        if (!sourceFolder) {
            return HeldRemoval::Result{HeldRemoval::Outcome::notProven,
                                       HeldRemoval::putBack(holder, held->proof, home)};
        }
        const HeldRemoval::OtherCopy original{*sourceFolder, *source.sourceName,
                                              *source.sourceSHA256};
        return HeldRemoval::remove(holder, held->proof, home, original, undoID, memberID,
                                   cancelled);
    };
    const HeldRemoval::Result removal = co_await io(cancellation, std::move(remove));
    if (removal.outcome == HeldRemoval::Outcome::notProven ||
        removal.outcome == HeldRemoval::Outcome::heldPutBack) {
        co_await keepCopy(record, index, FileKeptOutput::onlyCopy);
        co_return;
    }
    co_await boundary(undoPoint(FileOperationBoundary::Kind::afterUndoRemoval, index));
    record.checkpoints[index].phase = FileMemberPhase::sourceRemoved;
    co_await save(record, {});
    if (removal.outcome == HeldRemoval::Outcome::otherPutBack) {
        // The copy is gone and the original back under its name: the undo
        // stops so that the user learns of it; Retry finishes it.
        throw FileOperationSteps::putBackStop();
    }
}

} // namespace zorvik
