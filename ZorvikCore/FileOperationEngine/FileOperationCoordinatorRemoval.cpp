// Source holding and removal of a move that copied (or that took over an
// earlier copy's output as its own): each source is moved, proven, into a
// private holding folder beside it, checkpointed there, and deleted from
// there by HeldRemoval, whose proof of the member's own output at the
// removal is the one read of that output on the way: a source whose output
// does not prove then goes back to its name. An interruption leaves the
// source in its folder, held, or gone, and the next run recognises which.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/FileOperations/FileOperationTransition.h"
#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik {

namespace {

SourceVersion folderVersion(const std::string& resourceID,
                            std::optional<std::int64_t> createdNanoseconds) {
    return SourceVersion{.byteCount = 0,
                         .modifiedNanoseconds = 0,
                         .resourceID = resourceID,
                         .createdNanoseconds = createdNanoseconds};
}

} // namespace

bool FileOperationCoordinator::tookOverCopy(const FileOperationRecord& record, std::size_t index) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    return record.plan.action == FileAction::move && checkpoint.outputFromOperationID &&
           checkpoint.executionSourceVersion && checkpoint.destinationVersion &&
           !checkpoint.executionSourceVersion->sameObjectAcrossRemount(
               *checkpoint.destinationVersion);
}

Task<void> FileOperationCoordinator::removeSources(FileOperationRecord& record,
                                                   Cancellation cancellation) {
    // A run killed while an output was held for a removal left the
    // program's link to it beside it: settled first, so that an output
    // taken away meanwhile is back under its name before it is proven.
    auto settle = [record](const VerifiedFileIO::Cancelled&) {
        for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
            const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
            if (checkpoint.destinationDirectory && checkpoint.phase >= FileMemberPhase::committed) {
                HeldRemoval::settleKeepAt(*checkpoint.destinationDirectory,
                                          FileOperationSteps::outputName(record, index),
                                          record.plan.id, checkpoint.memberID);
            }
        }
    };
    co_await io(cancellation, std::move(settle));
    const bool copied = record.transferUsesCopy == true;
    for (std::size_t index = 0; index < record.plan.members.size(); ++index) {
        // A member taken over in place has its source as its output; one a
        // rename moved has no source left.
        const bool takenOver = record.checkpoints[index].outputFromOperationID.has_value();
        const bool sourceLeft = takenOver ? tookOverCopy(record, index) : copied;
        if (record.checkpoints[index].phase > FileMemberPhase::sourceHeld || !sourceLeft) {
            continue;
        }
        const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        if (!checkpoint.sourceDirectory || !checkpoint.sourceSHA256) {
            throw ProjectError::invalid("Source removal lacks its prepared facts");
        }
        const HeldSource source{
            .index = index,
            .folder = *checkpoint.sourceDirectory,
            .name = FileOperationSteps::sourceName(record, index),
            .proof = {FileOperationSteps::sourceVersion(record, index), *checkpoint.sourceSHA256}};
        const PinnedSourceHolding holding = co_await sourceHolding(record, source, cancellation);
        co_await holdSource(record, source, holding, cancellation);
        co_await removeHeldSource(record, source, holding, cancellation);
    }
}

Task<bool> FileOperationCoordinator::restartVanishedOutput(FileOperationRecord& record,
                                                           std::size_t index,
                                                           Cancellation cancellation) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    // A rename moved the source itself: nothing is left to transfer again.
    const bool takenOver = tookOverCopy(record, index);
    // A copy that took over an earlier copy apart from its source never
    // touched that source: it copies it again like any copy. One that took
    // over the photo itself (moved there earlier) has nothing apart.
    const bool apart =
        checkpoint.executionSourceVersion && checkpoint.destinationVersion &&
        !checkpoint.executionSourceVersion->sameObjectAcrossRemount(*checkpoint.destinationVersion);
    const bool copied =
        record.transferUsesCopy == true &&
        ((record.plan.action == FileAction::copy && (!checkpoint.outputFromOperationID || apart)) ||
         (record.plan.action == FileAction::move && !checkpoint.outputFromOperationID));
    if ((!takenOver && !copied) || (takenOver && checkpoint.stagingVersion) ||
        checkpoint.phase < FileMemberPhase::committed ||
        checkpoint.phase > FileMemberPhase::sourceHeld) {
        co_return false;
    }
    // Throws when a held source cannot go back: the member then stays as
    // it was, its source held.
    co_await putBackHeldSources(record, cancellation);
    record.checkpoints[index] =
        FileOperationTransition::restartedTransfer(std::move(record.checkpoints[index]));
    co_await save(record, {});
    co_return true;
}

