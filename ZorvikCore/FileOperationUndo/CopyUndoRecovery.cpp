// The copy undo's evidence. Names used below: the destination name and the
// staging name of a member are the last components of its planned
// destinationPath and stagingPath; this undo's holder of a member is
// ".zorvik-<undo operation>-<member>.hold" in the output folder, holding
// "held".

#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"

#include "ZorvikCore/FileOperationUndo/UndoEvidence.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <cerrno>
#include <unistd.h>

namespace zorvik::CopyUndoRecovery {

namespace {

using Cancelled = VerifiedFileIO::Cancelled;
using Inventory = CopyUndoMemberInventory;

using UndoEvidence::checkCancelled;

using Parent = UndoEvidence::SavedDirectory;

// The saved folder pinned, with its current reference; only a folder that is
// provably the saved one (volume, inode and birth time) is accepted.
Parent parent(const SourceReference& saved) {
    // Callers look files up through the pinned half of the result and pass its current reference
    // on, so inventories and rebased records name the folder as it is found now rather than as it
    // was saved.
    return UndoEvidence::pin(saved, "Undo directory lacks a saved birth identity",
                             "Undo directory was replaced");
}

using UndoEvidence::entryExists;

FileContentProof prove(const PinnedFileDirectory& directory, const std::string& name,
                       const SourceVersion& version, const Cancelled& cancelled) {
    // The version passed in is the one the caller has just inspected, so the open and the digest
    // both refer to the file whose identity was compared, not merely to whatever has the name.
    const PinnedOperationFile file = VerifiedFileIO::readFile(directory, name, version);
    return VerifiedFileIO::proof(file, version, cancelled);
}

// The file `name` (now `current`) proven to be the journaled version with the
// journaled digest, or what it is instead.
struct Journaled {
    // Exactly one of the two says something: with a proof the message is empty, without one the
    // message tells what differs. Callers test the proof and may then move it out.
    std::optional<FileContentProof> proof;
    std::string changed;
};

// Compares the recorded version before reading any bytes, so a file that is plainly another one
// costs no digest. The digest is then taken under `current`, not `journaled`: the resulting proof
// carries the version as it reads now, which rebase() later writes into the record.
Journaled checkJournaled(const PinnedFileDirectory& directory, const std::string& name,
                         const SourceVersion& current, const SourceVersion& journaled,
                         const std::string& digest, const Cancelled& cancelled) {
    if (!current.sameVersionAcrossRemount(journaled)) {
        return {std::nullopt, "Copy output was replaced or modified; preserving it"};
    }
    FileContentProof proof = prove(directory, name, current, cancelled);
    if (proof.sha256 != digest) {
        return {std::nullopt, "Copy output content changed; preserving it"};
    }
    return {std::move(proof), {}};
}

// The refusing form of checkJournaled, for files where a difference cannot be settled as the
// user's edit: a verified staging file, the source of a partial copy, and a file already in the
// holder. Where a difference means the output is now the user's, callers use checkJournaled and
// return Kept.
FileContentProof proveJournaled(const PinnedFileDirectory& directory, const std::string& name,
                                const SourceVersion& current, const SourceVersion& journaled,
                                const std::string& digest, const Cancelled& cancelled) {
    Journaled found = checkJournaled(directory, name, current, journaled, digest, cancelled);
    if (!found.proof) {
        throw ProjectError::conflict(found.changed);
    }
    return std::move(*found.proof);
}

// The user's own change to what the copy wrote: the undo leaves it.
Inventory changedSince(std::string message) {
    return {Inventory::Kept{FileKeptOutput::changed, std::move(message)}};
}

// Dresses a folder's identity as a file version so that journaledHolder can apply the same remount
// comparison to folders. Size and modification time are zero on both sides, so the result is fit
// for comparing objects, not contents.
SourceVersion folderVersion(const std::string& resourceID, std::optional<std::int64_t> born) {
    return SourceVersion{.byteCount = 0,
                         .modifiedNanoseconds = 0,
                         .resourceID = resourceID,
                         .createdNanoseconds = born};
}

struct Names {
    std::string destination;
    std::string staging;
};

// Both paths must be planned, even when only one name ends up being used. unbound() calls this
// after its early returns, so a member the copy never started may lack them; bound() needs them
// from the start.
Names namesOf(const FileMemberPlan& plan) {
    if (!plan.destinationPath || !plan.stagingPath) {
        throw ProjectError::invalid("Forward copy lacks its output directory");
    }
    return {std::string(SourcePaths::lastComponent(*plan.destinationPath)),
            std::string(SourcePaths::lastComponent(*plan.stagingPath))};
}

// Works out what the forward copy left, from its journal and the disk alone, for a member the undo
// has not bound yet. It tries the destination name first, then the staging name, and last proves a
// partial staging file against its source. Nothing on disk is changed here.
Inventory unbound(const FileOperationRecord& forward, std::size_t index,
                  const Cancelled& cancelled) {
    const FileMemberCheckpoint& checkpoint = forward.checkpoints[index];
    // An output taken over in place is the earlier copy's, which its own
    // undo removes.
    if (checkpoint.outputFromOperationID) {
        return {Inventory::Untouched{}};
    }
    if (!checkpoint.destinationDirectory) {
        // Without an output folder there is nowhere to look, so only a member with no trace of
        // work passes: still pending and with neither version recorded. Anything further along
        // contradicts its own journal and is refused.
        if (checkpoint.phase == FileMemberPhase::pending && !checkpoint.stagingVersion &&
            !checkpoint.destinationVersion) {
            return {Inventory::Untouched{}};
        }
        throw ProjectError::invalid("Forward copy lacks its output directory");
    }
    const Names names = namesOf(forward.plan.members[index]);
    const Parent output = parent(*checkpoint.destinationDirectory);

    const auto committed = VerifiedFileIO::inspect(output.pinned, names.destination);
    // A file at the destination name is compared only when the journal holds both its version and
    // digest. Otherwise the name alone proves nothing, and the phase and staging checks below
    // decide.
    if (committed && checkpoint.destinationVersion && checkpoint.destinationSHA256) {
        Journaled found = checkJournaled(output.pinned, names.destination, *committed,
                                         *checkpoint.destinationVersion,
                                         *checkpoint.destinationSHA256, cancelled);
        if (found.proof) {
            // The copy's own file is already proven at the destination, so an entry still at the
            // staging name is not accounted for. Choosing one of them could remove the wrong file,
            // hence the refusal.
            if (entryExists(output.pinned, names.staging)) {
                throw ProjectError::conflict(
                    "Unexpected temporary object beside committed copy; preserving both");
            }
            return {Inventory::Output{output.current, names.destination, std::move(*found.proof)}};
        }
        // The phase alone does not settle it. Take a copy renamed into place, stopped before that
        // was recorded, and edited afterwards: the phase is still below committed, but the staging
        // name is empty, so the file counts as changed. With a staging entry present, the search
        // goes on below.
        if (checkpoint.phase >= FileMemberPhase::committed ||
            !entryExists(output.pinned, names.staging)) {
            // Edited or replaced by the user since: theirs now, left as it is.
            return changedSince(std::move(found.changed));
        }
        // Another file took the name before the copy could (the copy stopped
        // there): it is left as it is, and the copy's own bytes, still in its
        // staging file, are taken back below.
    }
    if (checkpoint.phase >= FileMemberPhase::committed) {
        // Moved away or deleted by the user: nothing of the copy's is left
        // to take back.
        return changedSince("Committed copy disappeared or changed; preserving remaining outputs");
    }

    if (!entryExists(output.pinned, names.staging)) {
        // Both names yield nothing of the copy's here. With no version recorded there was no
        // logged file to lose; with one recorded, a file the journal owns has vanished, and that
        // is reported rather than taken as done.
        if (!checkpoint.stagingVersion && !checkpoint.destinationVersion) {
            return {Inventory::Untouched{}};
        }
        throw ProjectError::missing("Logged temporary copy disappeared before undo");
    }
    // A copy killed between creating its staging file and journaling it left
    // an empty file the journal cannot own; it holds nothing to remove and
    // must not keep the undo from finishing. It stays, like an empty holder.
    if (checkpoint.phase == FileMemberPhase::pending && !checkpoint.stagingVersion &&
        isFreshStaging(output.pinned, names.staging)) {
        return {Inventory::Untouched{}};
    }
    std::optional<SourceVersion> staging;
    try {
        staging = VerifiedFileIO::inspect(output.pinned, names.staging);
    } catch (const ProjectError&) {
        // Not a regular file: nothing the copy made.
    }
    // Only the object is compared, not its version, because a partial file may have grown since
    // its version was recorded. An unreadable kind of entry, a missing version and a different
    // object all end the same way: ownership is not shown, so the entry stays.
    if (!staging || !checkpoint.stagingVersion ||
        !staging->sameObjectAcrossRemount(*checkpoint.stagingVersion)) {
        throw ProjectError::conflict("Temporary copy has no logged ownership; preserving it");
    }

    // A verified copy that was not renamed has its full digest on record, so it is proven by
    // itself and the source is not needed. It is returned under its staging name, which bound()
    // accepts as well as the destination name.
    if (checkpoint.phase == FileMemberPhase::verified && checkpoint.destinationVersion) {
        if (!checkpoint.destinationSHA256) {
            throw ProjectError::conflict("Copy output was replaced or modified; preserving it");
        }
        FileContentProof proof =
            proveJournaled(output.pinned, names.staging, *staging, *checkpoint.destinationVersion,
                           *checkpoint.destinationSHA256, cancelled);
        return {Inventory::Output{output.current, names.staging, std::move(proof)}};
    }

    // A partial staging file: removable only while it is a prefix of the
    // source, the source still being the version and content the copy read.
    if (!checkpoint.sourceDirectory || !checkpoint.sourceName ||
        !checkpoint.executionSourceVersion || !checkpoint.sourceSHA256) {
        throw ProjectError::missing("Partial copy lacks its verified source");
    }
    const Parent source = parent(*checkpoint.sourceDirectory);
    const auto sourceNow = VerifiedFileIO::inspect(source.pinned, *checkpoint.sourceName);
    if (!sourceNow) {
        // Only the original proves the partial file a prefix of it: the
        // undo finishes once it is back.
        throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                ProjectError::missing("Partial copy source is unavailable"));
    }
    (void)proveJournaled(source.pinned, *checkpoint.sourceName, *sourceNow,
                         *checkpoint.executionSourceVersion, *checkpoint.sourceSHA256, cancelled);
    // The source has been proven against the journal just above. Without that, a prefix match
    // could be made against bytes the copy never read.
    const PinnedOperationFile sourceFile =
        VerifiedFileIO::readFile(source.pinned, *checkpoint.sourceName, *sourceNow);
    const PinnedOperationFile stagingFile =
        VerifiedFileIO::readFile(output.pinned, names.staging, *staging);
    // For example, with a source of 1000 bytes and a staging file of 600, the 600 must equal the
    // first 600 of the source. A file of the right identity with other bytes in it does not
    // qualify.
    VerifiedFileIO::verifyPrefix(stagingFile, sourceFile, *sourceNow, *checkpoint.sourceSHA256,
                                 cancelled);
    // This digest covers the partial bytes only, not the whole source. Once bound, the undo's
    // record therefore describes the shorter file, and bound() allows its size to be below the
    // source's.
    FileContentProof proof = VerifiedFileIO::proof(stagingFile, *staging, cancelled);
    return {Inventory::Output{output.current, names.staging, std::move(proof)}};
}

// Looks for a bound output at the name the undo recorded, judged by the undo's own version and
// digest instead of the forward record's. The name, version and digest are dereferenced unchecked,
// so bound() must have verified that they are set. A missing or different file becomes Kept, not
// an error.
Inventory inPlace(const Parent& output, const FileMemberCheckpoint& checkpoint,
                  const Cancelled& cancelled) {
    const auto current = VerifiedFileIO::inspect(output.pinned, *checkpoint.sourceName);
    if (!current) {
        return changedSince("Owned copy disappeared before the undo removal checkpoint");
    }
    Journaled found =
        checkJournaled(output.pinned, *checkpoint.sourceName, *current,
                       *checkpoint.executionSourceVersion, *checkpoint.sourceSHA256, cancelled);
    if (!found.proof) {
        return changedSince(std::move(found.changed));
    }
    return {Inventory::Output{output.current, *checkpoint.sourceName, std::move(*found.proof)}};
}

// Reads a member the undo has already bound. The two journals are first checked against each
// other, before the output folder is opened, so that a record pointing at an unrelated file never
// leads to a removal. Then the holder is searched, and the original place only if the holder gives
// no answer.
Inventory bound(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                std::size_t index, const Cancelled& cancelled) {
    const FileMemberCheckpoint& undo = inverse.checkpoints[index];
    const FileMemberCheckpoint& copy = forward.checkpoints[index];
    const Names names = namesOf(forward.plan.members[index]);

    // The undo may name only the forward operation's own output: same operation, same folder, and
    // one of the two names that operation planned for this very member.
    if (undo.sourceFromOperationID != forward.plan.id || !undo.sourceDirectory ||
        !undo.sourceName || !undo.executionSourceVersion || !undo.sourceSHA256 ||
        !copy.destinationDirectory ||
        !copy.destinationDirectory->sameDirectoryAcrossRemount(*undo.sourceDirectory) ||
        (*undo.sourceName != names.destination && *undo.sourceName != names.staging)) {
        throw ProjectError::invalid("Copy undo source is unrelated to its forward output");
    }
    const SourceVersion& owned = *undo.executionSourceVersion;
    if (*undo.sourceName == names.destination) {
        if (!copy.destinationVersion || !copy.destinationVersion->sameVersionAcrossRemount(owned) ||
            copy.destinationSHA256 != undo.sourceSHA256) {
            throw ProjectError::invalid("Bound undo does not preserve the committed copy proof");
        }
    } else {
        // A partial file has no complete forward proof to match, so its object and size must do.
        // With a source of 1000 bytes, a bound file of 600 passes and one of 1200 is refused,
        // since a prefix cannot be longer than its source.
        if (!copy.stagingVersion || !copy.stagingVersion->sameObjectAcrossRemount(owned) ||
            !copy.executionSourceVersion ||
            copy.executionSourceVersion->byteCount < owned.byteCount) {
            throw ProjectError::invalid("Bound undo does not preserve temporary copy ownership");
        }
        // Once the forward copy was verified, its exact version and digest are known, so the
        // looser size rule above is no longer enough even under the staging name.
        if (copy.phase == FileMemberPhase::verified &&
            (!copy.destinationVersion ||
             !copy.destinationVersion->sameVersionAcrossRemount(owned) ||
             copy.destinationSHA256 != undo.sourceSHA256)) {
            throw ProjectError::invalid("Bound undo changed verified temporary copy evidence");
        }
    }

    const Parent output = parent(*undo.sourceDirectory);
    if (undo.sourceHoldingDirectoryID) {
        if (!undo.sourceHoldingDirectoryCreatedNanoseconds) {
            throw ProjectError::conflict("Undo holder lacks a saved birth identity");
        }
        const PinnedSourceHolding holder = journaledHolder(
            output.pinned, inverse.plan.id, undo.memberID, *undo.sourceHoldingDirectoryID,
            undo.sourceHoldingDirectoryCreatedNanoseconds);
        const std::string held(VerifiedFileIO::heldName);
        // The holder is searched before the phase is consulted. A run stopped between moving the
        // file and recording the move is thus still found as Held. A held file that differs from
        // its journal raises a conflict, as it no longer lies where the user's files do.
        if (const auto current = VerifiedFileIO::inspect(holder.directory(), held)) {
            FileContentProof proof = proveJournaled(holder.directory(), held, *current, owned,
                                                    *undo.sourceSHA256, cancelled);
            return {Inventory::Held{output.current, holder.resourceID(),
                                    *undo.sourceHoldingDirectoryCreatedNanoseconds,
                                    std::move(proof)}};
        }
        // An empty holder has two readings, told apart by the phase. Up to committed, the move
        // into it was not recorded, so the output should still be in place; later phases mean the
        // held file was already deleted.
        if (undo.phase <= FileMemberPhase::committed) {
            return inPlace(output, undo, cancelled);
        }
        return {Inventory::Removed{}};
    }
    // With no holder recorded, the output cannot have been moved yet, so only phases before
    // sourceHeld are consistent. Any later phase claims a move whose holder nobody can identify.
    if (undo.phase < FileMemberPhase::sourceHeld) {
        return inPlace(output, undo, cancelled);
    }
    throw ProjectError::invalid("Removed copy undo lacks its holder identity");
}

} // namespace

