#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikApp/Engine/SourceDirectoryObserver.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Scheduling/FileTreeAccess.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/ProjectResourceKeys.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>

namespace zorvik::app {

namespace {

// The folder is where discovery expects it: available at `root` exactly.
// How many changed groups wait for the next look for changed photos before
// it looks at every group instead (while the automatic analysis has not
// begun, nothing looks).
constexpr std::size_t kAnalysisLooksAtBound = 4'096;

bool availableAt(const SourceStatus& status, const std::string& root) {
    return status.available() && status.resolvedPath && *status.resolvedPath == root;
}

} // namespace

Task<void> ProjectStore::load() {
    co_await load(std::nullopt);
}

Task<void> ProjectStore::load(std::optional<ProjectSourceWatch::Change> change) {
    if (!valid_ || jobs_.busy()) {
        co_return;
    }
    const std::int64_t expected = jobs_.beginNewGeneration();
    SharedTask<void> running = startTask(performLoad(expected, std::move(change)));
    jobs_.setLoad(running);
    {
        const std::stop_token stop = co_await this_task::stopToken();
        std::stop_callback forward(stop, [running] { running.cancel(); });
        co_await running;
    }
    jobs_.loadEnded();
}

Task<void> ProjectStore::performLoad(std::int64_t expected,
                                     std::optional<ProjectSourceWatch::Change> change) {
    std::exception_ptr failure;
    bool sourceWentAway = false;
    try {
        // Taken over here when the other program has let the queue go
        // since (claimFileQueue()).
        std::optional<UIProfileInterval> claim(std::in_place, "Folder.Change.Claim");
        (void)co_await claimFileQueue();
        claim.reset();
        std::optional<UIProfileInterval> check(std::in_place, "Folder.Change.LoadSource");
        co_await refreshSource(/*fromLoad=*/true);
        check.reset();
        if (!sourceStatus->available() || !sourceStatus->resolvedPath) {
            // Nothing to walk: show what the database and catalogue hold.
            co_await refreshFactsAndQueue(expected);
        } else {
            const std::string root = *sourceStatus->resolvedPath;
            const std::shared_ptr<NativeScanRequest> request = NativeScanRequest::make();
            // Names of a folder elsewhere than the one the facts were read
            // from say nothing of this one.
            std::optional<ProjectRepository::NamedReconciliation> reconciled;
            if (change && definition->source.lastKnownPath == root && folderNames_ &&
                folderNamesRoot_ == root) {
                const UIProfileInterval stage("Project.Discovery.Named");
                reconciled = co_await discoverNamedUnderAdmission(expected, root,
                                                                  std::move(*change), request);
            }
            // The photos listed before a whole walk: those it leaves without
            // a file may have gone with a folder that is going.
            std::vector<GroupID> listedBefore;
            if (!reconciled) {
                for (const PhotoAssetGroup& stored : groups.value()) {
                    if (!SourceRemovalBurst::photoFilesGone(stored)) {
                        listedBefore.push_back(stored.id);
                    }
                }
                const UIProfileInterval stage("Project.Discovery");
                co_await discoverUnderAdmission(expected, root, WorkPriority::foreground,
                                                Lane::userInitiated, request);
            }
            const std::stop_token stop = co_await this_task::stopToken();
            if (jobs_.current(expected) && !stop.stop_requested()) {
                co_await recordSourcePath(root);
                if (reconciled && analysisLooksAt_.size() < kAnalysisLooksAtBound) {
                    analysisLooksAt_.insert(analysisLooksAt_.end(), reconciled->changed.begin(),
                                            reconciled->changed.end());
                } else {
                    analysisLooksAtAll_ = true;
                    analysisLooksAt_.clear();
                }
                if (reconciled && !reconciled->regrouped) {
                    // Only the groups the named files changed are read
                    // again (the shown counts follow them, and the summary
                    // follows those); the catalogue's records are those
                    // last read (a replaced photo's no longer matches its
                    // version).
                    if (!reconciled->changed.empty()) {
                        std::vector<GroupID> listed;
                        for (const GroupID& id : reconciled->changed) {
                            const PhotoAssetGroup* stored = index_.find(id);
                            if (stored != nullptr && !SourceRemovalBurst::photoFilesGone(*stored)) {
                                listed.push_back(id);
                            }
                        }
                        const UIProfileInterval facts("Folder.Change.Groups");
                        co_await reloadGroupFacts(std::move(reconciled->changed),
                                                  /*summary=*/false);
                        noteGoneGroups(listed);
                        tellSummary(reconciled->revision);
                    }
                    const UIProfileInterval queue("Folder.Change.Queue");
                    co_await fileQueue().refresh();
                } else {
                    co_await refreshFactsAndQueue(expected);
                    noteGoneGroups(listedBefore);
                }
            }
        }
    } catch (const SourceAwayDuringDiscovery&) {
        sourceWentAway = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (sourceWentAway && valid_ && jobs_.current(expected)) {
        // Not a failure of the load: the folder's state says it, checked
        // now (and the folder's place watched while it is away). A folder
        // back by then is read again.
        try {
            co_await refreshSource(/*fromLoad=*/true);
        } catch (...) {
            failure = std::current_exception();
        }
        if (valid_ && sourceStatus->available()) {
            sourceWatch_.changed();
        }
    }
    if (failure && !isCancellation(failure) && jobs_.current(expected)) {
        error = errorDescription(failure);
    }
    finishedJob(expected);
}

void ProjectStore::noteGoneGroups(const std::vector<GroupID>& read) {
    std::vector<GroupID> gone;
    for (const GroupID& id : read) {
        const PhotoAssetGroup* stored = index_.find(id);
        if (stored != nullptr && SourceRemovalBurst::photoFilesGone(*stored)) {
            gone.push_back(id);
        }
    }
    removalBurst_.seen(gone, services_.clock.now());
}

Task<void> ProjectStore::keepPhotosGoneWithFolder() {
    const std::vector<GroupID> gone = removalBurst_.takeGoneWithFolder(services_.clock.now());
    std::vector<MemberID> members;
    std::vector<GroupID> kept;
    for (const GroupID& id : gone) {
        const PhotoAssetGroup* stored = index_.find(id);
        if (stored == nullptr || !SourceRemovalBurst::photoFilesGone(*stored)) {
            continue;
        }
        for (const PhotoAssetMember& member : stored->members) {
            if (member.availability == AssetAvailability::missing) {
                members.push_back(member.id);
            }
        }
        kept.push_back(id);
    }
    if (members.empty() || !valid_) {
        co_return;
    }
    (void)co_await repository_->updateMembersAvailability(
        std::move(members), AssetAvailability::missing, AssetAvailability::inaccessible);
    if (valid_) {
        co_await reloadGroupFacts(std::move(kept), /*summary=*/true);
    }
}

void ProjectStore::throwMovedOrAway(const SourceStatus& status, ProjectError error) {
    if (status.available()) {
        throw std::move(error);
    }
    throw SourceAwayDuringDiscovery(std::move(error));
}

Task<void> ProjectStore::discoverUnderAdmission(std::int64_t expected, std::string root,
                                                WorkPriority priority, Lane lane,
                                                std::shared_ptr<NativeScanRequest> request) {
    const SourceReference source = definition->source;
    const ProjectRules currentRules = rules.value();
    DiscoveryAccess access = co_await discoveryAccess(/*database=*/true);

    // Cancelling the job reaches the walk, which runs apart from it, only
    // through the request's flag.
    const std::stop_token stop = co_await this_task::stopToken();
    std::stop_callback cancelWalk(stop, [request] { request->cancel(); });
    auto admitted = [this, source, currentRules, root, lane, request] {
        return admittedDiscovery(source, currentRules, root, lane, request);
    };
    co_await scheduler_->run(requestContext(expected), std::move(access.keys),
                             std::move(access.trees), priority, std::move(admitted));
}

Task<ProjectStore::DiscoveryAccess> ProjectStore::discoveryAccess(bool database) const {
    const SourceReference source = definition->source;
    auto captureScope = [source] {
        return FileTreeScope::capture(source, {});
    };
    FileTreeScope scope = co_await runBlocking(services_.runtime.blocking.lane(Lane::utility),
                                               std::move(captureScope));
    DiscoveryAccess access{.keys = {ProjectResourceKeys::sourceDirectory(source)}, .trees = {}};
    if (database) {
        access.keys.insert(repository_->databasePath());
    }
    access.trees.emplace_back(std::move(scope), FileTreeAccessMode::read);
    co_return access;
}

Task<void> ProjectStore::admittedDiscovery(SourceReference source, ProjectRules currentRules,
                                           std::string root, Lane lane,
                                           std::shared_ptr<NativeScanRequest> request) {
    Executor& checks = services_.runtime.blocking.lane(Lane::utility);
    auto check = [source] {
        return SourceLocator::check(source);
    };
    const SourceStatus before = co_await runBlocking(checks, check);
    if (!availableAt(before, root)) {
        throwMovedOrAway(
            before, ProjectError::conflict("Source moved while discovery waited for admission"));
    }
    // The names the walk finds are known until it ends; a walk that fails
    // leaves none, and the next change reads the whole folder again.
    folderNames_.reset();
    auto walk = [root, currentRules, caseSensitive = source.caseSensitive, request] {
        DiscoveryResult found =
            AssetDiscovery::discover(root, OutputLocator::exclusions(currentRules), caseSensitive,
                                     [request] { return request->canceled(); });
        std::shared_ptr<FolderPhotoNames> names =
            FolderPhotoNames::ofWalk(found.groups, caseSensitive);
        return std::pair(std::move(found), std::move(names));
    };
    auto [found, names] =
        co_await runBlocking(services_.runtime.blocking.lane(lane), std::move(walk));
    co_await this_task::checkCancellation();
    const SourceStatus after = co_await runBlocking(checks, check);
    if (!availableAt(after, root)) {
        // What the walk saw of a folder going away is not stored.
        throwMovedOrAway(after, ProjectError::missing(after.message.empty()
                                                          ? "Source moved during discovery"
                                                          : after.message));
    }
    std::vector<std::string> issues = std::move(found.issues);
    std::vector<std::string> unmerged = co_await repository_->reconcile(
        std::move(found.groups), true, std::move(found.unreadFolders));
    folderNames_ = std::move(names);
    folderNamesRoot_ = root;
    issues.insert(issues.end(), std::make_move_iterator(unmerged.begin()),
                  std::make_move_iterator(unmerged.end()));
    discoveredIssues_ = std::move(issues);
}

Task<std::optional<ProjectRepository::NamedReconciliation>>
ProjectStore::discoverNamedUnderAdmission(std::int64_t expected, std::string root,
                                          ProjectSourceWatch::Change change,
                                          std::shared_ptr<NativeScanRequest> request) {
    const SourceReference source = definition->source;
    const ProjectRules currentRules = rules.value();
    // Not under the database's key. The folder's analysis holds that key for
    // each batch of photos it prepares or stores, and while it reads the
    // whole catalogue back (seconds at 25,000 photos on a busy machine): a
    // change waited for whichever of them held it before it even looked at
    // its files. The look reads only the folder, kept apart from file
    // operations by the folder's key and the read of its tree; the few rows
    // it writes go through the repository's own connection in one
    // transaction, as a decision's do, which the write-ahead log lets run
    // beside the catalogue's readers and which waits only for another
    // writer's transaction to end (ProjectRepository::reconcileNamed).
    DiscoveryAccess access = co_await discoveryAccess(/*database=*/false);
    const std::stop_token stop = co_await this_task::stopToken();
    std::stop_callback cancelLook(stop, [request] { request->cancel(); });
    auto admitted = [this, source, currentRules, root, change = std::move(change), request] {
        return admittedNamedDiscovery(source, currentRules, root, change, request);
    };
    co_return co_await scheduler_->run(requestContext(expected), std::move(access.keys),
                                       std::move(access.trees), WorkPriority::foreground,
                                       std::move(admitted));
}

Task<std::optional<ProjectRepository::NamedReconciliation>>
ProjectStore::admittedNamedDiscovery(SourceReference source, ProjectRules currentRules,
                                     std::string root, ProjectSourceWatch::Change change,
                                     std::shared_ptr<NativeScanRequest> request) {
    Executor& checks = services_.runtime.blocking.lane(Lane::utility);
    auto check = [source] {
        return SourceLocator::check(source);
    };
    const SourceStatus before = co_await runBlocking(checks, check);
    if (!availableAt(before, root)) {
        throwMovedOrAway(
            before, ProjectError::conflict("Source moved while discovery waited for admission"));
    }
    auto look = [root, change = std::move(change), currentRules, known = folderNames_, request] {
        return AssetDiscovery::discoverNamed(root, change.names, change.ownEntries,
                                             OutputLocator::exclusions(currentRules), *known,
                                             [request] { return request->canceled(); });
    };
    std::optional<AssetDiscovery::NamedDiscovery> found =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated), std::move(look));
    co_await this_task::checkCancellation();
    if (!found) {
        co_return std::nullopt;
    }
    const SourceStatus after = co_await runBlocking(checks, check);
    if (!availableAt(after, root)) {
        throwMovedOrAway(after, ProjectError::missing(after.message.empty()
                                                          ? "Source moved during discovery"
                                                          : after.message));
    }
    std::vector<GroupID> related = relatedGroups(found->lookedAt, found->result.groups);
    ProjectRepository::NamedReconciliation reconciled = co_await repository_->reconcileNamed(
        std::move(found->result.groups), std::move(found->lookedAt), std::move(related));
    // Only the entries looked at are known anew: what the last walk left
    // out elsewhere still stands, and joins what this look left out.
    std::vector<std::string> issues = sourceIssues.value();
    bool added = false;
    for (std::vector<std::string>* more : {&found->result.issues, &reconciled.issues}) {
        for (std::string& issue : *more) {
            if (std::find(issues.begin(), issues.end(), issue) == issues.end()) {
                issues.push_back(std::move(issue));
                added = true;
            }
        }
    }
    if (added) {
        sourceIssues = std::move(issues);
    }
    co_return reconciled;
}

