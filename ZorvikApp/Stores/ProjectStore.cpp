/*
 * Reads a project's photo groups, operation journal and summary from its repository and turns them
 * into the values the views show. Reload requests collect in factsWanted_, and one reader takes
 * them together, reading either the whole facts or the named groups before it publishes. Each read
 * takes a mark of the shown decisions and a serial before it asks for groups, so that newer
 * decisions are laid over it and an older result cannot replace a newer summary or undo target.
 * These reads check valid_ again before they publish, because the store may have closed while they
 * waited. The remaining code answers lookups from index_, counts the photos in scope, and runs
 * file and catalog work on blocking lanes.
 */
#include "ZorvikApp/Stores/ProjectStore.h"

#include "ZorvikApp/Engine/EngineBridge.h"
#include "ZorvikApp/Engine/ProjectPhotoSnapshot.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

namespace {

// How many of `photos` the rules show: every one when they include
// subfolders, else those directly in the source folder (inScope()).
std::size_t countInScope(const PhotoList& photos, bool includesSubfolders) {
    if (includesSubfolders) {
        return photos.size();
    }
    return static_cast<std::size_t>(
        std::count_if(photos.begin(), photos.end(), [](const Photo& photo) {
            // An absent directory and an empty one both stand for the source folder itself.
            return !photo.relativeDirectory || photo.relativeDirectory->empty();
        }));
}

// Keeps the store alive for as long as `body` runs.
Task<void> holding(std::shared_ptr<ProjectStore> store, Task<void> body) {
    // The body may use the store after any of its suspensions, so the reference has to last until
    // the body has finished. If the body throws, the reset is skipped and the reference goes with
    // the coroutine's frame.
    co_await std::move(body);
    store.reset();
}

} // namespace

// Creates the store under a shared_ptr, which startTask() depends on: shared_from_this() throws
// std::bad_weak_ptr for an object that no shared_ptr owns.
std::shared_ptr<ProjectStore>
ProjectStore::make(ProjectStoreServices services, std::shared_ptr<ProjectRepository> repository,
                   std::shared_ptr<BoundedTaskScheduler> scheduler, Project definition,
                   ProjectRules rules, SourceStatus sourceStatus,
                   FileOperationCoordinator::BoundaryHook operationBoundary) {
    return std::make_shared<ProjectStore>(Private{}, std::move(services), std::move(repository),
                                          std::move(scheduler), std::move(definition),
                                          std::move(rules), std::move(sourceStatus),
                                          std::move(operationBoundary));
}

// The parameters are moved into members of the same names, so code after that has to read
// this->definition and this->rules, not the emptied parameters. The callbacks handed out here are
// for later use: shared_from_this() does not work until construction is over, so none of the
// helpers may start a task from its own constructor.
ProjectStore::ProjectStore(Private, ProjectStoreServices services,
                           std::shared_ptr<ProjectRepository> repository,
                           std::shared_ptr<BoundedTaskScheduler> scheduler, Project definition,
                           ProjectRules rules, SourceStatus sourceStatus,
                           FileOperationCoordinator::BoundaryHook operationBoundary)
    : definition(std::move(definition), &willChange), rules(std::move(rules), &willChange),
      sourceStatus(std::move(sourceStatus), &willChange), services_(std::move(services)),
      repository_(std::move(repository)), scheduler_(std::move(scheduler)),
      modelClarity_(std::make_shared<ModelClarityStore>(services_.modelAnalysis, services_.clock)),
      faceClarity_(std::make_shared<FaceClarityStore>(services_.faceAnalysis, services_.clock)),
      operationBoundary_(std::move(operationBoundary)),
      decisionChain_(
          pendingDecisions, [this](Task<void> body) { return startTask(std::move(body)); },
          [this] { return valid_; }),
      sourceWatch_(
          services_.runtime.main, [this](Task<void> body) { return startTask(std::move(body)); },
          [this] { return folderChanged(); }, [this] { return valid_ && !closingTask_; }),
      factsReload_([this](Task<void> body) { return startTask(std::move(body)); },
                   [this] { return readWantedFacts(); }),
      queueWake_([this](Task<void> body) { return startTask(std::move(body)); },
                 [this] { return wakeQueue(); }),
      queueLink_([this] { return makeFileQueue(); }),
      queueState_(services_.preferences, this->definition->id.description()),
      snapshotBuild_([this](Task<void> body) { return startTask(std::move(body)); },
                     [this] { return buildSnapshot(); }),
      folderChange_([this](Task<void> body) { return startTask(std::move(body)); },
                    [this] { return folderChangedOnce(); }),
      lastAnalysisPublication_(services_.clock.now()),
      lastAnalysisFacts_(lastAnalysisPublication_) {
    // Counted from the values being published: observers hear of them
    // before the properties take them.
    photosCounted_ = photos.subscribe([this](const PhotoList& published) {
        // Only the photos are changing here, so the rules can be read from their property; in the
        // subscription below it is the other way round.
        scopedPhotoCount_ = countInScope(published, this->rules->includesSubfolders());
    });
    rulesCounted_ = this->rules.subscribe([this](const ProjectRules& published) {
        scopedPhotoCount_ = countInScope(photos.value(), published.includesSubfolders());
    });
}

