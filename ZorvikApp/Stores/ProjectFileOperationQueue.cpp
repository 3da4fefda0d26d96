/*
 * Carries out a project's journaled file operations one at a time and publishes their status to an
 * observer. Callers such as resume() and retry() refresh the records, change flags or retry marks,
 * then call startWorker(), which spawns work(). That loop repeats step(): re-read the journal,
 * choose with select(), execute through the coordinator, re-read and report. Checkpoints from the
 * engine update the same status between these steps. Other members can run at a co_await, so flags
 * are tested again after waits, while read tickets and the halts_ count tell an outdated result
 * from a newer one.
 */
#include "ZorvikApp/Stores/ProjectFileOperationQueue.h"

#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

namespace zorvik::app {

namespace {

bool unfinished(const FileOperationRecord& record) {
    return !terminal(record.state);
}

// A failure the engine stored in the record instead of throwing it.
std::optional<std::string> storedFailure(const FileOperationRecord& record) {
    // Error text counts only in these two states: a record that is queued again yields nothing
    // here, even if its error field is still filled.
    if (record.state == FileOperationState::blocked ||
        record.state == FileOperationState::partial) {
        return record.error;
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<ProjectFileOperationQueue>
ProjectFileOperationQueue::make(std::shared_ptr<ProjectRepository> repository,
                                BoundedTaskScheduler& scheduler, BoundaryHook boundary,
                                EngineRuntime& runtime) {
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required, because weak_from_this() and shared_from_this() are used later.
    return std::shared_ptr<ProjectFileOperationQueue>(new ProjectFileOperationQueue(
        std::move(repository), scheduler, std::move(boundary), runtime));
}

ProjectFileOperationQueue::ProjectFileOperationQueue(std::shared_ptr<ProjectRepository> repository,
                                                     BoundedTaskScheduler& scheduler,
                                                     BoundaryHook boundary, EngineRuntime& runtime)
    : repository_(std::move(repository)), scheduler_(scheduler), boundary_(std::move(boundary)),
      runtime_(runtime) {}

FileOperationCoordinator& ProjectFileOperationQueue::coordinator() {
    // Built on first use and not in the constructor, where weak_from_this() would still give an
    // empty pointer and every checkpoint would be dropped.
    if (!coordinator_) {
        std::weak_ptr<ProjectFileOperationQueue> self = weak_from_this();
        Executor& main = runtime_.main;
        coordinator_ = std::make_unique<FileOperationCoordinator>(
            repository_, scheduler_, runtime_.tasks.lane(Lane::userInitiated),
            runtime_.blocking.lane(Lane::utility), boundary_,
            std::make_shared<FreedesktopSystemTrashAccess>(),
            [self, &main](FileOperationRecord record) {
                return deliverCheckpoint(self, main, std::move(record));
            });
    }
    return *coordinator_;
}

Task<void>
ProjectFileOperationQueue::deliverCheckpoint(std::weak_ptr<ProjectFileOperationQueue> queue,
                                             Executor& main, FileOperationRecord record) {
    // The engine calls from its strand; the queue lives on the main executor.
    co_await resumeOn(main);
    // Locked only after the switch of executor, so a checkpoint waiting for its turn does not keep
    // the queue alive.
    if (auto strong = queue.lock()) {
        co_await strong->checkpoint(std::move(record));
    }
}

OneShot<> ProjectFileOperationQueue::nextPublication() {
    OneShot<> waiter;
    publicationWaiters_.push_back(waiter);
    return waiter;
}

Task<void> ProjectFileOperationQueue::publish() {
    co_await publish(status_);
}

Task<void> ProjectFileOperationQueue::publish(const ProjectFileOperationStatus& shown) {
    // The list is emptied before anyone is resumed, so a waiter that registers again during this
    // loop waits for the next publication and does not disturb the iteration. Waiters are resumed
    // even when no observer is set.
    for (const OneShot<>& waiter : std::exchange(publicationWaiters_, {})) {
        waiter.resume();
    }
    if (!didChange) {
        co_return;
    }
    // A copy of the observer: the owner may replace it while it runs.
    StatusObserver observer = didChange;
    // The observer takes its argument by value, so it works on the status as it was at this call,
    // whatever changes while it runs.
    co_await observer(shown);
}

Task<void> ProjectFileOperationQueue::checkpoint(FileOperationRecord record) {
    auto match = std::find_if(
        status_.records.begin(), status_.records.end(),
        [&record](const FileOperationRecord& listed) { return listed.plan.id == record.plan.id; });
    if (match != status_.records.end()) {
        *match = std::move(record);
    } else if (!unfinished(record)) {
        // The engine posts its checkpoints to this executor, where a read
        // begun after it stored the record may be shown first.
        ProjectFileOperationStatus shown = status_;
        // Only the temporary copy gets the finished record; status_ keeps the listing of the newer
        // read. The copy stays alive in this coroutine until the publication it is passed to by
        // reference has ended.
        shown.records.push_back(std::move(record));
        co_await publish(shown);
        co_return;
    }
    // An unfinished record that is not listed also ends here: it is not added, and the status is
    // published as it stands.
    co_await publish();
}

Task<void> ProjectFileOperationQueue::refresh() {
    // The ticket is taken before the read starts, so tickets order reads by their beginning and
    // not by their end.
    const std::uint64_t ticket = readBegins();
    co_await refresh(co_await repository_->unfinishedOperations(), ticket);
}

Task<void> ProjectFileOperationQueue::refresh(UnfinishedOperations read, std::uint64_t ticket) {
    // For example, reads 1 and 2 overlap and 2 ends first, setting newestReadShown_ to 2. When
    // read 1 ends, 1 < 2 holds and its records are discarded.
    if (ticket < newestReadShown_) {
        // A read begun after this one is shown already: this one may still
        // list an operation that has finished since. What is shown is
        // published again, as every refresh publishes (a decision waiting
        // for the queue looks again at each publication).
        co_await publish();
        co_return;
    }
    newestReadShown_ = ticket;
    co_await show(std::move(read));
}

Task<void> ProjectFileOperationQueue::show(UnfinishedOperations read) {
    // A damaged record is left out: it cannot run, and the rest still can.
    std::unordered_set<OperationID> open;
    for (const auto& record : read.listing.records) {
        open.insert(record.plan.id);
    }
    std::erase_if(retryIDs_, [&open](const OperationID& id) { return !open.contains(id); });
    // An error without an errorOf_, such as one from a failed refresh, is not tied to an operation
    // and therefore survives this; retry() clears it.
    if (errorOf_ && !open.contains(*errorOf_)) {
        status_.error.reset();
        errorOf_.reset();
    }
    status_.records = std::move(read.listing.records);
    status_.completedBefore = read.completedGroupsWithFiles;
    co_await publish();
}

Task<std::optional<FileOperationRecord>>
ProjectFileOperationQueue::executedRecord(OperationID id,
                                          std::optional<FileOperationRecord> ended) const {
    // Relies on a refresh just before it, since the listed record is preferred over the one the
    // engine returned.
    const auto listed =
        std::find_if(status_.records.begin(), status_.records.end(),
                     [&id](const FileOperationRecord& record) { return record.plan.id == id; });
    if (listed != status_.records.end()) {
        co_return std::optional<FileOperationRecord>(*listed);
    }
    // Finished: the unfinished listing no longer holds it, and the engine
    // returned it as stored; only an execution that threw leaves it to read.
    if (ended) {
        co_return ended;
    }
    std::optional<FileOperationRecord> finished;
    try {
        // Only a ProjectError counts as an absent record. Other exceptions pass through to step(),
        // which reports them and ends the loop.
        finished = co_await repository_->operation(id);
    } catch (const ProjectError&) {
        // Damaged or gone: as a listing that leaves it out.
    }
    co_return finished;
}

std::optional<FileOperationRecord>
ProjectFileOperationQueue::select(const std::vector<FileOperationRecord>& records,
                                  const std::unordered_set<OperationID>& retryIDs) {
    // Collected in a pass of its own, because an undo usually stands after its target in the list
    // and the target must already be known when the second pass meets it.
    std::unordered_set<OperationID> pendingUndoTargets;
    for (const auto& record : records) {
        if (unfinished(record) && record.plan.undoOf) {
            pendingUndoTargets.insert(*record.plan.undoOf);
        }
    }
    std::unordered_set<GroupID> decided;
    for (const auto& record : records) {
        // Skipped before the group is entered in the decided set, so an undo target does not use
        // up its group's turn and the undo behind it can still be chosen.
        if (!unfinished(record) || pendingUndoTargets.contains(record.plan.id)) {
            continue;
        }
        // With A (group 1, blocked), B (group 1, queued) and C (group 2, queued) and no marks, A
        // decides group 1 without being runnable, B is skipped here and C is returned. With A
        // marked for retry, A is returned.
        if (!decided.insert(record.plan.groupID).second) {
            continue;
        }
        if (record.state == FileOperationState::queued || retryIDs.contains(record.plan.id)) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<FileOperationRecord> ProjectFileOperationQueue::next() const {
    return select(status_.records, retryIDs_);
}

void ProjectFileOperationQueue::startWorker() {
    // There is no wait between testing worker_ and setting it, so two callers cannot both start a
    // worker. Asking next() first avoids spawning one that has nothing to do.
    if (closed_ || !runsHere_ || status_.paused || stopped_ || holds_ > 0 || worker_ || !next()) {
        return;
    }
    worker_ = spawn(runtime_.main, work(shared_from_this()));
}

Task<void> ProjectFileOperationQueue::work(std::shared_ptr<ProjectFileOperationQueue> queue) {
    const std::stop_token stop = co_await this_task::stopToken();
    while (true) {
        // Tested before each pass, since any of these can change while step() waits.
        if (queue->closed_ || !queue->runsHere_ || queue->status_.paused || queue->stopped_ ||
            queue->holds_ > 0 || stop.stop_requested()) {
            break;
        }
        const bool goOn = co_await queue->step(stop);
        if (!goOn) {
            break;
        }
    }
    queue->status_.activeID.reset();
    // Cleared before the last publication, so the observer already sees the queue idle. If someone
    // starts a new worker during that publication, startWorker() below finds it and does nothing.
    queue->worker_.reset();
    co_await queue->publish();
    // A resume or retry that arrived while this cancelled worker was
    // finishing found it still set and started nothing. (A hold that
    // cancelled it keeps the next one from starting.)
    if (stop.stop_requested() && !queue->status_.paused && !queue->stopped_) {
        queue->startWorker();
    }
}

Task<bool> ProjectFileOperationQueue::step(std::stop_token stop) {
    std::exception_ptr failure;
    try {
        co_await refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A cancellation is the expected result of a pause, stop or hold and leaves the shown
        // error alone. Any other failure here concerns the read and no single operation, hence no
        // errorOf_. The worker's last publication makes it visible.
        if (!isCancellation(failure)) {
            status_.error = errorDescription(failure);
            errorOf_.reset();
        }
        co_return false;
    }
    // The refresh waited, so a pause or close may have come since the loop's test. A hold shows up
    // through the stop token, because hold() cancels the worker.
    if (closed_ || status_.paused || stopped_ || stop.stop_requested()) {
        co_return false;
    }
    const std::optional<FileOperationRecord> chosen = next();
    if (!chosen) {
        co_return false;
    }
    // The mark is removed before the run and not after it, so a retry requested while the
    // operation runs leaves a fresh mark.
    const OperationID id = chosen->plan.id;
    // A retry mark is used up by one attempt.
    retryIDs_.erase(id);
    status_.activeID = id;
    co_await publish();

    std::optional<FileOperationRecord> ended;
    try {
        ended = co_await coordinator().execute(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isCancellation(failure)) {
            status_.error = errorDescription(failure);
            // Remembering the id lets the refresh below remove this error again if the journal
            // turns out to list the operation as finished.
            errorOf_ = id;
        }
    } else if (const auto stored = storedFailure(*ended)) {
        // The engine stores a failure after the start in the record and
        // returns it; the status shows it as it would a thrown one.
        status_.error = *stored;
        errorOf_ = id;
    }

    // Without this reset, a failed execution would be taken for a failure of the following read
    // and would end the worker, holding up the other groups.
    failure = nullptr;
    std::optional<FileOperationRecord> executed;
    try {
        co_await refresh();
        executed = co_await executedRecord(id, std::move(ended));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isCancellation(failure)) {
            status_.error = errorDescription(failure);
            errorOf_.reset();
        }
        co_return false;
    }
    // Nothing is known about this operation's effect on files, so the observer is not told; the
    // next pass chooses from a new read.
    if (!executed) {
        co_return true;
    }
    const bool touchedFiles = executed->hasFilesystemProgress();
    // A blocked or partial operation is not queued, so the loop goes on to other groups. Its mark
    // is already used up, so it is not picked again by itself.
    const bool stillQueued = executed->state == FileOperationState::queued;
    if (touchedFiles && didMutateFiles) {
        FilesObserver observer = didMutateFiles;
        co_await observer();
    }
    // Refused before it started: stop rather than try it again at once; it
    // runs again at the next decision, resume or retry.
    co_return !stillQueued;
}

Task<void> ProjectFileOperationQueue::resume(bool recoverInterrupted) {
    co_await goOn(recoverInterrupted, /*continues=*/true);
}

Task<void> ProjectFileOperationQueue::goOn(bool recoverInterrupted) {
    co_await goOn(recoverInterrupted, /*continues=*/false);
}

Task<void> ProjectFileOperationQueue::goOn(bool recoverInterrupted, bool continues) {
    if (closed_) {
        co_return;
    }
    // If halts_ is 3 here and a pause during the refresh makes it 4, the comparison below returns
    // early and the pause stands.
    const std::uint64_t halts = halts_;
    co_await refresh();
    if (closed_ || halts_ != halts) {
        co_return;
    }
    if (continues) {
        status_.paused = false;
    }
    stopped_ = false;
    if (recoverInterrupted) {
        for (const auto& record : status_.records) {
            // Blocked and partial records are not marked here; they wait for retry().
            if (record.state == FileOperationState::running ||
                record.state == FileOperationState::paused) {
                retryIDs_.insert(record.plan.id);
            }
        }
    }
    // Publishing waits too, so a pause can arrive now; startWorker() tests the flags again and
    // then starts nothing.
    co_await publish();
    startWorker();
}

Task<void> ProjectFileOperationQueue::liftPause() {
    if (closed_ || !status_.paused) {
        co_return;
    }
    status_.paused = false;
    co_await publish();
}

Task<void> ProjectFileOperationQueue::retry(std::optional<OperationID> id) {
    if (closed_) {
        co_return;
    }
    const std::uint64_t halts = halts_;
    co_await refresh();
    if (closed_ || halts_ != halts) {
        co_return;
    }
    if (!id) {
        // Targets of pending undos are marked as well, but select() passes over them for as long
        // as the undo is unfinished.
        for (const auto& record : status_.records) {
            if (unfinished(record)) {
                retryIDs_.insert(record.plan.id);
            }
        }
    } else {
        // Retrying an operation that a pending undo reverses retries the undo.
        OperationID target = *id;
        // If U reverses A, retry(A) marks U, because a mark on A would have no effect while U is
        // pending.
        for (const auto& record : status_.records) {
            if (unfinished(record) && record.plan.undoOf == *id) {
                target = record.plan.id;
                break;
            }
        }
        // An id that is finished or not listed gets no mark, yet the pause, stop and error are
        // still cleared below.
        for (const auto& record : status_.records) {
            if (unfinished(record) && record.plan.id == target) {
                retryIDs_.insert(target);
                break;
            }
        }
    }
    status_.paused = false;
    stopped_ = false;
    status_.error.reset();
    errorOf_.reset();
    co_await publish();
    startWorker();
}

Task<void> ProjectFileOperationQueue::runMarked(OperationID id) {
    if (closed_) {
        co_return;
    }
    // halts_ is not compared in this method: it lifts neither pause nor stop, and startWorker()
    // respects both.
    co_await refresh();
    if (closed_) {
        co_return;
    }
    markForRetry(id);
    startWorker();
}

void ProjectFileOperationQueue::markForRetry(const OperationID& id) {
    for (const auto& record : status_.records) {
        if (unfinished(record) && record.plan.id == id) {
            retryIDs_.insert(id);
            return;
        }
    }
}

Task<void> ProjectFileOperationQueue::pause() {
    // The count and the flag change before the first wait, so a resume() or retry() still
    // refreshing finds the new count when it continues.
    ++halts_;
    status_.paused = true;
    co_await endWorker();
}

Task<void> ProjectFileOperationQueue::stop() {
    ++halts_;
    stopped_ = true;
    co_await endWorker();
}

// The cancel comes before the publication, so the worker can wind down meanwhile. An observer that
// the worker is waiting for must not await this, as each would then wait for the other.
Task<void> ProjectFileOperationQueue::endWorker() {
    if (worker_) {
        worker_->cancel();
    }
    co_await publish();
    // Tested again because the worker may have ended during the publication. The handle is copied,
    // since the worker clears worker_ before it has completely finished.
    if (worker_) {
        const SharedTask<void> running = *worker_;
        try {
            co_await running;
        } catch (...) {
            // The worker catches its own failures; nothing is left to report.
        }
    }
}

ProjectFileOperationQueue::Hold::Hold(std::shared_ptr<ProjectFileOperationQueue> queue)
    : queue_(std::move(queue)) {
    ++queue_->holds_;
}

ProjectFileOperationQueue::Hold& ProjectFileOperationQueue::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // Each Hold with a queue accounts for one in holds_. The hold kept so far is given back
        // first, and the moved one changes owner without changing the count.
        release();
        queue_ = std::exchange(other.queue_, nullptr);
    }
    return *this;
}

void ProjectFileOperationQueue::Hold::release() noexcept {
    if (queue_) {
        // Counted down before the pointer is dropped, because that may destroy the queue.
        --queue_->holds_;
        queue_.reset();
    }
}

Task<ProjectFileOperationQueue::Hold> ProjectFileOperationQueue::hold() {
    // Taken before the cancel, so the ending worker and other callers cannot start a new one
    // during the wait. If this coroutine ends early, the destructor gives the hold back.
    Hold taken(shared_from_this());
    if (worker_) {
        worker_->cancel();
        const SharedTask<void> running = *worker_;
        try {
            co_await running;
        } catch (...) {
            // The worker catches its own failures; nothing is left to report.
        }
    }
    co_return std::move(taken);
}

Task<void> ProjectFileOperationQueue::listJournaled(std::vector<FileOperationRecord> records) {
    for (FileOperationRecord& record : records) {
        const auto listed = std::find_if(status_.records.begin(), status_.records.end(),
                                         [&record](const FileOperationRecord& shown) {
                                             return shown.plan.id == record.plan.id;
                                         });
        // A listed revision 5 is kept against an incoming 4, while an equal revision is replaced.
        // A finished record can replace a listed one this way and stays until the next refresh.
        if (listed != status_.records.end()) {
            // A checkpoint may have brought a newer revision meanwhile.
            if (record.revision >= listed->revision) {
                *listed = std::move(record);
            }
        } else if (unfinished(record)) {
            status_.records.push_back(std::move(record));
        }
    }
    co_await publish();
}

Task<void> ProjectFileOperationQueue::listDecision(FileOperationRecord operation, bool created) {
    std::vector<FileOperationRecord> journaled;
    if (created) {
        for (const FileOperationRecord& record : status_.records) {
            // With A (queued, revision 2) and B (running) in the group and C newly created, A is
            // listed as superseded at revision 3, B stays as it is, and C is appended behind B.
            // Undos and other groups are left alone.
            if (record.plan.groupID == operation.plan.groupID &&
                record.plan.id != operation.plan.id && record.state == FileOperationState::queued &&
                !record.plan.undoOf) {
                FileOperationRecord superseded = record;
                superseded.state = FileOperationState::superseded;
                ++superseded.revision;
                journaled.push_back(std::move(superseded));
            }
        }
    }
    journaled.push_back(std::move(operation));
    co_await listJournaled(std::move(journaled));
}

} // namespace zorvik::app
