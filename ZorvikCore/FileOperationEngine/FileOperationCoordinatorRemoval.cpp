// Source holding and removal of a move that copied: each source is moved,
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

Task<void> FileOperationCoordinator::removeSources(FileOperationRecord& record,
                                                   Cancellation cancellation) {
    const std::size_t count = record.plan.members.size();
    // Every proof on the way to a removal reads its file in full.
    co_await proveOutputs(record, cancellation, true);

    for (std::size_t index = 0; index < count; ++index) {
        if (record.checkpoints[index].phase > FileMemberPhase::sourceHeld) {
            continue;
        }
        const FileMemberCheckpoint checkpoint = record.checkpoints[index];
        if (!checkpoint.sourceDirectory || !checkpoint.sourceSHA256) {
            throw ProjectError::invalid("Source removal lacks its prepared facts");
        }
        const SourceReference sourceFolder = *checkpoint.sourceDirectory;
        const std::string sourceName = FileOperationSteps::sourceName(record, index);
        const FileContentProof heldProof{FileOperationSteps::sourceVersion(record, index),
                                         *checkpoint.sourceSHA256};
        const OperationID operation = record.plan.id;
        const MemberID member = checkpoint.memberID;

        std::optional<PinnedSourceHolding> opened;
        if (checkpoint.sourceHoldingDirectoryID) {
            auto reopen = [sourceFolder, operation, member,
                           savedID = *checkpoint.sourceHoldingDirectoryID,
                           savedBirth = checkpoint.sourceHoldingDirectoryCreatedNanoseconds](
                              const VerifiedFileIO::Cancelled&) {
                PinnedSourceHolding found = VerifiedFileIO::holding(
                    VerifiedFileIO::pinnedDirectory(sourceFolder),
                    VerifiedFileIO::holdingName(operation, member), std::nullopt);
                const bool same = found.resourceID() == savedID ||
                                  folderVersion(found.resourceID(), found.createdNanoseconds())
                                      .sameObjectAcrossRemount(folderVersion(savedID, savedBirth));
                if (!same || (savedBirth && found.createdNanoseconds() != savedBirth)) {
                    throw ProjectError::conflict("Source holding directory was replaced");
                }
                return found;
            };
            opened = co_await io(cancellation, std::move(reopen));
        } else {
            auto create = [sourceFolder, operation, member](const VerifiedFileIO::Cancelled&) {
                return FileOperationSteps::createOrAdoptHolding(
                    VerifiedFileIO::pinnedDirectory(sourceFolder), operation, member);
            };
            opened = co_await io(cancellation, std::move(create));
            record.checkpoints[index].sourceHoldingDirectoryID = opened->resourceID();
            record.checkpoints[index].sourceHoldingDirectoryCreatedNanoseconds =
                opened->createdNanoseconds();
            co_await save(record, {});
        }
        const PinnedSourceHolding holding = *opened;

        const bool unheld = record.checkpoints[index].phase <= FileMemberPhase::committed;
        auto hold = [holding, unheld, sourceFolder, sourceName,
                     heldProof](const VerifiedFileIO::Cancelled&) {
            const std::string held(VerifiedFileIO::heldName);
            if (!VerifiedFileIO::inspect(holding.directory(), held) && unheld) {
                (void)VerifiedFileIO::holdForRemoval(VerifiedFileIO::pinnedDirectory(sourceFolder),
                                                     sourceName, holding, heldProof);
            }
        };
        co_await io(cancellation, std::move(hold));
        if (unheld) {
            record.checkpoints[index].phase = FileMemberPhase::sourceHeld;
            record.checkpoints[index].sourceHoldingVersion = heldProof.version;
            co_await save(record, {});
        }

        co_await boundary(
            FileOperationBoundary::beforeSourceRemoval(static_cast<std::int64_t>(index)));
        auto look = [holding](const VerifiedFileIO::Cancelled&) {
            return VerifiedFileIO::inspect(holding.directory(),
                                           std::string(VerifiedFileIO::heldName))
                .has_value();
        };
        if (co_await io(cancellation, std::move(look))) {
            co_await proveOutputs(record, cancellation, true);
            auto remove = [holding, heldProof](const VerifiedFileIO::Cancelled&) {
                VerifiedFileIO::removeHeld(holding, heldProof);
            };
            co_await io(cancellation, std::move(remove));
        }
        co_await boundary(
            FileOperationBoundary::afterSourceRemoval(static_cast<std::int64_t>(index)));

        record.checkpoints[index].phase = FileMemberPhase::sourceRemoved;
        FileMemberLocationChange change = co_await location(record, index, cancellation);
        std::vector<FileMemberLocationChange> changes{std::move(change)};
        co_await save(record, std::move(changes));
    }
}

} // namespace zorvik
