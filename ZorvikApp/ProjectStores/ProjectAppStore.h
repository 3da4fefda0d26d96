#pragma once

#include "ZorvikApp/Engine/FocusModelPreloader.h"
#include "ZorvikApp/ProjectStores/ProjectStoreServices.h"
#include "ZorvikApp/Shell/Stores/LifecycleEvents.h"
#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Platform/MountTableMonitor.h"
#include "ZorvikCore/ProjectModel/NewProjectDraft.h"
#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"
#include "ZorvikCore/Sources/SourceStatus.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvik::app {

// The one process-wide model of what the program knows and has open: the
// registered projects with the state of their source folders, the folder
// history, and the services every open project shares (the registry and the
// scheduler of background work). The picker starts bootstrap() when it is
// shown; its retry button calls refreshSummaries() once the store is ready
// and bootstrap() again while it is not.
//
// One type split by concern:
//   ProjectAppStore.cpp         state, start-up, the summary refresh and its
//                               pruning of the folder history
//   ProjectAppStoreHistory.cpp  folder history and recent folders
//   ProjectAppStoreFolders.cpp  resolving a chosen folder to its projects
//
// Threading: every field is read and written on the main executor
// (`services.runtime.main`), and every operation runs there. Opening the
// registry, the legacy import and the source checks run on the blocking
// pool, registry calls on the registry's strand; across those awaits other
// main-thread work may run, so what a step relies on is read again after.
//
// Failures are never thrown to the views: they become `error`, the failing
// service's own description (the core's messages are English only and shown
// as they are in both languages).
//
// Lifetime: held by shared_ptr (make()); tasks it starts hold it until they
// end. The program keeps its store for the life of the process.
class ProjectAppStore final : public std::enable_shared_from_this<ProjectAppStore> {
    struct Private {};

public:
    // The history keeps this many folders; older ones are removed by the
    // refresh unless something of theirs would be lost.
    static constexpr std::size_t historyLimit = 20;
    // The picker and the toolbar show this many.
    static constexpr std::size_t recentLimit = 10;
    // Preferences of earlier versions, removed at every start-up.
    static constexpr const char* obsoletePreferenceKeys[] = {"semanticBackend", "qwenModelPath",
                                                             "siglip2DefaultMigrated",
                                                             "siglipModelPath", "lastLibrary"};

    // `directory`: the storage folder (absent: $XDG_DATA_HOME/Zorvik);
    // `pictures`: the Pictures folder for imported projects (absent: the
    // user's); `clearHistoryCaches` is awaited before every history removal
    // (absent: the services' clearing of every image cache). Does no input
    // or output. `lifecycleEvents`, when given, tells of the system waking
    // up. REQUIRES: the services' executors and preferences, the preloader
    // and the lifecycle events outlive the store and every task it starts.
    static std::shared_ptr<ProjectAppStore>
    make(ProjectStoreServices services, FocusModelPreloader& modelPreloader,
         std::optional<std::string> directory = std::nullopt,
         std::optional<std::string> pictures = std::nullopt,
         std::function<Task<void>()> clearHistoryCaches = {},
         FileOperationCoordinator::BoundaryHook operationBoundary = {},
         LifecycleEvents* lifecycleEvents = nullptr);
    ProjectAppStore(Private, ProjectStoreServices services, FocusModelPreloader& modelPreloader,
                    std::optional<std::string> directory, std::optional<std::string> pictures,
                    std::function<Task<void>()> clearHistoryCaches,
                    FileOperationCoordinator::BoundaryHook operationBoundary,
                    LifecycleEvents* lifecycleEvents);
    ProjectAppStore(const ProjectAppStore&) = delete;
    ProjectAppStore& operator=(const ProjectAppStore&) = delete;

    // ---- Published state (main thread) ---------------------------------
    ChangeSignal willChange;
    // The registered projects not being removed, in the registry's order
    // (most recently opened first). Written only by the refresh.
    Published<std::vector<ProjectSummary>> summaries{{}, &willChange};
    // Each registered project's source folder as the last refresh found it,
    // also for projects being removed.
    Published<std::unordered_map<ProjectID, SourceStatus>> sourceStates{{}, &willChange};
    // True once the start-up completed; never false again.
    Published<bool> ready{false, &willChange};
    // The projects of one folder while the user picks which to continue.
    Published<std::vector<ProjectSummary>> folderChoices{{}, &willChange};
    // Projects whose removal from the history is in flight: left out of
    // `summaries`, and their folders cannot be removed again meanwhile.
    Published<std::unordered_set<ProjectID>> removingHistory{{}, &willChange};
    // The last failure to show; absent when there is nothing to show.
    Published<std::optional<std::string>> error{std::nullopt, &willChange};

    // Installed by the picker and the project windows: bring a project
    // window to the front, show the picker.
    std::function<void(const WindowID&)> focusWindow;
    std::function<void()> showPicker;

    // ---- Shared services (set by the start-up) -------------------------
    const std::shared_ptr<ProjectRegistryRepository>& registry() const noexcept {
        return registry_;
    }
    const std::shared_ptr<BoundedTaskScheduler>& scheduler() const noexcept { return scheduler_; }
    FocusModelPreloader& modelPreloader() const noexcept { return modelPreloader_; }
    const FileOperationCoordinator::BoundaryHook& operationBoundary() const noexcept {
        return operationBoundary_;
    }