ProjectStore::~ProjectStore() = default;

// The wrapper holds a shared_ptr to the store while `body` runs, which is why the callbacks given
// to the helpers can capture a plain `this` for the work they start.
SharedTask<void> ProjectStore::startTask(Task<void> body) {
    return spawn(services_.runtime.main, holding(shared_from_this(), std::move(body)));
}

// Two calls with the same generation still make two distinct requests, since the task and request
// IDs are drawn anew.
RequestContext ProjectStore::requestContext(std::int64_t generation) const {
    return RequestContext{definition->id,      std::nullopt, TaskID::random(),
                          RequestID::random(), generation,   std::nullopt};
}

// ---- Derived values -------------------------------------------------------

std::string ProjectStore::rootPath() const {
    // A resolved path wins over the recorded one, which may be out of date once the folder has
    // moved.
    if (sourceStatus->resolvedPath) {
        return *sourceStatus->resolvedPath;
    }
    return definition->source.lastKnownPath;
}

// Copies the photos on every call, keeping their published order; a caller that needs just the
// number should use scopedPhotoCount().
PhotoList ProjectStore::scopedPhotos() const {
    if (rules->includesSubfolders()) {
        return photos.value();
    }
    PhotoList direct;
    for (const Photo& photo : photos.value()) {
        if (inScope(photo)) {
            direct.push_back(photo);
        }
    }
    return direct;
}

bool ProjectStore::inScope(const Photo& photo) const {
    return rules->includesSubfolders() || !photo.relativeDirectory ||
           photo.relativeDirectory->empty();
}

// Never walks the list: without subfolders it returns the number counted when the photos or the
// rules were last published.
std::size_t ProjectStore::scopedPhotoCount() const {
    if (rules->includesSubfolders()) {
        return photos->size();
    }
    return scopedPhotoCount_;
}

// True when there are photos but the rules leave out every one of them. Photos in "a" and "b/c"
// with subfolders off give true; one more directly in the source folder gives false, and so does
// an empty list, which hides nothing.
bool ProjectStore::hasHiddenSubfolderPhotos() const {
    if (rules->includesSubfolders() || photos->empty()) {
        return false;
    }
    for (const Photo& photo : photos.value()) {
        if (!photo.relativeDirectory || photo.relativeDirectory->empty()) {
            return false;
        }
    }
    return true;
}

// ---- Lookups --------------------------------------------------------------

std::optional<GroupID> ProjectStore::group(const std::string& path) const {
    return index_.group(path);
}

std::optional<GroupID> ProjectStore::group(const Photo& photo) const {
    return index_.group(photo);
}

std::optional<PhotoAssetMember> ProjectStore::member(const Photo& photo) const {
    return index_.member(photo);
}

