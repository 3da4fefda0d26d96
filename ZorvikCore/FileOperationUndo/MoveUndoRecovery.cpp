// The move undo's evidence. Names used below: a member's output name and
// staging name are the last components of its planned destinationPath and
// stagingPath; the forward's holder of a member is
// ".zorvik-<forward>-<member>.hold" in the original folder, this undo's
// ".zorvik-<undo>-<member>.hold" beside the output; each holds "held".

#include "ZorvikCore/FileOperationUndo/MoveUndoRecovery.h"

#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/RestorationUndoRecovery.h"
#include "ZorvikCore/FileOperationUndo/UndoEvidence.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "ZorvikCore/Platform/FileStatus.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::MoveUndoRecovery {

namespace {

using Cancelled = VerifiedFileIO::Cancelled;
using Member = RestorationUndoMemberInventory;
using Transfer = RestorationUndoTransferInventory;

constexpr const char* replaced =
    "Original slot or moved member was replaced or modified; preserving it";
constexpr const char* changed = "Move undo member content changed; preserving it";

using UndoEvidence::checkCancelled;

// The plan builder always gives a move member both paths; a journal without
// them cannot name what the move left.
std::string outputName(const FileMemberPlan& plan) {
    if (!plan.destinationPath) {
        throw ProjectError::invalid("Moved member lacks its output name");
    }
    return std::string(SourcePaths::lastComponent(*plan.destinationPath));
}

std::string stagingName(const FileMemberPlan& plan) {
    if (!plan.stagingPath) {
        throw ProjectError::invalid("Moved member lacks its output name");
    }
    return std::string(SourcePaths::lastComponent(*plan.stagingPath));
}

using Parent = UndoEvidence::SavedDirectory;

Parent parent(const SourceReference& saved) {
    return UndoEvidence::pin(saved, "Move undo directory lacks its saved birth identity",
                             "Move undo directory was replaced");
}

// `name` (now `current`) proven to be the journaled version and digest.
FileContentProof proveJournaled(const PinnedFileDirectory& directory, const std::string& name,
                                const SourceVersion& current, const SourceVersion& journaled,
                                const std::string& digest, const Cancelled& cancelled) {
    if (!current.sameVersionAcrossRemount(journaled)) {
        throw ProjectError::conflict(replaced);
    }
    const PinnedOperationFile file = VerifiedFileIO::readFile(directory, name, current);
    FileContentProof proof = VerifiedFileIO::proof(file, current, cancelled);
    if (proof.sha256 != digest) {
        throw ProjectError::conflict(changed);
    }
    return proof;
}

// The proof of `name` (now `current`, absent when gone) when it is still the
// journaled version and digest; nothing otherwise.
std::optional<FileContentProof>
journaledProof(const PinnedFileDirectory& directory, const std::string& name,
               const std::optional<SourceVersion>& current, const SourceVersion& journaled,
               const std::string& digest, const Cancelled& cancelled) {
    if (!current || !current->sameVersionAcrossRemount(journaled)) {
        return std::nullopt;
    }
    const PinnedOperationFile file = VerifiedFileIO::readFile(directory, name, *current);
    FileContentProof proof = VerifiedFileIO::proof(file, *current, cancelled);
    if (proof.sha256 != digest) {
        return std::nullopt;
    }
    return proof;
}

SourceVersion folderVersion(const std::string& resourceID, std::optional<std::int64_t> born) {
    return SourceVersion{.byteCount = 0,
                         .modifiedNanoseconds = 0,
                         .resourceID = resourceID,
                         .createdNanoseconds = born};
}

// The holder found by name is the recorded one: its identifier, or the same
// object across a remount, and the recorded birth time.
void requireRecordedHolder(const PinnedSourceHolding& found, const std::string& resourceID,
                           std::int64_t born) {
    const bool same = found.resourceID() == resourceID ||
                      folderVersion(found.resourceID(), found.createdNanoseconds())
                          .sameObjectAcrossRemount(folderVersion(resourceID, born));
    if (!same || found.createdNanoseconds() != born) {
        throw ProjectError::conflict("Source holding directory was replaced");
    }
}

// A rename works only within one mount: two mounts of one file system share
// the device number and the volume identity, yet renaming between them fails
// with EXDEV, so such a restore must copy like one across volumes.
bool differentMounts(const PinnedFileDirectory& a, const PinnedFileDirectory& b) {
    try {
        const FileStatus first = fileStatus(a.descriptor(), "Inspect directory");
        const FileStatus second = fileStatus(b.descriptor(), "Inspect directory");
        return first.device != second.device || first.mountID != second.mountID;
    } catch (const SystemCallError& error) {
        throw ProjectError::storage(error);
    }
}

bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}

