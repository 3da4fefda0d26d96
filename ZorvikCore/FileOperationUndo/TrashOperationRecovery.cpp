// The trash operation's evidence. Names used below: a member's name in its
// packet ("member name") is the last component of its planned
// sourceHoldingPath; its name at its source is the checkpoint's sourceName.

#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"

#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::TrashOperationRecovery {

namespace {

using Cancelled = VerifiedFileIO::Cancelled;

// Uses at(), so an index outside the plan throws instead of reading past the end. For a holding
// path ending in "packet/IMG_1.jpg" the result is "IMG_1.jpg", whatever the packet directory is
// called today.
std::string memberName(const FileOperationRecord& record, std::size_t index) {
    return std::string(SourcePaths::lastComponent(record.plan.members.at(index).sourceHoldingPath));
}

// The folder as it is now, when the saved reference can vouch for it: one
// saved without a birth time only has to open, and stays as saved.
SourceReference rebound(const SourceReference& saved) {
    // Pinned before the birth time is looked at, so a folder that cannot be opened stops the
    // recovery even when its reference would be returned unchanged.
    const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(saved);
    if (!saved.createdNanoseconds) {
        return saved;
    }
    SourceReference current = VerifiedFileIO::reference(pinned);
    if (!current.sameDirectoryAcrossRemount(saved)) {
        throw ProjectError::conflict("Trash recovery directory changed");
    }
    return current;
}

// The proof of the source file `name`, found as `found`: accepted only as the
// logged version (also across a remount) with the logged digest.
FileContentProof proveAtSource(const PinnedFileDirectory& folder, const std::string& name,
                               const SourceVersion& found, const SourceVersion& logged,
                               const std::string& digest, const Cancelled& cancelled) {
    // Passes on exact equality or on the remount comparison. Both must fail before the file counts
    // as replaced, because a remount alone can make the plain comparison differ.
    if (found != logged && !found.sameVersionAcrossRemount(logged)) {
        throw ProjectError::conflict("Original trash source was replaced");
    }
    // Opened against the version just inspected, not the logged one, whose device number may be
    // out of date.
    const PinnedOperationFile file = VerifiedFileIO::readFile(folder, name, found);
    FileContentProof proven = VerifiedFileIO::proof(file, found, cancelled);
    // A matching version says which file this is, and the digest says what it holds. Both are
    // needed before the journal is updated from it.
    if (proven.sha256 != digest) {
        throw ProjectError::conflict("Original trash source content changed");
    }
    return proven;
}

} // namespace

std::optional<PinnedSourceHolding> packet(const FileOperationRecord& record, std::size_t index,
                                          const Cancelled& cancelled) {
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    // A checkpoint that names no packet is an ordinary state, reported as absent so that rebase()
    // can go on to look at the source.
    if (!checkpoint.sourceHoldingDirectoryID) {
        return std::nullopt;
    }
    // An identifier without a birth time is a conflict and not an absence: a reused inode could
    // not be told from the packet, and answering "absent" would hide that one was journaled.
    if (!checkpoint.sourceHoldingDirectoryCreatedNanoseconds) {
        throw ProjectError::conflict("Trash packet has no creation evidence");
    }
    // The pointers lead to optionals, so the test below skips a folder that was not saved. The
    // first folder that holds the packet ends the search, and a packet already moved to the Trash
    // is found in the second round.
    for (const auto* candidate : {&checkpoint.sourceDirectory, &checkpoint.trashDirectory}) {
        if (!*candidate) {
            continue;
        }
        const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(**candidate);
        std::optional<PinnedSourceHolding> found = VerifiedFileIO::findHolding(
            folder, *checkpoint.sourceHoldingDirectoryID,
            *checkpoint.sourceHoldingDirectoryCreatedNanoseconds, cancelled);
        if (!found) {
            continue;
        }
        // An inode and birth time are unique only within one volume: a
        // folder mounted over the packet's place could show a stranger.
        if (VerifiedFileIO::volumeID(folder) != VerifiedFileIO::volumeID(found->directory())) {
            throw ProjectError::conflict("Trash packet volume changed");
        }
        return found;
    }
    // Not finding the packet is no error here. The caller decides: rebase() stops for it once a
    // destination directory was journaled, and otherwise tries the source.
    return std::nullopt;
}

FileContentProof proof(const FileOperationRecord& record, std::size_t index,
                       const PinnedSourceHolding& packet, const Cancelled& cancelled,
                       ProvenContents* proven) {
    const std::string name = memberName(record, index);
    const FileMemberCheckpoint& checkpoint = record.checkpoints.at(index);
    // Without both a version and a digest there is nothing to compare the file with, so this
    // counts as a changed member before the packet is read.
    if (!checkpoint.executionSourceVersion || !checkpoint.sourceSHA256) {
        throw ProjectError::conflict("Trash packet member changed");
    }
    const SourceVersion& expected = *checkpoint.executionSourceVersion;
    // Inspected first, so that a missing or different file is refused before the cost of hashing
    // it.
    const std::optional<SourceVersion> found = VerifiedFileIO::inspect(packet.directory(), name);
    if (!found || (*found != expected && !found->sameVersionAcrossRemount(expected))) {
        throw ProjectError::conflict("Trash packet member changed");
    }
    const PinnedOperationFile file = VerifiedFileIO::readFile(packet.directory(), name, *found);
    FileContentProof result = VerifiedFileIO::proof(file, *found, cancelled, proven);
    if (result.sha256 != *checkpoint.sourceSHA256) {
        throw ProjectError::conflict("Trash packet contents changed");
    }
    return result;
}