Task<bool> FileOperationCoordinator::restartVanishedOutputs(FileOperationRecord& record,
                                                            Cancellation cancellation) {
    bool restarted = false;
    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        if (!checkpoint.destinationDirectory || checkpoint.phase < FileMemberPhase::committed ||
            checkpoint.phase > FileMemberPhase::sourceHeld) {
            continue;
        }
        auto look = [directory = *checkpoint.destinationDirectory,
                     name = FileOperationSteps::outputName(record, index)](
                        const VerifiedFileIO::Cancelled&) {
            try {
                return !VerifiedFileIO::inspect(VerifiedFileIO::pinnedDirectory(directory), name)
                            .has_value();
            } catch (const ProjectError&) {
                return false;
            }
        };
        if (co_await io(cancellation, std::move(look)) &&
            co_await restartVanishedOutput(record, index, cancellation)) {
            restarted = true;
        }
    }
    co_return restarted;
}

Task<void> FileOperationCoordinator::putBackHeldSources(const FileOperationRecord& record,
                                                        Cancellation cancellation) {
    auto putBack = [record](const VerifiedFileIO::Cancelled&) {
        for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
            const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
            if (checkpoint.phase != FileMemberPhase::sourceHeld || !checkpoint.sourceDirectory ||
                !checkpoint.sourceSHA256 || !checkpoint.sourceHoldingDirectoryID) {
                continue;
            }
            const PinnedFileDirectory folder =
                VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
            const PinnedSourceHolding holding = VerifiedFileIO::recoverHolding(
                folder, record.plan.id, checkpoint.memberID, *checkpoint.sourceHoldingDirectoryID);
            if (!VerifiedFileIO::inspect(holding.directory(),
                                         std::string(VerifiedFileIO::heldName))) {
                continue;
            }
            const FileContentProof held{FileOperationSteps::sourceVersion(record, index),
                                        *checkpoint.sourceSHA256};
            (void)HeldRemoval::putBack(holding, held,
                                       {folder, FileOperationSteps::sourceName(record, index)});
        }
    };
    co_await io(std::move(cancellation), std::move(putBack));
}

Task<PinnedSourceHolding> FileOperationCoordinator::sourceHolding(FileOperationRecord& record,
                                                                  const HeldSource& source,
                                                                  Cancellation cancellation) {
    const FileMemberCheckpoint checkpoint = record.checkpoints[source.index];
    const OperationID operation = record.plan.id;
    const MemberID member = checkpoint.memberID;
    if (checkpoint.sourceHoldingDirectoryID) {
        auto reopen = [folder = source.folder, operation, member,
                       savedID = *checkpoint.sourceHoldingDirectoryID,
                       savedBirth = checkpoint.sourceHoldingDirectoryCreatedNanoseconds](
                          const VerifiedFileIO::Cancelled&) {
            PinnedSourceHolding found = VerifiedFileIO::holding(
                VerifiedFileIO::pinnedDirectory(folder),
                VerifiedFileIO::holdingName(operation, member), std::nullopt);
            const bool same = found.resourceID() == savedID ||
                              folderVersion(found.resourceID(), found.createdNanoseconds())
                                  .sameObjectAcrossRemount(folderVersion(savedID, savedBirth));
            if (!same || (savedBirth && found.createdNanoseconds() != savedBirth)) {
                throw ProjectError::conflict("Source holding directory was replaced");
            }
            return found;
        };
        co_return co_await io(cancellation, std::move(reopen));
    }
    auto create = [folder = source.folder, operation, member](const VerifiedFileIO::Cancelled&) {
        return FileOperationSteps::createOrAdoptHolding(VerifiedFileIO::pinnedDirectory(folder),
                                                        operation, member);
    };
    PinnedSourceHolding created = co_await io(cancellation, std::move(create));
    record.checkpoints[source.index].sourceHoldingDirectoryID = created.resourceID();
    record.checkpoints[source.index].sourceHoldingDirectoryCreatedNanoseconds =
        created.createdNanoseconds();
    co_await save(record, {});
    co_return created;
}

