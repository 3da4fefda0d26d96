#pragma once

#include "ZorvikApp/Engine/FocusModelPreloader.h"
#include "ZorvikApp/Stores/LifecycleEvents.h"
#include "ZorvikApp/Stores/ProjectStoreServices.h"
#include "ZorvikApp/Stores/StartupProblem.h"
#include "ZorvikApp/Stores/TabLifecycleController.h"
#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Platform/MemoryPressureSource.h"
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

class ProjectStore;
class WindowStore;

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
//   ProjectAppStoreFolders.cpp  choosing a folder, resolving it to its
//                               projects, the choice among several
//   ProjectAppStoreOpening.cpp  opening and switching projects in windows,
//                               the tab lifecycle controller
//   ProjectAppStoreClosing.cpp  closing windows, the quit's flush and close,
//                               volume events, changes across projects
//   ProjectAppStoreRelocation.cpp  pointing a project at its moved source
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
    // What the program's shell gives the store, fixed at construction. Every
    // function runs on the main thread; an absent one behaves as noted.
    struct Shell {
        // Shows the folder chooser (modal, folders only, no folder creation)
        // and returns the chosen folder, absent when the user cancels
        // (absent: as if cancelled).
        std::function<std::optional<std::string>()> chooseFolder;
        // The identifier text of the key project window, absent when there is
        // none (absent: none).
        std::function<std::optional<std::string>()> focusedWindowID;
        // Whether the application is active (absent: never).
        std::function<bool()> applicationActive;
        // The memory-pressure source the tab lifecycle controller listens to
        // (absent: none), and where it passes the pressure on to the image
        // caches (absent: nowhere).
        MemoryPressureSource::Factory memoryPressure;
        TabLifecycleController::CachePressure cachePressure;
        // Starts watching the volumes: `changed` is called on the main thread
        // after every mount, unmount or other change of a volume, until the
        // subscription ends. Throws when nothing can be watched (absent: a
        // MountTableMonitor on this process's mount table, which hears of
        // every mount on the machine).
        std::function<Subscription(std::function<void()> changed)> watchVolumes;
    };
    // Window identifiers in a fixed order (their UUIDs'), so the windows are
    // always visited in the same order.
    struct WindowOrder {
        bool operator()(const WindowID& left, const WindowID& right) const {
            return left.value() < right.value();
        }
    };
    using Windows = std::map<WindowID, std::shared_ptr<WindowStore>, WindowOrder>;
    // A window identifier, or absent when nothing was opened.
    using WindowResult = std::optional<WindowID>;
    // Told which window shows the folder's project once it is shown.
    using Completion = std::function<void(const WindowID&)>;

    // Preferences of earlier versions, removed at every start-up.
    static constexpr const char* obsoletePreferenceKeys[] = {"semanticBackend", "qwenModelPath",
                                                             "siglip2DefaultMigrated",
                                                             "siglipModelPath", "lastLibrary"};

    // `directory`: the storage folder (absent: $XDG_DATA_HOME/Zorvik);
    // `pictures`: the Pictures folder for imported projects (absent: the
    // user's); `clearHistoryCaches` is awaited before every history removal
    // (absent: the services' clearing of every image cache). Does no input
    // or output. `lifecycleEvents`, when given, tells of the system waking
    // up and of the application and window events the tab lifecycle
    // controller follows. REQUIRES: the services' executors, clock and
    // preferences, the preloader and the lifecycle events outlive the store
    // and every task it starts.
    static std::shared_ptr<ProjectAppStore>
    make(ProjectStoreServices services, FocusModelPreloader& modelPreloader,
         std::optional<std::string> directory = std::nullopt,
         std::optional<std::string> pictures = std::nullopt,
         std::function<Task<void>()> clearHistoryCaches = {},
         FileOperationCoordinator::BoundaryHook operationBoundary = {},
         LifecycleEvents* lifecycleEvents = nullptr, Shell shell = {});
    ProjectAppStore(Private, ProjectStoreServices services, FocusModelPreloader& modelPreloader,
                    std::optional<std::string> directory, std::optional<std::string> pictures,
                    std::function<Task<void>()> clearHistoryCaches,
                    FileOperationCoordinator::BoundaryHook operationBoundary,
                    LifecycleEvents* lifecycleEvents, Shell shell);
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
    // The open project windows, by window identifier.
    Published<Windows> windows{{}, &willChange};
    // True once the start-up completed; never false again.
    Published<bool> ready{false, &willChange};
    // The projects of one folder while the user picks which to continue.
    Published<std::vector<ProjectSummary>> folderChoices{{}, &willChange};
    // Projects whose removal from the history is in flight: left out of
    // `summaries`, and their folders cannot be removed again meanwhile.
    Published<std::unordered_set<ProjectID>> removingHistory{{}, &willChange};
    // The last failure to show; absent when there is nothing to show. The
    // failing services' own texts (English); views show errorText().
    Published<std::optional<std::string>> error{std::nullopt, &willChange};
    // `error` as the user reads it: while it still holds the start-up's
    // report, or an opening's failure on a full or read-only disk, that
    // report told in words in the given language, naming the folders
    // concerned and what to do, each problem followed by its line
    // (StartupProblem.h); any other error as it stands.
    std::optional<std::string> errorText(bool english) const;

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
    // Installed by the start-up: from then on every change of the mount
    // table and every wake from sleep re-checks the sources (a refresh of
    // the summaries), then each open project's source, one after another: a
    // project whose source went away pauses, one whose source is back
    // reloads and resumes its file operations (only marked for later while a
    // job runs). Events during a check make one more check after it.
    // Installed once; a mount table that cannot be watched is shown in
    // `error`.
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

    // Shows the folder chooser; unless the user cancels, prepares the models
    // and opens the chosen folder's project (openChosenFolder) in a new
    // window, or in place of `replacing`'s project. A failure becomes
    // `error`; `completed` is called only when a window shows the project.
    void chooseFolder(std::shared_ptr<WindowStore> replacing, Completion completed);
    // The body chooseFolder() starts: resolves the folder and presents its
    // projects; the window finally shown has its `creatingProject` set, so it
    // offers the new project's storage and rules. Throws resolveFolder()'s
    // failures.
    Task<void> openChosenFolder(std::string folder, std::shared_ptr<WindowStore> replacing,
                                Completion completed);
    // Goes on with the only project, or with the one remembered for the
    // folder; with several and none remembered, publishes them in
    // `folderChoices` and waits for selectFolderProgress() (a choice waiting
    // before is dropped, its completion never called). Nothing for an empty
    // list.
    void presentFolder(std::vector<ProjectSummary> projects, std::shared_ptr<WindowStore> replacing,
                       Completion completed);
    // A history entry: the projects of its folder presented; prepares the
    // models when the folder is available. False when none matches (its
    // source is stored by path alone and cannot be found there): nothing
    // happens, and the caller tells the user why.
    bool openFolderSummary(const ProjectSummary& entry, std::shared_ptr<WindowStore> replacing,
                           Completion completed);
    // The user's pick among `folderChoices`: remembered for the folder, the
    // choice cleared, the waiting opening continued. Nothing when the project
    // is not offered or no opening waits.
    void selectFolderProgress(const ProjectSummary& project);
    // The choice view dismissed without a pick: the waiting opening ends.
    void dismissFolderChoices();
    // Starts showing the project: a window already showing its folder is
    // focused (the access recorded for the project it shows), else the
    // project is opened; then `completed` gets the window and the project's
    // automatic analysis starts. Returns the task (nothing need wait for it).
    SharedTask<void> finishFolder(ProjectSummary project, std::shared_ptr<WindowStore> replacing,
                                  Completion completed);

    // ---- Opening (ProjectAppStoreOpening.cpp) -------------------------------
    // Opens the project in a new window, or in place of `replacing`'s
    // project, and returns the window that shows it afterwards; absent when
    // nothing was opened. A project shown by a window is focused instead; a
    // second request for a project being opened joins that opening; a newer
    // request for the same window makes an older switch give up, and a
    // switch that fails gives the window its previous project back. Failures
    // become `error`; a superseded or refused request returns absent without
    // a message. Never throws.
    Task<WindowResult> openProject(ProjectID projectID, std::shared_ptr<WindowStore> replacing);
    // The controller that saves and suspends background tabs, made on first
    // use over `windows`, the shell's focus and activity probes and its
    // pressure source; started by the start-up.
    TabLifecycleController& tabLifecycle();

    // ---- Closing and volumes (ProjectAppStoreClosing.cpp) -------------------
    // The window will close: its openings give up, its browsers are released,
    // its project closes; then it leaves `windows`, the summaries are
    // refreshed and, when it was the last, the picker is shown. Nothing for
    // an unknown window.
    Task<void> closed(WindowID windowID);
    // The quit's first step: every window's session written now, one window
    // after another; throws the first save failure (the windows after it are
    // not written, nothing is closed).
    Task<void> flushAll();
    // The quit's second step: the tab lifecycle stops, then every window is
    // marked closing and its project closed (a running file operation stops
    // where it can be resumed at the next opening). The windows stay in
    // `windows`. Never fails.
    Task<void> closeAllProjects();

    // ---- Relocation (ProjectAppStoreRelocation.cpp) ---------------------------
    // Points the project at `folder`, the new place of its moved source: the
    // project database, a window showing it (which reloads) and the
    // registry's summary. False while the project is being opened, before
    // the start-up, when superseded and on failure (shown in `error`, e.g.
    // "Wait for the project job to finish" while its store runs a job).
    // With `anotherFolder`, `folder` is another folder than the source (one
    // made again where the source was), which the user takes as the
    // project's folder (ProjectRepository::relocateSource).
    Task<bool> relocateSource(ProjectID projectID, std::string folder, bool anotherFolder = false);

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
    // One project opening in flight.
    struct Opening {
        // While a switch is current, the target window's switchToken holds
        // it; an entry is removed only by the opening with its token.
        UUID token;
        // The window opened into: the replaced one, or a provisional
        // identifier of a new one.
        WindowID windowID;
        std::optional<WindowID> originID;
        // What the replaced window showed: still in use for the history.
        std::optional<ProjectID> previousProjectID;
        SharedTask<WindowResult> task;
    };

    // Starts `body` on the main executor, keeping the store alive until it
    // ends.
    SharedTask<void> startTask(Task<void> body);
    // Runs `body` to its end in a task of its own, so that the caller's
    // cancellation does not cut it short, and awaits it.
    Task<void> uncancelled(Task<void> body);
    // The window showing the project that is not closing.
    std::shared_ptr<WindowStore> existingWindow(const ProjectID& projectID) const;
    // Asks every opening whose switch targets `window` to give up, except the
    // opening of `except`.
    void cancelSwitches(const WindowStore& window, const std::optional<ProjectID>& except);
    static Task<WindowResult> openingTask(std::shared_ptr<ProjectAppStore> self,
                                          ProjectID projectID,
                                          std::shared_ptr<WindowStore> replacing, UUID token,
                                          WindowID target);
    Task<WindowResult> performOpening(ProjectID projectID, std::shared_ptr<WindowStore> replacing,
                                      UUID token, WindowID target,
                                      std::shared_ptr<ProjectStore>& previous);
    // Whether the switch of `window` with `token` still stands.
    bool switchStands(const std::shared_ptr<WindowStore>& window, const UUID& token) const;
    // The definition of a project being opened whose source was found
    // (`status` available) but is stored without a full identity: relocated
    // to the folder found, so it carries the folder's identity from then on,
    // and registered again. Unchanged when the source has an identity or the
    // relocation fails; only cancellation is thrown.
    Task<Project> completedIdentity(ProjectRepository& repository, Project definition,
                                    const SourceStatus& status);
    // The project store of an opening, wired to this store.
    std::shared_ptr<ProjectStore> makeProjectStore(std::shared_ptr<ProjectRepository> repository,
                                                   Project definition, ProjectRules rules,
                                                   SourceStatus status);
    static Task<void> writeSummary(std::shared_ptr<ProjectAppStore> self,
                                   std::shared_ptr<ProjectRegistryRepository> registry,
                                   ProjectSummary summary);
    static Task<void> filesChangedElsewhere(std::weak_ptr<ProjectAppStore> weak,
                                            std::weak_ptr<ProjectStore> changed);
    static Task<void> folderOpening(std::shared_ptr<ProjectAppStore> self, std::string folder,
                                    std::shared_ptr<WindowStore> replacing, Completion completed);
    static Task<void> showFolder(std::shared_ptr<ProjectAppStore> self, ProjectSummary project,
                                 std::shared_ptr<WindowStore> replacing, Completion completed);
    Task<bool> performRelocation(ProjectID projectID, std::string folder, bool anotherFolder);
    Task<void> startUp();
    // Keeps the problems (the start-up's, or a failed opening's) and shows
    // their lines in `error`.
    void reportProblems(std::vector<StartupProblem> problems);
    // Shows a failed opening in `error`: as a problem when the disk of the
    // folder concerned is full or read-only (said in words by errorText()),
    // else as the error's description.
    void reportFailure(const std::exception_ptr& failure);
    // The creation resolveFolder() shares, removing its entry of
    // `folderResolutions_` when it ends, successfully or not.
    static Task<std::vector<ProjectSummary>>
    createFirstProject(std::shared_ptr<ProjectAppStore> self, std::string folder,
                       SourceReference source);
    Task<void> refreshBody();
    // What every volume event starts: the sources checked again, once more
    // after a running check when events came during it.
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
    const Shell shell_;
    // Stands in for the lifecycle events when none were given.
    LifecycleEventHub noLifecycleEvents_;

    // On the main thread only.
    std::shared_ptr<ProjectRegistryRepository> registry_;
    std::shared_ptr<BoundedTaskScheduler> scheduler_;
    SharedTask<void> bootstrapTask_;
    // The problems last reported in `error` (reportProblems).
    std::vector<StartupProblem> reportedProblems_;
    SharedTask<void> historyRefresh_;
    // Project creations in flight, one per folder key.
    std::map<std::string, SharedTask<std::vector<ProjectSummary>>> folderResolutions_;
    // Project openings in flight, by the project opened.
    std::unordered_map<ProjectID, Opening> opening_;
    // The folder opening waiting for the user's pick among `folderChoices`.
    Completion folderCompletion_;
    std::shared_ptr<WindowStore> folderOrigin_;
    // The folder last chosen in the chooser, while it opens.
    SharedTask<void> folderOpening_;
    std::shared_ptr<TabLifecycleController> tabLifecycle_;
    // The volume observers, installed once by the start-up.
    Subscription volumeWatch_;
    Subscription wakeObserver_;
    bool observingVolumes_ = false;
    // A volume check runs; another event came meanwhile.
    bool checkingVolumes_ = false;
    bool volumesChangedAgain_ = false;
};

} // namespace zorvik::app
