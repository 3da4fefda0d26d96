// Member transfer: one member file brought into its output folder under its
// planned name, by a verified copy through the staging file or by renaming
// the source, committed by an exclusive rename and checkpointed after each
// step.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

namespace zorvik {

Task<void> FileOperationCoordinator::transfer(FileOperationRecord& record, std::size_t index,
                                              Cancellation cancellation) {
    const SourceVersion sourceVersion = FileOperationSteps::sourceVersion(record, index);
    const std::string sourceName = FileOperationSteps::sourceName(record, index);
    const std::string outputName = FileOperationSteps::outputName(record, index);
    const std::string stagingName =
        FileOperationSteps::lastComponent(record.plan.members[index].stagingPath.value_or(""));
    const bool copying = record.transferUsesCopy == true;
    const bool moving = record.plan.action == FileAction::move;
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    if (!checkpoint.destinationDirectory || !checkpoint.sourceDirectory ||
        !checkpoint.sourceSHA256 || stagingName.empty()) {
        throw ProjectError::invalid("Member transfer lacks its prepared facts");
    }
    const SourceReference outputFolder = *checkpoint.destinationDirectory;
    const SourceReference sourceFolder = *checkpoint.sourceDirectory;
    const FileContentProof sourceProof{sourceVersion, *checkpoint.sourceSHA256};

    auto probe = [outputFolder, outputName](const VerifiedFileIO::Cancelled&) {
        return VerifiedFileIO::inspect(VerifiedFileIO::pinnedDirectory(outputFolder), outputName)
            .has_value();
    };
    if (co_await io(cancellation, std::move(probe))) {
        const FileContentProof output = co_await destinationProof(record, index, cancellation);
        if (copying) {
            // A crash right after the commit rename may have come before the
            // permission bits were applied.
            auto mode = [sourceFolder, sourceName, sourceVersion, outputFolder, outputName,
                         version = output.version](const VerifiedFileIO::Cancelled&) {
                FileOperationSteps::applySourceMode(
                    VerifiedFileIO::pinnedDirectory(sourceFolder), sourceName, sourceVersion,
                    VerifiedFileIO::pinnedDirectory(outputFolder), outputName, version);
            };
            co_await io(cancellation, std::move(mode));
        }
    } else if (copying) {
        if (!record.checkpoints[index].stagingVersion) {
            auto create = [outputFolder, stagingName](const VerifiedFileIO::Cancelled&) {
                const PinnedOperationFile staging = VerifiedFileIO::createStaging(
                    VerifiedFileIO::pinnedDirectory(outputFolder), stagingName);
                return VerifiedFileIO::version(staging);
            };
            const SourceVersion created = co_await io(cancellation, std::move(create));
            record.checkpoints[index].stagingVersion = created;
            record.checkpoints[index].phase = FileMemberPhase::staging;
            co_await save(record, {});
        }
        auto copy = [outputFolder, stagingName, sourceFolder, sourceName, sourceProof,
                     logged = *record.checkpoints[index].stagingVersion,
                     run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
            const PinnedOperationFile staging = VerifiedFileIO::recoverStaging(
                VerifiedFileIO::pinnedDirectory(outputFolder), stagingName, logged);
            const PinnedOperationFile source = VerifiedFileIO::readFile(
                VerifiedFileIO::pinnedDirectory(sourceFolder), sourceName, sourceProof.version);
            return VerifiedFileIO::copy(source, staging, sourceProof.version, sourceProof.sha256,
                                        cancelled, true, &run->proven);
        };
        const FileContentProof copied = co_await io(cancellation, std::move(copy));
        FileMemberCheckpoint& verified = record.checkpoints[index];
        verified.phase = std::max(verified.phase, FileMemberPhase::verified);
        verified.stagingVersion = copied.version;
        verified.destinationVersion = copied.version;
        verified.destinationSHA256 = copied.sha256;
        co_await save(record, {});

        co_await boundary(FileOperationBoundary::beforeCommit(static_cast<std::int64_t>(index)));
        auto commit = [outputFolder, stagingName, outputName, copied, sourceFolder, sourceName,
                       sourceVersion, run = cancellation](const VerifiedFileIO::Cancelled&) {
            const PinnedFileDirectory output = VerifiedFileIO::pinnedDirectory(outputFolder);
            (void)VerifiedFileIO::renameExclusive(output, stagingName, output, outputName, copied,
                                                  &run->proven);
            // Only now: a read-only mode on the staging file would make a
            // resumed run's read-write reopen fail.
            FileOperationSteps::applySourceMode(VerifiedFileIO::pinnedDirectory(sourceFolder),
                                                sourceName, sourceVersion, output, outputName,
                                                copied.version);
        };
        co_await io(cancellation, std::move(commit));
        co_await boundary(FileOperationBoundary::afterCommit(static_cast<std::int64_t>(index)));
    } else {
        FileMemberCheckpoint& verified = record.checkpoints[index];
        verified.phase = std::max(verified.phase, FileMemberPhase::verified);
        verified.destinationVersion = sourceVersion;
        verified.destinationSHA256 = sourceProof.sha256;
        co_await save(record, {});

        co_await boundary(FileOperationBoundary::beforeCommit(static_cast<std::int64_t>(index)));
        auto commit = [sourceFolder, sourceName, outputFolder, outputName, sourceProof,
                       run = cancellation](const VerifiedFileIO::Cancelled&) {
            (void)VerifiedFileIO::renameExclusive(VerifiedFileIO::pinnedDirectory(sourceFolder),
                                                  sourceName,
                                                  VerifiedFileIO::pinnedDirectory(outputFolder),
                                                  outputName, sourceProof, &run->proven);
        };
        co_await io(cancellation, std::move(commit));
        co_await boundary(FileOperationBoundary::afterCommit(static_cast<std::int64_t>(index)));
    }

    // Settle.
    const FileMemberPhase phase = record.checkpoints[index].phase;
    const bool copyingMove = moving && copying;
    if (phase <= FileMemberPhase::verified) {
        record.checkpoints[index].phase = FileMemberPhase::committed;
        if (copyingMove) {
            // The source stays until every output is committed and proven.
            co_await save(record, {});
            co_return;
        }
    } else if (copyingMove &&
               (phase == FileMemberPhase::committed || phase == FileMemberPhase::sourceHeld)) {
        co_return;
    }
    FileMemberLocationChange change = co_await location(record, index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(change)};
    co_await save(record, std::move(changes));
}

} // namespace zorvik
