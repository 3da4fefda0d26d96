#include "ZorvikApp/Stores/ProjectStore.h"

#include <exception>
#include <utility>

namespace zorvik::app {

std::vector<SharedTask<void>> ProjectStore::runningJobs() const {
    std::vector<SharedTask<void>> jobs = jobs_.running();
    if (const SharedTask<void>& refresh = sourceWatch_.refreshing()) {
        jobs.push_back(refresh);
    }
    return jobs;
}

Task<void> ProjectStore::awaitJobs(std::vector<SharedTask<void>> jobs) {
    for (const SharedTask<void>& job : jobs) {
        try {
            co_await job;
        } catch (...) {
            // A job's failure (or cancellation) stays with the job: it
            // published what it had to say itself.
        }
    }
}

// Quiets the store before its window shows another project, leaving it valid
// so that an abandoned switch can give it back.
Task<void> ProjectStore::suspendForProjectSwitch() {
    decisionChain_.stopAdmitting();
    const std::vector<SharedTask<void>> jobs = runningJobs();
    cancelScan();
    sourceWatch_.cancelRefresh();
    co_await finishWaitingDecisions();
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    // A running copy stops resumable; the worker has ended when this returns.
    // A stop, not a pause: given back, the store goes on as the user left it.
    co_await queue->stop();
    co_await awaitJobs(jobs);
    co_await decisionChain_.idle();
}

// Everything before the closing task starts runs without suspending, so a
// second close() always finds the task and only waits for it.
Task<void> ProjectStore::close() {
    if (!closingTask_) {
        stopClarity();
        queueState_.stopWatchingHolder();
        decisionChain_.stopAdmitting();
        std::vector<SharedTask<void>> jobs = runningJobs();
        cancelScan();
        sourceWatch_.cancelRefresh();
        sourceWatch_.stopWatching();
        closingTask_ = startTask(closing(std::move(jobs)));
    }
    const SharedTask<void> running = closingTask_;
    co_await running;
}

Task<void> ProjectStore::finishWaitingDecisions() {
    // A decision still asking the journal may be about to wait for its
    // files: that is known once each has been stored, refused or parked.
    co_await decisionChain_.rested();
    if (decisionChain_.waitsForFiles()) {
        // The queue runs on meanwhile (an operation it starts after them
        // stops resumable below); the files' watch and the analysis are
        // already stopped, and no new decision is admitted.
        const OneShot<> ended;
        const TimerId limit = services_.clock.schedule(
            services_.clock.now() + waitingDecisionsLimit, [ended] { ended.resume(); });
        (void)startTask(signalIdle(ended));
        co_await ended;
        services_.clock.cancel(limit);
    }
    // Those still waiting end at the queue's next publication, unstored.
    waitsDropped_ = true;
}

Task<void> ProjectStore::signalIdle(OneShot<> idle) {
    co_await decisionChain_.idle();
    idle.resume();
}

Task<void> ProjectStore::closing(std::vector<SharedTask<void>> jobs) {
    co_await finishWaitingDecisions();
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    // From here on decisions still in flight journal their operations
    // without starting them; they run at the project's next opening.
    queue->close();
    co_await queue->stop();
    co_await awaitJobs(std::move(jobs));
    co_await decisionChain_.idle();

    // The final state of the journal, published while the store is still
    // valid: an interrupted copy shows as paused.
    std::exception_ptr failure;
    try {
        co_await queue->refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showOperationsError(failure);
    }
    // The queue's worker has ended: another process may run it now.
    if (queueState_.claimed()) {
        try {
            co_await repository_->releaseFileQueue();
        } catch (...) {
            // Released with the repository at the latest.
        }
    }
    // And the facts that state made stale (the queue did not wait for them).
    if (queueFacts_) {
        const SharedTask<void> facts = queueFacts_;
        co_await facts;
    }

    valid_ = false;
    sourceWatch_.forgetRefresh();
    jobs_.end();
    scanning = false;
}

} // namespace zorvik::app
