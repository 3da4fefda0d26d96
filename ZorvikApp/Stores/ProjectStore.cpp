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
std::size_t countInScope(const std::vector<Photo>& photos, bool includesSubfolders) {
    if (includesSubfolders) {
        return photos.size();
    }
    return static_cast<std::size_t>(
        std::count_if(photos.begin(), photos.end(), [](const Photo& photo) {
            return !photo.relativeDirectory || photo.relativeDirectory->empty();
        }));
}

// Keeps the store alive for as long as `body` runs.
Task<void> holding(std::shared_ptr<ProjectStore> store, Task<void> body) {
    co_await std::move(body);
    store.reset();
}

} // namespace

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
          [this] { return sourceChanged(); }, [this] { return valid_ && !closingTask_; }),
      factsReload_([this](Task<void> body) { return startTask(std::move(body)); },
                   [this] { return readDecisionFacts(); }),
      queueWake_([this](Task<void> body) { return startTask(std::move(body)); },
                 [this] { return wakeQueue(); }),
      queueLink_([this] { return makeFileQueue(); }),
      snapshotBuild_([this](Task<void> body) { return startTask(std::move(body)); },
                     [this] { return buildSnapshot(); }),
      lastAnalysisPublication_(services_.clock.now()) {
    // Counted from the values being published: observers hear of them
    // before the properties take them.
    photosCounted_ = photos.subscribe([this](const std::vector<Photo>& published) {
        scopedPhotoCount_ = countInScope(published, this->rules->includesSubfolders());
    });
    rulesCounted_ = this->rules.subscribe([this](const ProjectRules& published) {
        scopedPhotoCount_ = countInScope(photos.value(), published.includesSubfolders());
    });
}

ProjectStore::~ProjectStore() = default;

SharedTask<void> ProjectStore::startTask(Task<void> body) {
    return spawn(services_.runtime.main, holding(shared_from_this(), std::move(body)));
}

RequestContext ProjectStore::requestContext(std::int64_t generation) const {
    return RequestContext{definition->id,      std::nullopt, TaskID::random(),
                          RequestID::random(), generation,   std::nullopt};
}

// ---- Derived values -------------------------------------------------------

std::string ProjectStore::rootPath() const {
    if (sourceStatus->resolvedPath) {
        return *sourceStatus->resolvedPath;
    }
    return definition->source.lastKnownPath;
}

std::vector<Photo> ProjectStore::scopedPhotos() const {
    if (rules->includesSubfolders()) {
        return photos.value();
    }
    std::vector<Photo> direct;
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

std::size_t ProjectStore::scopedPhotoCount() const {
    if (rules->includesSubfolders()) {
        return photos->size();
    }
    return scopedPhotoCount_;
}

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
    ProjectRules stored = co_await repository_->updateRules(std::move(proposed));
    rules = std::move(stored);
    co_await reloadDecisionFacts();
}

Task<void> ProjectStore::reloadDefinition() {
    if (jobs_.busy()) {
        throw ProjectError::conflict(
            "Wait for the project job to finish before relocating its source");
    }
    Project stored = co_await repository_->project();
    definition = std::move(stored);
    co_await load();
}

