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

Task<void>
FileOperationCoordinator::transferTrash(FileOperationRecord& record, std::size_t index,
                                        Cancellation cancellation,
                                        std::vector<FileMemberLocationChange>* unstored) {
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

    // The source folder, and the member's packet: found by its identity, or
    // made (or adopted after a crash right after its creation) when none is
    // recorded yet. One blocking body: nothing between these steps needs the
    // strand.
    struct Packet {
        PinnedFileDirectory parent;
        PinnedSourceHolding packet;
        bool made = false;
    };
    auto findOrMake = [record, index](const VerifiedFileIO::Cancelled& cancelled) {
        const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
        PinnedFileDirectory parent = VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
        if (std::optional<PinnedSourceHolding> found =
                TrashOperationRecovery::packet(record, index, cancelled)) {
            return Packet{std::move(parent), std::move(*found), false};
        }
        if (checkpoint.sourceHoldingDirectoryID) {
            // Never a second packet: the member stays where it is.
            throw ProjectError::missing("Saved trash packet disappeared; source is preserved");
        }
        PinnedSourceHolding made = FileOperationSteps::createOrAdoptTrashPacket(
            parent, record.plan.id, checkpoint.memberID);
        return Packet{std::move(parent), std::move(made), true};
    };
    Packet found = co_await io(cancellation, std::move(findOrMake));
    if (found.made) {
        record.checkpoints[index].sourceHoldingDirectoryID = found.packet.resourceID();
        record.checkpoints[index].sourceHoldingDirectoryCreatedNanoseconds =
            found.packet.createdNanoseconds();
        co_await save(record, {});
    }
    const PinnedFileDirectory parent = found.parent;
    const PinnedSourceHolding packet = found.packet;
    const SourceVersion version = FileOperationSteps::sourceVersion(record, index);
    const FileContentProof expected{version, *record.checkpoints[index].sourceSHA256};

    // Where the member stands, and, unless the Trash has the packet already,
    // the member moved into it (when it is not there yet) and its path there.
    struct Held {
        PacketState state = PacketState::empty;
        std::string path;
    };
    auto hold = [packet, trashFolder, parent, name, memberName, expected,
                 run = cancellation](const VerifiedFileIO::Cancelled&) {
        if (TrashOperationRecovery::inTrash(packet, trashFolder)) {
            return Held{PacketState::inTrash, {}};
        }
        if (!VerifiedFileIO::inspect(packet.directory(), memberName)) {
            (void)VerifiedFileIO::renameExclusive(parent, name, packet.directory(), memberName,
                                                  expected, &run->proven);
        }
        return Held{PacketState::holdsMember,
                    SourcePaths::join(VerifiedFileIO::path(packet.directory()), memberName)};
    };
    const Held held = co_await io(cancellation, std::move(hold));

    if (held.state != PacketState::inTrash) {
        // The member is proven again before the hand-over. The proof only
        // reads, so it runs while the held checkpoint is stored; the
        // hand-over waits for both.
        auto proveHeld = [record, index, packet,
                          run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
            (void)TrashOperationRecovery::proof(record, index, packet, cancelled, &run->proven);
        };
        SharedTask<void> proving =
            spawn(co_await this_task::executor(), io(cancellation, std::move(proveHeld)));
        std::exception_ptr notHeld;
        try {
            record.checkpoints[index].phase = FileMemberPhase::sourceHeld;
            record.checkpoints[index].sourceHoldingVersion = version;
            FileMemberLocationChange change =
                co_await holdingLocation(record, index, held.path, cancellation);
            std::vector<FileMemberLocationChange> changes{std::move(change)};
            co_await save(record, std::move(changes));
        } catch (...) {
            notHeld = std::current_exception();
        }
        std::exception_ptr refused;
        try {
            co_await proving;
        } catch (...) {
            refused = std::current_exception();
        }
        if (notHeld) {
            std::rethrow_exception(notHeld);
        }

        co_await boundary(FileOperationBoundary::beforeTrash(static_cast<std::int64_t>(index)));
        if (!refused) {
            auto submit = [trash = trash_, packet, parent, trashFolder,
                           memberName](const VerifiedFileIO::Cancelled&) {
                (void)trash->move(packet, parent, trashFolder, memberName);
            };
            try {
                co_await io(cancellation, std::move(submit));
            } catch (...) {
                refused = std::current_exception();
            }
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
    // The hand-over renamed the packet, not the member in it: the member
    // keeps its status, and the proof made in the packet stands for it.
    auto proveThere = [record, index, packet, trashFolder,
                       run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        if (!TrashOperationRecovery::inTrash(packet, trashFolder)) {
            throw ProjectError::conflict("System trash did not retain the saved packet");
        }
        SourceReference folder = VerifiedFileIO::reference(packet.directory());
        FileContentProof proof =
            TrashOperationRecovery::proof(record, index, packet, cancelled, &run->proven);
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
    if (unstored) {
        unstored->push_back(std::move(there));
        co_return;
    }
    std::vector<FileMemberLocationChange> changes{std::move(there)};
    co_await save(record, std::move(changes));
}

Task<FileMemberLocationChange>
FileOperationCoordinator::holdingLocation(const FileOperationRecord& record, std::size_t index,
                                          std::optional<std::string> heldPath, Cancellation) {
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
    if (heldPath) {
        change.path = std::move(*heldPath);
        co_return change;
    }
    // Looked up even when the run was cancelled meanwhile: the row must
    // follow a member that was just put back.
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
