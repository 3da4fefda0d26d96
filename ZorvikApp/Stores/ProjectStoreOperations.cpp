#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <exception>
#include <utility>

namespace zorvik::app {

std::shared_ptr<ProjectFileOperationQueue> ProjectStore::makeFileQueue() {
    auto queue = ProjectFileOperationQueue::make(repository_, *scheduler_, operationBoundary_,
                                                 services_.runtime);
    std::weak_ptr<ProjectStore> weak = weak_from_this();
    queue->didChange = [weak](ProjectFileOperationStatus status) {
        return queueStatusChanged(weak, std::move(status));
    };
    std::weak_ptr<ProjectFileOperationQueue> weakQueue = queue;
    queue->didMutateFiles = [weak, weakQueue] {
        return queueMutatedFiles(weak, weakQueue);
    };
    return queue;
}

// Republishes the queue's status and reloads the facts it changed. The queue
// waits for this before it goes on, so every checkpoint is followed by a
// full reload of the decision facts. A publication whose journal is the one
// the facts were read with (a refresh, resume or pause that moved nothing)
// reloads nothing: an opening of a large project published the same
// snapshot of every photo four times.
Task<void> ProjectStore::queueStatusChanged(std::weak_ptr<ProjectStore> weak,
                                            ProjectFileOperationStatus status) {
    std::shared_ptr<ProjectStore> store = weak.lock();
    if (!store || !store->valid_) {
        co_return;
    }
    const bool needsFacts = store->queueLink_.publicationNeedsFacts(status);
    store->fileOperations = std::move(status);
    if (!needsFacts) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await store->reloadDecisionFacts();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        store->showOperationsError(failure);
    }
}

Task<void> ProjectStore::queueMutatedFiles(std::weak_ptr<ProjectStore> weak,
                                           std::weak_ptr<ProjectFileOperationQueue> queue) {
    std::shared_ptr<ProjectStore> store = weak.lock();
    if (!store) {
        co_return;
    }
    std::shared_ptr<ProjectFileOperationQueue> owner = queue.lock();
    store->queueLink_.filesMutated(owner ? owner->status().activeID : std::nullopt);
    if (store->filesChanged) {
        co_await store->filesChanged();
    }
}

void ProjectStore::showOperationsError(const std::exception_ptr& failure) {
    ProjectFileOperationStatus shown = fileOperations.value();
    shown.error = errorDescription(failure);
    fileOperations = std::move(shown);
}

ProjectFileOperationQueue& ProjectStore::fileQueue() {
    return *queueLink_.queue();
}

Task<void> ProjectStore::resumeOperations(bool recoverInterrupted) {
    if (!valid_ || !decisionChain_.admitting() || closingTask_ || !sourceStatus->available()) {
        co_return;
    }
    queueLink_.activate();
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    std::exception_ptr failure;
    try {
        co_await queue->resume(recoverInterrupted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showOperationsError(failure);
    }
}

} // namespace zorvik::app