Member initialMember(const FileOperationRecord& forward, std::size_t index,
                     const Cancelled& cancelled) {
    checkCancelled(cancelled);
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    const FileMemberPlan& plan = forward.plan.members[index];
    // Taken over in place: the move moved nothing, and the file is the
    // earlier operation's to take back. An earlier copy's output taken over
    // instead (the rules turned from copy to move) is that copy's too, but
    // the move disposed of its source: the original comes back as a copy of
    // it, and the output stays.
    const bool tookOverCopy =
        f.outputFromOperationID && f.executionSourceVersion && f.destinationVersion &&
        !f.executionSourceVersion->sameObjectAcrossRemount(*f.destinationVersion);
    if (f.outputFromOperationID && !tookOverCopy) {
        return {Member::Untouched{}};
    }
    if (!f.sourceDirectory) {
        if (f.phase == FileMemberPhase::pending && !f.stagingVersion && !f.destinationVersion &&
            !f.sourceHoldingDirectoryID) {
            return {Member::Untouched{}};
        }
        throw ProjectError::invalid("Moved member lacks a saved original directory");
    }
    if (!f.sourceName || !f.executionSourceVersion || !f.sourceSHA256) {
        throw ProjectError::invalid("Original move source lacks its proof");
    }
    const Parent original = parent(*f.sourceDirectory);
    const std::string& name = *f.sourceName;

    if (const auto current = VerifiedFileIO::inspect(original.pinned, name)) {
        // Another file in the original's slot, or the original changed in
        // place: the user's, left there, and the photo wherever the move
        // put it.
        if (!current->sameVersionAcrossRemount(*f.executionSourceVersion)) {
            return {Member::Untouched{FileKeptOutput::changed}};
        }
        FileContentProof proof = VerifiedFileIO::proof(
            VerifiedFileIO::readFile(original.pinned, name, *current), *current, cancelled);
        if (proof.sha256 != *f.sourceSHA256) {
            return {Member::Untouched{FileKeptOutput::changed}};
        }
        if (forward.transferUsesCopy == true) {
            return {Member::Original{original.current, name, std::move(proof),
                                     CopyUndoRecovery::copiedOutput(forward, index, cancelled)}};
        }
        Member entry{Member::Original{original.current, name, proof, std::nullopt}};
        if (tookOverCopy || !f.destinationDirectory || !f.destinationVersion ||
            !f.destinationSHA256) {
            return entry;
        }
        const Parent destination = parent(*f.destinationDirectory);
        const std::string output = outputName(plan);
        const auto there = VerifiedFileIO::inspect(destination.pinned, output);
        if (!there || !there->sameVersionAcrossRemount(*f.destinationVersion)) {
            return entry;
        }
        // The renamed file cannot be in both places: one of them is a copy
        // the user made, and the undo cannot tell which to keep. Once the
        // one at the photo's name is moved away, Retry brings the other
        // back.
        const PinnedOperationFile file =
            VerifiedFileIO::readFile(destination.pinned, output, *there);
        const FileContentProof outputProof = VerifiedFileIO::proof(file, *there, cancelled);
        if (outputProof.sha256 == *f.destinationSHA256) {
            throw FileOperationStop(
                FileOperationStopKind::outputOccupied,
                ProjectError::conflict(
                    "Original and moved output both contain the logged object; preserving both"));
        }
        throw ProjectError::conflict(changed);
    }

    if (f.sourceHoldingDirectoryID) {
        if (!f.sourceHoldingDirectoryCreatedNanoseconds) {
            throw ProjectError::conflict("Original holder lacks its saved birth identity");
        }
        // Gone once the move ended with it empty (EmptyHolders): nothing is
        // held there, and the photo is where the move put it.
        const std::optional<PinnedSourceHolding> found = VerifiedFileIO::holdingIfPresent(
            original.pinned, VerifiedFileIO::holdingName(forward.plan.id, f.memberID));
        const std::string held(VerifiedFileIO::heldName);
        if (found) {
            requireRecordedHolder(*found, *f.sourceHoldingDirectoryID,
                                  *f.sourceHoldingDirectoryCreatedNanoseconds);
        }
        if (const auto current =
                found ? VerifiedFileIO::inspect(found->directory(), held) : std::nullopt) {
            const PinnedSourceHolding& holder = *found;
            FileContentProof proof =
                proveJournaled(holder.directory(), held, *current, *f.executionSourceVersion,
                               *f.sourceSHA256, cancelled);
            return {Member::Restore{original.current, name,
                                    VerifiedFileIO::reference(holder.directory()), held,
                                    std::move(proof), false,
                                    CopyUndoRecovery::copiedOutput(forward, index, cancelled)}};
        }
    }

    if (!f.destinationDirectory || !f.destinationVersion || !f.destinationSHA256) {
        throw ProjectError::missing("Neither original nor a verified moved output is available");
    }
    const Parent destination = parent(*f.destinationDirectory);
    const std::string output = outputName(plan);
    const auto there = VerifiedFileIO::inspect(destination.pinned, output);
    // The moved photo edited, replaced, moved away or deleted by the user
    // since: theirs now, left as it is, and the undo ends.
    if (!there || !there->sameVersionAcrossRemount(*f.destinationVersion)) {
        return {Member::Untouched{FileKeptOutput::changed}};
    }
    std::optional<FileContentProof> read;
    try {
        read = VerifiedFileIO::proof(VerifiedFileIO::readFile(destination.pinned, output, *there),
                                     *there, cancelled);
    } catch (const VerifiedFileIO::ChangedDuringProof&) {
        // Changed while it was read: as changed as an edit seen before.
        return {Member::Untouched{FileKeptOutput::changed}};
    }
    FileContentProof proof = std::move(*read);
    if (proof.sha256 != *f.destinationSHA256) {
        return {Member::Untouched{FileKeptOutput::changed}};
    }
    if (*f.sourceSHA256 != *f.destinationSHA256) {
        throw ProjectError::conflict("Moved output does not match the original content");
    }
    const bool requiresCopy = tookOverCopy ||
                              original.current.volumeID != destination.current.volumeID ||
                              differentMounts(original.pinned, destination.pinned);
    std::optional<CopyUndoMemberInventory> copiedOutput;
    if (forward.transferUsesCopy == true && !tookOverCopy) {
        copiedOutput = CopyUndoMemberInventory{
            CopyUndoMemberInventory::Output{destination.current, output, proof}};
    }
    return {Member::Restore{original.current, name, destination.current, output, std::move(proof),
                            requiresCopy, std::move(copiedOutput)}};
}

