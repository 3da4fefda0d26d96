// Names used below: a member's output name and staging name are the last
// components of its planned destinationPath and stagingPath; its source name
// is the checkpoint's sourceName; E is the checkpoint's
// executionSourceVersion. In a move by rename (transferUsesCopy false) the
// output and the source are one file, whose version the checkpoint holds
// twice once it was verified.

#include "ZorvikCore/FileOperationEngine/OperationRemountRecovery.h"

#include "ZorvikCore/FileOperationUndo/CopyUndoRecovery.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

namespace zorvik::OperationRemountRecovery {

namespace {

using Cancelled = VerifiedFileIO::Cancelled;

// The saved folder as it is now. One saved without a birth time only has to
// open, and stays as saved: nothing else could prove it the same folder.
std::optional<SourceReference> reference(const std::optional<SourceReference>& saved) {
    if (!saved) {
        return std::nullopt;
    }
    const PinnedFileDirectory pinned = VerifiedFileIO::pinnedDirectory(*saved);
    SourceReference current = VerifiedFileIO::reference(pinned);
    if (!saved->createdNanoseconds) {
        return saved;
    }
    if (!current.sameDirectoryAcrossRemount(*saved)) {
        throw ProjectError::conflict("Recovery directory identity changed");
    }
    return current;
}

// `found`, the current version of `name`, accepted as the logged file: equal
// to it as it is, or the same version across a remount whose content still
// proves to the logged digest.
SourceVersion accepted(const PinnedFileDirectory& folder, const std::string& name,
                       const SourceVersion& found, const SourceVersion& logged,
                       const std::string& digest, const Cancelled& cancelled) {
    if (found == logged) {
        return found;
    }
    if (!found.sameVersionAcrossRemount(logged)) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Recovery file was replaced or modified"));
    }
    const PinnedOperationFile file = VerifiedFileIO::readFile(folder, name, found);
    if (VerifiedFileIO::proof(file, found, cancelled).sha256 != digest) {
        throw FileOperationStop(FileOperationStopKind::sourceChanged,
                                ProjectError::conflict("Recovery file content changed"));
    }
    return found;
}

std::string last(const std::optional<std::string>& path) {
    return path ? std::string(SourcePaths::lastComponent(*path)) : std::string();
}

} // namespace