std::vector<GroupID> ProjectStore::relatedGroups(const std::vector<std::string>& paths,
                                                 const std::vector<DiscoveredGroup>& found) const {
    std::vector<GroupID> related;
    for (const std::string& path : paths) {
        if (std::optional<GroupID> id = group(path)) {
            related.push_back(*id);
        }
    }
    // A file renamed or moved back in is its group's by version
    // (ProjectRepository::reconcile), under whatever name it now has: only
    // a file at a path no group holds is looked for so, through every group.
    std::vector<const SourceVersion*> versions;
    for (const DiscoveredGroup& photo : found) {
        for (const DiscoveredMember& file : photo.members) {
            if (file.kind != AssetMemberKind::sidecar && file.version && !group(file.currentPath)) {
                versions.push_back(&*file.version);
            }
        }
    }
    if (!versions.empty()) {
        for (const PhotoAssetGroup& stored : groups.value()) {
            const bool holds =
                std::any_of(stored.members.begin(), stored.members.end(), [&](const auto& member) {
                    return member.sourceVersion &&
                           std::any_of(versions.begin(), versions.end(), [&](const auto* version) {
                               return version->byteCount == member.sourceVersion->byteCount &&
                                      version->modifiedNanoseconds ==
                                          member.sourceVersion->modifiedNanoseconds;
                           });
                });
            if (holds) {
                related.push_back(stored.id);
            }
        }
    }
    return related;
}