std::optional<PhotoAssetGroup> ProjectStore::assetGroup(const Photo& photo) const {
    return index_.assetGroup(photo);
}

// The pointer is borrowed from the group that index_ finds, so it must not be kept across a change
// of the lookups or a suspension. Null when the photo leads to no group.
const std::string* ProjectStore::pairingKey(const Photo& photo) const {
    const std::optional<GroupID> id = index_.group(photo);
    const PhotoAssetGroup* found = id ? index_.find(*id) : nullptr;
    return found ? &found->pairingKey : nullptr;
}

std::vector<PhotoAssetMember> ProjectStore::members(const GroupID& groupID) const {
    return index_.members(groupID);
}

std::optional<Photo> ProjectStore::photo(const GroupID& groupID,
                                         const std::optional<MemberID>& memberID) const {
    return index_.photo(groupID, memberID);
}

bool ProjectStore::canRead(const Photo& photo) const {
    return index_.canRead(photo, definition->id, sourceStatus->available());
}

// ---- Rules, definition, scopes ---------------------------------------------

Task<void> ProjectStore::updateRules(ProjectRules proposed) {
    // What the repository returns is shown, not what was proposed; if storing fails, the exception
    // leaves the shown rules as they were.
    ProjectRules stored = co_await repository_->updateRules(std::move(proposed));
    rules = std::move(stored);
    co_await reloadDecisionFacts();
}

Task<void> ProjectStore::reloadDefinition() {
    // Checked before anything is read or replaced, so a refusal leaves the shown definition and
    // photos untouched.
    if (jobs_.busy()) {
        throw ProjectError::conflict(
            "Wait for the project job to finish before relocating its source");
    }
    Project stored = co_await repository_->project();
    // Replaced before load() runs, so whatever load() takes from the definition belongs to the
    // relocated source.
    definition = std::move(stored);
    co_await load();
    if (queueState_.started()) {
        // Found where it was moved to: what its absence stopped goes on.
        co_await resumeAfterStop(true);
    }
}

Task<std::vector<FileTreeScope>> ProjectStore::fileMutationScopes() {
    // A failure below widens the answer instead of reaching the caller: from the scopes of the
    // last file mutation to the source folder, and from there to FileTreeScope::all(). Too wide a
    // scope costs extra reading, too narrow a one would hide a change.
    Executor& capture = services_.runtime.blocking.lane(Lane::utility);
    if (const std::optional<OperationID>& mutation = queueLink_.lastFileMutation()) {
        try {
            co_return co_await repository_->fileOperationScopes(*mutation, capture);
        } catch (...) {
            // Fall back to the whole source folder below: other projects
            // must still hear that something under it changed.
        }
    }
    // Copied here because the capture runs on the utility lane, where the store's own definition
    // must not be read.
    const SourceReference source = definition->source;
    std::optional<FileTreeScope> scope;
    try {
        auto captureSource = [source] {
            return FileTreeScope::capture(source, {});
        };
        scope = co_await runBlocking(capture, std::move(captureSource));
    } catch (...) {
        scope.reset();
    }
    co_return std::vector<FileTreeScope>{scope ? std::move(*scope) : FileTreeScope::all()};
}

// ---- Facts ----------------------------------------------------------------

Task<void> ProjectStore::reloadDecisionFacts() {
    // Noted before the request, so that the run it leads to finds the wish in factsWanted_.
    factsWanted_.whole = true;
    co_await factsReload_.request();
}

// Adds the groups to those already waiting, none twice: with A waiting, a call for A and B leaves
// A and B. Callers whose wishes are collected before the reader takes them share one read.
Task<void> ProjectStore::reloadGroupFacts(std::vector<GroupID> groupIDs, bool summary) {
    for (GroupID& id : groupIDs) {
        if (std::find(factsWanted_.groups.begin(), factsWanted_.groups.end(), id) ==
            factsWanted_.groups.end()) {
            factsWanted_.groups.push_back(std::move(id));
        }
    }
    // One caller that wants the summary is enough; a later call without it does not withdraw the
    // wish.
    factsWanted_.summary = factsWanted_.summary || summary;
    co_await factsReload_.request();
}

