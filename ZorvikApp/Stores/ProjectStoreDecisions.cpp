#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/DecisionRefusals.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace zorvik::app {

namespace {

std::optional<GroupDecision> storedDecision(std::optional<PhotoDecision> decision) {
    if (!decision) {
        return std::nullopt;
    }
    return *decision == PhotoDecision::selected ? GroupDecision::selected : GroupDecision::rejected;
}

// Whether the photo reads undecided: never decided, cleared or taken back
// to undecided, and not left open by a conflict of migrated decisions.
bool readsUndecided(const PhotoAssetGroup& group) {
    return !group.decision || (!group.decision->value && !group.decision->migrationConflict);
}

} // namespace

Task<void> ProjectStore::decide(std::optional<PhotoDecision> decision, GroupID groupID,
                                std::function<void()> shown) {
    if (!co_await claimFileQueue()) {
        throw refused(RefusalKind::decision, openElsewhereRefusal());
    }
    auto link = std::make_shared<ProjectDecisionChain::Link>(groupID);
    co_await decisionChain_.run(link, recordDecision(decision, groupID, std::move(shown), link),
                                afterDecision(link));
}

Task<void> ProjectStore::undoLastDecision() {
    if (!co_await claimFileQueue()) {
        throw refused(RefusalKind::undo, openElsewhereRefusal());
    }
    auto link = std::make_shared<ProjectDecisionChain::Link>(std::nullopt);
    co_await decisionChain_.run(link, undoLatest(link));
}

bool ProjectStore::canUndo() const {
    // A decision in flight can be taken back: the undo runs after it in the
    // same chain, so it finds it stored.
    return valid_ && decisionChain_.admitting() && !openElsewhere.value() &&
           (pendingDecisions.value() > 0 || undoTarget->has_value() ||
            damagedUndoTarget_.has_value());
}

void ProjectStore::acceptDecisions() {
    // Closing is final: a store whose closing began never takes decisions
    // again, whoever asks.
    if (valid_ && !closingTask_) {
        waitsDropped_ = false;
        decisionChain_.admitAgain();
    }
}

Task<void> ProjectStore::recordDecision(std::optional<PhotoDecision> decision, GroupID groupID,
                                        std::function<void()> shown,
                                        std::shared_ptr<ProjectDecisionChain::Link> link) {
    // Read after the decisions before this one were stored and shown.
    if (const PhotoAssetGroup* group = index_.find(groupID)) {
        if (!decision && readsUndecided(*group)) {
            // A clear changes nothing such a photo reads: it is no decision,
            // and storing it would put an invisible step where Undo looks for
            // the user's last real one.
            if (valid_ && shown) {
                shown();
            }
            co_return;
        }
    }
    // Every other refusal is the journal's, when the decision is planned: the
    // photos shown may still read a member in the Trash that an undo queued
    // just now is putting back, or one whose undo stopped.

    const std::optional<CommittedFileDecision> journaled =
        co_await journalDecision(decision, groupID, *link);
    if (!journaled) {
        // Taken back by an undo while it waited: nothing to store or show.
        co_return;
    }
    const CommittedFileDecision& committed = *journaled;
    if (committed.created) {
        link->stored(++decisionsStored_, committed.operation.plan.id);
    }
    lastDecisionStored_ = services_.clock.now();
    if (std::find(decidedGroups_.begin(), decidedGroups_.end(), groupID) == decidedGroups_.end()) {
        decidedGroups_.push_back(groupID);
    }
    if (valid_) {
        // Listed before it shows: the queue's status never says less is
        // left to run than the journal holds.
        const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
        co_await listJournaled(groupID,
                               queue->listDecision(committed.operation, committed.created));
    }
    if (valid_) {
        // Shown now; the group list, summary and journal come with the
        // reload, which decisions stored while it waits to run share.
        showStored(committed.decision);
    }
    if (valid_ && shown) {
        shown();
    }
}

std::optional<std::string> ProjectStore::absentMember(const GroupID& groupID) const {
    if (const PhotoAssetGroup* group = index_.find(groupID)) {
        for (const PhotoAssetMember& member : group->members) {
            if (member.availability == AssetAvailability::missing) {
                return std::string(SourcePaths::lastComponent(member.originalRelativePath));
            }
        }
    }
    return std::nullopt;
}