FileOperationRecord rebase(const FileOperationRecord& record, const Cancelled& cancelled) {
    FileOperationRecord copy = record;
    copy.preparedOutput = reference(record.preparedOutput);
    const bool byRename = record.transferUsesCopy == false;

    for (std::size_t index = 0; index < record.checkpoints.size(); ++index) {
        if (cancelled && cancelled()) {
            throw CancellationError();
        }
        const FileMemberCheckpoint& saved = record.checkpoints[index];
        const FileMemberPlan& plan = record.plan.members.at(index);
        FileMemberCheckpoint& rebased = copy.checkpoints[index];
        if (!saved.sourceDirectory && !saved.destinationDirectory) {
            continue;
        }
        rebased.sourceDirectory = reference(saved.sourceDirectory);
        rebased.destinationDirectory = reference(saved.destinationDirectory);
        const std::string outputName = last(plan.destinationPath);
        const std::string stagingName = last(plan.stagingPath);
        std::optional<PinnedFileDirectory> output;
        if (rebased.destinationDirectory) {
            output = VerifiedFileIO::pinnedDirectory(*rebased.destinationDirectory);
        }

        // Moved away by rename: then the source lives at the output, and is
        // not looked for in its old place.
        bool movedAway = false;
        if (byRename && output && saved.destinationVersion && saved.destinationSHA256 &&
            !outputName.empty()) {
            if (const auto found = VerifiedFileIO::inspect(*output, outputName)) {
                (void)accepted(*output, outputName, *found, *saved.destinationVersion,
                               *saved.destinationSHA256, cancelled);
                movedAway = true;
            }
        }

        // The source side: held, or in place.
        std::optional<SourceVersion> current;
        if (rebased.sourceDirectory && saved.executionSourceVersion && saved.sourceSHA256) {
            const PinnedFileDirectory source =
                VerifiedFileIO::pinnedDirectory(*rebased.sourceDirectory);
            const std::string& digest = *saved.sourceSHA256;
            if (saved.sourceHoldingDirectoryID) {
                const PinnedSourceHolding holding = CopyUndoRecovery::journaledHolder(
                    source, record.plan.id, saved.memberID, *saved.sourceHoldingDirectoryID,
                    saved.sourceHoldingDirectoryCreatedNanoseconds);
                rebased.sourceHoldingDirectoryID = holding.resourceID();
                const std::string held(VerifiedFileIO::heldName);
                if (const auto found = VerifiedFileIO::inspect(holding.directory(), held)) {
                    SourceVersion version =
                        accepted(holding.directory(), held, *found, *saved.executionSourceVersion,
                                 digest, cancelled);
                    if (saved.sourceHoldingVersion) {
                        version = accepted(holding.directory(), held, *found,
                                           *saved.sourceHoldingVersion, digest, cancelled);
                        rebased.sourceHoldingVersion = version;
                    }
                    current = version;
                }
            }
            if (!current && !movedAway && saved.phase <= FileMemberPhase::committed &&
                saved.sourceName) {
                if (const auto found = VerifiedFileIO::inspect(source, *saved.sourceName)) {
                    current = accepted(source, *saved.sourceName, *found,
                                       *saved.executionSourceVersion, digest, cancelled);
                }
            }
            if (current) {
                rebased.executionSourceVersion = current;
                if (byRename && saved.destinationVersion == saved.executionSourceVersion) {
                    rebased.destinationVersion = current;
                }
            }
        }

        if (!output) {
            continue;
        }
        // The committed output.
        const auto found =
            outputName.empty() ? std::nullopt : VerifiedFileIO::inspect(*output, outputName);
        if (found && saved.destinationVersion && saved.destinationSHA256) {
            const SourceVersion version =
                accepted(*output, outputName, *found, *saved.destinationVersion,
                         *saved.destinationSHA256, cancelled);
            rebased.destinationVersion = version;
            if (byRename && saved.executionSourceVersion == saved.destinationVersion) {
                rebased.executionSourceVersion = version;
            }
            continue;
        }
        // Otherwise the staging file, when one was logged and has changed.
        const auto staging =
            stagingName.empty() ? std::nullopt : VerifiedFileIO::inspect(*output, stagingName);
        if (!staging || !saved.stagingVersion || *staging == *saved.stagingVersion) {
            continue;
        }
        if (!staging->sameObjectAcrossRemount(*saved.stagingVersion)) {
            throw ProjectError::conflict("Partial copy identity changed");
        }
        const PinnedOperationFile stagingFile =
            VerifiedFileIO::readFile(*output, stagingName, *staging);
        if (saved.phase == FileMemberPhase::verified && saved.destinationVersion &&
            saved.destinationSHA256) {
            rebased.destinationVersion =
                accepted(*output, stagingName, *staging, *saved.destinationVersion,
                         *saved.destinationSHA256, cancelled);
            rebased.stagingVersion = *staging;
            continue;
        }
        // A partial copy: still a prefix of the unchanged source, which the
        // copy then resumes after.
        if (!rebased.sourceDirectory || !saved.sourceName || !current || !saved.sourceSHA256) {
            // Its source away: the copy goes on once it is back.
            throw FileOperationStop(FileOperationStopKind::sourceFileAway,
                                    ProjectError::missing("Partial copy source is unavailable"));
        }
        const PinnedOperationFile sourceFile = VerifiedFileIO::readFile(
            VerifiedFileIO::pinnedDirectory(*rebased.sourceDirectory), *saved.sourceName, *current);
        VerifiedFileIO::verifyPrefix(stagingFile, sourceFile, *current, *saved.sourceSHA256,
                                     cancelled);
        rebased.stagingVersion = *staging;
    }
    return copy;
}

} // namespace zorvik::OperationRemountRecovery
