#pragma once

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperations/FileOperationRecord.h"
#include "ZorvikCore/Persistence/ProjectOperationJournal.h"
#include "ZorvikCore/Runtime/OneShot.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zorvik {
class BoundedTaskScheduler;
class ProjectRepository;
} // namespace zorvik

namespace zorvik::app {

// The worker of one open project that carries out its journaled file
// operations (the copies, moves and trashing that decisions produce, and
// their undos) one at a time through the project's FileOperationCoordinator,
// and keeps the status the project store republishes for the views.
//
// The journal is the only truth about the operations: the queue keeps
// nothing of its own about them but a set of retry marks, and re-reads the
// journal's unfinished records (and the count of finished ones that changed
// files) before every choice and after every execution. Finished records
// take no part in a choice, so they are not read.
//
// Selection (next()): walking the records in journal order, terminal records
// and the targets of pending undos are passed over; the first other record of
// each group decides for its group: it runs when it is `queued` or marked for
// retry, otherwise its whole group waits. So one group's operations run in
// journal order, a stopped head (running after a crash, paused, blocked,
// partial) holds back only its own group until it is retried, and an undo
// runs before the operation it reverses.
//
// Threads: every member runs on the main executor (`runtime.main`), and so
// does the worker; nothing is locked. They interleave only where they wait:
// on the repository, on the engine and on the two observers. The engine runs
// on its own strand and hands each checkpoint over to the main executor,
// waiting until checkpoint() (and the observer) has returned.
//
// Ownership: held by shared_ptr (make()). The queue owns the coordinator;
// the coordinator's checkpoint callback holds the queue weakly, so a
// checkpoint arriving after the queue is gone is dropped; a running worker
// holds the queue strongly until it ends. Releasing the queue cancels
// nothing. `runtime`, the repository and the scheduler must outlive it.
class ProjectFileOperationQueue final
    : public std::enable_shared_from_this<ProjectFileOperationQueue> {
public:
    using BoundaryHook = FileOperationCoordinator::BoundaryHook;
    // Receives a copy of the status after every change; the queue waits
    // until the returned task has ended. Must not throw.
    using StatusObserver = std::function<Task<void>(ProjectFileOperationStatus)>;
    // Told after an executed operation that touched files. Must not throw.
    using FilesObserver = std::function<Task<void>()>;

    // Stores the arguments; the coordinator is made on first use with
    // `boundary` (empty in the program), the freedesktop Trash, the actor
    // pool's user-initiated lane as its strand base and the blocking pool's
    // utility lane for its file work.
    static std::shared_ptr<ProjectFileOperationQueue>
    make(std::shared_ptr<ProjectRepository> repository, BoundedTaskScheduler& scheduler,
         BoundaryHook boundary, EngineRuntime& runtime);

    ProjectFileOperationQueue(const ProjectFileOperationQueue&) = delete;
    ProjectFileOperationQueue& operator=(const ProjectFileOperationQueue&) = delete;

    // Set by the owner right after make(); empty means nobody listens.
    StatusObserver didChange;
    FilesObserver didMutateFiles;

    const ProjectFileOperationStatus& status() const { return status_; }
    bool closed() const { return closed_; }
    // The running worker, for those who must wait for it; absent when idle.
    const std::optional<SharedTask<void>>& worker() const { return worker_; }
    const std::unordered_set<OperationID>& retryIDs() const { return retryIDs_; }

    // Final: from now on resume() and retry() return at once and
    // startWorker() does nothing; refresh(), checkpoint() and pause() keep
    // working. The project store closes the queue and then pauses it.
    void close() { closed_ = true; }

    // Whether this process may run the project's file queue: false while
    // another one runs it (ProjectRepository::claimFileQueue refused, set by
    // the project store), and then no worker starts, whoever asks: two
    // processes running one journal carry out and stop each other's tasks.
    // True when made.
    bool runsHere() const { return runsHere_; }
    void setRunsHere(bool runsHere) { runsHere_ = runsHere; }

    // Replaces the first record with the same plan id by `record` and
    // publishes. Reads nothing. A finished record no longer listed (a read
    // shown since the engine stored it left it out) is published once
    // beside the listing, changing nothing kept: what the observer tells of
    // a finished operation (an undo that kept a file) is never skipped.
    Task<void> checkpoint(FileOperationRecord record);

    // Reads the project's unfinished records and the count of finished
    // operations that changed files, drops retry marks of operations no
    // longer unfinished, clears the error of an operation that has finished
    // since it failed, and publishes. A failing read is thrown and changes
    // nothing. Reads overlap (a folder's return, a decision, a retry): one
    // that ends after a read begun later was shown changes nothing, so an
    // operation finished meanwhile never shows unfinished again.
    Task<void> refresh();
    // A read of the unfinished operations made outside refresh() begins:
    // the ticket to show it with.
    std::uint64_t readBegins() { return ++readsBegun_; }
    // As refresh(), from the caller's read begun at `ticket`.
    Task<void> refresh(UnfinishedOperations read, std::uint64_t ticket);

    // Starts the worker on the main executor unless the queue is closed,
    // paused, stopped or held, a worker runs, or next() finds nothing. Works
    // on the records as they are.
    void startWorker();

    // The record the worker should run now (see the class comment).
    std::optional<FileOperationRecord> next() const;
    // The selection itself, over any list of records and retry marks.
    static std::optional<FileOperationRecord>
    select(const std::vector<FileOperationRecord>& records,
           const std::unordered_set<OperationID>& retryIDs);

    // The user's Continue: refreshes (a failure is thrown and nothing else
    // changes), clears the pause and the stop, with `recoverInterrupted`
    // marks every running or paused record for retry, publishes and starts
    // the worker. Leaves the error alone. Returns at once when closed, and
    // after the refresh, changing nothing, when a pause or stop came
    // meanwhile (it is the newer word); so do goOn() and retry().
    Task<void> resume(bool recoverInterrupted);
    // The same for the owner's own reasons (its source folder is back, a
    // switch was abandoned): clears only the stop, so a pause the user made
    // stays until the user continues.
    Task<void> goOn(bool recoverInterrupted);
    // The user's Continue while the owner's stop holds (the source folder
    // away, the queue run by another program): clears the pause and
    // publishes, starting nothing; goOn() lets the queue run once the stop
    // ends. Returns at once when closed.
    Task<void> liftPause();

    // The user's Retry: refreshes (a failure is thrown and nothing else
    // changes) and marks for retry every unfinished record (no id), or the
    // unfinished record `id`, except that an unfinished undo of `id` is
    // marked in its place. Then clears the pause, the stop and the error,
    // publishes and starts the worker. Returns at once when closed.
    Task<void> retry(std::optional<OperationID> id);

    // Marks the listed unfinished record `id` for retry, starting nothing:
    // an operation a pause stopped that goes on when the queue next runs.
    void markForRetry(const OperationID& id);
    // Refreshes, marks the unfinished record `id` for retry and starts the
    // worker unless the queue is paused, stopped or held: an undo just
    // journaled, which runs ahead of what it reverses, leaving the user's
    // pause as it is. Returns at once when closed.
    Task<void> runMarked(OperationID id);

    // Resumed at the queue's next publication of its status (each step of
    // an operation, the worker's start and end, a refresh, a pause), for
    // those who wait for an operation to end.
    OneShot<> nextPublication();

    // The user's pause: sets the pause, cancels the worker, publishes, and
    // waits until that worker has ended. Works on a closed queue too. The
    // status says paused until a resume or retry; nothing else lifts it.
    Task<void> pause();
    // The owner's stop, while the source folder is away, the project is
    // suspended for a switch or closes: as pause(), but the status does not
    // say paused (nobody paused), and goOn() lifts it as well as resume().
    Task<void> stop();
    bool stopped() const noexcept { return stopped_; }

    // A stop of the worker for the holder's own short work, not a pause: an
    // undo stops the worker while it journals, so that the operation it
    // reverses does not run meanwhile. While any hold lasts no worker
    // starts; the status is not marked paused, so the views never offer
    // "Resume" for it. Ended by release() or by the destructor; ending it
    // starts nothing (the holder resumes or retries the queue as it needs).
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        // Ends the hold; a second call does nothing.
        void release() noexcept;

    private:
        friend class ProjectFileOperationQueue;
        explicit Hold(std::shared_ptr<ProjectFileOperationQueue> queue);
        std::shared_ptr<ProjectFileOperationQueue> queue_;
    };
    // Takes a hold, cancels the worker and waits until it has ended (its
    // operation stops resumable, as at a pause). Publishes nothing of its
    // own; the ending worker publishes that it runs no more.
    Task<Hold> hold();
    bool held() const noexcept { return holds_ > 0; }

