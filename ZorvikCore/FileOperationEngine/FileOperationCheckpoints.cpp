/*
 * Writes an operation's record to the repository step by step and turns a run's error into a
 * stored state. save is the one path for writing: it replaces the caller's record with the stored
 * one, so that the next save starts from the right revision. failed goes through save as well,
 * while notify and boundary call the optional hooks and do nothing when those are empty.
 */
#include "ZorvikCore/FileOperationEngine/FileOperationCheckpoints.h"

#include "ZorvikCore/FileOperationEngine/FileOperationInterruption.h"
#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <utility>

namespace zorvik {

namespace {

// An exception_ptr cannot be inspected directly, so the error is thrown again and sorted by its
// handler.
bool isInterruption(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileOperationInterruption&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

FileOperationCheckpoints::FileOperationCheckpoints(std::shared_ptr<ProjectRepository> repository,
                                                   BoundaryHook boundary,
                                                   CheckpointObserver didCheckpoint)
    : repository_(std::move(repository)), boundary_(std::move(boundary)),
      didCheckpoint_(std::move(didCheckpoint)) {}

Task<void> FileOperationCheckpoints::save(FileOperationRecord& record,
                                          std::vector<FileMemberLocationChange> locations,
                                          bool notify) const {
    // A stop's kind lives as long as its error: a run that starts again
    // clears the error, and with it the kind.
    if (!record.error) {
        record.stopKind.reset();
    }
    // Read before the call, so that the repository gets the revision this change was based on. The
    // record is replaced only after the call succeeds; if it throws, the caller keeps its own
    // version.
    const std::int64_t expectedRevision = record.revision;
    FileOperationRecord stored =
        co_await repository_->checkpointOperation(record, expectedRevision, std::move(locations));
    record = std::move(stored);
    if (notify) {
        co_await this->notify(record);
    }
}

Task<void> FileOperationCheckpoints::notify(const FileOperationRecord& record) const {
    if (didCheckpoint_) {
        co_await didCheckpoint_(record);
    }
}

Task<void> FileOperationCheckpoints::boundary(FileOperationBoundary point) const {
    if (boundary_) {
        co_await boundary_(point);
    }
}

Task<FileOperationRecord> FileOperationCheckpoints::failed(OperationID id,
                                                           std::exception_ptr error) const {
    // This comes before the repository is touched, so an interruption leaves the stored record
    // just as the last checkpoint wrote it.
    if (isInterruption(error)) {
        std::rethrow_exception(error);
    }
    FileOperationRecord record = co_await repository_->operation(id);
    if (terminal(record.state)) {
        co_return record;
    }
    // The final state is thus always written over a running record. The observer is not told of
    // this intermediate save, and the second save uses the revision the first one returned.
    if (record.state != FileOperationState::running) {
        record.state = FileOperationState::running;
        co_await save(record, {}, false);
    }
    if (isCancellation(error)) {
        record.state = FileOperationState::paused;
    } else if (record.hasFilesystemProgress()) {
        record.state = FileOperationState::partial;
    } else {
        record.state = FileOperationState::blocked;
    }
    // Must be set before save, which clears the stop kind of a record without an error.
    record.error = errorDescription(error, "Unknown file operation failure");
    // A pause is no stop; a stop says why, as its throw site knew it.
    record.stopKind = record.state == FileOperationState::paused
                          ? std::nullopt
                          : std::optional(stopKindOf(error).value_or(FileOperationStopKind::other));
    co_await save(record, {});
    co_return record;
}

} // namespace zorvik