// Recognizes a staging file nobody has written to. unbound() leaves such a file where it is, while
// a copying restore adopts it, so a loose match here could hand that restore a file it did not
// create.
bool isFreshStaging(const PinnedFileDirectory& directory, const std::string& name) {
    FileStatus status;
    try {
        status = fileStatusAt(directory.descriptor(), name, false, "Inspect operation path");
    } catch (const SystemCallError&) {
        // A name that is absent or cannot be examined is simply not fresh; callers then continue
        // with their stricter checks.
        return false;
    }
    // The mask keeps the set-user, set-group and sticky bits in the comparison, so mode 04600
    // fails where 0600 passes. A link count of one rules out a file that is also reachable under
    // another name.
    return status.isRegularFile() && status.size == 0 && status.linkCount == 1 &&
           status.userID == ::geteuid() && (status.mode & 07777) == 0600;
}

// Finds the holder by the name derived from the undo and the member, then checks its identity here
// rather than in the lookup, since the recorded resource identifier may read differently after a
// remount.
PinnedSourceHolding journaledHolder(const PinnedFileDirectory& output, const OperationID& undo,
                                    const MemberID& member, const std::string& resourceID,
                                    const std::optional<std::int64_t>& born) {
    PinnedSourceHolding found =
        VerifiedFileIO::holding(output, VerifiedFileIO::holdingName(undo, member), std::nullopt);
    const bool same = found.resourceID() == resourceID ||
                      folderVersion(found.resourceID(), found.createdNanoseconds())
                          .sameObjectAcrossRemount(folderVersion(resourceID, born));
    // A matching identifier is not sufficient when a birth time was recorded: a folder recorded as
    // born at 100 and found with the same identifier but born at 200 is refused. Without a
    // recorded birth time this second test does not apply.
    if (!same || (born && found.createdNanoseconds() != born)) {
        throw ProjectError::conflict("Source holding directory was replaced");
    }
    return found;
}