// The cleanup is one of the forward's own files: its committed output or its
// staging file, in its output folder.
void requireForwardCleanup(const FileOperationRecord& forward, std::size_t index,
                           const FileUndoCleanupCheckpoint& cleanup) {
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    const FileMemberPlan& plan = forward.plan.members[index];
    bool owned = forward.transferUsesCopy == true && f.destinationDirectory &&
                 f.destinationDirectory->sameDirectoryAcrossRemount(cleanup.directory);
    if (owned) {
        const bool isOutput = plan.destinationPath && cleanup.name == outputName(plan) &&
                              f.destinationVersion &&
                              f.destinationVersion->sameVersionAcrossRemount(cleanup.version) &&
                              f.destinationSHA256 && *f.destinationSHA256 == cleanup.sha256;
        const bool isStaging = plan.stagingPath && cleanup.name == stagingName(plan) &&
                               f.stagingVersion &&
                               cleanup.version.sameObjectAcrossRemount(*f.stagingVersion);
        owned = isOutput || isStaging;
    }
    if (!owned) {
        throw ProjectError::invalid("Move cleanup is unrelated to its forward output");
    }
}

// The text after the last ":" of a "<device>:<inode>" identifier.
std::optional<std::string> inodePart(const std::optional<std::string>& resourceID) {
    if (!resourceID) {
        return std::nullopt;
    }
    const auto colon = resourceID->rfind(':');
    return colon == std::string::npos ? *resourceID : resourceID->substr(colon + 1);
}