Task<std::optional<CommittedFileDecision>>
ProjectStore::journalDecision(std::optional<PhotoDecision> decision, GroupID groupID,
                              ProjectDecisionChain::Link& link) {
    for (;;) {
        // Taken before the ask: a step the queue publishes while the
        // repository answers wakes this decision at once.
        const OneShot<> wake = queueLink_.queue()->nextPublication();
        std::optional<FileOperationRecord> unsettled;
        std::optional<std::string> trashed;
        try {
            // Stored after keys made after it (it waited for its files), it
            // is placed below them: Undo follows the keys after a reopen too.
            co_return std::optional<CommittedFileDecision>(co_await repository_->decideAndEnqueue(
                groupID, storedDecision(decision), /*settledFiles=*/true,
                decisionChain_.keyedLaterStored(link)));
        } catch (const DamagedOperationError& damaged) {
            throw refused(RefusalKind::decision, damagedRecordRefusal(damaged, /*undoing=*/false));
        } catch (const UnsettledGroupFilesError& error) {
            unsettled = error.operation();
        } catch (const TrashedMemberError& error) {
            trashed = error.memberName();
        }
        if (trashed) {
            // Every operation of the photo has ended (an undo of its
            // rejection too), and its files are in the Trash.
            throw refused(RefusalKind::decision, trashedMemberRefusal(*trashed));
        }
        const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
        // An undo of the unended record runs ahead of it: that is what ends
        // the photo's files' move.
        const FileOperationRecord ending = endingFirst(*queue, *unsettled);
        if (!valid_ || waitsDropped_) {
            // The close waited for it as long as it lets a decision wait.
            throw ProjectError::conflict("Project is closing");
        }
        if (!queueEnds(*queue, ending)) {
            throw refused(RefusalKind::decision,
                          unsettledFilesRefusal(ending, queue->status().paused));
        }
        // Asked again at each step the queue publishes: the one after the
        // operation ended finds the files where it left them. Meanwhile the
        // keys on other photos go ahead (the chain's park).
        link.park(wake);
        co_await wake;
        link.unpark();
        if (link.withdrawn()) {
            co_return std::nullopt;
        }
        if (!valid_) {
            throw ProjectError::conflict("Project is closing");
        }
        // Asked once more also when the close no longer lets it wait: files
        // that settled meanwhile still take it (journaled for the next
        // opening); only files still moving drop it, above.
    }
}

FileOperationRecord ProjectStore::endingFirst(const ProjectFileOperationQueue& queue,
                                              const FileOperationRecord& record) {
    for (const FileOperationRecord& listed : queue.status().records) {
        if (!terminal(listed.state) && listed.plan.undoOf == record.plan.id) {
            return listed;
        }
    }
    return record;
}

bool ProjectStore::queueEnds(ProjectFileOperationQueue& queue, const FileOperationRecord& record) {
    if (queue.closed() || queue.status().paused || queue.stopped() || !sourceStatus->available()) {
        return false;
    }
    if (queue.held() || queue.status().activeID == record.plan.id) {
        // Held by an undo journaling: it stopped the photo's operation only
        // to make way, and lets it (or its own undo) go on when it is done.
        return true;
    }
    if (record.state != FileOperationState::queued && !queue.retryIDs().contains(record.plan.id)) {
        // Running without a worker (left by a crash), or stopped: only a
        // retry or an undo moves it on.
        return false;
    }
    // Queued (an undo, which runs ahead of what it reverses): the worker
    // runs it unless it has stopped.
    queueState_.start();
    queue.startWorker();
    return queue.worker().has_value();
}

std::string ProjectStore::shownName(const GroupID& groupID) const {
    if (const std::optional<Photo> shown = index_.photo(groupID, std::nullopt)) {
        return std::string(SourcePaths::lastComponent(shown->path));
    }
    return groupID.description();
}

