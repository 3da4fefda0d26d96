#pragma once

#include "ZorvikCore/FileOperationEngine/FileOperationBoundary.h"
#include "ZorvikCore/FileOperations/FileMemberLocationChange.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Runtime/Task.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace zorvik {

class ProjectRepository;

// How a driver of file operations writes its record, the same for the
// coordinator's forward and copy-undo runs and for the restoration undo: one
// checkpoint at a time, the test hook at each named boundary, and the failure
// path that turns any error into a state the next run resumes from.
//
// Set at construction and never changed; its calls run in the calling
// driver's task (on its strand) and touch nothing but the repository.
class FileOperationCheckpoints final {
public:
    // Awaited at the named points of an operation; may throw (a
    // FileOperationInterruption stops the operation resumably).
    using BoundaryHook = std::function<Task<void>(FileOperationBoundary)>;
    // Told of every record the engine has just checkpointed, where the steps
    // say so; must not throw.
    using CheckpointObserver = std::function<Task<void>(FileOperationRecord)>;

    // `boundary` and `didCheckpoint` may be empty.
    FileOperationCheckpoints(std::shared_ptr<ProjectRepository> repository, BoundaryHook boundary,
                             CheckpointObserver didCheckpoint);

    // One checkpoint: stores `record` at its next revision with the member
    // location changes, replaces it by the stored record and tells
    // didCheckpoint when `notify`. The repository's errors pass through.
    Task<void> save(FileOperationRecord& record, std::vector<FileMemberLocationChange> locations,
                    bool notify = true) const;

    // Tells didCheckpoint, when there is one, of `record`, stored by the
    // caller in another way (a rebased checkpoint).
    Task<void> notify(const FileOperationRecord& record) const;

    // Awaits the boundary hook, when there is one, at `point`.
    Task<void> boundary(FileOperationBoundary point) const;

    // The failure path of a run that failed with `error`: a
    // FileOperationInterruption is rethrown untouched; otherwise the record
    // is read again (whatever the steps changed without a checkpoint is
    // dropped: the journal holds what is true) and, unless terminal, stored
    // `paused` for a cancellation, `partial` with file-system progress and
    // `blocked` without, carrying the error's description ("Unknown file
    // operation failure" for what is not a std::exception) and, for a stop,
    // its kind (stopKindOf, `other` when the error carries none). Returns
    // the record as stored.
    Task<FileOperationRecord> failed(OperationID id, std::exception_ptr error) const;

private:
    const std::shared_ptr<ProjectRepository> repository_;
    const BoundaryHook boundary_;
    const CheckpointObserver didCheckpoint_;
};

} // namespace zorvik