    // ---- Start-up and summaries (ProjectAppStore.cpp) -------------------
    // Runs the start-up once per process: opens the registry, makes the
    // scheduler, removes the obsolete preferences, the legacy search caches
    // and imports the legacy catalogues, rebuilds the registry, reports the
    // import's failures and the recovery issues in `error`, refreshes the
    // summaries and sets `ready`. A call while it runs waits for it; a call
    // after it succeeded returns at once; after a failure (shown in `error`,
    // `ready` false) the next call runs everything again. Starts no model
    // preparation. Never throws.
    Task<void> bootstrap();
    // The start-up's last step: from then on every change of the mount
    // table and every wake from sleep re-checks the sources (a refresh of
    // the summaries). Installed once; a mount table that cannot be watched
    // is shown in `error`.
    void observeVolumes();
    // Reloads `summaries` and `sourceStates`, keeping the history to
    // `historyLimit` folders. Refreshes never overlap: a call waits for the
    // running one and then runs its own. Does nothing before the registry
    // exists. Failures become `error` and keep the published lists. Never
    // throws.
    Task<void> refreshSummaries();

    // ---- Folder history (ProjectAppStoreHistory.cpp) --------------------
    // The first `recentLimit` entries of historyFolders(summaries).
    std::vector<ProjectSummary> recentFolders() const;
    // One entry per folder key, in the order the keys first occur in `list`:
    // the project the user chose for that folder ("folderProgressSelection",
    // read afresh) when it is in `list` and of the same folder, else the
    // first of the folder's projects.
    std::vector<ProjectSummary> historyFolders(const std::vector<ProjectSummary>& list) const;
    // False while a project of the entry's folder (by identifier, or by a
    // source matching the entry's) is being removed, being opened or
    // replaced by an opening, or shown in a window, or while a project is
    // being made for the folder.
    bool canRemoveRecentFolder(const ProjectSummary& entry,
                               const std::vector<ProjectSummary>& list) const;
    // Removes the projects through the registry (after clearing the history
    // caches), then the folders' remembered choices and the projects'
    // entries of `folderChoices`. Throws the registry's refusal unchanged,
    // leaving the preference and `folderChoices` as they were. Does nothing
    // before the registry exists.
    Task<void> removeHistory(std::vector<ProjectID> ids, std::set<std::string> folderKeys);
    // The picker's "delete history": removes every project of the entry's
    // folder unless canRemoveRecentFolder() refuses (silently), shows a
    // failure in `error` (clears it on success) and refreshes either way.
    Task<void> removeRecentFolder(ProjectSummary entry);
    // Records that the project was opened, so its folder comes first, and
    // refreshes; a failure becomes `error` and nothing is refreshed.
    Task<void> recordFolderAccess(ProjectID id);

    // ---- Folders (ProjectAppStoreFolders.cpp) ----------------------------
    // The registered projects whose source is `folder` (captured off the
    // main thread), in the order of `summaries`; with none, the folder's
    // first project is made (named after the folder, subfolders included
    // exactly when no photo file lies directly in it) and returned. Requests
    // for one new folder share one creation. Starts the model preloader once
    // the folder was captured. Throws the capture's, the listing's, the
    // form's and the registry's failures; a project registered before a
    // later failure stays, and the next request finds it.
    Task<std::vector<ProjectSummary>> resolveFolder(std::string folder);
    // Registers the project of a filled-in form under a new identifier and
    // refreshes the summaries. Throws storage "Project registry is
    // unavailable" before the start-up made the registry, the form's
    // validation failure and the registry's refusal.
    Task<ProjectID> create(NewProjectDraft draft);

    // The remembered choices: folder key -> lowercased project identifier.
    // A missing value, one that is not an object, or one holding a value
    // that is not a text counts as empty.
    std::map<std::string, std::string> folderProgressSelection() const;
    void setFolderProgressSelection(const std::map<std::string, std::string>& selection);

private:
    // The summaries related to a history entry: its own project and every
    // project whose source is the entry's folder.
    static std::vector<ProjectSummary> relatedProjects(const ProjectSummary& entry,
                                                       const std::vector<ProjectSummary>& list);
    // Starts `body` on the main executor, keeping the store alive until it
    // ends.
    SharedTask<void> startTask(Task<void> body);
    Task<void> startUp();
    // The creation resolveFolder() shares, removing its entry of
    // `folderResolutions_` when it ends, successfully or not.
    static Task<std::vector<ProjectSummary>>
    createFirstProject(std::shared_ptr<ProjectAppStore> self, std::string folder,
                       SourceReference source);
    Task<void> refreshBody();
    // What every volume event starts: the sources checked again.
    static Task<void> volumesChanged(std::weak_ptr<ProjectAppStore> weak);
    // The folder keys beyond the history limit that may go: nothing of
    // theirs is open or being made, and none of their projects holds an
    // unfinished operation, a decision or a file operation.
    Task<std::set<std::string>> prunableFolders(const std::vector<ProjectSummary>& list);

    // Set at construction.
    const ProjectStoreServices services_;
    FocusModelPreloader& modelPreloader_;
    const std::optional<std::string> storageDirectory_;
    const std::optional<std::string> picturesDirectory_;
    const std::function<Task<void>()> clearHistoryCaches_;
    const FileOperationCoordinator::BoundaryHook operationBoundary_;
    LifecycleEvents* const lifecycleEvents_;

    // On the main thread only.
    std::shared_ptr<ProjectRegistryRepository> registry_;
    std::shared_ptr<BoundedTaskScheduler> scheduler_;
    SharedTask<void> bootstrapTask_;
    SharedTask<void> historyRefresh_;
    // Project creations in flight, one per folder key.
    std::map<std::string, SharedTask<std::vector<ProjectSummary>>> folderResolutions_;
    // Project openings in flight: the project opened -> the project it
    // replaces in its window, if any.
    std::unordered_map<ProjectID, std::optional<ProjectID>> openings_;
    // The volume observers, installed once by the start-up.
    std::unique_ptr<MountTableMonitor> mountTableMonitor_;
    Subscription wakeObserver_;
    bool observingVolumes_ = false;
};

} // namespace zorvik::app