ProjectError ProjectStore::unsettledFilesRefusal(const FileOperationRecord& record,
                                                 bool paused) const {
    const std::string photo = shownName(record.plan.groupID);
    if (!sourceStatus->available()) {
        return ProjectError::conflict(
            text("“" + photo +
                     "”没有重新决定：它的文件还在移动途中，而源文件夹现在不可用。"
                     "重新连接源文件夹，等这个文件任务完成后再决定。",
                 "“" + photo +
                     "” was not decided again: its files are on the way and the source folder "
                     "is not available. Reconnect the folder, and decide again once that file "
                     "task is done."));
    }
    if (paused) {
        return ProjectError::conflict(
            text("“" + photo +
                     "”没有重新决定：它的文件任务已暂停，文件还在移动途中。"
                     "继续文件任务，等这个任务完成后再决定。",
                 "“" + photo +
                     "” was not decided again: its file task is paused with its files on the "
                     "way. Continue the file tasks, and decide again once that task is done."));
    }
    if (const std::optional<std::string> row = stoppedRow(record)) {
        // Stopped: the task's row says what happened and what ends it (the
        // file's return, Retry once another file is moved away, Undo), and
        // the refusal says no more nor less.
        return ProjectError::conflict(
            text("“" + photo + "”没有重新决定：", "“" + photo + "” was not decided again: ") +
            *row);
    }
    // Left running by a crash: a retry, or an undo, takes it up again.
    if (record.plan.undoOf) {
        return ProjectError::conflict(
            text("“" + photo +
                     "”没有重新决定：撤销它上一个决定的文件任务还没有做完，文件还没有放回原处。"
                     "在文件任务中对它选择“重试”把撤销做完，然后再决定。",
                 "“" + photo +
                     "” was not decided again: the undo of its last decision is not done, so "
                     "its files are not back yet. Choose Retry for it in File tasks to finish "
                     "the undo, then decide again."));
    }
    return ProjectError::conflict(
        text("“" + photo +
                 "”没有重新决定：它上一个文件任务还没有做完，文件还没有放好。"
                 "在文件任务中对它选择“重试”把它做完，或者撤销（Ctrl+Z）这个决定。",
             "“" + photo +
                 "” was not decided again: its last file task is not done, so its files are "
                 "not where they belong yet. Choose Retry for it in File tasks to finish that "
                 "task, or Undo (Ctrl+Z) takes the decision back."));
}

std::optional<std::string> ProjectStore::stoppedRow(const FileOperationRecord& record) const {
    const ProjectFileOperationStatus& status = fileOperations.value();
    std::optional<std::string> chinese = status.shownFailure(record, false);
    std::optional<std::string> english = status.shownFailure(record, true);
    if (!chinese || !english) {
        return std::nullopt;
    }
    return text(std::move(*chinese), std::move(*english));
}

Refusal ProjectStore::refused(RefusalKind kind, ProjectError error) {
    return Refusal(kind, std::move(error));
}

void ProjectStore::report(const std::exception_ptr& failure) {
    if (!failure || isCancellation(failure)) {
        return;
    }
    RefusalKind kind = RefusalKind::none;
    try {
        std::rethrow_exception(failure);
    } catch (const Refusal& refusal) {
        kind = refusal.refusalKind();
    } catch (...) {
    }
    error.add({errorDescription(failure), kind});
}

ProjectError ProjectStore::trashedMemberRefusal(const std::string& name) const {
    // The decision named as the window names it: the key and the decision
    // dock's button say "Skip" (X).
    return ProjectError::conflict(text(
        "“" + name +
            "”没有重新决定：它在废纸篓中，是之前的“跳过”（X）把它移到了那里，所以这次什么也没有做。"
            "要找回这张照片，请撤销那次“跳过”：撤销（Ctrl+Z）从最近的决定开始逐个撤销，"
            "撤销到它时照片会回到原来的文件夹，之后再重新决定。",
        "“" + name +
            "” was not decided again: it is in the Trash, where its earlier Skip (X) put "
            "it, so nothing was done. To get the photo back, undo that Skip: Undo (Ctrl+Z) "
            "takes back decisions one at a time, newest first, and when it reaches that one "
            "the photo returns to its folder. Then decide again."));
}

void ProjectStore::showStored(const DecisionRecord& decision) {
    ProjectCounts shownCounts = counts.value();
    // In place: the decisions of a large shoot are too many to copy for
    // each key.
    decisions.update([&](ProjectShownDecisions::Decisions& shown) {
        shownDecisions_.stored(decision, index_, shown, shownCounts);
    });
    counts = shownCounts;
}

Task<void> ProjectStore::afterDecision(std::shared_ptr<ProjectDecisionChain::Link> link) {
    if (link->withdrawn()) {
        // Nothing was stored: nothing to read again or to wake.
        co_return;
    }
    if (services_.decisionSettling > Clock::Duration::zero()) {
        // A task of its own: the caller giving up must not keep the
        // decision from its reload.
        co_await startTask(settleDecisions());
    }
    // Only the decided photos changed (their decisions, the operations
    // that carry them out, the counts and what Undo takes back): their
    // groups are read, not the whole project. The decisions stored while
    // this one settled share the read.
    co_await reloadGroupFacts(std::exchange(decidedGroups_, {}), /*summary=*/true);
    queueState_.start();
    co_await queueWake_.request();
}

