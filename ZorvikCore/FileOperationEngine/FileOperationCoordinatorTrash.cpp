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

// Runs `body` on `blocking` as a task of its own, so that a cancellation of
// the caller cannot keep it from starting: a member taken out of its place
// must be put back or kept, never left half-way because a stop arrived.
template <class Body>
Task<std::invoke_result_t<Body&>> uncancellable(Executor& blocking, Body body) {
    co_return co_await runBlocking(blocking, std::move(body));
}

// The source folder and the member's packet: found by its identity, or made
// (or adopted after a crash right after its creation) when none is recorded
// yet. `made` tells which. Blocks.
struct FoundPacket {
    PinnedFileDirectory parent;
    PinnedSourceHolding packet;
    bool made = false;
};
FoundPacket findOrMakePacket(const FileOperationRecord& record, std::size_t index,
                             const VerifiedFileIO::Cancelled& cancelled) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    PinnedFileDirectory parent = VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
    if (std::optional<PinnedSourceHolding> found =
            TrashOperationRecovery::packet(record, index, cancelled)) {
        return FoundPacket{std::move(parent), std::move(*found), false};
    }
    if (checkpoint.sourceHoldingDirectoryID) {
        // Never a second packet: the member stays where it is.
        throw ProjectError::missing("Saved trash packet disappeared; source is preserved");
    }
    PinnedSourceHolding made =
        FileOperationSteps::createOrAdoptTrashPacket(parent, record.plan.id, checkpoint.memberID);
    return FoundPacket{std::move(parent), std::move(made), true};
}

} // namespace

Task<void>
FileOperationCoordinator::transferTrash(FileOperationRecord& record, std::size_t index,
                                        Cancellation cancellation,
                                        std::vector<FileMemberLocationChange>* unstored) {
    const FileMemberPhase phase = record.checkpoints[index].phase;
    if (phase == FileMemberPhase::trashed || phase == FileMemberPhase::completed) {
        co_await settleTrashed(record, index, cancellation);
        co_return;
    }
    const TrashMember member = co_await trashMember(record, index, cancellation);
    const std::optional<std::string> heldPath = co_await holdInPacket(member, cancellation);
    if (heldPath) {
        co_await handOver(record, member, *heldPath, cancellation);
    }
    co_await recordTrashed(record, member, cancellation, unstored);
}

Task<void> FileOperationCoordinator::settleTrashed(FileOperationRecord& record, std::size_t index,
                                                   Cancellation cancellation) {
    (void)co_await destinationProof(record, index, cancellation);
    FileMemberLocationChange change = co_await location(record, index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(change)};
    co_await save(record, std::move(changes));
}

Task<FileOperationCoordinator::TrashMember>
FileOperationCoordinator::trashMember(FileOperationRecord& record, std::size_t index,
                                      Cancellation cancellation) {
    const FileMemberCheckpoint& facts = record.checkpoints[index];
    if (!trash_ || !facts.sourceDirectory || !facts.trashDirectory || !facts.sourceSHA256) {
        throw ProjectError::invalid("Trash transfer lacks its prepared facts");
    }
    const SourceReference trashFolder = *facts.trashDirectory;
    // One blocking body: nothing between finding the folder and making the
    // packet needs the strand.
    auto find = [record, index](const VerifiedFileIO::Cancelled& cancelled) {
        return findOrMakePacket(record, index, cancelled);
    };
    FoundPacket found = co_await io(cancellation, std::move(find));
    if (found.made) {
        record.checkpoints[index].sourceHoldingDirectoryID = found.packet.resourceID();
        record.checkpoints[index].sourceHoldingDirectoryCreatedNanoseconds =
            found.packet.createdNanoseconds();
        co_await save(record, {});
    }
    const SourceVersion version = FileOperationSteps::sourceVersion(record, index);
    co_return TrashMember{.index = index,
                          .name = FileOperationSteps::sourceName(record, index),
                          .memberName = FileOperationSteps::outputName(record, index),
                          .trashFolder = trashFolder,
                          .expected = {version, *record.checkpoints[index].sourceSHA256},
                          .parent = std::move(found.parent),
                          .packet = std::move(found.packet)};
}

Task<std::optional<std::string>> FileOperationCoordinator::holdInPacket(const TrashMember& member,
                                                                        Cancellation cancellation) {
    auto hold = [member, run = cancellation](
                    const VerifiedFileIO::Cancelled&) -> std::optional<std::string> {
        if (TrashOperationRecovery::inTrash(member.packet, member.trashFolder)) {
            return std::nullopt;
        }
        if (!VerifiedFileIO::inspect(member.packet.directory(), member.memberName)) {
            (void)VerifiedFileIO::renameExclusive(member.parent, member.name,
                                                  member.packet.directory(), member.memberName,
                                                  member.expected, &run->proven);
        }
        return SourcePaths::join(VerifiedFileIO::path(member.packet.directory()),
                                 member.memberName);
    };
    co_return co_await io(cancellation, std::move(hold));
}

