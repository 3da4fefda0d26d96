// Member transfer: one member file brought into its output folder under its
// planned name, by a verified copy through the staging file or by renaming
// the source, committed by an exclusive rename and checkpointed after each
// step.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/FileOperationSteps.h"
#include "ZorvikCore/FileOperations/FileOperationStopKind.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>

namespace zorvik {

namespace {

// After the copy saw its source change under it: whether the source's name
// no longer holds a file, or holds it again as the version the copy began
// with (moved out and back, which only its change time tells). Either way
// the file was away, not edited. Blocks; a folder that cannot be looked at
// says nothing.
bool sourceAway(const SourceReference& folder, const std::string& name,
                const SourceVersion& began) {
    try {
        // Compared with full equality, unlike the across-remount comparisons used for held
        // sources. If the copy began with version A, a missing name or A again gives true, while
        // an edited file B gives false and stays a changed source.
        const std::optional<SourceVersion> found =
            VerifiedFileIO::inspect(VerifiedFileIO::pinnedDirectory(folder), name);
        return !found || *found == began;
    } catch (const ProjectError&) {
        // False leaves the caller's first stop standing, so a folder that cannot be read never
        // turns a change into an absence.
        return false;
    }
}

} // namespace

// What to do is chosen by what is on disk, not by the phase in the record. If a run ended after
// the commit rename but before the save, the phase still says verified while the output name is
// taken: the probe finds it, the output is proven again instead of transferred again, and
// settleTransfer then catches the record up.
Task<void> FileOperationCoordinator::transfer(FileOperationRecord& record, std::size_t index,
                                              Cancellation cancellation) {
    const MemberTransfer member = memberTransfer(record, index);
    const bool copying = record.transferUsesCopy == true;
    auto probe = [member](const VerifiedFileIO::Cancelled&) {
        // An output folder that cannot be pinned throws out of the probe. It must not count as a
        // free name, or a transfer would start on a guess.
        return VerifiedFileIO::inspect(VerifiedFileIO::pinnedDirectory(member.outputFolder),
                                       member.outputName)
            .has_value();
    };
    if (co_await io(cancellation, std::move(probe))) {
        co_await reproveCommitted(record, member, cancellation);
    } else if (copying) {
        const FileContentProof copied = co_await copyToStaging(record, member, cancellation);
        co_await commitCopy(member, copied, cancellation);
    } else {
        co_await commitRename(record, member, cancellation);
    }
    co_await settleTransfer(record, index, cancellation);
}

// Everything is copied out of the record, because the blocking steps capture this value and must
// not refer to checkpoints that change between saves.
FileOperationCoordinator::MemberTransfer
FileOperationCoordinator::memberTransfer(const FileOperationRecord& record, std::size_t index) {
    SourceVersion sourceVersion = FileOperationSteps::sourceVersion(record, index);
    std::string sourceName = FileOperationSteps::sourceName(record, index);
    std::string outputName = FileOperationSteps::outputName(record, index);
    std::string stagingName = std::string(
        SourcePaths::lastComponent(record.plan.members[index].stagingPath.value_or("")));
    const FileMemberCheckpoint& checkpoint = record.checkpoints[index];
    // The staging name is demanded for a rename too, although only the copy path uses it.
    if (!checkpoint.destinationDirectory || !checkpoint.sourceDirectory ||
        !checkpoint.sourceSHA256 || stagingName.empty()) {
        throw ProjectError::invalid("Member transfer lacks its prepared facts");
    }
    return MemberTransfer{.index = index,
                          .sourceFolder = *checkpoint.sourceDirectory,
                          .sourceName = std::move(sourceName),
                          .sourceProof = {std::move(sourceVersion), *checkpoint.sourceSHA256},
                          .outputFolder = *checkpoint.destinationDirectory,
                          .outputName = std::move(outputName),
                          .stagingName = std::move(stagingName)};
}

Task<void> FileOperationCoordinator::reproveCommitted(const FileOperationRecord& record,
                                                      const MemberTransfer& member,
                                                      Cancellation cancellation) {
    const FileContentProof output = co_await destinationProof(record, member.index, cancellation);
    // A rename moved the source file itself, so its permission bits came along and only a copy
    // needs them applied.
    if (record.transferUsesCopy != true) {
        co_return;
    }
    // A crash right after the commit rename may have come before the
    // permission bits were applied.
    auto mode = [member, version = output.version](const VerifiedFileIO::Cancelled&) {
        FileOperationSteps::applySourceMode(VerifiedFileIO::pinnedDirectory(member.sourceFolder),
                                            member.sourceName, member.sourceProof.version,
                                            VerifiedFileIO::pinnedDirectory(member.outputFolder),
                                            member.outputName, version);
    };
    co_await io(cancellation, std::move(mode));
}

Task<FileContentProof> FileOperationCoordinator::copyToStaging(FileOperationRecord& record,
                                                               const MemberTransfer& member,
                                                               Cancellation cancellation) {
    const std::size_t index = member.index;
    // A logged staging version means an earlier run already created the file, so this run reopens
    // that one rather than creating a second under the same name.
    if (!record.checkpoints[index].stagingVersion) {
        auto create = [member](const VerifiedFileIO::Cancelled&) {
            const PinnedOperationFile staging = VerifiedFileIO::createStaging(
                VerifiedFileIO::pinnedDirectory(member.outputFolder), member.stagingName);
            return VerifiedFileIO::version(staging);
        };
        const SourceVersion created = co_await io(cancellation, std::move(create));
        record.checkpoints[index].stagingVersion = created;
        record.checkpoints[index].phase = FileMemberPhase::staging;
        // Saved before any content is written: an interrupted copy can then be matched to its own
        // staging file through the logged version.
        co_await save(record, {});
    }
    // The logged version is taken by value here, before the record is updated below. The captured
    // run keeps its proven member reachable for the pointer handed to the copy.
    auto copy = [member, logged = *record.checkpoints[index].stagingVersion,
                 run = cancellation](const VerifiedFileIO::Cancelled& cancelled) {
        const PinnedOperationFile staging = VerifiedFileIO::recoverStaging(
            VerifiedFileIO::pinnedDirectory(member.outputFolder), member.stagingName, logged);
        const PinnedOperationFile source =
            VerifiedFileIO::readFile(VerifiedFileIO::pinnedDirectory(member.sourceFolder),
                                     member.sourceName, member.sourceProof.version);
        try {
            return VerifiedFileIO::copy(source, staging, member.sourceProof.version,
                                        member.sourceProof.sha256, cancelled, true, &run->proven);
        } catch (const FileOperationStop& stop) {
            // Only a changed source is looked at again, and only after the copy has failed. With
            // the name empty the stop becomes sourceFileAway and carries the first stop with it;
            // with an edited file there, or for any other kind of stop, the first one goes on
            // unchanged.
            if (stop.stopKind() == FileOperationStopKind::sourceChanged &&
                sourceAway(member.sourceFolder, member.sourceName, member.sourceProof.version)) {
                throw FileOperationStop(FileOperationStopKind::sourceFileAway, stop);
            }
            throw;
        }
    };
    FileContentProof copied = co_await io(cancellation, std::move(copy));
    FileMemberCheckpoint& verified = record.checkpoints[index];
    // The phase may only move forward: staging becomes verified, but a member already at committed
    // stays there.
    verified.phase = std::max(verified.phase, FileMemberPhase::verified);
    // Writing the content changed the staging file's version, so the one logged at creation is
    // replaced. The same version serves as the destination's, since the commit only renames this
    // file.
    verified.stagingVersion = copied.version;
    verified.destinationVersion = copied.version;
    verified.destinationSHA256 = copied.sha256;
    // This save must come before the commit rename, so that an output found under its final name
    // after an interruption already has its version and digest in the journal.
    co_await save(record, {});
    co_return copied;
}

// Works without the record: the committed phase is written later by settleTransfer, and until then
// the verified facts saved by copyToStaging stand for the renamed file.
Task<void> FileOperationCoordinator::commitCopy(const MemberTransfer& member,
                                                const FileContentProof& copied,
                                                Cancellation cancellation) {
    const auto index = static_cast<std::int64_t>(member.index);
    co_await boundary(FileOperationBoundary::beforeCommit(index));
    auto commit = [member, copied, run = cancellation](const VerifiedFileIO::Cancelled&) {
        // One pinned folder serves both sides of the rename and the mode change, so all three act
        // in the same directory.
        const PinnedFileDirectory output = VerifiedFileIO::pinnedDirectory(member.outputFolder);
        (void)VerifiedFileIO::renameExclusive(output, member.stagingName, output, member.outputName,
                                              copied, &run->proven);
        // Only now: a read-only mode on the staging file would make a
        // resumed run's read-write reopen fail.
        FileOperationSteps::applySourceMode(VerifiedFileIO::pinnedDirectory(member.sourceFolder),
                                            member.sourceName, member.sourceProof.version, output,
                                            member.outputName, copied.version);
    };
    co_await io(cancellation, std::move(commit));
    co_await boundary(FileOperationBoundary::afterCommit(index));
}

Task<void> FileOperationCoordinator::commitRename(FileOperationRecord& record,
                                                  const MemberTransfer& member,
                                                  Cancellation cancellation) {
    FileMemberCheckpoint& verified = record.checkpoints[member.index];
    verified.phase = std::max(verified.phase, FileMemberPhase::verified);
    // The output will be the source file itself, so its proof is the source's proof and no content
    // is copied or staged.
    verified.destinationVersion = member.sourceProof.version;
    verified.destinationSHA256 = member.sourceProof.sha256;
    // Saved while the source still has its old name. After the rename that name is empty, and a
    // resumed run has to recognise the file at the output from these facts.
    co_await save(record, {});

    const auto index = static_cast<std::int64_t>(member.index);
    co_await boundary(FileOperationBoundary::beforeCommit(index));
    auto commit = [member, run = cancellation](const VerifiedFileIO::Cancelled&) {
        (void)VerifiedFileIO::renameExclusive(VerifiedFileIO::pinnedDirectory(member.sourceFolder),
                                              member.sourceName,
                                              VerifiedFileIO::pinnedDirectory(member.outputFolder),
                                              member.outputName, member.sourceProof, &run->proven);
    };
    co_await io(cancellation, std::move(commit));
    co_await boundary(FileOperationBoundary::afterCommit(index));
}

Task<void> FileOperationCoordinator::settleTransfer(FileOperationRecord& record, std::size_t index,
                                                    Cancellation cancellation) {
    const FileMemberPhase phase = record.checkpoints[index].phase;
    // A move that took over an earlier copy's output leaves its source, as
    // a move by copy does, until that source is removed.
    const bool copyingMove = record.plan.action == FileAction::move &&
                             (record.transferUsesCopy == true || tookOverCopy(record, index));
    // Reached after a fresh transfer and also after a reproved output whose commit was never
    // saved.
    if (phase <= FileMemberPhase::verified) {
        // Changed in memory only; for a plain copy or a rename it is saved below together with the
        // location change, so the journal never shows one without the other.
        record.checkpoints[index].phase = FileMemberPhase::committed;
        if (copyingMove) {
            // The source stays until every output is committed and proven.
            co_await save(record, {});
            // No location change is recorded yet: removeHeldSource does that once the source is
            // gone.
            co_return;
        }
    } else if (copyingMove &&
               (phase == FileMemberPhase::committed || phase == FileMemberPhase::sourceHeld)) {
        // A resumed move whose source is still in place or held has nothing new to save, and its
        // phase must not be touched before the removal.
        co_return;
    }
    FileMemberLocationChange change = co_await location(record, index, cancellation);
    std::vector<FileMemberLocationChange> changes{std::move(change)};
    co_await save(record, std::move(changes));
}

} // namespace zorvik
