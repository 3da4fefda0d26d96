#include "ZorvikApp/ProjectStores/ProjectStore.h"

#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <exception>
#include <utility>

namespace zorvik::app {

namespace {

std::optional<GroupDecision> storedDecision(std::optional<PhotoDecision> decision) {
    if (!decision) {
        return std::nullopt;
    }
    return *decision == PhotoDecision::selected ? GroupDecision::selected : GroupDecision::rejected;
}

} // namespace

Task<void> ProjectStore::decide(std::optional<PhotoDecision> decision, GroupID groupID) {
    co_await mutateDecision(recordDecision(decision, groupID));
}

Task<void> ProjectStore::undoLastDecision() {
    co_await mutateDecision(undoLatest());
}

bool ProjectStore::canUndo() const {
    return valid_ && acceptingDecisions_ && pendingDecisions.value() == 0 &&
           undoTarget->has_value();
}

void ProjectStore::acceptDecisions() {
    // Closing is final: a store whose closing began never takes decisions
    // again, whoever asks.
    if (valid_ && !closingTask_) {
        acceptingDecisions_ = true;
    }
}

// The mutations form a chain: each body starts after the previous one has
// ended (its failure included), so decisions reach the journal in the order
// they were asked for, and a refused one does not stop those behind it. The
// body runs in a task of its own, so a caller that gives up does not cut a
// journaled decision off from its reload and queue wake-up.
Task<void> ProjectStore::mutateDecision(Task<void> body) {
    if (!valid_ || !acceptingDecisions_) {
        throw ProjectError::conflict("Project is closing");
    }
    pendingDecisions = pendingDecisions.value() + 1;
    const SharedTask<void> predecessor = decisionMutation_;
    const SharedTask<void> mutation = startTask(afterPredecessor(predecessor, std::move(body)));
    decisionMutation_ = mutation;
    std::exception_ptr failure;
    try {
        co_await mutation;
    } catch (...) {
        failure = std::current_exception();
    }
    pendingDecisions = pendingDecisions.value() - 1;
    if (pendingDecisions.value() == 0) {
        for (const OneShot<>& waiter : std::exchange(decisionWaiters_, {})) {
            waiter.resume();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<void> ProjectStore::afterPredecessor(SharedTask<void> predecessor, Task<void> body) {
    if (predecessor) {
        try {
            co_await predecessor;
        } catch (...) {
            // Its caller has it; this mutation goes on regardless.
        }
    }
    if (!valid_) {
        throw ProjectError::conflict("Project is closed");
    }
    co_await std::move(body);
}

Task<void> ProjectStore::waitForDecisions() {
    if (pendingDecisions.value() == 0) {
        co_return;
    }
    const OneShot<> waiter;
    decisionWaiters_.push_back(waiter);
    co_await waiter;
}

Task<void> ProjectStore::recordDecision(std::optional<PhotoDecision> decision, GroupID groupID) {
    (void)co_await repository_->decideAndEnqueue(groupID, storedDecision(decision));
    co_await reloadDecisionFacts();
    operationsActivated_ = true;
    fileQueue();
    const std::shared_ptr<ProjectFileOperationQueue> queue = fileQueue_;
    if (queue->closed()) {
        // Closing began meanwhile: the operation waits in the journal for
        // the project's next opening.
        co_return;
    }
    co_await queue->refresh();
    // A paused queue lists the new operation without running it.
    queue->startWorker();
}

Task<void> ProjectStore::undoLatest() {
    const std::optional<FileOperationRecord> target =
        co_await repository_->undoTarget(std::nullopt);
    if (!target) {
        co_return;
    }
    fileQueue();
    const std::shared_ptr<ProjectFileOperationQueue> queue = fileQueue_;
    const bool wasPaused = queue->status().paused;
    // The operation being undone may be the one running: it stops resumable
    // before its undo is journaled.
    co_await queue->pause();

    std::exception_ptr failure;
    try {
        const CommittedFileDecision committed = co_await repository_->enqueueUndo(target->plan.id);
        co_await reloadDecisionFacts();
        operationsActivated_ = true;
        if (sourceStatus->available()) {
            // Clears the pause and marks the undo, which runs ahead of the
            // operation it reverses.
            co_await queue->retry(committed.operation.plan.id);
        } else {
            // Listed, and left paused until the source folder is back.
            co_await queue->refresh();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (!wasPaused && sourceStatus->available()) {
        try {
            co_await queue->resume(true);
        } catch (...) {
            // The undo's own failure is the one the caller must see.
        }
    }
    std::rethrow_exception(failure);
}

Task<void> ProjectStore::retryOperations(std::optional<OperationID> id) {
    if (!valid_ || closingTask_) {
        co_return;
    }
    fileQueue();
    const std::shared_ptr<ProjectFileOperationQueue> queue = fileQueue_;
    std::exception_ptr failure;
    try {
        co_await queue->retry(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showOperationsError(failure);
    }
}

void ProjectStore::clearCaches() {
    (void)startTask(clearingCaches());
}

Task<void> ProjectStore::clearingCaches() {
    if (services_.clearImageCaches) {
        co_await services_.clearImageCaches();
    }
    faceClarity_->invalidate();
    modelClarity_->invalidate();
    status = text("缓存已清空", "Caches cleared");
}

} // namespace zorvik::app