Task<void> FileOperationCoordinator::handOver(FileOperationRecord& record,
                                              const TrashMember& member, std::string heldPath,
                                              Cancellation cancellation) {
    const auto index = static_cast<std::int64_t>(member.index);
    std::exception_ptr refused =
        co_await recordHeld(record, member, std::move(heldPath), cancellation);
    co_await boundary(FileOperationBoundary::beforeTrash(index));
    if (!refused) {
        auto submit = [trash = trash_, member](const VerifiedFileIO::Cancelled&) {
            (void)trash->move(member.packet, member.parent, member.trashFolder, member.memberName);
        };
        try {
            co_await io(cancellation, std::move(submit));
        } catch (...) {
            refused = std::current_exception();
        }
    }
    if (refused) {
        co_await takeBackRefused(record, member, refused, cancellation);
    }
    co_await boundary(FileOperationBoundary::afterTrash(index));
}

Task<std::exception_ptr> FileOperationCoordinator::recordHeld(FileOperationRecord& record,
                                                              const TrashMember& member,
                                                              std::string heldPath,
                                                              Cancellation cancellation) {
    // The proof only reads, so it runs while the held checkpoint is stored;
    // the hand-over waits for both.
    auto proveHeld = [record, member,
                      run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        (void)TrashOperationRecovery::proof(record, member.index, member.packet, cancelled,
                                            &run->proven);
    };
    SharedTask<void> proving =
        spawn(co_await this_task::executor(), io(cancellation, std::move(proveHeld)));
    std::exception_ptr notHeld;
    try {
        record.checkpoints[member.index].phase = FileMemberPhase::sourceHeld;
        record.checkpoints[member.index].sourceHoldingVersion = member.expected.version;
        FileMemberLocationChange change =
            co_await holdingLocation(record, member.index, std::move(heldPath), cancellation);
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
    co_return refused;
}

Task<void> FileOperationCoordinator::takeBackRefused(FileOperationRecord& record,
                                                     const TrashMember& member,
                                                     std::exception_ptr refused,
                                                     Cancellation cancellation) {
    // The Trash may have taken the packet and failed afterwards.
    auto arrived = [member] {
        return TrashOperationRecovery::inTrash(member.packet, member.trashFolder);
    };
    SharedTask<bool> checking = spawn(blocking_, uncancellable(blocking_, arrived));
    if (co_await checking) {
        co_return;
    }
    auto putBack = [member]() -> bool {
        try {
            (void)VerifiedFileIO::renameExclusive(member.packet.directory(), member.memberName,
                                                  member.parent, member.name, member.expected);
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
        co_await holdingLocation(record, member.index, std::nullopt, cancellation);
    std::vector<FileMemberLocationChange> backChanges{std::move(back)};
    co_await save(record, std::move(backChanges));
    std::rethrow_exception(refused);
}

Task<void>
FileOperationCoordinator::recordTrashed(FileOperationRecord& record, const TrashMember& member,
                                        Cancellation cancellation,
                                        std::vector<FileMemberLocationChange>* unstored) {
    struct Trashed {
        SourceReference folder;
        FileContentProof proof;
    };
    // The hand-over renamed the packet, not the member in it: the member
    // keeps its status, and the proof made in the packet stands for it.
    auto proveThere = [record, member,
                       run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        if (!TrashOperationRecovery::inTrash(member.packet, member.trashFolder)) {
            throw ProjectError::conflict("System trash did not retain the saved packet");
        }
        SourceReference folder = VerifiedFileIO::reference(member.packet.directory());
        FileContentProof proof = TrashOperationRecovery::proof(record, member.index, member.packet,
                                                               cancelled, &run->proven);
        return Trashed{std::move(folder), std::move(proof)};
    };
    Trashed trashed = co_await io(cancellation, std::move(proveThere));
    FileMemberCheckpoint& checkpoint = record.checkpoints[member.index];
    checkpoint.trashPath = SourcePaths::join(trashed.folder.lastKnownPath, member.memberName);
    checkpoint.destinationDirectory = std::move(trashed.folder);
    checkpoint.destinationVersion = trashed.proof.version;
    checkpoint.destinationSHA256 = trashed.proof.sha256;
    checkpoint.phase = FileMemberPhase::trashed;
    FileMemberLocationChange there = co_await location(record, member.index, cancellation);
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
