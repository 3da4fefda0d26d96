// The trash undo's evidence. A member's packet name is the last component of
// its planned sourceHoldingPath: the name the member has inside its packet.

#include "ZorvikCore/FileOperationUndo/TrashUndoRecovery.h"

#include "ZorvikCore/FileOperationUndo/TrashOperationRecovery.h"
#include "ZorvikCore/FileOperationUndo/UndoEvidence.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::TrashUndoRecovery {

namespace {

using Cancelled = VerifiedFileIO::Cancelled;
using Member = RestorationUndoMemberInventory;
using Transfer = RestorationUndoTransferInventory;

// The first message is for a version that does not match, found before the file is read. The
// second is for a matching version whose digest differs, and the third for a packet that is
// missing or no longer has the member.
constexpr const char* replaced = "Trash undo member was replaced or changed; preserving it";
constexpr const char* changed = "Trash undo contents changed; preserving them";
constexpr const char* emptied =
    "Trash was emptied or its saved packet is missing; the original cannot be restored";

using UndoEvidence::checkCancelled;

// Checks that the two records belong together before a member is looked at. Equal member lists and
// equal checkpoint counts are what let the code below use one index for both records.
void validate(const FileOperationRecord& forward, const FileOperationRecord& inverse) {
    forward.validate();
    inverse.validate();
    const FileOperationPlan& f = forward.plan;
    const FileOperationPlan& u = inverse.plan;
    // The target must be a forward trash, not itself an undo, and the inverse must name it in
    // undoOf. The project, group, rules and source must match as well, so an undo cannot be run
    // against a similar operation.
    if (f.action != FileAction::trash || f.undoOf || u.action != FileAction::trash ||
        u.undoOf != f.id || u.projectID != f.projectID || u.groupID != f.groupID ||
        u.rules != f.rules || u.source != f.source || u.members != f.members ||
        forward.checkpoints.size() != inverse.checkpoints.size()) {
        throw ProjectError::invalid("Trash inverse target changed");
    }
}

using Parent = UndoEvidence::SavedDirectory;

// Stricter than the forward recovery, which accepts a folder saved without a birth time. Here the
// folder is one that files are put back into, so its identity has to be provable.
Parent parent(const SourceReference& saved) {
    return UndoEvidence::pin(saved, "Trash undo directory lacks birth identity",
                             "Trash undo directory changed");
}

// operator[] does not check its range, so callers must pass an index within the plan's members.
std::string packetName(const FileOperationRecord& forward, std::size_t index) {
    return std::string(SourcePaths::lastComponent(forward.plan.members[index].sourceHoldingPath));
}

// The member's packet, by its saved identity, next to the original or in the
// saved Trash folder; a Trash folder that is not available now (its volume
// unmounted, say) is not searched rather than failing the search.
std::optional<PinnedSourceHolding> packet(const FileOperationRecord& forward, std::size_t index,
                                          const Cancelled& cancelled) {
    // The trash folder is dropped from a copy, because TrashOperationRecovery::packet() would
    // otherwise fail on a folder it cannot open. The source folder stays in the search, so an
    // unavailable one still stops it.
    FileOperationRecord searched = forward;
    auto& trash = searched.checkpoints[index].trashDirectory;
    if (trash && !SourceLocator::check(*trash).available()) {
        trash.reset();
    }
    return TrashOperationRecovery::packet(searched, index, cancelled);
}

using UndoEvidence::entryExists;

// `name` (now `current`) proven to be `expected` with the digest `digest`.
FileContentProof proveExpected(const PinnedFileDirectory& directory, const std::string& name,
                               const std::optional<SourceVersion>& current,
                               const SourceVersion& expected, const std::string& digest,
                               const Cancelled& cancelled) {
    // There is no shortcut for plain equality: an expected version without a birth time is refused
    // even if the rest agrees. A missing file ends in the same conflict, so callers may pass an
    // empty `current`.
    if (!expected.createdNanoseconds || !current || !current->sameVersionAcrossRemount(expected)) {
        throw ProjectError::conflict(replaced);
    }
    // The bytes are read under the current version, and the returned proof carries that one, so
    // callers get the file's present version and not the journaled one.
    const PinnedOperationFile file = VerifiedFileIO::readFile(directory, name, *current);
    FileContentProof proof = VerifiedFileIO::proof(file, *current, cancelled);
    if (proof.sha256 != digest) {
        throw ProjectError::conflict(changed);
    }
    return proof;
}

// The text after the last colon that is followed by something.
std::optional<std::string> inodePart(const std::optional<std::string>& resourceID) {
    // Leaves out the device part, which a remount can change, so that saved identifiers can be
    // compared by inode.
    if (!resourceID) {
        return std::nullopt;
    }
    std::string text = *resourceID;
    // Trailing colons are dropped first, otherwise the last piece would be empty: "5:4711:" is cut
    // to "5:4711" and gives "4711". Text with no colon, such as "4711", is returned whole.
    while (!text.empty() && text.back() == ':') {
        text.pop_back();
    }
    const auto colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

// Looks at the original's slot first and at the packet second. A proven file in the slot with no
// member in the packet is Original, an empty slot with a proven packet member is Restore, and a
// member the trash had not started on is Untouched. Other combinations throw, so no member is
// bound on a guess.
Member initialMember(const FileOperationRecord& forward, std::size_t index,
                     const Cancelled& cancelled) {
    checkCancelled(cancelled);
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    if (!f.sourceDirectory) {
        // A missing source folder is accepted only if nothing else says work began: the phase is
        // pending, with no destination version and no packet identifier. If one of these
        // disagrees, the record contradicts itself and is refused.
        if (f.phase == FileMemberPhase::pending && !f.destinationVersion &&
            !f.sourceHoldingDirectoryID) {
            return {Member::Untouched{}};
        }
        throw ProjectError::invalid("Trash source lacks its saved directory");
    }
    if (!f.sourceName || !f.executionSourceVersion || !f.sourceSHA256) {
        throw ProjectError::invalid("Trash source lacks content proof");
    }
    // The folder is pinned once, and the slot is both inspected and read through that pin, so both
    // steps see the same directory.
    const Parent original = parent(*f.sourceDirectory);
    const std::string& name = *f.sourceName;
    const std::string inPacket = packetName(forward, index);
    // A filled slot is either the original itself or a stranger. The version decides which, before
    // the digest is computed.
    if (const auto slot = VerifiedFileIO::inspect(original.pinned, name)) {
        // Another file where the photo was, while its packet still holds
        // the photo: nothing was replaced, its place is taken. A packet that
        // cannot be found or opened (its inode may now be another file's)
        // leaves the refusal below as it is.
        if (!slot->sameVersionAcrossRemount(*f.executionSourceVersion)) {
            // Stays false when the lookup throws a ProjectError. Control then reaches
            // proveExpected() below, which refuses the same mismatched version with the "replaced"
            // conflict.
            bool held = false;
            try {
                const auto found = packet(forward, index, cancelled);
                held = found && entryExists(found->directory(), inPacket);
            } catch (const ProjectError&) {
            }
            if (held) {
                // Another file at the photo's name: Retry goes on once it is
                // moved away.
                throw FileOperationStop(
                    FileOperationStopKind::outputOccupied,
                    ProjectError::conflict(
                        "Original location is occupied: " +
                        SourcePaths::join(original.current.lastKnownPath, name)));
            }
        }
        // Proven before the packet is searched, so altered contents in the slot are reported as
        // such and not as a duplicate. Errors of the packet search that follows are not caught,
        // unlike in the branch above.
        FileContentProof proof = proveExpected(
            original.pinned, name, slot, *f.executionSourceVersion, *f.sourceSHA256, cancelled);
        // One of the two is a copy the user made: once the one at the
        // photo's name is moved away, Retry brings the other back.
        if (const auto found = packet(forward, index, cancelled);
            found && entryExists(found->directory(), inPacket)) {
            throw FileOperationStop(
                FileOperationStopKind::outputOccupied,
                ProjectError::conflict(
                    "Original and trash packet both contain a member; preserving both"));
        }
        return {Member::Original{original.current, name, std::move(proof), std::nullopt}};
    }
    const auto found = packet(forward, index, cancelled);
    // A packet that is gone and a packet without the member end in the same stop, since either way
    // there is nothing to restore from.
    if (!found || !entryExists(found->directory(), inPacket)) {
        throw FileOperationStop(FileOperationStopKind::trashPacketMissing,
                                ProjectError::missing(emptied));
    }
    // Asked before the member is hashed, so a packet with unexpected contents is refused without
    // reading the whole file.
    VerifiedFileIO::requireOnlyMember(found->directory(), inPacket);
    FileContentProof proof = TrashOperationRecovery::proof(forward, index, *found, cancelled);
    SourceReference where = VerifiedFileIO::reference(found->directory());
    // A rename cannot cross volumes, so a packet on a different volume from the original's folder
    // cannot supply the restore.
    if (where.volumeID != original.current.volumeID) {
        throw ProjectError::conflict("Trash packet left its original volume");
    }
    return {Member::Restore{original.current, name, std::move(where), inPacket, std::move(proof),
                            false, std::nullopt}};
}

// Compares the two records first and looks at the disk afterwards. A filled slot leads to
// Restored, Changed or an occupied stop. An empty slot leads to Pending if the member was still
// waiting for its restore, and otherwise to a stop.
Transfer transferMember(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                        std::size_t index, const Cancelled& cancelled) {
    checkCancelled(cancelled);
    const FileMemberCheckpoint& u = inverse.checkpoints[index];
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    if (!u.undo) {
        throw ProjectError::invalid("Trash inverse sources are not bound");
    }
    const FileMemberUndoCheckpoint& binding = *u.undo;
    // Answered before the relation test, because an untouched member need not carry the folders,
    // versions and digests that the test asks for.
    if (binding.mode == FileUndoMemberMode::untouched) {
        return {Transfer::Untouched{}};
    }
    // Ties the undo member to its forward member: the folder restored into is the folder trashed
    // from, with the same name, file version and digest. It also establishes that these optionals
    // are set, and the code below dereferences them without asking again.
    const bool related =
        u.destinationDirectory && f.sourceDirectory &&
        u.destinationDirectory->sameDirectoryAcrossRemount(*f.sourceDirectory) &&
        binding.originalName && f.sourceName && *binding.originalName == *f.sourceName &&
        u.executionSourceVersion && f.executionSourceVersion &&
        u.executionSourceVersion->sameVersionAcrossRemount(*f.executionSourceVersion) &&
        u.sourceSHA256 && f.sourceSHA256 && *u.sourceSHA256 == *f.sourceSHA256 &&
        u.sourceFromOperationID == forward.plan.id && u.sourceDirectory && u.sourceName;
    if (!related) {
        throw ProjectError::invalid("Trash restoration is unrelated to its target");
    }
    const std::string inPacket = packetName(forward, index);
    // In this mode the file was still in its place when the undo was bound, so source and
    // destination must be the same folder and name.
    if (binding.mode == FileUndoMemberMode::original) {
        if (!u.sourceDirectory->sameDirectoryAcrossRemount(*f.sourceDirectory) ||
            *u.sourceName != *binding.originalName) {
            throw ProjectError::invalid("Already restored trash input changed");
        }
    } else {
        // The undo's source must be the forward's packet. With a journaled packet identifier of
        // "5:4711", the saved directoryID has to be "4711". The birth time must agree too, because
        // an inode alone can be reused.
        const SourceReference& from = *u.sourceDirectory;
        if (from.volumeID != f.sourceDirectory->volumeID ||
            from.directoryID != inodePart(f.sourceHoldingDirectoryID) ||
            from.createdNanoseconds != f.sourceHoldingDirectoryCreatedNanoseconds ||
            *u.sourceName != inPacket) {
            throw ProjectError::invalid("Trash input is not its saved private packet");
        }
    }

    const Parent original = parent(*u.destinationDirectory);
    const std::string& name = *binding.originalName;
    if (const auto slot = VerifiedFileIO::inspect(original.pinned, name)) {
        // Without a destination version and a matching digest the undo has not recorded what it
        // would put here, so the file in the slot cannot be recognised as its own and counts as an
        // obstacle.
        if (!u.destinationVersion || !u.destinationSHA256 ||
            *u.destinationSHA256 != *u.sourceSHA256) {
            throw FileOperationStop(
                FileOperationStopKind::outputOccupied,
                ProjectError::conflict("Trash original slot became occupied before restoration"));
        }
        std::optional<FileContentProof> restored;
        try {
            restored = proveExpected(original.pinned, name, slot, *u.destinationVersion,
                                     *u.sourceSHA256, cancelled);
        } catch (const ProjectError& error) {
            // A conflict means that this is not the file the undo expected, which is an answer and
            // is judged below. Other errors say nothing about whose file it is, so they are passed
            // on.
            if (error.kind() != ProjectError::Kind::conflict) {
                throw;
            }
        }
        if (restored) {
            return {Transfer::Restored{std::move(*restored)}};
        }
        // Never trashed, or put back (journaled, or renamed out of its
        // packet just before a kill), then edited or replaced by the user:
        // theirs, left as it is. Otherwise another file took the photo's
        // name before the restore.
        if (binding.mode != FileUndoMemberMode::original && u.phase < FileMemberPhase::committed &&
            !UndoEvidence::restoreRenamed(u, *u.sourceDirectory, *u.sourceName)) {
            throw FileOperationStop(
                FileOperationStopKind::outputOccupied,
                ProjectError::conflict("Trash original slot became occupied before restoration"));
        }
        return {Transfer::Changed{}};
    }
    // The slot is empty. That is expected only for a member in restore mode at verified or
    // earlier. In original mode, or in a later phase, the file had already been there and is now
    // missing.
    if (binding.mode != FileUndoMemberMode::restore || u.phase > FileMemberPhase::verified) {
        // Moved away or deleted after its restore: the undo finishes once
        // it is back.
        throw FileOperationStop(
            FileOperationStopKind::sourceFileAway,
            ProjectError::missing("Restored trash original disappeared; preserving other members"));
    }
    // Searched by the forward record's identity and then compared with the folder the undo bound,
    // so both journals must agree on the packet before its file is offered for restoring.
    const auto found = packet(forward, index, cancelled);
    if (!found || !VerifiedFileIO::reference(found->directory())
                       .sameDirectoryAcrossRemount(*u.sourceDirectory)) {
        throw FileOperationStop(FileOperationStopKind::trashPacketMissing,
                                ProjectError::missing(emptied));
    }
    VerifiedFileIO::requireOnlyMember(found->directory(), *u.sourceName);
    // May come back empty. proveExpected() treats that as a replaced member, so a missing file
    // cannot turn into a Pending entry.
    const auto member = VerifiedFileIO::inspect(found->directory(), *u.sourceName);
    // The temporary is always absent for a trash undo, so RestorationUndoRecovery::rebase() clears
    // a saved staging version for a pending member.
    return {Transfer::Pending{proveExpected(found->directory(), *u.sourceName, member,
                                            *u.executionSourceVersion, *u.sourceSHA256, cancelled),
                              std::nullopt}};
}

} // namespace

std::vector<RestorationUndoMemberInventory> initialInventory(const FileOperationRecord& forward,
                                                             const FileOperationRecord& inverse,
                                                             const Cancelled& cancelled) {
    validate(forward, inverse);
    // All checkpoints are tested before the first member is inspected. A single started one
    // refuses the inventory, because a member already moved back would look like one that was
    // still in place.
    for (const auto& checkpoint : inverse.checkpoints) {
        if (!UndoEvidence::unstarted(checkpoint)) {
            throw ProjectError::invalid(
                "Initial trash undo inventory requires an unstarted inverse");
        }
    }
    std::vector<RestorationUndoMemberInventory> result;
    result.reserve(forward.checkpoints.size());
    // Entry n describes checkpoint n, so untouched members get an entry too. If a member throws,
    // the results gathered so far are dropped and the caller gets no partial list.
    for (std::size_t index = 0; index < forward.checkpoints.size(); ++index) {
        result.push_back(initialMember(forward, index, cancelled));
    }
    return result;
}

std::vector<RestorationUndoTransferInventory> transfers(const FileOperationRecord& forward,
                                                        const FileOperationRecord& inverse,
                                                        const Cancelled& cancelled) {
    // The pairing is checked again, but started checkpoints are accepted here, since this runs on
    // an undo that may have stopped halfway.
    validate(forward, inverse);
    std::vector<RestorationUndoTransferInventory> result;
    result.reserve(inverse.checkpoints.size());
    for (std::size_t index = 0; index < inverse.checkpoints.size(); ++index) {
        // Members are worked out from the journal and the disk on each call, with nothing
        // remembered between calls, so a repeat after a stop goes through the whole list again.
        result.push_back(transferMember(forward, inverse, index, cancelled));
    }
    return result;
}

} // namespace zorvik::TrashUndoRecovery