Task<std::vector<FileTreeScope>> ProjectStore::fileMutationScopes() {
    Executor& capture = services_.runtime.blocking.lane(Lane::utility);
    if (const std::optional<OperationID>& mutation = queueLink_.lastFileMutation()) {
        try {
            co_return co_await repository_->fileOperationScopes(*mutation, capture);
        } catch (...) {
            // Fall back to the whole source folder below: other projects
            // must still hear that something under it changed.
        }
    }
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

Task<void> ProjectStore::publishSnapshot(std::optional<std::vector<PhotoAssetGroup>> loaded,
                                         std::vector<FileOperationRecord> operations,
                                         ProjectShownDecisions::Mark read,
                                         std::optional<ProjectCounts> readCounts) {
    if (loaded) {
        snapshotGroups_ = std::make_shared<const std::vector<PhotoAssetGroup>>(std::move(*loaded));
        snapshotOperations_ =
            std::make_shared<const std::vector<FileOperationRecord>>(std::move(operations));
        snapshotRead_ = read;
        snapshotCounts_ = readCounts;
    }
    co_await snapshotBuild_.request();
}

Task<void> ProjectStore::buildSnapshot() {
    if (!valid_) {
        co_return;
    }
    // The newest inputs, as this build begins; requests made from here on
    // share the next build.
    const auto loaded = snapshotGroups_;
    const auto records = nativeRecords_;
    const auto operations = snapshotOperations_;
    const auto previous = publishedPhotos_;
    const bool newGroups = loaded != publishedGroups_;
    // The tabs scope the photos by the rules they were published under.
    const bool newScope = rules->includeSubfolders != publishedScope_;
    const ProjectShownDecisions::Mark read = snapshotRead_;
    std::optional<ProjectCounts> readCounts = std::exchange(snapshotCounts_, std::nullopt);
    const Project project = definition.value();

    struct Built {
        ProjectPhotoSnapshot snapshot;
        // The groups to publish, when they are new.
        std::optional<std::vector<PhotoAssetGroup>> groups;
        // When the photos differ from `previous`: their copy the next build
        // compares with (the property holds `snapshot.photos`).
        std::shared_ptr<const std::vector<Photo>> photos;
    };
    auto build = [&]() {
        const UIProfileInterval stage("Photo.Snapshot");
        Built built{ProjectPhotoSnapshot(*loaded, *records, project, *operations), std::nullopt,
                    nullptr};
        if (newGroups) {
            built.groups = *loaded;
        }
        if (built.snapshot.photos != *previous) {
            built.photos = std::make_shared<const std::vector<Photo>>(built.snapshot.photos);
        }
        return built;
    };
    Built built = co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated),
                                       std::move(build));
    if (!valid_) {
        co_return;
    }

    // What this publication replaces, freed off the main thread.
    struct Replaced {
        ProjectPhotoIndex index;
        std::vector<PhotoAssetGroup> groups;
        std::vector<Photo> photos;
        std::shared_ptr<const std::vector<Photo>> comparedPhotos;
        std::shared_ptr<const std::vector<PhotoAssetGroup>> builtGroups;
    };
    auto replaced = std::make_unique<Replaced>();
    replaced->index = std::exchange(index_, ProjectPhotoIndex());
    index_.replace(built.snapshot);
    ProjectShownDecisions::Decisions shown = std::move(built.snapshot.decisions);
    shownDecisions_.readPublished(read, index_, shown, readCounts ? &*readCounts : nullptr);
    if (built.groups) {
        replaced->builtGroups = std::exchange(publishedGroups_, loaded);
        replaced->groups = groups.exchange(std::move(*built.groups));
    }
    if (built.photos || newScope) {
        publishedScope_ = rules->includeSubfolders;
    }
    if (built.photos) {
        replaced->comparedPhotos = std::exchange(publishedPhotos_, std::move(built.photos));
        replaced->photos = photos.exchange(std::move(built.snapshot.photos));
    } else if (newScope) {
        replaced->photos = photos.exchange(std::move(built.snapshot.photos));
    } else {
        replaced->photos = std::move(built.snapshot.photos);
    }
    // The decisions of a reload after a decision are those already shown.
    if (shown != decisions.value()) {
        decisions = std::move(shown);
    }
    if (readCounts) {
        counts = *readCounts;
    }
    services_.runtime.blocking.lane(Lane::background).post([replaced = std::move(replaced)] {});
}

Task<void> ProjectStore::reloadDecisionFacts() {
    co_await factsReload_.request();
}