// Returns one entry per planned member, in plan order, so callers may index it like the
// checkpoints. It throws at the first member whose evidence contradicts itself instead of leaving
// a gap.
std::vector<CopyUndoMemberInventory> inventory(const FileOperationRecord& forward,
                                               const FileOperationRecord& inverse,
                                               const Cancelled& cancelled) {
    forward.validate();
    inverse.validate();
    const FileOperationPlan& f = forward.plan;
    const FileOperationPlan& u = inverse.plan;
    // The undo must carry the same frozen plan as the operation it reverses, which may not be an
    // undo itself. Equal member lists, order included, are what allow one index to address both
    // records below.
    if (f.undoOf || f.action != FileAction::copy || u.undoOf != f.id ||
        u.action != FileAction::copy || u.projectID != f.projectID || u.groupID != f.groupID ||
        u.source != f.source || u.rules != f.rules || u.members != f.members) {
        throw ProjectError::invalid("Copy undo does not identify its frozen forward operation");
    }
    std::vector<CopyUndoMemberInventory> result;
    result.reserve(f.members.size());
    for (std::size_t index = 0; index < f.members.size(); ++index) {
        checkCancelled(cancelled);
        const FileMemberCheckpoint& checkpoint = inverse.checkpoints[index];
        if (checkpoint.keptOutput) {
            // Decided: whatever lies there now is left alone.
            result.push_back({Inventory::Kept{*checkpoint.keptOutput, {}}});
            continue;
        }
        // The source folder marks a member as bound. From then on the undo's own record says which
        // file it owns, and the forward record serves only to confirm it.
        if (checkpoint.sourceDirectory) {
            result.push_back(bound(forward, inverse, index, cancelled));
            continue;
        }
        // Version, digest or holder without a source folder is a state that cannot be interpreted.
        // With none of them, a pending member is looked up through the forward record, and a
        // completed one had nothing to remove and needs no look at the disk.
        const bool evidence = checkpoint.executionSourceVersion || checkpoint.sourceSHA256 ||
                              checkpoint.sourceHoldingDirectoryID;
        if (!evidence && checkpoint.phase == FileMemberPhase::pending) {
            result.push_back(unbound(forward, index, cancelled));
        } else if (!evidence && checkpoint.phase == FileMemberPhase::completed) {
            result.push_back({Inventory::Untouched{}});
        } else {
            throw ProjectError::invalid("Unbound copy undo has filesystem evidence");
        }
    }
    return result;
}