    // Lists what a decision or an undo has just journaled, before the
    // worker's next refresh reads it, so that the status never shows less
    // work left than the journal holds: each record replaces the listed one
    // with its id, or, unfinished and not listed, is appended (just
    // journaled, it is newer than every listed record). Publishes.
    Task<void> listJournaled(std::vector<FileOperationRecord> records);
    // As listJournaled() for the forward operation a decision just stored
    // (`created`: as a new operation), with what the same transaction did to
    // the group's other records: its earlier queued forward operations were
    // superseded.
    Task<void> listDecision(FileOperationRecord operation, bool created);

private:
    ProjectFileOperationQueue(std::shared_ptr<ProjectRepository> repository,
                              BoundedTaskScheduler& scheduler, BoundaryHook boundary,
                              EngineRuntime& runtime);

    FileOperationCoordinator& coordinator();
    Task<void> publish();
    // Publishes `shown` in place of the status kept.
    Task<void> publish(const ProjectFileOperationStatus& shown);
    // Lists the records and counts of `read` and publishes (refresh()).
    Task<void> show(UnfinishedOperations read);
    // resume() (`continues`: also lifting the user's pause) or goOn().
    Task<void> goOn(bool recoverInterrupted, bool continues);
    // Cancels the worker, publishes, and waits until that worker has ended.
    Task<void> endWorker();
    static Task<void> work(std::shared_ptr<ProjectFileOperationQueue> queue);
    // One pass of the worker's loop; false when the loop must end.
    Task<bool> step(std::stop_token stop);
    // The executed operation as the journal holds it now: from the records
    // just refreshed, else (finished) as the engine returned it (`ended`), else
    // read on its own; absent when it cannot be read.
    Task<std::optional<FileOperationRecord>>
    executedRecord(OperationID id, std::optional<FileOperationRecord> ended) const;
    static Task<void> deliverCheckpoint(std::weak_ptr<ProjectFileOperationQueue> queue,
                                        Executor& main, FileOperationRecord record);

