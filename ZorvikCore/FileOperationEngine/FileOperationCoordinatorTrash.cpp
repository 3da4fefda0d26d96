// Trash transfer: one member file sent to the system Trash without ever
// lying where the journal does not say. It is moved, proven, into a private
// packet beside it (journaled: held), the whole packet is handed to the
// Trash, found there again by its open descriptor, proven, and journaled as
// trashed. Every decision is taken again from the journal and the disk, so a
// run stopped at any instant resumes at the right step. When the Trash
// refuses the packet the member goes back to its place if that is provably
// safe; otherwise it stays in its packet and the error says so.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik {

namespace {

// Where a member with a packet stands.
enum class PacketState { empty, holdsMember, inTrash };

// Runs `body` on `blocking` as a task of its own, so that a cancellation of
// the caller cannot keep it from starting: a member taken out of its place
// must be put back or kept, never left half-way because a stop arrived.
template <class Body>
Task<std::invoke_result_t<Body&>> uncancellable(Executor& blocking, Body body) {
    co_return co_await runBlocking(blocking, std::move(body));
}

} // namespace

Task<void> FileOperationCoordinator::transferTrash(FileOperationRecord& record, std::size_t index,
                                                   Cancellation cancellation) {
    const FileMemberPhase phase = record.checkpoints[index].phase;
    if (phase == FileMemberPhase::trashed || phase == FileMemberPhase::completed) {
        (void)co_await destinationProof(record, index, cancellation);
        FileMemberLocationChange change = co_await location(record, index, cancellation);
        std::vector<FileMemberLocationChange> changes{std::move(change)};
        co_await save(record, std::move(changes));
        co_return;
    }
    const std::string name = FileOperationSteps::sourceName(record, index);
    const std::string memberName = FileOperationSteps::outputName(record, index);
    if (!trash_ || !record.checkpoints[index].sourceDirectory ||
        !record.checkpoints[index].trashDirectory || !record.checkpoints[index].sourceSHA256) {
        throw ProjectError::invalid("Trash transfer lacks its prepared facts");
    }
    const SourceReference trashFolder = *record.checkpoints[index].trashDirectory;

    auto pin = [folder =
                    *record.checkpoints[index].sourceDirectory](const VerifiedFileIO::Cancelled&) {
        return VerifiedFileIO::pinnedDirectory(folder);
    };
    const PinnedFileDirectory parent = co_await io(cancellation, std::move(pin));
    auto search = [record, index](const VerifiedFileIO::Cancelled& cancelled) {
        return TrashOperationRecovery::packet(record, index, cancelled);
    };
    std::optional<PinnedSourceHolding> found = co_await io(cancellation, std::move(search));
    if (!found) {
        if (record.checkpoints[index].sourceHoldingDirectoryID) {
            // Never a second packet: the member stays where it is.
            throw ProjectError::missing("Saved trash packet disappeared; source is preserved");
        }
        auto create = [parent, operation = record.plan.id,
                       member =
                           record.checkpoints[index].memberID](const VerifiedFileIO::Cancelled&) {
            return FileOperationSteps::createOrAdoptTrashPacket(parent, operation, member);
        };
        found = co_await io(cancellation, std::move(create));
        record.checkpoints[index].sourceHoldingDirectoryID = found->resourceID();
        record.checkpoints[index].sourceHoldingDirectoryCreatedNanoseconds =
            found->createdNanoseconds();
        co_await save(record, {});
    }
    const PinnedSourceHolding packet = *found;
    const SourceVersion version = FileOperationSteps::sourceVersion(record, index);
    const FileContentProof expected{version, *record.checkpoints[index].sourceSHA256};

    auto look = [packet, trashFolder, memberName](const VerifiedFileIO::Cancelled&) {
        if (TrashOperationRecovery::inTrash(packet, trashFolder)) {
            return PacketState::inTrash;
        }
        return VerifiedFileIO::inspect(packet.directory(), memberName) ? PacketState::holdsMember
                                                                       : PacketState::empty;
    };
    const PacketState state = co_await io(cancellation, std::move(look));

    if (state != PacketState::inTrash) {
        if (state == PacketState::empty) {
            auto moveIn = [parent, name, packet, memberName,
                           expected](const VerifiedFileIO::Cancelled&) {
                (void)VerifiedFileIO::renameExclusive(parent, name, packet.directory(), memberName,
                                                      expected);
            };
            co_await io(cancellation, std::move(moveIn));
        }
        record.checkpoints[index].phase = FileMemberPhase::sourceHeld;
        record.checkpoints[index].sourceHoldingVersion = version;
        FileMemberLocationChange held =
            co_await holdingLocation(record, index, packet, cancellation);
        std::vector<FileMemberLocationChange> changes{std::move(held)};
        co_await save(record, std::move(changes));

        co_await boundary(FileOperationBoundary::beforeTrash(static_cast<std::int64_t>(index)));
        auto submit = [trash = trash_, record, index, packet, parent, trashFolder,
                       memberName](const VerifiedFileIO::Cancelled& cancelled) {
            (void)TrashOperationRecovery::proof(record, index, packet, cancelled);
            (void)trash->move(packet, parent, trashFolder, memberName);
        };
        std::exception_ptr refused;
        try {
            co_await io(cancellation, std::move(submit));
        } catch (...) {
            refused = std::current_exception();
        }
        if (refused) {
            // The Trash may have taken the packet and failed afterwards.
            auto arrived = [packet, trashFolder] {
                return TrashOperationRecovery::inTrash(packet, trashFolder);
            };
            SharedTask<bool> checking = spawn(blocking_, uncancellable(blocking_, arrived));
            if (!co_await checking) {
                auto putBack = [packet, memberName, parent, name, expected]() -> bool {
                    try {
                        (void)VerifiedFileIO::renameExclusive(packet.directory(), memberName,
                                                              parent, name, expected);
                        return true;
                    } catch (const ProjectError&) {
                        return false;
                    }
                };
                SharedTask<bool> puttingBack = spawn(blocking_, uncancellable(blocking_, putBack));
                if (!co_await puttingBack) {
                    throw ProjectError::conflict(
                        "System trash failed; original remains in the saved packet because its "
                        "source slot is occupied or changed");
                }
                FileMemberLocationChange back =
                    co_await holdingLocation(record, index, std::nullopt, cancellation);
                std::vector<FileMemberLocationChange> backChanges{std::move(back)};
                co_await save(record, std::move(backChanges));
                std::rethrow_exception(refused);
            }
        }
        co_await boundary(FileOperationBoundary::afterTrash(static_cast<std::int64_t>(index)));
    }

    struct Trashed {
        SourceReference folder;
        FileContentProof proof;
    };
    auto proveThere = [record, index, packet,
                       trashFolder](const VerifiedFileIO::Cancelled& cancelled) {
        if (!TrashOperationRecovery::inTrash(packet, trashFolder)) {
            throw ProjectError::conflict("System trash did not retain the saved packet");
        }
        SourceReference folder = VerifiedFileIO::reference(packet.directory());
        FileContentProof proof = TrashOperationRecovery::proof(record, index, packet, cancelled);
        return Trashed{std::move(folder), std::move(proof)};
    };
    Trashed trashed = co_await io(cancellation, std::move(proveThere));
    FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    checkpoint.trashPath = SourcePaths::join(trashed.folder.lastKnownPath, memberName);
    checkpoint.destinationDirectory = std::move(trashed.folder);
    checkpoint.destinationVersion = trashed.proof.version;
    checkpoint.destinationSHA256 = trashed.proof.sha256;
    checkpoint.phase = FileMemberPhase::trashed;
    FileMemberLocationChange there = co_await location(record, index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(there)};
    co_await save(record, std::move(changes));
}