// Returns a copy of the record with its identifiers brought up to date, for instance after a
// volume was mounted again; the record passed in is untouched. The inventory must belong to this
// same record, as only the lengths are compared.
FileOperationRecord rebase(const FileOperationRecord& record,
                           const std::vector<CopyUndoMemberInventory>& inventory) {
    if (inventory.size() != record.checkpoints.size()) {
        throw ProjectError::invalid("Changed undo inventory");
    }
    FileOperationRecord rebased = record;
    for (std::size_t index = 0; index < rebased.checkpoints.size(); ++index) {
        FileMemberCheckpoint& checkpoint = rebased.checkpoints[index];
        // Unbound members have no identifiers to refresh, and kept ones are no longer the undo's
        // concern, so their folders are not even opened.
        if (!checkpoint.sourceDirectory || checkpoint.keptOutput) {
            continue;
        }
        const Parent output = parent(*checkpoint.sourceDirectory);
        checkpoint.sourceDirectory = output.current;
        const FileContentProof* proof = nullptr;
        // Only an output in place or in the holder comes with a fresh proof. A removed one keeps
        // its recorded version, as there is no file left to read it from.
        if (const auto* entry = inventory[index].output()) {
            proof = &entry->proof;
        } else if (const auto* entry = inventory[index].held()) {
            proof = &entry->proof;
        }
        if (proof != nullptr) {
            // The digest is left alone: bound() yields a proof only if its digest equals the
            // recorded one, so just the version can read differently.
            checkpoint.executionSourceVersion = proof->version;
            if (checkpoint.sourceHoldingVersion) {
                checkpoint.sourceHoldingVersion = proof->version;
            }
        }
        // This applies to removed outputs too, whose holder may still stand empty. The birth time
        // is not rewritten, because journaledHolder has already required it to match if it was
        // recorded.
        if (checkpoint.sourceHoldingDirectoryID) {
            const PinnedSourceHolding holder =
                journaledHolder(output.pinned, record.plan.id, checkpoint.memberID,
                                *checkpoint.sourceHoldingDirectoryID,
                                checkpoint.sourceHoldingDirectoryCreatedNanoseconds);
            checkpoint.sourceHoldingDirectoryID = holder.resourceID();
        }
    }
    return rebased;
}