// Where the bound restore takes its file from is one of the three places the
// forward move left it: the original itself, the moved output, or the
// forward's holder in the original folder.
void requireForwardInput(const FileOperationRecord& forward, std::size_t index,
                         const FileMemberCheckpoint& u, const FileMemberUndoCheckpoint& binding) {
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    const FileMemberPlan& plan = forward.plan.members[index];
    const SourceReference& from = *u.sourceDirectory;
    const SourceVersion& version = *u.executionSourceVersion;
    const bool original = binding.mode == FileUndoMemberMode::original && f.sourceDirectory &&
                          from.sameDirectoryAcrossRemount(*f.sourceDirectory) && f.sourceName &&
                          *u.sourceName == *f.sourceName && f.executionSourceVersion &&
                          version.sameVersionAcrossRemount(*f.executionSourceVersion);
    const bool moved =
        f.destinationDirectory && f.destinationDirectory->sameDirectoryAcrossRemount(from) &&
        plan.destinationPath && *u.sourceName == outputName(plan) && f.destinationVersion &&
        version.sameVersionAcrossRemount(*f.destinationVersion);
    const bool held = f.sourceDirectory && from.volumeID == f.sourceDirectory->volumeID &&
                      from.directoryID == inodePart(f.sourceHoldingDirectoryID) &&
                      from.createdNanoseconds == f.sourceHoldingDirectoryCreatedNanoseconds &&
                      *u.sourceName == VerifiedFileIO::heldName && f.executionSourceVersion &&
                      version.sameVersionAcrossRemount(*f.executionSourceVersion);
    if (!original && !moved && !held) {
        throw ProjectError::invalid("Inverse input is unrelated to the forward journal");
    }
}

