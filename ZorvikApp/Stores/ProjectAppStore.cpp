#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Engine/BackgroundCatalogAnalyzer.h"
#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/LegacyImport/LegacyImportStartup.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/FolderIdentity.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

namespace {

// Keeps the store alive for as long as `body` runs.
Task<void> holding(std::shared_ptr<ProjectAppStore> store, Task<void> body) {
    co_await std::move(body);
    store.reset();
}

// The scheduler admits one task more than the catalogue analysis runs at
// once, so a load or a catalogue read never waits behind the whole analysis;
// at most this many wait.
constexpr int schedulerWaitingLimit = 32;

// A registry in `storage` that would not open: on a disk that is full or
// read-only, written by a newer program, or not to be opened at all (a
// folder that cannot be written, a damaged file).
StartupProblem folderListProblem(const std::exception_ptr& failure, const std::string& storage) {
    if (std::optional<StartupProblem> disk = folderDiskProblem(failure)) {
        return std::move(*disk);
    }
    StartupProblem::Kind kind = StartupProblem::Kind::folderListUnavailable;
    try {
        std::rethrow_exception(failure);
    } catch (const ProjectError& error) {
        if (error.kind() == ProjectError::Kind::incompatibleSchema) {
            kind = StartupProblem::Kind::folderListTooNew;
        }
    } catch (...) {
    }
    return {kind, storage, errorDescription(failure)};
}

} // namespace

std::shared_ptr<ProjectAppStore>
ProjectAppStore::make(ProjectStoreServices services, FocusModelPreloader& modelPreloader,
                      std::optional<std::string> directory, std::optional<std::string> pictures,
                      std::function<Task<void>()> clearHistoryCaches,
                      FileOperationCoordinator::BoundaryHook operationBoundary,
                      LifecycleEvents* lifecycleEvents, Shell shell) {
    return std::make_shared<ProjectAppStore>(
        Private{}, std::move(services), modelPreloader, std::move(directory), std::move(pictures),
        std::move(clearHistoryCaches), std::move(operationBoundary), lifecycleEvents,
        std::move(shell));
}

ProjectAppStore::ProjectAppStore(Private, ProjectStoreServices services,
                                 FocusModelPreloader& modelPreloader,
                                 std::optional<std::string> directory,
                                 std::optional<std::string> pictures,
                                 std::function<Task<void>()> clearHistoryCaches,
                                 FileOperationCoordinator::BoundaryHook operationBoundary,
                                 LifecycleEvents* lifecycleEvents, Shell shell)
    : services_(std::move(services)), modelPreloader_(modelPreloader),
      storageDirectory_(std::move(directory)), picturesDirectory_(std::move(pictures)),
      clearHistoryCaches_(clearHistoryCaches ? std::move(clearHistoryCaches)
                                             : services_.clearImageCaches),
      operationBoundary_(std::move(operationBoundary)), lifecycleEvents_(lifecycleEvents),
      shell_(std::move(shell)) {}

SharedTask<void> ProjectAppStore::startTask(Task<void> body) {
    return spawn(services_.runtime.main, holding(shared_from_this(), std::move(body)));
}

Task<void> ProjectAppStore::uncancelled(Task<void> body) {
    SharedTask<void> running = startTask(std::move(body));
    co_await running;
}

// ---- Start-up ---------------------------------------------------------------

Task<void> ProjectAppStore::bootstrap() {
    if (!bootstrapTask_) {
        bootstrapTask_ = startTask(startUp());
    }
    SharedTask<void> running = bootstrapTask_;
    co_await running;
    // A failed start-up is run again in full by the next call. A caller
    // resuming late may find that call's start-up already running: leave it.
    if (!ready.value() && bootstrapTask_ && bootstrapTask_.isDone()) {
        bootstrapTask_ = {};
    }
}

Task<void> ProjectAppStore::startUp() {
    Executor& blocking = services_.runtime.blocking.lane(Lane::userInitiated);
    try {
        std::string storage;
        if (storageDirectory_) {
            storage = *storageDirectory_;
        } else {
            storage =
                co_await runBlocking(blocking, [] { return userFolders::applicationSupport(); });
        }

        std::exception_ptr registryFailure;
        try {
            registry_ = co_await ProjectRegistryRepository::open(blocking, storage);
        } catch (...) {
            registryFailure = std::current_exception();
        }
        if (registryFailure) {
            if (isCancellation(registryFailure)) {
                std::rethrow_exception(registryFailure);
            }
            reportProblems({folderListProblem(registryFailure, storage)});
            co_return;
        }

        const int parallelism =
            co_await runBlocking(blocking, [] { return BackgroundCatalogAnalyzer::parallelism(); });
        scheduler_ = std::make_shared<BoundedTaskScheduler>(
            services_.runtime.tasks.lane(Lane::userInitiated), parallelism + 1,
            schedulerWaitingLimit);

        for (const char* key : obsoletePreferenceKeys) {
            services_.preferences.removeValue(key);
        }

        // A search cache that cannot be deleted is one line of the report,
        // not the end of the start-up: it would end every later start too.
        LegacyImportStartupOutcome legacy =
            co_await LegacyImportStartup::run(storage, registry_, picturesDirectory_, blocking);
        // The catalogue lines close the legacy lines, in the same order as
        // the failures that name their folders.
        std::vector<StartupProblem> problems;
        const std::size_t otherLines =
            legacy.errorLines.size() -
            std::min(legacy.errorLines.size(), legacy.catalogueFailures.size());
        for (std::size_t index = 0; index < legacy.errorLines.size(); ++index) {
            if (index < otherLines) {
                problems.push_back({StartupProblem::Kind::other, {}, legacy.errorLines[index]});
            } else {
                problems.push_back({StartupProblem::Kind::legacyProgressNotImported,
                                    legacy.catalogueFailures[index - otherLines].folder,
                                    legacy.errorLines[index]});
            }
        }
        if (!legacy.report) {
            reportProblems(std::move(problems));
            co_return;
        }

        const std::vector<RegistryRecoveryIssue> issues = co_await registry_->rebuild();
        for (const auto& issue : issues) {
            problems.push_back({StartupProblem::Kind::other, {}, issue.message});
        }
        if (!problems.empty()) {
            reportProblems(std::move(problems));
        }
    } catch (...) {
        error = errorDescription(std::current_exception());
        co_return;
    }

    co_await refreshSummaries();
    ready = true;
    observeVolumes();
    tabLifecycle().start();
}