Task<void> ProjectStore::readWantedFacts() {
    // Taken and cleared before the first suspension, so a wish that arrives during the read stays
    // in factsWanted_ for the next run instead of being wiped with this one.
    FactsWanted wanted = std::exchange(factsWanted_, FactsWanted{});
    // A whole read brings the named groups and the summary too, so those wishes are dropped along
    // with it.
    if (wanted.whole) {
        co_await readDecisionFacts();
    } else if (!wanted.groups.empty()) {
        co_await readGroupFacts(std::move(wanted.groups), wanted.summary);
    }
}

Task<void> ProjectStore::readDecisionFacts() {
    std::exception_ptr failure;
    try {
        co_await readAllDecisionFacts();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What the queue published meanwhile is compared with a read that
        // never landed: the next publication reads the whole facts again.
        queueLink_.factsReadFailed();
        std::rethrow_exception(failure);
    }
}

Task<void> ProjectStore::readAllDecisionFacts() {
    const ProjectFileQueueLink::FactsReading reading = queueLink_.factsReadBegins();
    // Taken before the first suspension: a decision stored during any of the reads below gets a
    // higher number than the mark and is written over the result. A mark taken after the groups
    // were read could release a decision they do not hold.
    const ProjectShownDecisions::Mark read = shownDecisions_.readBegins();
    UnfinishedOperations unfinished = co_await repository_->unfinishedOperations();
    // Drawn right before the groups are asked for, so a higher serial means groups that were asked
    // for later.
    const std::uint64_t serial = ++groupReadSerial_;
    std::vector<PhotoAssetGroup> loaded = co_await repository_->groups();
    groupsRead_ += loaded.size();
    // Read after the groups, so a decision stored in between can be in these counts and yet not in
    // the groups.
    ProjectSummary summary = co_await repository_->summary();
    JournalFacts journal = co_await readJournalFacts(loaded, std::move(unfinished));
    if (!valid_) {
        co_return;
    }
    co_await publishSnapshot(std::move(loaded), std::move(journal.awayFromSource), read,
                             summary.counts, serial);
    if (!valid_) {
        co_return;
    }
    queueLink_.factsRead(reading, std::move(journal.unfinished.listing.records));
    showReadFacts(serial, summary, std::move(journal.undoTarget),
                  std::move(journal.damagedUndoTarget));
}