Transfer transferMember(const FileOperationRecord& forward, const FileOperationRecord& inverse,
                        std::size_t index, const Cancelled& cancelled) {
    checkCancelled(cancelled);
    const FileMemberCheckpoint& u = inverse.checkpoints[index];
    const FileMemberCheckpoint& f = forward.checkpoints[index];
    if (!u.undo) {
        throw ProjectError::invalid("Move inverse sources are not bound");
    }
    const FileMemberUndoCheckpoint& binding = *u.undo;
    if (binding.mode == FileUndoMemberMode::untouched) {
        return {Transfer::Untouched{}};
    }
    if (binding.cleanup) {
        requireForwardCleanup(forward, index, *binding.cleanup);
    }
    if (!u.destinationDirectory || !f.sourceDirectory ||
        !u.destinationDirectory->sameDirectoryAcrossRemount(*f.sourceDirectory) ||
        !binding.originalName || !f.sourceName || *binding.originalName != *f.sourceName ||
        !u.sourceSHA256 || !sameOptional(u.sourceSHA256, f.sourceSHA256) ||
        u.sourceFromOperationID != forward.plan.id) {
        throw ProjectError::invalid("Inverse original location is unrelated to its target");
    }
    if (!u.sourceDirectory || !u.sourceName || !u.executionSourceVersion) {
        throw ProjectError::invalid("Inverse restore source lacks proof");
    }
    requireForwardInput(forward, index, u, binding);

    const Parent original = parent(*u.destinationDirectory);
    const std::string& name = *binding.originalName;
    if (const auto slot = VerifiedFileIO::inspect(original.pinned, name)) {
        // Before its restore is journaled, a file in the slot that is not
        // the restored one is another file at the photo's name: Retry goes
        // on once it is moved away.
        if (!u.destinationVersion || !u.destinationSHA256) {
            throw FileOperationStop(
                FileOperationStopKind::outputOccupied,
                ProjectError::conflict("Original slot became occupied before its restore intent"));
        }
        std::optional<FileContentProof> restored;
        try {
            restored = journaledProof(original.pinned, name, slot, *u.destinationVersion,
                                      *u.destinationSHA256, cancelled);
        } catch (const VerifiedFileIO::ChangedDuringProof&) {
            // Written while it was read: not the file the undo put there.
        }
        if (restored) {
            return {Transfer::Restored{std::move(*restored)}};
        }
        // Never moved away, or put back (journaled, or renamed into the slot
        // just before a kill), then edited or replaced by the user: theirs,
        // and the moved output, if any, keeps the bytes the undo brought
        // back. Otherwise another file took the photo's name before the
        // restore.
        const bool putBack =
            binding.mode == FileUndoMemberMode::original || u.phase >= FileMemberPhase::committed ||
            UndoEvidence::restoreRenamed(
                u, binding.requiresCopy ? *u.destinationDirectory : *u.sourceDirectory,
                binding.requiresCopy ? RestorationUndoRecovery::stagingName(inverse, index)
                                     : *u.sourceName);
        if (!putBack) {
            throw FileOperationStop(FileOperationStopKind::outputOccupied,
                                    ProjectError::conflict(replaced));
        }
        return {Transfer::Changed{}};
    }
    if (binding.mode != FileUndoMemberMode::restore || u.phase > FileMemberPhase::verified) {
        // Moved away or deleted after its restore: the outputs stay until
        // it is back.
        throw FileOperationStop(
            FileOperationStopKind::sourceFileAway,
            ProjectError::missing("Restored original disappeared; preserving remaining outputs"));
    }
    const Parent source = parent(*u.sourceDirectory);
    const auto input = VerifiedFileIO::inspect(source.pinned, *u.sourceName);
    const std::string temporaryName = RestorationUndoRecovery::stagingName(inverse, index);
    const auto temporary = VerifiedFileIO::inspect(original.pinned, temporaryName);
    // The moved photo edited, replaced, moved away or deleted by the user
    // after the undo bound it, before any of its restore was written: theirs
    // now, left as it is (as the binding leaves one changed before it), and
    // the undo ends without it.
    const bool nothingWritten = !temporary && !u.stagingVersion &&
                                (u.phase == FileMemberPhase::pending || !binding.requiresCopy);
    std::optional<FileContentProof> proven = journaledProof(
        source.pinned, *u.sourceName, input, *u.executionSourceVersion, *u.sourceSHA256, cancelled);
    if (!proven && nothingWritten && *u.sourceName != VerifiedFileIO::heldName) {
        return {Transfer::Untouched{}};
    }
    if (!input) {
        throw ProjectError::missing("Move undo source disappeared");
    }
    if (!proven) {
        // Says which: another file, or other bytes.
        proven = proveJournaled(source.pinned, *u.sourceName, *input, *u.executionSourceVersion,
                                *u.sourceSHA256, cancelled);
    }
    FileContentProof proof = std::move(*proven);

    if (!temporary) {
        if (u.stagingVersion) {
            throw ProjectError::missing("Owned restore temporary disappeared");
        }
        return {Transfer::Pending{std::move(proof), std::nullopt}};
    }
    // A crash between the temporary's exclusive creation and the checkpoint
    // recording it leaves it empty and private; the restore adopts it instead
    // of stopping at its own leftover for ever. A rename restore never makes
    // one, so nothing is adopted there.
    if (!u.stagingVersion && binding.requiresCopy && u.phase == FileMemberPhase::pending &&
        CopyUndoRecovery::isFreshStaging(original.pinned, temporaryName)) {
        return {Transfer::Pending{std::move(proof), std::nullopt}};
    }
    if (!binding.requiresCopy || !u.stagingVersion ||
        !temporary->sameObjectAcrossRemount(*u.stagingVersion)) {
        throw ProjectError::conflict("Restore temporary has no saved ownership; preserving it");
    }
    const PinnedOperationFile temporaryFile =
        VerifiedFileIO::readFile(original.pinned, temporaryName, *temporary);
    const PinnedOperationFile inputFile =
        VerifiedFileIO::readFile(source.pinned, *u.sourceName, *input);
    VerifiedFileIO::verifyPrefix(temporaryFile, inputFile, *input, *u.sourceSHA256, cancelled);
    if (u.phase == FileMemberPhase::verified) {
        if (!u.destinationVersion || !u.destinationSHA256) {
            throw ProjectError::invalid("Verified restore lacks its destination proof");
        }
        if (!u.destinationVersion->sameVersionAcrossRemount(*temporary)) {
            throw ProjectError::conflict(replaced);
        }
        const FileContentProof copied = VerifiedFileIO::proof(temporaryFile, *temporary, cancelled);
        if (copied.sha256 != *u.destinationSHA256) {
            throw ProjectError::conflict(changed);
        }
    }
    return {Transfer::Pending{std::move(proof), *temporary}};
}