// Both paths are read from opened directories, so a packet the Trash has renamed still passes. A
// packet at Trash/P has the parent Trash and matches, while one at Trash/Old/P has the parent
// Trash/Old and does not.
bool inTrash(const PinnedSourceHolding& packet, const SourceReference& trash) {
    const PinnedFileDirectory folder = VerifiedFileIO::pinnedDirectory(trash);
    const std::string packetPath = VerifiedFileIO::path(packet.directory());
    const std::string folderPath = VerifiedFileIO::path(folder);
    return VerifiedFileIO::volumeID(packet.directory()) == VerifiedFileIO::volumeID(folder) &&
           SourcePaths::parent(packetPath) == folderPath;
}

FileOperationRecord rebase(const FileOperationRecord& record, const Cancelled& cancelled) {
    // Work is done on a copy, so a throw at a later member leaves the caller's record as it was,
    // with no half-updated state.
    FileOperationRecord copy = record;
    for (std::size_t index = 0; index < copy.checkpoints.size(); ++index) {
        if (cancelled && cancelled()) {
            throw CancellationError();
        }
        FileMemberCheckpoint& checkpoint = copy.checkpoints[index];
        // The folders come first because packet() below searches through them.
        if (checkpoint.sourceDirectory) {
            checkpoint.sourceDirectory = rebound(*checkpoint.sourceDirectory);
        }
        if (checkpoint.trashDirectory) {
            checkpoint.trashDirectory = rebound(*checkpoint.trashDirectory);
        }
        // Without these three the member cannot be proven, so its versions and packet fields stay
        // as saved. The folder references refreshed above are kept.
        if (!checkpoint.sourceDirectory || !checkpoint.executionSourceVersion ||
            !checkpoint.sourceSHA256) {
            continue;
        }
        const std::string name = memberName(copy, index);

        std::optional<FileContentProof> proven;
        // Searched in the re-bound folders: the saved device numbers may be
        // stale.
        const std::optional<PinnedSourceHolding> found = packet(copy, index, cancelled);
        if (found) {
            checkpoint.sourceHoldingDirectoryID = found->resourceID();
            // A packet without the member is allowed, as the file may still be at its source.
            // `proven` then stays empty and the source is tried further down.
            if (VerifiedFileIO::inspect(found->directory(), name)) {
                proven = proof(copy, index, *found, cancelled);
            }
            // A saved destination directory says that the packet had reached the Trash. It must
            // still be that directory and lie directly in the trash folder, otherwise the new path
            // would point at a place the operation did not record.
            if (checkpoint.destinationDirectory) {
                const SourceReference current = VerifiedFileIO::reference(found->directory());
                const bool same =
                    current == *checkpoint.destinationDirectory ||
                    current.sameDirectoryAcrossRemount(*checkpoint.destinationDirectory);
                if (!same || !checkpoint.trashDirectory ||
                    !inTrash(*found, *checkpoint.trashDirectory)) {
                    throw ProjectError::conflict(
                        "Committed trash packet left the saved trash directory");
                }
                checkpoint.destinationDirectory = current;
                // Built from the packet's present path, which may carry a different directory name
                // from the saved one.
                checkpoint.trashPath = SourcePaths::join(current.lastKnownPath, name);
            }
        } else if (checkpoint.destinationDirectory) {
            throw FileOperationStop(
                FileOperationStopKind::trashPacketMissing,
                ProjectError::missing(
                    "Trash was emptied or the saved packet is no longer available"));
        }

        // The source is consulted only before the trashed phase. From then on a file under the old
        // name is no evidence for this member. If the source has no such file either, nothing is
        // thrown and the saved versions stay.
        if (!proven && checkpoint.phase < FileMemberPhase::trashed && checkpoint.sourceName) {
            const PinnedFileDirectory folder =
                VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
            if (const auto atSource = VerifiedFileIO::inspect(folder, *checkpoint.sourceName)) {
                proven = proveAtSource(folder, *checkpoint.sourceName, *atSource,
                                       *checkpoint.executionSourceVersion, *checkpoint.sourceSHA256,
                                       cancelled);
            }
        }

        // One version serves the fields below because they describe the same file at different
        // places. Those not yet set stay empty, so the copy does not claim a step that the journal
        // had not reached.
        if (proven) {
            checkpoint.executionSourceVersion = proven->version;
            if (checkpoint.sourceHoldingVersion) {
                checkpoint.sourceHoldingVersion = proven->version;
            }
            if (checkpoint.destinationVersion) {
                checkpoint.destinationVersion = proven->version;
            }
        }
    }
    return copy;
}

} // namespace zorvik::TrashOperationRecovery