    // Set at construction.
    const std::shared_ptr<ProjectRepository> repository_;
    BoundedTaskScheduler& scheduler_;
    const BoundaryHook boundary_;
    EngineRuntime& runtime_;

    // On the main executor only.
    std::unique_ptr<FileOperationCoordinator> coordinator_;
    std::optional<SharedTask<void>> worker_;
    std::unordered_set<OperationID> retryIDs_;
    // The reads of refresh() begun, and the newest of them shown.
    std::uint64_t readsBegun_ = 0;
    std::uint64_t newestReadShown_ = 0;
    bool closed_ = false;
    // The owner's stop (stop()); the user's pause is `status_.paused`.
    bool stopped_ = false;
    bool runsHere_ = true;
    // Counts the pauses and stops: one made while a resume, goOn or retry
    // refreshed is newer than it, and stays.
    std::uint64_t halts_ = 0;
    // Holds not yet released (Hold); no worker starts while any lasts.
    int holds_ = 0;
    ProjectFileOperationStatus status_;
    // The operation whose failure `status_.error` describes, when one does:
    // once the journal lists it finished (carried out by itself after a
    // retry mark, or superseded), its failure is no longer shown.
    std::optional<OperationID> errorOf_;
    std::vector<OneShot<>> publicationWaiters_;
};

} // namespace zorvik::app