Task<void> ProjectStore::readDecisionFacts() {
    const ProjectFileQueueLink::FactsReading reading = queueLink_.factsReadBegins();
    const ProjectShownDecisions::Mark read = shownDecisions_.readBegins();
    std::vector<PhotoAssetGroup> loaded = co_await repository_->groups();
    ProjectSummary summary = co_await repository_->summary();
    JournalFacts journal = co_await readJournalFacts(loaded);
    if (!valid_) {
        co_return;
    }
    co_await publishSnapshot(std::move(loaded), std::move(journal.awayFromSource), read,
                             summary.counts);
    if (!valid_) {
        co_return;
    }
    queueLink_.factsRead(reading, std::move(journal.unfinished.listing.records));
    if (summaryChanged) {
        summaryChanged(summary);
    }
    damagedUndoTarget_ = std::move(journal.damagedUndoTarget);
    undoTarget = std::move(journal.undoTarget);
}

Task<ProjectStore::JournalFacts>
ProjectStore::readJournalFacts(const std::vector<PhotoAssetGroup>& groups) {
    std::vector<GroupID> awayGroups = ProjectPhotoSnapshot::groupsAwayFromSource(groups);
    UnfinishedOperations unfinished = co_await repository_->unfinishedOperations();
    FileOperationListing away = co_await repository_->readableOperations(std::move(awayGroups));
    // A damaged unfinished record of a group away from its source is in both.
    std::vector<std::string> damaged = unfinished.listing.damaged;
    JournalFacts facts{std::move(unfinished), std::move(away.records), std::nullopt, std::nullopt};
    auto note = [&damaged](std::string entry) {
        if (std::find(damaged.begin(), damaged.end(), entry) == damaged.end()) {
            damaged.push_back(std::move(entry));
        }
    };
    for (std::string& entry : away.damaged) {
        note(std::move(entry));
    }
    try {
        facts.undoTarget = co_await repository_->undoTarget(std::nullopt);
    } catch (const SQLiteError&) {
        throw;
    } catch (const DamagedOperationError& unread) {
        // A record the walk could not read, perhaps a finished one nothing
        // else here reads. Undo stays offered: asked for, it names this
        // record and its photo.
        note(unread.description());
        facts.damagedUndoTarget = unread;
    } catch (const ProjectError& refusal) {
        // Records that can be read but contradict each other ("Invalid undo
        // history"): nothing to offer.
        if (damaged.empty()) {
            damaged.push_back(refusal.message());
        }
    }
    if (!damaged.empty() && valid_) {
        std::string list;
        for (const auto& entry : damaged) {
            list += (list.empty() ? "" : "; ") + entry;
        }
        error = text("文件操作记录已损坏，需要这些记录的决定或撤销会被拒绝：",
                     "Damaged file operation records; "
                     "a decision or undo that needs one is refused: ") +
                list;
    }
    co_return facts;
}

Task<std::vector<Photo>> ProjectStore::readCatalog(std::int64_t generation, WorkPriority priority,
                                                   Lane lane) {
    Executor& blocking = services_.runtime.blocking.lane(lane);
    const std::string database = repository_->databasePath();
    auto read = [&blocking, database]() -> Task<std::vector<Photo>> {
        auto readCatalogue = [database] {
            return EngineBridge::catalog(database);
        };
        CatalogPayload payload = co_await runBlocking(blocking, std::move(readCatalogue));
        // Moved out: value_or() on the payload would copy every record.
        co_return payload.photos ? std::move(*payload.photos) : std::vector<Photo>{};
    };
    co_return co_await scheduler_->run(requestContext(generation), database, priority, read);
}

// ---- Texts ------------------------------------------------------------------

std::string ProjectStore::text(std::string chinese, std::string english) const {
    const std::optional<std::string> language =
        services_.preferences.text(UserPreferences::language);
    return showsEnglish(language.value_or(std::string(defaultLanguagePreference))) ? english
                                                                                   : chinese;
}

} // namespace zorvik::app
