// Source holding and removal of a move that copied (or that took over an
// earlier copy's output as its own): each source is moved,
// proven, into a private holding folder beside it, checkpointed there, and
// deleted from there only after every output of the operation was proven
// again. An interruption leaves the source in its folder, held, or gone, and
// the next run recognises which.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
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
    // Every proof on the way to a removal reads its file in full.
    co_await proveOutputs(record, cancellation, true);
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
        if (!VerifiedFileIO::inspect(holding.directory(), held) && unheld) {
            (void)VerifiedFileIO::holdForRemoval(VerifiedFileIO::pinnedDirectory(source.folder),
                                                 source.name, holding, source.proof);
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
    if (co_await io(cancellation, std::move(look))) {
        co_await proveOutputs(record, cancellation, true);
        auto remove = [holding, proof = source.proof](const VerifiedFileIO::Cancelled&) {
            VerifiedFileIO::removeHeld(holding, proof);
        };
        co_await io(cancellation, std::move(remove));
    }
    co_await boundary(FileOperationBoundary::afterSourceRemoval(index));

    record.checkpoints[source.index].phase = FileMemberPhase::sourceRemoved;
    FileMemberLocationChange change = co_await location(record, source.index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(change)};
    co_await save(record, std::move(changes));
}

} // namespace zorvik