// Gives other kinds of undo the same search for a copied output without needing a copy undo's
// record. A member whose output was taken over comes back as Untouched at once, whatever its
// folder holds.
CopyUndoMemberInventory copiedOutput(const FileOperationRecord& forward, std::size_t index,
                                     const Cancelled& cancelled) {
    forward.validate();
    const FileAction action = forward.plan.action;
    // A move qualifies only if its record says outright that it copied; an unset flag counts as a
    // plain rename, which leaves no second file to clean up.
    const bool copied = action == FileAction::copy ||
                        (action == FileAction::move && forward.transferUsesCopy == true);
    // A move that took over the photo's own copy (the rules turned from
    // copy to move) holds its original like a move that copies: the undo
    // puts that back and leaves the output to the copy that made it.
    const bool takenOver = action == FileAction::move && index < forward.checkpoints.size() &&
                           forward.checkpoints[index].outputFromOperationID.has_value();
    if (index >= forward.plan.members.size() || !(copied || takenOver)) {
        throw ProjectError::invalid("Output cleanup requires a copied forward member");
    }
    return unbound(forward, index, cancelled);
}

// A quick look, not a proof: no bytes are read, and anything that keeps the file from being
// inspected counts as absent. An index past the checkpoints still throws, as it is read outside
// the try.
bool sourcePresent(const FileOperationRecord& forward, std::size_t index) {
    const FileMemberCheckpoint& checkpoint = forward.checkpoints.at(index);
    if (!checkpoint.sourceDirectory || !checkpoint.sourceName || !checkpoint.sourceSHA256 ||
        !checkpoint.executionSourceVersion) {
        return false;
    }
    try {
        const PinnedFileDirectory folder =
            VerifiedFileIO::pinnedDirectory(*checkpoint.sourceDirectory);
        const auto current = VerifiedFileIO::inspect(folder, *checkpoint.sourceName);
        // Only the size is compared, so an original of 5000 bytes overwritten with 5000 others
        // still counts as present. Whoever needs the content proven must take a digest.
        return current && current->byteCount == checkpoint.executionSourceVersion->byteCount;
    } catch (const ProjectError&) {
        return false;
    } catch (const SystemCallError&) {
        return false;
    }
}

