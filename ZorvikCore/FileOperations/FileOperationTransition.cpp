#include "ZorvikCore/FileOperations/FileOperationTransition.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <limits>

namespace zorvik::FileOperationTransition {

namespace {

using State = FileOperationState;

// Bound evidence: present in the stored revision means present and equal in
// the candidate; absent may stay absent or be set.
template <class T>
bool fixedOnceSet(const std::optional<T>& next, const std::optional<T>& previous) {
    return !previous || next == previous;
}

// The staging file's identity is recorded at its creation and again, with its
// final size and modification time, once verified: only the resource and a
// recorded birth time are fixed.
bool keepsStagingIdentity(const std::optional<SourceVersion>& next,
                          const std::optional<SourceVersion>& previous) {
    if (!previous) {
        return true;
    }
    return next && next->resourceID == previous->resourceID &&
           (!previous->createdNanoseconds ||
            next->createdNanoseconds == previous->createdNanoseconds);
}

bool keepsUndoBinding(const std::optional<FileMemberUndoCheckpoint>& next,
                      const std::optional<FileMemberUndoCheckpoint>& previous) {
    if (!previous) {
        return true;
    }
    return next && (*next == *previous || next->preserves(*previous));
}

bool keepsEvidence(const FileMemberCheckpoint& next, const FileMemberCheckpoint& previous) {
    return next.memberID == previous.memberID && next.phase >= previous.phase &&
           fixedOnceSet(next.sourceSHA256, previous.sourceSHA256) &&
           fixedOnceSet(next.executionSourceVersion, previous.executionSourceVersion) &&
           fixedOnceSet(next.sourceDirectory, previous.sourceDirectory) &&
           fixedOnceSet(next.sourceName, previous.sourceName) &&
           (!previous.sourceDirectory || (next.sourceAvailability == previous.sourceAvailability &&
                                          next.sourceOutputPath == previous.sourceOutputPath)) &&
           fixedOnceSet(next.destinationDirectory, previous.destinationDirectory) &&
           fixedOnceSet(next.sourceHoldingDirectoryID, previous.sourceHoldingDirectoryID) &&
           fixedOnceSet(next.sourceHoldingDirectoryCreatedNanoseconds,
                        previous.sourceHoldingDirectoryCreatedNanoseconds) &&
           fixedOnceSet(next.sourceHoldingVersion, previous.sourceHoldingVersion) &&
           fixedOnceSet(next.sourceFromOperationID, previous.sourceFromOperationID) &&
           fixedOnceSet(next.outputFromOperationID, previous.outputFromOperationID) &&
           fixedOnceSet(next.trashDirectory, previous.trashDirectory) &&
           fixedOnceSet(next.trashPath, previous.trashPath) &&
           keepsStagingIdentity(next.stagingVersion, previous.stagingVersion) &&
           fixedOnceSet(next.destinationVersion, previous.destinationVersion) &&
           fixedOnceSet(next.destinationSHA256, previous.destinationSHA256) &&
           fixedOnceSet(next.keptOutput, previous.keptOutput) &&
           keepsUndoBinding(next.undo, previous.undo);
}

// A member whose committed output is gone while its source is still there
// (before the source's removal) starts its transfer again (`pending`): a
// move that took over an earlier copy's output carries the decision out as
// a plain move, and a copy (also one that took over an earlier copy), or a
// move that copied, copies its source once more. The output's facts, the
// staging file's (renamed to that output) and the source's holding are
// cleared (the source is back under its name by then, its holding folder
// empty and adopted again as a crash-left one); the source's own facts stay.
bool restartsTransfer(const FileMemberCheckpoint& next, const FileMemberCheckpoint& previous,
                      FileAction action, bool copied) {
    const bool takenOver =
        action == FileAction::move && previous.outputFromOperationID && !previous.stagingVersion;
    const bool copying =
        copied && (action == FileAction::copy ||
                   (action == FileAction::move && !previous.outputFromOperationID));
    if ((!takenOver && !copying) || previous.phase < FileMemberPhase::committed ||
        previous.phase > FileMemberPhase::sourceHeld || next.phase != FileMemberPhase::pending) {
        return false;
    }
    FileMemberCheckpoint restarted = restartedTransfer(previous);
    restarted.error = next.error;
    return next == restarted;
}

// `blocked` promises that no file was touched. Once a record has file-system
// progress (a member left `pending`, or a holding folder, packet or cleanup
// holder was created), a failure must be recorded as `partial` so that resume
// and undo look for the member's file; entering `blocked` is refused. A
// record already stored as blocked may stay so, but may not gain progress.
bool blockedDespiteProgress(const FileOperationRecord& next, const FileOperationRecord& previous) {
    if (next.state != State::blocked) {
        return false;
    }
    if (previous.state == State::blocked) {
        return next.hasFilesystemProgress() && !previous.hasFilesystemProgress();
    }
    return next.hasFilesystemProgress() || previous.hasFilesystemProgress();
}

} // namespace

bool permits(State previous, State next) {
    switch (previous) {
    case State::queued:
        return next == State::queued || next == State::running || next == State::paused ||
               next == State::blocked || next == State::superseded;
    case State::running:
        return next == State::running || next == State::paused || next == State::blocked ||
               next == State::partial || next == State::completed;
    case State::paused:
        return next == State::paused || next == State::running;
    case State::blocked:
        return next == State::blocked || next == State::running;
    case State::partial:
        return next == State::partial || next == State::running;
    case State::completed:
    case State::superseded:
    case State::undone:
        return false;
    }
    return false;
}

void validate(const FileOperationRecord& next, const FileOperationRecord& previous,
              std::int64_t expectedRevision) {
    if (expectedRevision == std::numeric_limits<std::int64_t>::max() ||
        previous.revision != expectedRevision || !(next.plan == previous.plan) ||
        !(next.createdAt == previous.createdAt)) {
        throw ProjectError::conflict("File operation changed during execution");
    }
    if (terminal(previous.state)) {
        throw ProjectError::conflict("Cannot change a terminal file operation");
    }
    if (!permits(previous.state, next.state) ||
        (next.state == State::superseded && previous.hasFilesystemProgress()) ||
        blockedDespiteProgress(next, previous)) {
        throw ProjectError::conflict("Invalid operation state transition");
    }
    if (next.checkpoints.size() != previous.checkpoints.size()) {
        throw ProjectError::invalid("Changed member checkpoint list");
    }
    if (!fixedOnceSet(next.preparedOutput, previous.preparedOutput)) {
        throw ProjectError::conflict("Cannot replace the bound output identity");
    }
    if (!fixedOnceSet(next.transferUsesCopy, previous.transferUsesCopy)) {
        throw ProjectError::conflict("Cannot replace a started transfer strategy");
    }
    for (std::size_t i = 0; i < next.checkpoints.size(); ++i) {
        if (!keepsEvidence(next.checkpoints[i], previous.checkpoints[i]) &&
            !restartsTransfer(next.checkpoints[i], previous.checkpoints[i], next.plan.action,
                              previous.transferUsesCopy == true)) {
            throw ProjectError::conflict(
                "Cannot regress a member checkpoint or replace its verified identity");
        }
    }
}

FileMemberCheckpoint restartedTransfer(FileMemberCheckpoint checkpoint) {
    checkpoint.phase = FileMemberPhase::pending;
    checkpoint.outputFromOperationID.reset();
    checkpoint.destinationVersion.reset();
    checkpoint.destinationSHA256.reset();
    checkpoint.stagingVersion.reset();
    checkpoint.sourceHoldingDirectoryID.reset();
    checkpoint.sourceHoldingDirectoryCreatedNanoseconds.reset();
    checkpoint.sourceHoldingVersion.reset();
    return checkpoint;
}

} // namespace zorvik::FileOperationTransition