Task<void> FileOperationCoordinator::holdSource(FileOperationRecord& record,
                                                const HeldSource& source,
                                                const PinnedSourceHolding& holding,
                                                Cancellation cancellation) {
    const bool unheld = record.checkpoints[source.index].phase <= FileMemberPhase::committed;
    auto hold = [holding, unheld, source](const VerifiedFileIO::Cancelled&) {
        const std::string held(VerifiedFileIO::heldName);
        if (VerifiedFileIO::inspect(holding.directory(), held)) {
            return;
        }
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(source.folder);
        // A source held before goes back to its name when its removal could
        // not be proven: it is held again for the next proof.
        const auto back = unheld ? std::nullopt : VerifiedFileIO::inspect(folder, source.name);
        if (unheld || (back && back->sameVersionAcrossRemount(source.proof.version))) {
            (void)VerifiedFileIO::holdForRemoval(folder, source.name, holding, source.proof);
        }
    };
    co_await io(cancellation, std::move(hold));
    if (unheld) {
        record.checkpoints[source.index].phase = FileMemberPhase::sourceHeld;
        record.checkpoints[source.index].sourceHoldingVersion = source.proof.version;
        co_await save(record, {});
    }
}

Task<void> FileOperationCoordinator::removeHeldSource(FileOperationRecord& record,
                                                      const HeldSource& source,
                                                      const PinnedSourceHolding& holding,
                                                      Cancellation cancellation) {
    const auto index = static_cast<std::int64_t>(source.index);
    co_await boundary(FileOperationBoundary::beforeSourceRemoval(index));
    auto look = [holding](const VerifiedFileIO::Cancelled&) {
        return VerifiedFileIO::inspect(holding.directory(), std::string(VerifiedFileIO::heldName))
            .has_value();
    };
    auto outcome = HeldRemoval::Outcome::removed;
    if (co_await io(cancellation, std::move(look))) {
        // The source goes only while its own output is proven (in full,
        // right there) and held in place; otherwise it goes back to its
        // name.
        const FileMemberCheckpoint& checkpoint = record.checkpoints[source.index];
        if (!checkpoint.destinationDirectory || !checkpoint.destinationSHA256) {
            throw ProjectError::missing("Destination proof is missing");
        }
        auto remove = [holding, source, output = *checkpoint.destinationDirectory,
                       outputName = FileOperationSteps::outputName(record, source.index),
                       digest = *checkpoint.destinationSHA256, operation = record.plan.id,
                       member = checkpoint.memberID](const VerifiedFileIO::Cancelled& cancelled) {
            const HeldRemoval::Home home{VerifiedFileIO::pinnedDirectory(source.folder),
                                         source.name};
            std::optional<PinnedFileDirectory> outputFolder;
            try {
                outputFolder = VerifiedFileIO::pinnedDirectory(output);
            } catch (const ProjectError&) {
                // An output folder that cannot be pinned proves nothing.
            }
            if (!outputFolder) {
                return HeldRemoval::Result{HeldRemoval::Outcome::notProven,
                                           HeldRemoval::putBack(holding, source.proof, home)};
            }
            const HeldRemoval::OtherCopy copy{*outputFolder, outputName, digest};
            return HeldRemoval::remove(holding, source.proof, home, copy, operation, member,
                                       cancelled);
        };
        outcome = (co_await io(cancellation, std::move(remove))).outcome;
    }
    if (outcome == HeldRemoval::Outcome::notProven ||
        outcome == HeldRemoval::Outcome::heldPutBack) {
        // The source is back under its name; the output's own proof says
        // why it could not go.
        co_await proveOutputs(record, cancellation, true);
        throw FileOperationSteps::putBackStop();
    }
    co_await boundary(FileOperationBoundary::afterSourceRemoval(index));

    record.checkpoints[source.index].phase = FileMemberPhase::sourceRemoved;
    FileMemberLocationChange change = co_await location(record, source.index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(change)};
    co_await save(record, std::move(changes));
    if (outcome == HeldRemoval::Outcome::otherPutBack) {
        // The output is back under its name and the source gone, as
        // decided: the run stops so that the user learns of it.
        throw FileOperationSteps::putBackStop();
    }
}

} // namespace zorvik