Task<FileMemberLocationChange>
FileOperationCoordinator::holdingLocation(const FileOperationRecord& record, std::size_t index,
                                          std::optional<PinnedSourceHolding> packet, Cancellation) {
    const FileMemberPlan& plan = record.plan.members.at(index);
    const FileMemberCheckpoint checkpoint = record.checkpoints.at(index);
    const PhotoAssetGroup group = co_await repository_->group(record.plan.groupID);
    const PhotoAssetMember* member = nullptr;
    for (const auto& candidate : group.members) {
        if (candidate.id == plan.memberID) {
            member = &candidate;
        }
    }
    if (member == nullptr || !checkpoint.sourceHoldingVersion) {
        throw ProjectError::missing("Held member facts are unavailable");
    }
    FileMemberLocationChange change{.memberID = plan.memberID,
                                    .expectedPath = member->currentPath,
                                    .expectedVersion = member->sourceVersion,
                                    .path = {},
                                    .outputPath = std::nullopt,
                                    .availability = AssetAvailability::relocated,
                                    .version = *checkpoint.sourceHoldingVersion};
    // Looked up even when the run was cancelled meanwhile: the row must
    // follow a member that was just moved, or put back.
    if (packet) {
        auto where = [folder = packet->directory(),
                      name = FileOperationSteps::outputName(record, index)] {
            return SourcePaths::join(VerifiedFileIO::path(folder), name);
        };
        SharedTask<std::string> looking = spawn(blocking_, uncancellable(blocking_, where));
        change.path = co_await looking;
        co_return change;
    }
    if (!checkpoint.sourceDirectory) {
        throw ProjectError::missing("Held member facts are unavailable");
    }
    auto where = [folder = *checkpoint.sourceDirectory,
                  name = FileOperationSteps::sourceName(record, index)] {
        return SourcePaths::join(VerifiedFileIO::path(VerifiedFileIO::pinnedDirectory(folder)),
                                 name);
    };
    SharedTask<std::string> looking = spawn(blocking_, uncancellable(blocking_, where));
    change.path = co_await looking;
    change.outputPath = checkpoint.sourceOutputPath;
    change.availability = checkpoint.sourceAvailability.value_or(AssetAvailability::present);
    co_return change;
}

} // namespace zorvik