void ProjectStore::tellSummary(std::int64_t revision) {
    if (!valid_ || !summaryChanged) {
        return;
    }
    summaryChanged(ProjectSummary{.project = definition.value(),
                                  .counts = counts.value(),
                                  .revision = revision,
                                  .lastOpenedAt = std::nullopt,
                                  .outputDirectories = rules->excludedDirectories()});
}

Task<void> ProjectStore::recordSourcePath(const std::string& root) {
    if (definition->source.lastKnownPath == root) {
        co_return;
    }
    Project moved = definition.value();
    moved.source.lastKnownPath = root;
    co_await repository_->updateProject(moved);
    definition = std::move(moved);
}

Task<std::optional<ProjectStore::QueueRead>> ProjectStore::refreshFacts(std::int64_t expected) {
    std::optional<QueueRead> unfinished;
    std::exception_ptr failure;
    try {
        unfinished = co_await readAndPublishFacts(expected);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !unfinished) {
        // Nothing published: what the queue publishes from now on is
        // compared with facts that were never read.
        queueLink_.factsReadFailed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return unfinished;
}

Task<std::optional<ProjectStore::QueueRead>>
ProjectStore::readAndPublishFacts(std::int64_t expected) {
    const ProjectFileQueueLink::FactsReading reading = queueLink_.factsReadBegins();
    const ProjectShownDecisions::Mark read = shownDecisions_.readBegins();
    std::optional<UIProfileInterval> stage(std::in_place, "Catalog.Read");
    // The queue may read (and show) the journal again while the groups and
    // the catalogue are read: this read is shown only if none begun later was.
    const std::uint64_t ticket = queueLink_.queue()->readBegins();
    UnfinishedOperations unfinished = co_await repository_->unfinishedOperations();
    const std::uint64_t serial = ++groupReadSerial_;
    std::vector<PhotoAssetGroup> loaded = co_await repository_->groups();
    groupsRead_ += loaded.size();
    ProjectSummary summary = co_await repository_->summary();
    std::vector<Photo> records =
        co_await readCatalog(expected, WorkPriority::foreground, Lane::userInitiated);
    JournalFacts journal = co_await readJournalFacts(loaded, std::move(unfinished));
    stage.reset();
    const std::stop_token stop = co_await this_task::stopToken();
    if (!valid_ || !jobs_.current(expected) || stop.stop_requested()) {
        co_return std::nullopt;
    }
    nativeRecords_ = std::make_shared<const std::vector<Photo>>(std::move(records));
    if (discoveredIssues_) {
        sourceIssues = *std::exchange(discoveredIssues_, std::nullopt);
    }
    co_await publishSnapshot(std::move(loaded), std::move(journal.awayFromSource), read,
                             summary.counts, serial);
    if (!valid_ || !jobs_.current(expected)) {
        co_return std::nullopt;
    }
    queueLink_.factsRead(reading, journal.unfinished.listing.records);
    showReadFacts(serial, summary, std::move(journal.undoTarget),
                  std::move(journal.damagedUndoTarget));
    co_return QueueRead{std::move(journal.unfinished), ticket};
}

Task<void> ProjectStore::refreshFactsAndQueue(std::int64_t expected) {
    // The queue publishes the unfinished operations the facts were read
    // with, not a second read of them.
    if (std::optional<QueueRead> unfinished = co_await refreshFacts(expected)) {
        co_await fileQueue().refresh(std::move(unfinished->unfinished), unfinished->ticket);
    } else {
        co_await fileQueue().refresh();
    }
}

void ProjectStore::finishedJob(std::int64_t expected) {
    if (jobs_.finish(expected, /*mayReplay=*/valid_ && !closingTask_)) {
        (void)startTask(folderChanged());
    }
}

Task<void> ProjectStore::refreshSource() {
    // A folder away is watched for its return, and a check that finds it
    // back ends that watch (watchSource), maybe before the watch reported
    // the return. Found back here, outside the folder's own change handling,
    // the return is handed on as the watch would have reported it, so that
    // what waits for it (the reload, the file queue) goes on.
    const bool watchedAway = sourceWatch_.watchedReturnPlace().has_value();
    co_await refreshSource(/*fromLoad=*/false);
    if (watchedAway && valid_ && !closingTask_ && sourceStatus->available()) {
        sourceWatch_.changed();
    }
}

Task<void> ProjectStore::refreshSource(bool fromLoad) {
    if (!valid_) {
        co_return;
    }
    const SourceReference source = definition->source;
    const std::int64_t expected = jobs_.generation();
    const std::uint64_t serial = sourceWatch_.checkStarted();
    // A folder found away has its place watched, and is then checked once
    // more: back before that second check, it is found by it; back after
    // it, the watch reports it. Both in the same blocking step.
    std::weak_ptr<ProjectStore> weak = weak_from_this();
    auto check = [source, weak, &main = services_.runtime.main] {
        std::pair<SourceStatus, std::optional<ProjectSourceWatch::ReturnWatch>> result{
            SourceLocator::check(source), std::nullopt};
        if (result.first.available()) {
            return result;
        }
        result.second = ProjectSourceWatch::watchReturn(source.lastKnownPath, main, [weak] {
            if (std::shared_ptr<ProjectStore> store = weak.lock(); store && store->valid_) {
                store->sourceWatch_.changed();
            }
        });
        result.first = SourceLocator::check(source);
        return result;
    };
    std::optional<UIProfileInterval> stage(std::in_place, "Source.Check");
    auto [checked, returnWatch] =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::utility), check);
    stage.reset();
    if (!valid_ || !jobs_.current(expected) || !sourceWatch_.mayPublish(serial)) {
        // A later check already published what it saw, which is as new as
        // this result or newer; the caller goes on with that.
        co_return;
    }
    sourceStatus = checked;
    if (checked.available()) {
        watchSource(checked.resolvedPath);
        co_return;
    }
    watchSource(std::nullopt);
    sourceWatch_.watchForReturn(std::move(returnWatch));
    stopClarity();
    jobs_.cancel(/*keepLoad=*/fromLoad);
    // A stop, not a pause: nobody paused, and the status must not say so.
    co_await fileQueue().stop();
    co_await keepPhotosGoneWithFolder();
}

