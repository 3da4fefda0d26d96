#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <exception>
#include <stop_token>
#include <utility>

namespace zorvik::app {

std::shared_ptr<ProjectFileOperationQueue> ProjectStore::makeFileQueue() {
    auto queue = ProjectFileOperationQueue::make(repository_, *scheduler_, operationBoundary_,
                                                 services_.runtime);
    // Runs once this process is known to be the one that runs the project's
    // file queue (claimFileQueue).
    queue->setRunsHere(queueState_.claimed());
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

// Republishes the queue's status and asks for the facts it made stale: the
// groups whose records changed (ProjectFileQueueLink), or, before the facts
// were ever read, all of them. The queue does not wait for that read: it
// goes on with its next step while the facts are read and published, and
// the reads its steps ask for meanwhile share the next one. A publication
// whose journal is the one the facts stand for (a refresh, resume or pause
// that moved nothing) asks for nothing.
Task<void> ProjectStore::queueStatusChanged(std::weak_ptr<ProjectStore> weak,
                                            ProjectFileOperationStatus status) {
    std::shared_ptr<ProjectStore> store = weak.lock();
    if (!store || !store->valid_) {
        co_return;
    }
    store->watchOwnOperation(status);
    store->tellKeptFiles(status);
    store->queueState_.pausePublished(status.paused);
    std::optional<std::vector<GroupID>> changed = store->queueLink_.publicationChanges(status);
    if (changed) {
        // Read by the reload that follows the decision or undo listed now.
        for (const GroupID& journaled : store->journaledGroups_) {
            std::erase(*changed, journaled);
        }
    }
    store->fileOperations = store->shownStatus(std::move(status));
    if (changed && changed->empty()) {
        co_return;
    }
    store->queueFacts_ = store->startTask(store->factsAfterQueue(std::move(changed)));
}

// The files the running operation may change in the source folder are its
// own: the folder watch need not read the project again for them. A copy
// changes only its destination; a move and the Trash (and their undos) also
// the source file; every operation its holding and staging places.
void ProjectStore::watchOwnOperation(const ProjectFileOperationStatus& status) {
    const auto running = status.activeID
                             ? std::find_if(status.records.begin(), status.records.end(),
                                            [&status](const FileOperationRecord& record) {
                                                return record.plan.id == *status.activeID;
                                            })
                             : status.records.end();
    // The own operation stopped, waiting for a file or the folder to come
    // back: its files are read again now and whenever the watcher reports
    // them, so one back already (or soon) lets it go on.
    if (const std::string& own = sourceWatch_.ownOperation(); !own.empty()) {
        const auto ended = std::find_if(status.records.begin(), status.records.end(),
                                        [&own](const FileOperationRecord& record) {
                                            return record.plan.id.description() == own;
                                        });
        if (ended != status.records.end() && ended != running && waitsForItsFiles(*ended)) {
            sourceWatch_.ownOperationEnds(/*stopped=*/true);
        }
    }
    if (running == status.records.end()) {
        sourceWatch_.ownOperationEnds();
        return;
    }
    const FileOperationPlan& plan = running->plan;
    const bool movesSource = plan.action == FileAction::move || plan.action == FileAction::trash;
    std::vector<std::string> paths;
    for (const FileMemberPlan& member : plan.members) {
        if (movesSource) {
            paths.push_back(member.sourcePath);
        }
        paths.push_back(member.sourceHoldingPath);
        for (const auto& path : {member.destinationPath, member.stagingPath}) {
            if (path) {
                paths.push_back(*path);
            }
        }
        // The link a removal keeps beside the photo's other copy while it
        // removes one (an original or an output).
        const std::string keep = HeldRemoval::keepName(plan.id, member.memberID);
        paths.push_back(SourcePaths::join(SourcePaths::parent(member.sourcePath), keep));
        if (member.destinationPath) {
            paths.push_back(SourcePaths::join(SourcePaths::parent(*member.destinationPath), keep));
        }
    }
    sourceWatch_.ownOperationBegins(plan.id.description(), paths);
}

void ProjectStore::tellKeptFiles(const ProjectFileOperationStatus& queued) {
    for (const FileOperationRecord& record : queued.records) {
        if (!record.plan.undoOf || record.state != FileOperationState::completed ||
            toldKept_.contains(record.plan.id)) {
            continue;
        }
        bool lastCopy = false;
        bool changed = false;
        for (const FileMemberCheckpoint& checkpoint : record.checkpoints) {
            lastCopy = lastCopy || checkpoint.keptOutput == FileKeptOutput::onlyCopy;
            changed = changed || checkpoint.keptOutput == FileKeptOutput::changed;
        }
        if (!lastCopy && !changed) {
            continue;
        }
        toldKept_.insert(record.plan.id);
        // A photo whose original is gone may have left the list: named by
        // its file then.
        std::string photo = shownName(record.plan.groupID);
        if (photo == record.plan.groupID.description() && !record.plan.members.empty()) {
            photo = std::string(SourcePaths::lastComponent(record.plan.members.front().sourcePath));
        }
        if (lastCopy) {
            // Said first: it is the one that keeps the photo at all.
            status =
                text("已撤销对“" + photo +
                         "”的决定，但输出文件夹中它的副本保留了下来：原片已不在原来的文件夹中，"
                         "或者在那之后被改动过，删掉这个副本就会失去照片原来的内容。",
                     "The decision on “" + photo +
                         "” was undone, but its copy in the output folder was kept: the "
                         "original is no longer in its folder as it was (gone, or changed "
                         "since), so removing the copy would lose the photo as it was.");
        } else {
            status = text("已撤销对“" + photo +
                              "”的决定；这张照片的一个文件在那之后被手动改动、替换、移走或删除了，"
                              "那里现在的东西都原样留着，没有动它。",
                          "The decision on “" + photo +
                              "” was undone; a file of this photo was changed, replaced, moved "
                              "away or deleted by hand since, and whatever is there now was left "
                              "as it is.");
        }
        // Also a notice the user dismisses: the status line shows only while
        // a job runs (WorkspaceOutputBar), and the kept file is what the
        // photographer must know of before deciding on that photo again.
        error.add({status.value(), RefusalKind::kept});
    }
}

Task<void> ProjectStore::factsAfterQueue(std::optional<std::vector<GroupID>> changed) {
    std::exception_ptr failure;
    try {
        if (changed) {
            co_await reloadGroupFacts(std::move(*changed), /*summary=*/false);
        } else {
            co_await reloadDecisionFacts();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && valid_) {
        showOperationsError(failure);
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

Task<void> ProjectStore::listJournaled(GroupID group, Task<void> listing) {
    journaledGroups_.push_back(group);
    std::exception_ptr failure;
    try {
        co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    journaledGroups_.erase(std::find(journaledGroups_.begin(), journaledGroups_.end(), group));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<void> ProjectStore::listUndo(ProjectFileOperationQueue& queue,
                                  const FileOperationRecord& undo) {
    std::vector<FileOperationRecord> records(1, undo);
    std::exception_ptr failure;
    try {
        records =
            (co_await repository_->readableOperations(std::vector<GroupID>(1, undo.plan.groupID)))
                .records;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    // After a failed read the undo alone: the refresh that lets the queue
    // run it reads the rest.
    co_await listJournaled(undo.plan.groupID, queue.listJournaled(std::move(records)));
}

void ProjectStore::showOperationsError(const std::exception_ptr& failure) {
    ProjectFileOperationStatus shown = fileOperations.value();
    shown.error = errorDescription(failure);
    fileOperations = std::move(shown);
}

ProjectFileOperationQueue& ProjectStore::fileQueue() {
    return *queueLink_.queue();
}

ProjectFileOperationStatus ProjectStore::shownStatus(ProjectFileOperationStatus status) {
    // The queue knows no facts: which stopped tasks' files were seen back,
    // so the window can say so (ProjectFileOperationStatus::shownFailure
    // words it, in the language of the moment).
    fileReturns_.look(status.records,
                      [this](const GroupID& group) { return absentMember(group).has_value(); });
    status.back = fileReturns_.back();
    return status;
}

void ProjectStore::showFileReturns() {
    const ProjectFileOperationStatus& shown = fileOperations.value();
    fileReturns_.look(shown.records,
                      [this](const GroupID& group) { return absentMember(group).has_value(); });
    if (fileReturns_.back() != shown.back) {
        ProjectFileOperationStatus next = shown;
        next.back = fileReturns_.back();
        fileOperations = std::move(next);
    }
}

Task<void> ProjectStore::resumeOpened() {
    if (valid_ && queueState_.pauseRemembered()) {
        // Paused before anything runs, then let go as after a stop: the
        // pause stays, and stops whose files are back are marked.
        co_await fileQueue().pause();
        co_await resumeAfterStop(true);
        co_return;
    }
    co_await resumeOperations(true);
}

Task<void> ProjectStore::resumeOperations(bool recoverInterrupted) {
    co_await letQueueRun(recoverInterrupted, /*continues=*/true);
}

Task<void> ProjectStore::resumeAfterStop(bool recoverInterrupted) {
    co_await letQueueRun(recoverInterrupted, /*continues=*/false);
}

ProjectFileQueueState::StoreFacts ProjectStore::queueFacts() const {
    return {static_cast<bool>(closingTask_) || !valid_, decisionChain_.admitting(),
            sourceStatus->available()};
}

Task<void> ProjectStore::letQueueRun(bool recoverInterrupted, bool continues) {
    if (!valid_ || closingTask_) {
        co_return;
    }
    queueState_.start();
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    if (continues) {
        // The user's word, whatever else stops the queue now: once that
        // ends, the queue runs.
        co_await queue->liftPause();
    }
    if (!co_await claimFileQueue()) {
        co_return;
    }
    co_await runQueue(recoverInterrupted);
}

Task<void> ProjectStore::runQueue(bool recoverInterrupted) {
    if (!queueState_.onlyPaused(queueFacts())) {
        // What stops it lets it run when it ends (ProjectFileQueueState).
        co_return;
    }
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    if (recoverInterrupted) {
        ProjectFileQueueState::markReturnedFiles(*queue, index_);
    }
    std::exception_ptr failure;
    try {
        // A pause the user made stays: only Continue and Retry lift it.
        co_await queue->goOn(recoverInterrupted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showOperationsError(failure);
    }
}

namespace {

const char* const elsewhereChinese =
    "这个项目正在另一个 Zorvik 中打开（另一个登录或另一台电脑），照片文件由它处理。"
    "这里不会做任何决定，也不会改动任何文件：在那里关闭这个项目，然后在这里重新打开它。";
const char* const elsewhereEnglish =
    "This project is open in another Zorvik (another login or another computer), which "
    "handles its photo files. Nothing is decided or changed here: close the project "
    "there, then open it here again.";

} // namespace

ProjectError ProjectStore::openElsewhereRefusal() const {
    return ProjectError::conflict(text(elsewhereChinese, elsewhereEnglish));
}

Task<bool> ProjectStore::claimFileQueue() {
    if (queueState_.claimed()) {
        if (const std::optional<SharedTask<void>> takeOver = queueState_.takingOver()) {
            co_await *takeOver;
        }
        co_return true;
    }
    bool here = true;
    try {
        here = co_await repository_->claimFileQueue();
    } catch (const ProjectError&) {
        // No lock file can be made (a read-only disk): nothing else can
        // take it either.
    }
    if (!valid_) {
        co_return here;
    }
    if (queueState_.claimed()) {
        // Answered to another claim meanwhile.
        if (const std::optional<SharedTask<void>> takeOver = queueState_.takingOver()) {
            co_await *takeOver;
        }
        co_return true;
    }
    const bool tookOver = queueState_.claimAnswered(here);
    queueLink_.queue()->setRunsHere(here);
    if (openElsewhere.value() != !here) {
        openElsewhere = !here;
        if (!here) {
            // Told once, as the project opens: every decision and Undo
            // says it again.
            error = refused(RefusalKind::decision, openElsewhereRefusal()).message();
        }
    }
    if (!here) {
        watchQueueHolder();
        co_return false;
    }
    if (tookOver) {
        const SharedTask<void> takeOver = startTask(takeOverQueue());
        queueState_.takesOver(takeOver);
        co_await takeOver;
    }
    co_return true;
}

void ProjectStore::watchQueueHolder() {
    if (queueState_.watchingHolder() || !valid_ || closingTask_) {
        return;
    }
    queueState_.watchHolder(startTask(lookAtQueueHolder()));
}

Task<void> ProjectStore::lookAtQueueHolder() {
    const std::stop_token stop = co_await this_task::stopToken();
    while (valid_ && !closingTask_ && !queueState_.claimed() && !stop.stop_requested()) {
        try {
            co_await services_.clock.sleep(ProjectFileQueueState::holderLookInterval);
        } catch (...) {
            // Cancelled: the project closes.
            co_return;
        }
        if (!valid_ || closingTask_) {
            co_return;
        }
        co_await claimFileQueue();
    }
}

Task<void> ProjectStore::takeOverQueue() {
    // What was said of the other program is no longer true: decisions are
    // made and carried out here now.
    error.withdraw([](const ProjectNotice& notice) {
        return notice.message == elsewhereChinese || notice.message == elsewhereEnglish;
    });
    // What an opening does: the tasks the other program left running (it
    // died, or was killed, amid them) run again, whatever stops the queue
    // now, so that no photo waits for a task nobody runs.
    const std::shared_ptr<ProjectFileOperationQueue> queue = queueLink_.queue();
    std::exception_ptr failure;
    try {
        co_await queue->refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        showOperationsError(failure);
        co_return;
    }
    for (const FileOperationRecord& record : queue->status().records) {
        if (record.state == FileOperationState::running ||
            record.state == FileOperationState::paused) {
            queue->markForRetry(record.plan.id);
        }
    }
    co_await runQueue(/*recoverInterrupted=*/true);
}

} // namespace zorvik::app