void ProjectAppStore::reportProblems(std::vector<StartupProblem> problems) {
    reportedProblems_ = std::move(problems);
    error = startupErrorLines(reportedProblems_);
}

void ProjectAppStore::reportFailure(const std::exception_ptr& failure) {
    if (std::optional<StartupProblem> disk = folderDiskProblem(failure)) {
        reportProblems({std::move(*disk)});
        return;
    }
    error = errorDescription(failure);
}

std::optional<std::string> ProjectAppStore::errorText(bool english) const {
    const std::optional<std::string>& shown = error.value();
    if (shown && !reportedProblems_.empty() && *shown == startupErrorLines(reportedProblems_)) {
        return startupProblemText(reportedProblems_, english);
    }
    return shown;
}

// ---- Summaries ----------------------------------------------------------------

Task<void> ProjectAppStore::refreshSummaries() {
    // Every call ends after a refresh that began after the call: wait out
    // the running one (and any started by other waiters), then run our own.
    while (historyRefresh_) {
        SharedTask<void> running = historyRefresh_;
        co_await running;
    }
    if (!registry_) {
        co_return;
    }
    historyRefresh_ = startTask(refreshBody());
    SharedTask<void> mine = historyRefresh_;
    co_await mine;
}

Task<void> ProjectAppStore::refreshBody() {
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    try {
        const std::vector<ProjectSummary> first = co_await registry->list();

        const std::set<std::string> dropKeys = co_await prunableFolders(first);
        if (!dropKeys.empty()) {
            std::vector<ProjectID> drop;
            for (const auto& summary : first) {
                if (dropKeys.contains(FolderIdentity::key(summary.project.source)) &&
                    canRemoveRecentFolder(summary, first)) {
                    drop.push_back(summary.id());
                }
            }
            if (!drop.empty()) {
                co_await removeHistory(std::move(drop), dropKeys);
            }
        }

        std::vector<ProjectSummary> second = co_await registry->list();
        std::unordered_map<ProjectID, SourceStatus> states =
            co_await runBlocking(services_.runtime.blocking.lane(Lane::utility), [&second] {
                std::unordered_map<ProjectID, SourceStatus> checked;
                for (const auto& summary : second) {
                    checked.emplace(summary.id(), SourceLocator::check(summary.project.source));
                }
                return checked;
            });

        std::erase_if(second, [this](const ProjectSummary& summary) {
            return removingHistory->contains(summary.id());
        });
        summaries = std::move(second);
        sourceStates = std::move(states);
    } catch (...) {
        error = errorDescription(std::current_exception());
    }
    historyRefresh_ = {};
}

Task<std::set<std::string>>
ProjectAppStore::prunableFolders(const std::vector<ProjectSummary>& list) {
    std::set<std::string> keys;
    const std::vector<ProjectSummary> history = historyFolders(list);
    if (history.size() <= historyLimit) {
        co_return keys;
    }
    std::vector<ProjectSummary> candidates;
    for (std::size_t index = historyLimit; index < history.size(); ++index) {
        if (canRemoveRecentFolder(history[index], list)) {
            candidates.push_back(history[index]);
        }
    }
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    for (const auto& candidate : candidates) {
        // Removing a project deletes its folder: the decisions (a rejection
        // that only marks exists nowhere else) and the journal undo walks.
        // A folder goes only when none of its projects holds any of that, as
        // one with unfinished operations stays.
        bool keep = false;
        for (const auto& related : relatedProjects(candidate, list)) {
            const bool unfinished = co_await registry->hasUnfinishedOperations(related.id());
            const bool history = co_await registry->hasDecisionHistory(related.id());
            keep = keep || unfinished || history;
        }
        if (!keep && canRemoveRecentFolder(candidate, list)) {
            keys.insert(FolderIdentity::key(candidate.project.source));
        }
    }
    co_return keys;
}

} // namespace zorvik::app