// Works out, for each member whose original is proven, how its row should point back to that
// original. It writes nothing itself. Members that cannot be proven are skipped, so the result may
// be shorter than the plan, and each entry carries its index for that reason.
std::vector<CopyUndoSourceProjection>
sourceProjections(const FileOperationRecord& forward, const std::vector<PhotoAssetMember>& members,
                  const Cancelled& cancelled) {
    std::vector<CopyUndoSourceProjection> projections;
    for (std::size_t index = 0; index < forward.plan.members.size(); ++index) {
        checkCancelled(cancelled);
        const FileMemberPlan& plan = forward.plan.members[index];
        const FileMemberCheckpoint& checkpoint = forward.checkpoints.at(index);
        // Rows are matched by member identifier, since the list passed in need not have the plan's
        // order or hold all its members.
        const PhotoAssetMember* row = nullptr;
        for (const auto& candidate : members) {
            if (candidate.id == plan.memberID) {
                row = &candidate;
                break;
            }
        }
        // A member whose output was taken over keeps it, and its row.
        if (row == nullptr || checkpoint.outputFromOperationID || !checkpoint.sourceDirectory ||
            !checkpoint.sourceName || !checkpoint.executionSourceVersion ||
            !checkpoint.sourceSHA256) {
            continue;
        }
        if (!SourceLocator::check(*checkpoint.sourceDirectory).available()) {
            continue;
        }
        // A source folder saved without a birth time cannot be proven the same
        // folder; this runs after the outputs are gone, so refusing would
        // strand the undo. The row is left as it is, like any source that
        // cannot be proven.
        if (!checkpoint.sourceDirectory->createdNanoseconds) {
            continue;
        }
        const Parent source = parent(*checkpoint.sourceDirectory);
        // The path is resolved from the fresh reference, so a folder renamed since the copy yields
        // the path it has today.
        const SourceStatus status = SourceLocator::check(source.current);
        if (!status.resolvedPath) {
            throw ProjectError::missing("Verified original directory became unavailable");
        }
        const std::string& name = *checkpoint.sourceName;
        const std::string path = SourcePaths::join(*status.resolvedPath, name);
        // The row may name the original by the folder's present path or by the saved one. If a
        // folder saved as /a is now /b, both /a/x and /b/x are accepted; a row at /c/x has been
        // pointed elsewhere and is not overwritten.
        if (row->currentPath != path &&
            row->currentPath !=
                SourcePaths::join(checkpoint.sourceDirectory->lastKnownPath, name)) {
            continue;
        }
        std::optional<SourceVersion> current;
        try {
            current = VerifiedFileIO::inspect(source.pinned, name);
        } catch (const ProjectError&) {
            // Something other than a regular file now: not the copied source.
        }
        // File, journal and row must all describe the same version. Agreement of only two would
        // let the change replace a row that was updated for other content.
        if (!current || !current->sameVersionAcrossRemount(*checkpoint.executionSourceVersion) ||
            !row->sourceVersion || !row->sourceVersion->sameVersionAcrossRemount(*current)) {
            continue;
        }
        // The digest comes last because it reads the whole file, and it settles what the version
        // comparison cannot: that the bytes are still those that were copied.
        FileContentProof proof = prove(source.pinned, name, *current, cancelled);
        if (proof.sha256 != *checkpoint.sourceSHA256) {
            continue;
        }
        std::optional<std::string> outputPath = row->outputPath;
        if (row->outputPath && plan.destinationPath) {
            // The row's output path is replaced only when it names this copy's output. It is
            // compared with the planned path first, then with the output folder's present path in
            // case that folder has moved; a path to some other output is carried over unchanged.
            bool namesCopy = *row->outputPath == *plan.destinationPath;
            if (!namesCopy && checkpoint.destinationDirectory) {
                const SourceStatus destination =
                    SourceLocator::check(*checkpoint.destinationDirectory);
                namesCopy =
                    destination.resolvedPath &&
                    *row->outputPath ==
                        SourcePaths::join(*destination.resolvedPath,
                                          SourcePaths::lastComponent(*plan.destinationPath));
            }
            if (namesCopy) {
                // Puts back the value held in the forward checkpoint rather than simply clearing
                // it, so an output the row had named before the copy is not lost.
                outputPath = checkpoint.sourceOutputPath;
            }
        }
        FileMemberLocationChange location{
            .memberID = row->id,
            .expectedPath = row->currentPath,
            .expectedVersion = row->sourceVersion,
            .path = path,
            .outputPath = std::move(outputPath),
            .availability = checkpoint.sourceAvailability.value_or(row->availability),
            .version = *current};
        // The path and version the row had when read travel with the new ones, so the change
        // states both what it replaces and what it sets.
        projections.push_back(CopyUndoSourceProjection{.index = index,
                                                       .directory = source.current,
                                                       .proof = std::move(proof),
                                                       .location = std::move(location)});
    }
    return projections;
}

} // namespace zorvik::CopyUndoRecovery