std::optional<CopyUndoMemberInventory>
cleanupMember(const FileOperationRecord& inverse, std::size_t index, const Cancelled& cancelled) {
    checkCancelled(cancelled);
    const FileMemberCheckpoint& u = inverse.checkpoints[index];
    // A kept output is the user's: nothing left to clean.
    if (!u.undo || !u.undo->cleanup || u.keptOutput) {
        return std::nullopt;
    }
    const FileUndoCleanupCheckpoint& cleanup = *u.undo->cleanup;
    const Parent folder = parent(cleanup.directory);
    if (cleanup.holderDirectoryID) {
        if (!cleanup.holderCreatedNanoseconds) {
            throw ProjectError::invalid("Cleanup holder birth is missing");
        }
        const PinnedSourceHolding holder = VerifiedFileIO::holding(
            folder.pinned, VerifiedFileIO::holdingName(inverse.plan.id, u.memberID), std::nullopt);
        requireRecordedHolder(holder, *cleanup.holderDirectoryID,
                              *cleanup.holderCreatedNanoseconds);
        const std::string held(VerifiedFileIO::heldName);
        if (const auto current = VerifiedFileIO::inspect(holder.directory(), held)) {
            FileContentProof proof = proveJournaled(holder.directory(), held, *current,
                                                    cleanup.version, cleanup.sha256, cancelled);
            return CopyUndoMemberInventory{
                CopyUndoMemberInventory::Held{folder.current, holder.resourceID(),
                                              *holder.createdNanoseconds(), std::move(proof)}};
        }
        if (cleanup.phase >= FileUndoCleanupPhase::held) {
            return CopyUndoMemberInventory{CopyUndoMemberInventory::Removed{}};
        }
    }
    // The output edited, replaced, moved away or deleted by the user since:
    // left as it is, once every original is back.
    const auto current = VerifiedFileIO::inspect(folder.pinned, cleanup.name);
    if (!current) {
        return CopyUndoMemberInventory{CopyUndoMemberInventory::Kept{
            FileKeptOutput::changed, "Owned move output disappeared before cleanup checkpoint"}};
    }
    if (!current->sameVersionAcrossRemount(cleanup.version)) {
        return CopyUndoMemberInventory{
            CopyUndoMemberInventory::Kept{FileKeptOutput::changed, replaced}};
    }
    FileContentProof proof = VerifiedFileIO::proof(
        VerifiedFileIO::readFile(folder.pinned, cleanup.name, *current), *current, cancelled);
    if (proof.sha256 != cleanup.sha256) {
        return CopyUndoMemberInventory{
            CopyUndoMemberInventory::Kept{FileKeptOutput::changed, changed}};
    }
    return CopyUndoMemberInventory{
        CopyUndoMemberInventory::Output{folder.current, cleanup.name, std::move(proof)}};
}

} // namespace

std::vector<RestorationUndoMemberInventory> initialInventory(const FileOperationRecord& forward,
                                                             const FileOperationRecord& inverse,
                                                             const Cancelled& cancelled) {
    forward.validate();
    inverse.validate();
    const FileOperationPlan& f = forward.plan;
    const FileOperationPlan& u = inverse.plan;
    bool paired = f.action == FileAction::move && !f.undoOf && u.action == FileAction::move &&
                  u.undoOf == f.id && u.projectID == f.projectID && u.groupID == f.groupID &&
                  u.rules == f.rules && u.source == f.source && u.members == f.members;
    for (const auto& checkpoint : inverse.checkpoints) {
        paired = paired && UndoEvidence::unstarted(checkpoint);
    }
    if (!paired) {
        throw ProjectError::invalid(
            "Move preflight requires its frozen forward target and an unstarted inverse");
    }
    std::vector<RestorationUndoMemberInventory> result;
    result.reserve(forward.checkpoints.size());
    for (std::size_t index = 0; index < forward.checkpoints.size(); ++index) {
        result.push_back(initialMember(forward, index, cancelled));
    }
    return result;
}

std::vector<RestorationUndoTransferInventory> transfers(const FileOperationRecord& forward,
                                                        const FileOperationRecord& inverse,
                                                        const Cancelled& cancelled) {
    inverse.validate();
    const FileOperationPlan& f = forward.plan;
    const FileOperationPlan& u = inverse.plan;
    if (u.undoOf != f.id || u.members != f.members || u.projectID != f.projectID ||
        u.groupID != f.groupID || u.rules != f.rules || u.source != f.source ||
        f.action != FileAction::move || u.action != FileAction::move ||
        forward.checkpoints.size() != inverse.checkpoints.size()) {
        throw ProjectError::invalid("Move recovery target changed");
    }
    std::vector<RestorationUndoTransferInventory> result;
    result.reserve(inverse.checkpoints.size());
    for (std::size_t index = 0; index < inverse.checkpoints.size(); ++index) {
        result.push_back(transferMember(forward, inverse, index, cancelled));
    }
    return result;
}

std::vector<std::optional<CopyUndoMemberInventory>> cleanups(const FileOperationRecord& inverse,
                                                             const Cancelled& cancelled) {
    std::vector<std::optional<CopyUndoMemberInventory>> result;
    result.reserve(inverse.checkpoints.size());
    for (std::size_t index = 0; index < inverse.checkpoints.size(); ++index) {
        result.push_back(cleanupMember(inverse, index, cancelled));
    }
    return result;
}

} // namespace zorvik::MoveUndoRecovery
