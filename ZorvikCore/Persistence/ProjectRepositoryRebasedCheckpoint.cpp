// ProjectRepository::checkpointRebasedOperation: after a crash or a remount,
// recovery may reach the same folders and files under new identities (a new
// device number, a new mount path) and rebase the record on them. The
// rebased record is stored only when every difference from the stored one is
// such a re-identification; whatever records what the operation did (plan,
// phases, digests, names, state, errors, strategy) must stay exactly as
// stored.
//
// The check builds a candidate from the stored record, taking the rebased
// value of each field that may change only where its rule accepts it, and
// then requires the candidate to equal the rebased record as a whole.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Persistence/EvidenceText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <limits>

namespace zorvik {

namespace {

[[noreturn]] void refuse(const char* message) {
    throw ProjectError::conflict(message);
}

// The same folder: equal in every field, or the same volume, directory and
// birth time (all recorded on both sides) with the same case rule, whatever
// its path and bookmark now are.
std::optional<SourceReference> rebasedFolder(const std::optional<SourceReference>& stored,
                                             const std::optional<SourceReference>& rebased) {
    if (!stored && !rebased) {
        return std::nullopt;
    }
    if (!stored || !rebased) {
        refuse("Recovery changed a bound directory");
    }
    if (*stored == *rebased || stored->sameDirectoryAcrossRemount(*rebased)) {
        return rebased;
    }
    refuse("Recovery changed a bound directory");
}

enum class VersionRule { wholeVersion, sameObjectOnly };

std::optional<SourceVersion> rebasedVersion(const std::optional<SourceVersion>& stored,
                                            const std::optional<SourceVersion>& rebased,
                                            VersionRule rule) {
    if (!stored && !rebased) {
        return std::nullopt;
    }
    if (!stored || !rebased) {
        refuse("Recovery changed a file identity or version");
    }
    const bool same = *stored == *rebased || (rule == VersionRule::wholeVersion
                                                  ? stored->sameVersionAcrossRemount(*rebased)
                                                  : stored->sameObjectAcrossRemount(*rebased));
    if (!same) {
        refuse("Recovery changed a file identity or version");
    }
    return rebased;
}

// Two holder folder identities ("<device>:<inode>") name one object: the
// same inode part and the same recorded birth time.
bool sameHolder(const std::string& stored, std::optional<std::int64_t> storedCreated,
                const std::string& rebased, std::optional<std::int64_t> rebasedCreated) {
    const SourceVersion before{.byteCount = 0,
                               .modifiedNanoseconds = 0,
                               .resourceID = stored,
                               .createdNanoseconds = storedCreated};
    const SourceVersion after{.byteCount = 0,
                              .modifiedNanoseconds = 0,
                              .resourceID = rebased,
                              .createdNanoseconds = rebasedCreated};
    return before.sameObjectAcrossRemount(after);
}

// `stored` was the stored destination folder's path joined with `name` and
// `rebased` is the rebased destination folder's path joined with it.
bool pathRebases(const std::optional<std::string>& stored,
                 const std::optional<std::string>& rebased, const std::string& name,
                 const std::optional<SourceReference>& storedFolder,
                 const std::optional<SourceReference>& rebasedFolder) {
    return stored && rebased && storedFolder && rebasedFolder &&
           evidenceText::same(*stored, evidenceText::joined(storedFolder->lastKnownPath, name)) &&
           evidenceText::same(*rebased, evidenceText::joined(rebasedFolder->lastKnownPath, name));
}

void rebaseCheckpoint(FileMemberCheckpoint& candidate, const FileMemberCheckpoint& s,
                      const FileMemberCheckpoint& n, const FileMemberPlan& member,
                      bool restorationUndo) {
    candidate.sourceDirectory = rebasedFolder(s.sourceDirectory, n.sourceDirectory);
    candidate.destinationDirectory = rebasedFolder(s.destinationDirectory, n.destinationDirectory);
    candidate.trashDirectory = rebasedFolder(s.trashDirectory, n.trashDirectory);

    candidate.executionSourceVersion = rebasedVersion(
        s.executionSourceVersion, n.executionSourceVersion, VersionRule::wholeVersion);
    candidate.destinationVersion =
        rebasedVersion(s.destinationVersion, n.destinationVersion, VersionRule::wholeVersion);
    candidate.sourceHoldingVersion =
        rebasedVersion(s.sourceHoldingVersion, n.sourceHoldingVersion, VersionRule::wholeVersion);
    // A staging file is still being written: only its identity is kept.
    candidate.stagingVersion =
        rebasedVersion(s.stagingVersion, n.stagingVersion, VersionRule::sameObjectOnly);

    if (s.undo && s.undo->cleanup && n.undo && n.undo->cleanup && candidate.undo &&
        candidate.undo->cleanup) {
        const auto& stored = *s.undo->cleanup;
        const auto& rebased = *n.undo->cleanup;
        auto& cleanup = *candidate.undo->cleanup;
        cleanup.directory = *rebasedFolder(stored.directory, rebased.directory);
        cleanup.version =
            *rebasedVersion(stored.version, rebased.version, VersionRule::wholeVersion);
        if (stored.holderDirectoryID.has_value() != rebased.holderDirectoryID.has_value()) {
            refuse("Recovery lost cleanup holder");
        }
        if (stored.holderDirectoryID && *stored.holderDirectoryID != *rebased.holderDirectoryID) {
            if (!sameHolder(*stored.holderDirectoryID, stored.holderCreatedNanoseconds,
                            *rebased.holderDirectoryID, rebased.holderCreatedNanoseconds)) {
                refuse("Recovery changed cleanup holder");
            }
            cleanup.holderDirectoryID = rebased.holderDirectoryID;
        }
    }

    // The output path an undo gives back moves with the original's folder.
    if (restorationUndo && s.sourceOutputPath != n.sourceOutputPath && s.undo &&
        s.undo->originalName && s.destinationDirectory && n.destinationDirectory &&
        pathRebases(s.sourceOutputPath, n.sourceOutputPath, *s.undo->originalName,
                    s.destinationDirectory, n.destinationDirectory)) {
        candidate.sourceOutputPath = n.sourceOutputPath;
    }

    if (s.trashPath != n.trashPath) {
        const std::string name(SourcePaths::lastComponent(member.sourceHoldingPath));
        if (!pathRebases(s.trashPath, n.trashPath, name, s.destinationDirectory,
                         n.destinationDirectory)) {
            refuse("Recovery changed the trashed member path");
        }
        candidate.trashPath = n.trashPath;
    }

    if (s.sourceHoldingDirectoryID.has_value() != n.sourceHoldingDirectoryID.has_value()) {
        refuse("Recovery lost holder identity");
    }
    if (s.sourceHoldingDirectoryID && *s.sourceHoldingDirectoryID != *n.sourceHoldingDirectoryID) {
        if (!sameHolder(*s.sourceHoldingDirectoryID, s.sourceHoldingDirectoryCreatedNanoseconds,
                        *n.sourceHoldingDirectoryID, n.sourceHoldingDirectoryCreatedNanoseconds)) {
            refuse("Recovery replaced source holder");
        }
        candidate.sourceHoldingDirectoryID = n.sourceHoldingDirectoryID;
    }
}

} // namespace

Task<FileOperationRecord>
ProjectRepository::checkpointRebasedOperation(FileOperationRecord rebased,
                                              std::int64_t expectedRevision) {
    return perform([this, rebased = std::move(rebased), expectedRevision] {
        return connection().transaction(
            [&] { return checkpointRebasedOperationBody(rebased, expectedRevision); });
    });
}

FileOperationRecord
ProjectRepository::checkpointRebasedOperationBody(const FileOperationRecord& rebased,
                                                  std::int64_t expectedRevision) {
    const auto stored = operationOnStrand(rebased.plan.id);
    if (expectedRevision == std::numeric_limits<std::int64_t>::max() ||
        stored.revision != expectedRevision || stored.state != FileOperationState::running ||
        stored.checkpoints.size() != rebased.checkpoints.size()) {
        refuse("Recovery checkpoint changed");
    }
    auto candidate = stored;
    candidate.preparedOutput = rebasedFolder(stored.preparedOutput, rebased.preparedOutput);
    const auto action = stored.plan.action;
    const bool restorationUndo =
        stored.plan.undoOf && (action == FileAction::move || action == FileAction::trash);
    for (std::size_t i = 0; i < stored.checkpoints.size(); ++i) {
        rebaseCheckpoint(candidate.checkpoints[i], stored.checkpoints[i], rebased.checkpoints[i],
                         stored.plan.members[i], restorationUndo);
    }
    if (!(candidate == rebased)) {
        refuse("Recovery attempted to rewrite operation evidence");
    }
    auto next = rebased;
    next.revision = expectedRevision + 1;
    next.updatedAt = Date::now();
    journal().update(next);
    bumpRevisionOnStrand();
    return next;
}

} // namespace zorvik
