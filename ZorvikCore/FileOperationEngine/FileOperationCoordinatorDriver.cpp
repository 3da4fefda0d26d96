// The forward driver: the stages of a copy or move in their fixed order; a
// failure becomes a resumable record state through FileOperationCheckpoints.

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"

#include "ZorvikCore/FileOperationEngine/EmptyHolders.h"
#include "ZorvikCore/FileOperationEngine/FileOperationStopCause.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

namespace zorvik {

Task<FileOperationRecord> FileOperationCoordinator::perform(OperationID id, Run run) {
    co_await onStrand();
    FileOperationRecord record = co_await repository_->operation(id);
    if (terminal(record.state)) {
        co_return record;
    }
    const auto cancellation = std::make_shared<OperationCancellation>();
    std::exception_ptr failure;
    try {
        co_await (this->*run)(record, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return record;
    }
    failure = co_await withFolderCause(failure, record.plan.source, blocking_);
    co_return co_await failed(id, failure);
}

Task<void> FileOperationCoordinator::runForward(FileOperationRecord& record,
                                                Cancellation cancellation) {
    const FileOperationPlan& plan = record.plan;

    const std::vector<FileOperationRecord> history = co_await repository_->operations(plan.groupID);
    for (const auto& other : history) {
        if (other.plan.undoOf == plan.id && !terminal(other.state)) {
            throw ProjectError::conflict("This forward intent has a pending undo");
        }
    }
    for (const auto& other : history) {
        if (other.plan.decisionRevision < plan.decisionRevision && !terminal(other.state) &&
            (other.plan.undoOf || other.hasFilesystemProgress())) {
            throw ProjectError::conflict(
                "An earlier operation requires recovery before this decision");
        }
    }
    if (plan.action == FileAction::markOnly) {
        throw ProjectError::invalid("Unsupported file operation");
    }

    record.state = FileOperationState::running;
    record.error.reset();
    co_await save(record, {});

    co_await rebase(record, cancellation);
    co_await prepare(record, cancellation);
    const bool trash = record.plan.action == FileAction::trash;
    // The last trashed member is stored with the completion: only the final
    // proofs run between the two, which change nothing on disk, and a run
    // stopped there finds that packet in the Trash and proves it again.
    std::vector<FileMemberLocationChange> unstored;
    const std::size_t count = record.plan.members.size();
    for (std::size_t index = 0; index < count; ++index) {
        if (trash) {
            co_await transferTrash(record, index, cancellation,
                                   index + 1 == count ? &unstored : nullptr);
        } else {
            co_await transfer(record, index, cancellation);
        }
    }
    bool sourcesLeft = record.plan.action == FileAction::move && record.transferUsesCopy == true;
    for (std::size_t index = 0; index < count; ++index) {
        sourcesLeft = sourcesLeft || tookOverCopy(record, index);
    }
    if (sourcesLeft) {
        co_await removeSources(record, cancellation);
    }
    co_await proveOutputs(record, cancellation);

    for (auto& checkpoint : record.checkpoints) {
        checkpoint.phase = FileMemberPhase::completed;
        checkpoint.error.reset();
    }
    record.state = FileOperationState::completed;
    co_await save(record, std::move(unstored));
    co_await EmptyHolders::sweep(blocking_, record, std::nullopt);
}

} // namespace zorvik