Task<void> ProjectStore::settleDecisions() {
    for (;;) {
        const Clock::TimePoint due = lastDecisionStored_ + services_.decisionSettling;
        if (services_.clock.now() >= due) {
            co_return;
        }
        co_await services_.clock.sleepUntil(due);
    }
}

Task<void> ProjectStore::wakeQueue() {
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    if (queue->closed() || (!decisionChain_.admitting() && !decisionChain_.waitsForFiles())) {
        // Closing (or a switch) began meanwhile: the operations wait in the
        // journal for the project's next opening. Only while a decision
        // waits for its photo's files does the queue run on before it stops.
        co_return;
    }
    co_await queue->refresh();
    // A paused queue lists the new operations without running them.
    queue->startWorker();
}

Task<void> ProjectStore::undoLatest(std::shared_ptr<ProjectDecisionChain::Link> link) {
    std::shared_ptr<ProjectDecisionChain::Link> newest = decisionChain_.newestLive(*link);
    while (newest && newest->waiting()) {
        if (newest->parked()) {
            // The newest key still waits for its photo's files: taken back
            // before it is stored, it changes nothing.
            decisionChain_.withdraw(*newest);
            co_return;
        }
        // Between two looks at its files (one may store it): until it
        // waits again, or is stored.
        co_await newest->nextRest();
        newest = decisionChain_.newestLive(*link);
    }
    ProjectRepository::NextUndo next;
    try {
        if (newest && decisionChain_.storedAfter(*newest)) {
            // A key made before it waited for its files and was stored
            // after it: the journal's newest is not the user's newest key.
            // Its photo may still be getting an earlier undo's files back:
            // then this Ctrl+Z must wait for that, as nextUndo() says.
            next = co_await repository_->nextUndo(*newest->group());
        } else {
            next = co_await repository_->nextUndo();
        }
    } catch (const DamagedOperationError& damaged) {
        throw refused(RefusalKind::undo, damagedRecordRefusal(damaged, /*undoing=*/true));
    }
    if (!next.target) {
        if (next.waitingFor) {
            throw refused(RefusalKind::undo, undoWaitsRefusal(*next.waitingFor));
        }
        for (const FileOperationRecord& record : fileOperations->records) {
            if (record.plan.undoOf && (record.state == FileOperationState::blocked ||
                                       record.state == FileOperationState::partial)) {
                // Undo was offered for the decision this stopped undo takes
                // back: say that nothing is left to take back, and what ends
                // the stop, rather than do nothing.
                throw refused(RefusalKind::undo, nothingLeftToUndoRefusal(record));
            }
        }
        co_return;
    }
    const FileOperationRecord& target = *next.target;
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    // The operation being undone may be the one running: it stops resumable
    // before its undo is journaled. Any other operation the hold stops goes
    // on once the undo is journaled. A hold, not a pause: nobody paused the
    // queue, so its status must not say so.
    const std::optional<OperationID> stopped = queue->status().activeID;
    std::optional<OperationID> interrupted = stopped;
    if (interrupted == target.plan.id) {
        interrupted.reset();
    }
    ProjectFileOperationQueue::Hold hold = co_await queue->hold();

    std::exception_ptr failure;
    try {
        co_await journalUndo(*queue, hold, target.plan.id, interrupted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    hold.release();
    // What the hold stopped goes on, unless the queue is paused by the user
    // (before or while this undo ran) or stopped with the source folder
    // away: then it goes on with the queue.
    if (stopped) {
        queue->markForRetry(*stopped);
    }
    try {
        // Published, so that a decision waiting on the hold looks again.
        co_await queue->refresh();
    } catch (...) {
        // The undo's own failure is the one the caller must see.
    }
    queue->startWorker();
    std::rethrow_exception(failure);
}

Task<void> ProjectStore::journalUndo(ProjectFileOperationQueue& queue,
                                     ProjectFileOperationQueue::Hold& hold, OperationID target,
                                     std::optional<OperationID> interrupted) {
    const CommittedFileDecision committed = co_await repository_->enqueueUndo(target);
    decisionChain_.takenBack(committed.decision.groupID);
    if (valid_) {
        // Listed before it shows: the queue's status never says less is
        // left to run than the journal holds.
        co_await listUndo(queue, committed.operation);
    }
    if (valid_) {
        // Shown now, as a decision is: the reload below waits behind any
        // build of the photo list (the analysis brings new facts often).
        showStored(committed.decision);
    }
    // Only the undone photo changed (its decision, its records, perhaps a
    // decision carried out again), and the undo target.
    std::vector<GroupID> undone(1, committed.decision.groupID);
    co_await reloadGroupFacts(std::move(undone), /*summary=*/true);
    queueState_.start();
    hold.release();
    if (interrupted) {
        // Stopped only to make way for this undo.
        queue.markForRetry(*interrupted);
    }
    // Marks the undo, which runs ahead of the operation it reverses. A
    // Ctrl+Z is no Continue: under the user's pause (or with the source
    // folder away) the undo is listed and waits with the rest.
    co_await queue.runMarked(committed.operation.plan.id);
}

ProjectError ProjectStore::undoWaitsRefusal(const FileOperationRecord& waitingFor) const {
    const std::string photo = shownName(waitingFor.plan.groupID);
    if (waitingFor.state == FileOperationState::blocked ||
        waitingFor.state == FileOperationState::partial) {
        // Stopped on a failure: the queue does not take it up again by
        // itself (unless its file comes back), so waiting for it would be
        // waiting for nothing. Its row says what ends it.
        if (const std::optional<std::string> row = stoppedRow(waitingFor)) {
            return ProjectError::conflict(
                *row + text("在那之前，更早的决定不能撤销。",
                            " Until it is done, older decisions cannot be undone."));
        }
        return ProjectError::conflict(
            text("“" + photo +
                     "”的撤销停住了，文件还没有放回原处。在文件任务中对它选择“重试”，"
                     "撤销就会继续；在那之前，更早的决定不能撤销。",
                 "The undo on “" + photo +
                     "” is stopped before its files are back. Choose Retry for it in File tasks "
                     "to go on with it; until it is done, older decisions cannot be undone."));
    }
    return ProjectError::conflict(
        text("“" + photo +
                 "”之前的决定现在还不能撤销：上一次撤销还在把它的文件放回原处。"
                 "文件任务完成后，再按一次撤销（Ctrl+Z）。",
             "The earlier decision on “" + photo +
                 "” cannot be undone yet: the last undo is still putting its files back. "
                 "Press Undo (Ctrl+Z) again once its file task is done."));
}

ProjectError ProjectStore::nothingLeftToUndoRefusal(const FileOperationRecord& stoppedUndo) const {
    const std::string photo = shownName(stoppedUndo.plan.groupID);
    if (const std::optional<std::string> row = stoppedRow(stoppedUndo)) {
        // The stopped undo's row says what ends it.
        return ProjectError::conflict(text("没有可以撤销的决定了：“" + photo + "”的决定已经撤销。",
                                           "There is no decision left to undo: the decision on “" +
                                               photo + "” is taken back already. ") +
                                      *row);
    }
    return ProjectError::conflict(
        text("没有可以撤销的决定了：“" + photo +
                 "”的决定已经撤销，但撤销的文件任务停住了，文件还没有放回原处。"
                 "在文件任务中对它选择“重试”把撤销做完。",
             "There is no decision left to undo: the decision on “" + photo +
                 "” is taken back already, but the undo's file task stopped before its files "
                 "were back. Choose Retry for it in File tasks to finish the undo."));
}

ProjectError ProjectStore::damagedRecordRefusal(const DamagedOperationError& damaged,
                                                bool undoing) const {
    // The photo as the grid shows it; the group's identifier when the
    // published facts no longer hold it.
    std::string photo = damaged.groupID();
    if (const std::optional<GroupID> groupID = GroupID::parse(damaged.groupID())) {
        if (const std::optional<Photo> shown = index_.photo(*groupID, std::nullopt)) {
            photo = std::string(SourcePaths::lastComponent(shown->path));
        }
    }
    const std::string record = damaged.description();
    const std::string chinese =
        "它的一条文件操作记录已损坏（" + record + "），读不出它的文件在哪里";
    const std::string english = "a record of its file operations is damaged (" + record +
                                "), so where its files are cannot be read";
    return ProjectError(
        damaged.kind(),
        undoing ? text("撤销停在“" + photo + "”：" + chinese + "，所以什么也没有撤销。",
                       "Undo stopped at “" + photo + "”: " + english + ". Nothing was undone.")
                : text("“" + photo + "”的决定没有记下：" + chinese + "，所以什么也没有做。",
                       "“" + photo + "” was not decided: " + english + ". Nothing was done."));
}

Task<void> ProjectStore::retryOperations(std::optional<OperationID> id) {
    if (!valid_ || closingTask_) {
        co_return;
    }
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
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
