// Trash preparation: touches no member file. It binds, once per member, the
// system trash folder of the member's source volume, and then proves every
// member where the journal says it is: in the Trash, in its private packet,
// or at its source place with a writable folder. Repeatable any number of
// times on an interrupted record.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>

namespace zorvik {

Task<void> FileOperationCoordinator::prepareTrash(FileOperationRecord& record, bool unstoredFacts,
                                                  Cancellation cancellation) {
    if (!trash_) {
        throw ProjectError::invalid("System trash access is not configured");
    }
    // The trash folder of each member's volume is bound once for the life of
    // the operation. Binding touches no file, and neither did taking the
    // source facts, so the members bound now are stored in one checkpoint
    // with those facts; a run stopped before it takes and binds them again.
    const bool bound = co_await bindTrashFolders(record, cancellation);
    if (bound || unstoredFacts) {
        co_await save(record, {});
    }
    co_await proveTrashMembers(record, std::move(cancellation));
}

Task<bool> FileOperationCoordinator::bindTrashFolders(FileOperationRecord& record,
                                                      Cancellation cancellation) {
    const std::size_t count = record.checkpoints.size();
    // The members' folders are bound in one blocking body, once per distinct
    // source folder (a group's members normally share one).
    std::vector<std::size_t> unbound;
    std::vector<SourceReference> sources;
    for (std::size_t index = 0; index < count; ++index) {
        if (record.checkpoints[index].trashDirectory) {
            continue;
        }
        const std::optional<SourceReference> source = record.checkpoints[index].sourceDirectory;
        if (!source) {
            throw ProjectError::invalid("Trash preparation lacks its source facts");
        }
        unbound.push_back(index);
        sources.push_back(*source);
    }
    auto bind = [trash = trash_, sources](const VerifiedFileIO::Cancelled&) {
        std::vector<SourceReference> folders;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const SourceReference& source = sources[i];
            const auto same = std::find(sources.begin(), sources.begin() + i, source);
            if (same != sources.begin() + i) {
                folders.push_back(folders[static_cast<std::size_t>(same - sources.begin())]);
                continue;
            }
            SourceReference folder = trash->destination(source);
            // A rename into the Trash works only within one volume, and the
            // folder must take the packet.
            if (folder.volumeID != source.volumeID || !SourceLocator::check(folder).writable) {
                throw ProjectError::storage(
                    "System trash is unavailable on a member's source volume");
            }
            folders.push_back(std::move(folder));
        }
        return folders;
    };
    if (unbound.empty()) {
        co_return false;
    }
    std::vector<SourceReference> folders = co_await io(cancellation, std::move(bind));
    for (std::size_t i = 0; i < unbound.size(); ++i) {
        record.checkpoints[unbound[i]].trashDirectory = std::move(folders[i]);
    }
    co_return true;
}

Task<void> FileOperationCoordinator::proveTrashMembers(const FileOperationRecord& record,
                                                       Cancellation cancellation) {
    const std::size_t count = record.checkpoints.size();
    // Nothing is written, so the members' proofs run side by side.
    std::vector<Task<void>> proofs;
    proofs.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const FileMemberPhase phase = record.checkpoints[index].phase;
        if (phase == FileMemberPhase::trashed || phase == FileMemberPhase::completed) {
            proofs.push_back([](FileOperationCoordinator& self, const FileOperationRecord& record,
                                std::size_t index, Cancellation cancellation) -> Task<void> {
                (void)co_await self.destinationProof(record, index, std::move(cancellation));
            }(*this, record, index, cancellation));
            continue;
        }
        const std::string name = FileOperationSteps::sourceName(record, index);
        const SourceVersion version = FileOperationSteps::sourceVersion(record, index);
        auto prove = [record, index, name, version,
                      run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
            const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
            if (!checkpoint.sourceDirectory) {
                throw ProjectError::invalid("Trash preparation lacks its source facts");
            }
            // Asked also for a member already in its packet: a put-back after
            // a refused submission needs the folder.
            if (!SourceLocator::check(*checkpoint.sourceDirectory).writable) {
                throw ProjectError::storage("Trash source parent is not writable");
            }
            const std::optional<PinnedSourceHolding> packet =
                TrashOperationRecovery::packet(record, index, cancelled);
            const std::string memberName = FileOperationSteps::outputName(record, index);
            if (packet && VerifiedFileIO::inspect(packet->directory(), memberName)) {
                (void)TrashOperationRecovery::proof(record, index, *packet, cancelled,
                                                    &run->proven);
                return;
            }
            const PinnedFileDirectory folder =
                VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
            if (checkpoint.sourceHoldingDirectoryID && !VerifiedFileIO::inspect(folder, name)) {
                throw FileOperationStop(
                    FileOperationStopKind::trashPacketMissing,
                    ProjectError::missing("Trash packet is missing; trash may have been emptied "
                                          "or the packet removed"));
            }
            const PinnedOperationFile file = VerifiedFileIO::readFile(folder, name, version);
            if (!checkpoint.sourceSHA256 ||
                VerifiedFileIO::proof(file, version, cancelled, &run->proven).sha256 !=
                    *checkpoint.sourceSHA256) {
                throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                        ProjectError::conflict("Trash source contents changed"));
            }
        };
        proofs.push_back(io(cancellation, std::move(prove)));
    }
    co_await sideBySide(std::move(proofs), std::move(cancellation));
}

} // namespace zorvik