Task<void> ProjectStore::readGroupFacts(std::vector<GroupID> groupIDs, bool summary) {
    std::optional<UIProfileInterval> reading(std::in_place, "Folder.Change.GroupRead");
    const ProjectShownDecisions::Mark read = shownDecisions_.readBegins();
    // One serial serves all the groups of this read, drawn before the first of them is asked for,
    // so a read that begins later outranks it even if this one finishes last.
    const std::uint64_t serial = ++groupReadSerial_;
    std::vector<GroupFacts> changes;
    std::vector<PhotoAssetGroup> groups;
    for (const GroupID& id : groupIDs) {
        std::optional<PhotoAssetGroup> group;
        try {
            group = co_await repository_->group(id);
        } catch (const ProjectError& failure) {
            // A missing group is handled like an empty answer below; any other failure ends the
            // read before anything of it is published.
            if (failure.kind() != ProjectError::Kind::missing) {
                throw;
            }
        }
        if (!group) {
            // Not a group of the project (any more): only a whole read can
            // say what the photos are now.
            co_await readDecisionFacts();
            // The groups gathered so far are dropped: the whole read has already published newer
            // facts for them.
            co_return;
        }
        // Copied before the move on the next line, because the check for groups away from their
        // source needs the groups once more.
        groups.push_back(*group);
        changes.push_back(GroupFacts{std::move(*group), {}, serial, read});
    }
    groupsRead_ += changes.size();
    // Told once all the groups are read and before any is published; a read that turned into a
    // whole one never gets here.
    if (groupFactsRead) {
        groupFactsRead(groupIDs);
    }
    std::vector<std::string> damaged;
    // The operation records are asked for only when some group is away from its source, so a
    // change among photos that are in place costs no such query.
    if (std::vector<GroupID> away = ProjectPhotoSnapshot::groupsAwayFromSource(groups);
        !away.empty()) {
        FileOperationListing listing = co_await repository_->readableOperations(std::move(away));
        damaged = std::move(listing.damaged);
        for (FileOperationRecord& record : listing.records) {
            for (GroupFacts& change : changes) {
                // A group can have several records, and each is added to its group's change.
                // reloadGroupFacts() lists no group twice, so the first match is the only one; the
                // break also keeps the moved-from record from being compared again.
                if (change.group.id == record.plan.groupID) {
                    change.operations.push_back(std::move(record));
                    break;
                }
            }
        }
    }
    // May add an entry to `damaged`, so the list is shown only after this call.
    UndoFacts undo = co_await readUndoTarget(damaged);
    std::optional<ProjectSummary> told;
    // Without the wish `told` stays absent, and showReadFacts() leaves the last summary in place.
    if (summary) {
        told = co_await repository_->summary();
    }
    if (!valid_) {
        co_return;
    }
    showDamagedRecords(damaged);
    // Ended before the publishing interval is created, so that the two do not overlap.
    reading.reset();
    const UIProfileInterval publishing("Folder.Change.Publish");
    co_await publishGroupChanges(std::move(changes));
    if (!valid_) {
        co_return;
    }
    showReadFacts(serial, told, std::move(undo.target), std::move(undo.damaged));
}

void ProjectStore::showReadFacts(std::uint64_t serial, const std::optional<ProjectSummary>& summary,
                                 std::optional<FileOperationRecord> undo,
                                 std::optional<DamagedOperationError> damagedUndo) {
    // The summary and the undo target have separate serials because a read of groups may bring no
    // summary. If read 7 brought both and read 8 only the undo target, the serials stand at 7 and
    // 8, and a late read 6 changes neither.
    if (summary && serial > summarySerial_) {
        summarySerial_ = serial;
        if (summaryChanged) {
            summaryChanged(*summary);
        }
    }
    if (serial > undoTargetSerial_) {
        undoTargetSerial_ = serial;
        // Both are replaced even by absent values, so a damaged target from an earlier read does
        // not outlast a later one that found none.
        damagedUndoTarget_ = std::move(damagedUndo);
        undoTarget = std::move(undo);
    }
}

Task<ProjectStore::JournalFacts>
ProjectStore::readJournalFacts(const std::vector<PhotoAssetGroup>& groups,
                               UnfinishedOperations unfinished) {
    std::vector<GroupID> awayGroups = ProjectPhotoSnapshot::groupsAwayFromSource(groups);
    FileOperationListing away = co_await repository_->readableOperations(std::move(awayGroups));
    // A damaged unfinished record of a group away from its source is in both.
    std::vector<std::string> damaged = unfinished.listing.damaged;
    // `unfinished` is moved from here on, which is why its damaged entries were copied out just
    // before.
    JournalFacts facts{std::move(unfinished), std::move(away.records), std::nullopt, std::nullopt};
    for (std::string& entry : away.damaged) {
        // An entry in both lists would otherwise be named twice in the message: A from the
        // unfinished records and A, B from the groups away give A, B.
        if (std::find(damaged.begin(), damaged.end(), entry) == damaged.end()) {
            damaged.push_back(std::move(entry));
        }
    }
    UndoFacts undo = co_await readUndoTarget(damaged);
    facts.undoTarget = std::move(undo.target);
    facts.damagedUndoTarget = std::move(undo.damaged);
    // Only the message is held back once the store has closed; the facts are still returned, and
    // the caller checks valid_ itself before publishing them.
    if (valid_) {
        showDamagedRecords(damaged);
    }
    co_return facts;
}