void ProjectStore::stopClarity() {
    faceClarity_->stop();
    modelClarity_->stop();
}

void ProjectStore::watchSource(const std::optional<std::string>& path) {
    std::weak_ptr<ProjectStore> weak = weak_from_this();
    try {
        sourceWatch_.watch(path, [weak](const SourceDirectoryChange& change) {
            if (std::shared_ptr<ProjectStore> store = weak.lock(); store && store->valid_) {
                store->sourceWatch_.reported(change);
            }
        });
    } catch (...) {
        // Loading goes on without a watcher; the next successful check of
        // the same folder tries again.
        status = errorDescription(std::current_exception());
    }
}

Task<void> ProjectStore::sourceChanged() {
    // Whatever it was, the folder's watch did not name it.
    sourceWatch_.wholeFolderChanged();
    co_await folderChanged();
}

Task<void> ProjectStore::folderChanged() {
    if (!valid_ || closingTask_) {
        co_return;
    }
    co_await folderChange_.request();
}

Task<void> ProjectStore::folderChangedOnce() {
    if (!valid_ || closingTask_) {
        co_return;
    }
    faceClarity_->invalidate();
    modelClarity_->invalidate();
    std::optional<UIProfileInterval> check(std::in_place, "Folder.Change.Source");
    // The return this check may find is this change's own to read.
    co_await refreshSource(/*fromLoad=*/false);
    check.reset();
    if (!sourceStatus->available()) {
        co_return;
    }
    if (jobs_.busy() && jobs_.stepAside()) {
        // The automatic analysis does not hold the change back while it
        // stops (a photo's analysis under way ends first, which takes
        // seconds): the change is read now, and the analysis that follows
        // awaits the stopping one and then looks at the photos it was given
        // for what it left.
        scanning = false;
        lookAgainAt(analysedGroups_);
    }
    if (jobs_.busy()) {
        // Replayed when the job ends: a load, the user's scan and a
        // clustering are waited for.
        jobs_.replaySourceChangeLater();
        co_return;
    }
    // What changed stays with the watch until a load reads it.
    std::optional<UIProfileInterval> stage(std::in_place, "Folder.Change.Load");
    co_await load(sourceWatch_.takeChange());
    stage.reset();
    // A file copied in or replaced is described anew, in the background.
    analyzeChangedPhotos();
    if (queueState_.started()) {
        // A change in the folder is no Continue: a queue the user paused
        // (to unplug a card, say) stays paused.
        co_await resumeAfterStop(true);
    }
}

void ProjectStore::lookAgainAt(const std::optional<std::vector<GroupID>>& groups) {
    if (groups && analysisLooksAt_.size() + groups->size() < kAnalysisLooksAtBound) {
        analysisLooksAt_.insert(analysisLooksAt_.end(), groups->begin(), groups->end());
    } else {
        analysisLooksAtAll_ = true;
    }
}

void ProjectStore::cancelScan() {
    jobs_.cancel(/*keepLoad=*/false);
}

} // namespace zorvik::app