// Finds the operation an undo would take back. An unreadable or contradictory history does not
// fail the read: it comes back as an absent target, with the reason added to `damaged` if needed,
// so the photos and decisions can still be shown.
Task<ProjectStore::UndoFacts> ProjectStore::readUndoTarget(std::vector<std::string>& damaged) {
    UndoFacts facts;
    try {
        facts.target = co_await repository_->undoTarget(std::nullopt);
    } catch (const SQLiteError&) {
        // A failure of the database says nothing about the records, so it ends the whole read, and
        // the undo target shown before stays.
        throw;
    } catch (const DamagedOperationError& unread) {
        // A record the walk could not read, perhaps a finished one nothing
        // else here reads. Undo stays offered: asked for, it names this
        // record and its photo.
        if (std::find(damaged.begin(), damaged.end(), unread.description()) == damaged.end()) {
            damaged.push_back(unread.description());
        }
        facts.damaged = unread;
    } catch (const ProjectError& refusal) {
        // Records that can be read but contradict each other ("Invalid undo
        // history"): nothing to offer.
        if (damaged.empty()) {
            damaged.push_back(refusal.message());
        }
    }
    co_return facts;
}

void ProjectStore::showDamagedRecords(const std::vector<std::string>& damaged) {
    // Nothing damaged leaves `error` as it is, so this read does not wipe a message that something
    // else put there.
    if (damaged.empty()) {
        return;
    }
    std::string list;
    for (const auto& entry : damaged) {
        // Two entries A and B become "A; B", with no separator before the first.
        list += (list.empty() ? "" : "; ") + entry;
    }
    error = text("文件操作记录已损坏，需要这些记录的决定或撤销会被拒绝：",
                 "Damaged file operation records; "
                 "a decision or undo that needs one is refused: ") +
            list;
}

Task<std::vector<Photo>> ProjectStore::readCatalog(std::int64_t generation, WorkPriority priority,
                                                   Lane lane) {
    Executor& blocking = services_.runtime.blocking.lane(lane);
    // Taken before the work leaves the main executor; the lambdas carry their own copies of the
    // path and do not touch the store from the blocking lane.
    const std::string database = repository_->databasePath();
    // A coroutine lambda finds its captures in the closure object, not in its own frame, so the
    // closure has to outlive the run. As a named local it lasts until the await below is over.
    auto read = [&blocking, database]() -> Task<EngineBridge::NativeText> {
        auto readCatalogue = [database] {
            return EngineBridge::catalogReply(database);
        };
        co_return co_await runBlocking(blocking, std::move(readCatalogue));
    };
    EngineBridge::NativeText reply =
        co_await scheduler_->run(requestContext(generation), database, priority, read);
    // Decoded once the database is let go: in a large folder the decoding
    // of every record takes longer than the read, and a folder change's
    // look at its files waits for the database meanwhile.
    auto decode = [reply = std::move(reply)]() mutable {
        // Takes the captured reply over, so `decode` can run only once. A payload without photos
        // becomes an empty list, not a failure.
        CatalogPayload payload = EngineBridge::decodeCatalog(std::move(reply));
        // Moved out: value_or() on the payload would copy every record.
        return payload.photos ? std::move(*payload.photos) : std::vector<Photo>{};
    };
    co_return co_await runBlocking(blocking, std::move(decode));
}

// ---- Texts ------------------------------------------------------------------

std::string ProjectStore::text(std::string chinese, std::string english) const {
    // Looked up for each text, so a change of language shows from the next text on, while a
    // message already stored in `error` keeps the language it was made in.
    const std::optional<std::string> language =
        services_.preferences.text(UserPreferences::language);
    // With no language stored, the default preference decides, so one of the two texts is always
    // returned.
    return showsEnglish(language.value_or(std::string(defaultLanguagePreference))) ? english
                                                                                   : chinese;
}

} // namespace zorvik::app
