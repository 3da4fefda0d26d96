/*
 * Opens a project in a new window, or in a window that already shows another one, and keeps
 * overlapping requests apart. openProject answers from an open window or a running opening where
 * it can; otherwise it starts openingTask, which runs performOpening and cleans up after it. The
 * shared state is the map opening_ and the window's switchToken: a switch goes on only while the
 * window still carries the token it was given. The old store is suspended before the new one
 * loads, and is resumed when the opening fails.
 */
#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <optional>
#include <utility>

namespace zorvik::app {

namespace {

// One warning per line, with no newline at the end: {"a", "b"} gives "a\nb", and an empty list
// gives an empty string.
std::string joinedWarnings(const std::vector<std::string>& warnings) {
    std::string text;
    for (const auto& warning : warnings) {
        if (!text.empty()) {
            text += '\n';
        }
        text += warning;
    }
    return text;
}

} // namespace

// ---- Windows and openings -------------------------------------------------------

std::shared_ptr<WindowStore> ProjectAppStore::existingWindow(const ProjectID& projectID) const {
    // A closing window is passed over, so null does not mean that no window holds the project;
    // openProject looks through the closing ones itself.
    for (const auto& [id, window] : windows.value()) {
        if (!window->isClosing() && window->project.value()->definition->id == projectID) {
            return window;
        }
    }
    return nullptr;
}

// Cancels the openings started from this window, apart from the one for `except`. With
// std::nullopt every projectID compares unequal, so all of the window's openings are cancelled.
// The entries stay in opening_ until openingTask erases them, so a request made in between still
// finds the cancelled task.
void ProjectAppStore::cancelSwitches(const WindowStore& window,
                                     const std::optional<ProjectID>& except) {
    for (const auto& [projectID, entry] : opening_) {
        if (entry.originID == window.id() && projectID != except) {
            entry.task.cancel();
        }
    }
}

// Asked again after a suspension, since the window may have closed, left the map or been given
// another request meanwhile. The pointer is compared as well as the id, so a different WindowStore
// registered under the same id does not pass. A newer request writes a new switchToken, which
// makes this false for the older one.
bool ProjectAppStore::switchStands(const std::shared_ptr<WindowStore>& window,
                                   const UUID& token) const {
    const auto found = windows->find(window->id());
    return found != windows->end() && found->second == window && !window->isClosing() &&
           window->switchToken == token;
}

// Built at the first call and kept from then on. The shell is copied here, so the callbacks work
// with the shell as it was at that moment.
TabLifecycleController& ProjectAppStore::tabLifecycle() {
    if (!tabLifecycle_) {
        // The controller is kept in this store, so a strong pointer in its callback would form a
        // cycle and neither would be freed. Once the store is gone the window list is simply
        // empty.
        std::weak_ptr<ProjectAppStore> weak = weak_from_this();
        LifecycleEvents& events =
            lifecycleEvents_ != nullptr ? *lifecycleEvents_ : noLifecycleEvents_;
        Shell shell = shell_;
        auto windowList = [weak] {
            std::vector<std::shared_ptr<WindowStore>> list;
            if (const auto self = weak.lock()) {
                for (const auto& [id, window] : self->windows.value()) {
                    list.push_back(window);
                }
            }
            return list;
        };
        auto foreground = [shell] {
            TabLifecycleController::Foreground state;
            // The window stays unset when the shell has no focus callback or the callback returns
            // nothing; without an applicationActive callback the application counts as inactive.
            if (shell.focusedWindowID) {
                if (const auto text = shell.focusedWindowID()) {
                    state.window = WindowID::parse(*text);
                }
            }
            state.applicationActive = shell.applicationActive && shell.applicationActive();
            return state;
        };
        TabLifecycleController::CachePressure cachePressure = shell.cachePressure;
        // Calling an empty std::function throws, so a missing handler is replaced by a task that
        // ends at once.
        if (!cachePressure) {
            cachePressure = [](bool) -> Task<void> {
                co_return;
            };
        }
        tabLifecycle_ = TabLifecycleController::make(
            {services_.runtime.main, services_.clock, events, shell.memoryPressure},
            std::move(windowList), std::move(foreground), std::move(cachePressure));
    }
    return *tabLifecycle_;
}

// ---- Opening --------------------------------------------------------------------------

Task<ProjectAppStore::WindowResult>
ProjectAppStore::openProject(ProjectID projectID, std::shared_ptr<WindowStore> replacing) {
    // Keeps the store alive across the suspensions below, whatever the caller does with its own
    // pointer.
    const std::shared_ptr<ProjectAppStore> self = shared_from_this();
    if (removingHistory->contains(projectID)) {
        co_return std::nullopt;
    }

    // A project shown by a window is focused, never opened twice.
    if (const std::shared_ptr<WindowStore> shown = existingWindow(projectID)) {
        if (replacing) {
            // The window's last request is now for a project shown already. The new token makes a
            // switch still under way for it fail its next switchStands check, even where the
            // cancellation comes too late to be noticed.
            replacing->switchToken = UUID::random();
            cancelSwitches(*replacing, std::nullopt);
        }
        // The window asked for the project it shows itself: its active tab goes back to the grid,
        // and nothing is loaded again.
        if (replacing == shown) {
            TabStore& tab = shown->activeTab();
            TabSnapshot snapshot = tab.snapshot();
            snapshot.mode = BrowserMode::grid;
            tab.setSnapshot(std::move(snapshot));
        }
        // Taken before the wait, so focusing needs nothing from the window afterwards.
        const WindowID id = shown->id();
        co_await recordFolderAccess(projectID);
        if (focusWindow) {
            focusWindow(id);
        }
        co_return id;
    }
    // Shown only by a window that is closing: it opens once that window is
    // gone.
    for (const auto& [id, window] : windows.value()) {
        if (window->project.value()->definition->id == projectID) {
            co_return std::nullopt;
        }
    }

    if (const auto running = opening_.find(projectID); running != opening_.end()) {
        if (replacing && running->second.originID != replacing->id()) {
            // The window asked for something else: what it waited for before
            // gives up, and it keeps its project.
            replacing->switchToken = UUID::random();
            cancelSwitches(*replacing, std::nullopt);
        }
        // A copy of the task, because openingTask erases the map entry before it ends and the
        // iterator would then dangle. Both callers get the same result: with project P opening for
        // window A, a request from window B waits for it and receives A's id.
        SharedTask<WindowResult> joined = running->second.task;
        co_return co_await joined;
    }

    if (replacing) {
        cancelSwitches(*replacing, projectID);
    }
    if (!registry_ || !scheduler_) {
        co_return std::nullopt;
    }
    // Marks this one opening. It goes into the map entry and, for a switch, into the window, so
    // later steps can tell their own opening from a newer one.
    const UUID token = UUID::random();
    // For a new window this id is only a proposal: performOpening prefers the id saved in the
    // project's session. For a switch it is the id of the window itself.
    WindowID target = WindowID::random();
    std::optional<WindowID> origin;
    std::optional<ProjectID> previous;
    if (replacing) {
        target = replacing->id();
        replacing->switchToken = token;
        origin = replacing->id();
        previous = replacing->project.value()->definition->id;
    }
    // The entry is in the map before the task takes its first step: spawn()
    // never runs the task inline.
    SharedTask<WindowResult> task =
        spawn(services_.runtime.main, openingTask(self, projectID, replacing, token, target));
    opening_.insert_or_assign(projectID, Opening{token, target, origin, previous, task});

    // A failure of performOpening arrives here as std::nullopt, since openingTask has caught and
    // reported it.
    const WindowResult result = co_await task;
    if (replacing) {
        // The picker shows both projects as they now are.
        co_await refreshSummaries();
    }
    co_return result;
}

// Wraps performOpening so that its failure leaves the old project usable and no stale map entry.
// `previous` is filled by performOpening only once the old store is suspended; while it is null
// there is nothing to resume.
Task<ProjectAppStore::WindowResult>
ProjectAppStore::openingTask(std::shared_ptr<ProjectAppStore> self, ProjectID projectID,
                             std::shared_ptr<WindowStore> replacing, UUID token, WindowID target) {
    std::shared_ptr<ProjectStore> previous;
    WindowResult result;
    // Held in a variable because co_await is not allowed inside a catch handler, and resuming the
    // old project has to be awaited.
    std::exception_ptr failure;
    try {
        result = co_await self->performOpening(projectID, replacing, token, target, previous);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The window's previous project works again, unless it closed
        // meanwhile. Run apart: this task may be the cancelled one.
        if (previous && previous->valid() && !previous->closing()) {
            previous->acceptDecisions();
            co_await self->uncancelled(previous->resumeAfterStop(true));
        }
        // A cancelled opening was given up on purpose, so it ends without an error shown to the
        // user.
        if (!isCancellation(failure)) {
            self->reportFailure(failure);
        }
        result = std::nullopt;
    }
    // Only the entry with this task's own token is erased; an entry put there by another opening
    // of the same project stays.
    const auto entry = self->opening_.find(projectID);
    if (entry != self->opening_.end() && entry->second.token == token) {
        self->opening_.erase(entry);
    }
    co_return result;
}

// Loads the project, then shows it. Between two waits the window may have changed, so cancellation
// and switchStands are checked again before each step that touches it. Throwing is how it gives
// up; openingTask turns that into std::nullopt and resumes `previous`.
Task<ProjectAppStore::WindowResult>
ProjectAppStore::performOpening(ProjectID projectID, std::shared_ptr<WindowStore> replacing,
                                UUID token, WindowID target,
                                std::shared_ptr<ProjectStore>& previous) {
    // Closes a loaded store that will not be shown, whatever cancelled us.
    auto discard = [this](std::shared_ptr<ProjectStore> store) {
        return uncancelled(store->close());
    };

    // The stages of an opening are named intervals, so a trace (and the
    // opening benchmark) shows where the time to the first grid goes.
    std::optional<UIProfileInterval> stage(std::in_place, "Project.Open");
    const std::shared_ptr<ProjectRepository> repository =
        co_await registry_->open(projectID, /*recordAccess=*/false);
    co_await this_task::checkCancellation();
    Project definition = co_await repository->project();
    ProjectRules rules = co_await repository->rules();
    // emplace() destroys the interval held before it constructs the next one, so "Project.Open"
    // ends here and the two do not overlap. reset() ends an interval without starting another.
    stage.emplace("Source.Check");
    const SourceReference source = definition.source;
    // The check runs on a blocking lane, so a slow disk does not hold up the main executor.
    const SourceStatus status =
        co_await runBlocking(services_.runtime.blocking.lane(Lane::userInitiated),
                             [&source] { return SourceLocator::check(source); });
    stage.reset();
    // A folder that is not available does not stop the opening: the store is made with that
    // status, without the preloading and the identity step.
    if (status.available()) {
        modelPreloader_.start();
        definition = co_await completedIdentity(*repository, std::move(definition), status);
    }
    const std::shared_ptr<ProjectStore> store =
        makeProjectStore(repository, std::move(definition), std::move(rules), status);

    if (replacing) {
        // First check, made before the old store is touched: giving up here leaves it running and
        // `previous` null.
        if (!switchStands(replacing, token)) {
            throw CancellationError();
        }
        const std::shared_ptr<ProjectStore> shown = replacing->project.value();
        co_await uncancelled(shown->suspendForProjectSwitch());
        // Suspended for us: from here on every failure gives it back.
        previous = shown;
        co_await this_task::checkCancellation();
        if (!switchStands(replacing, token)) {
            throw CancellationError();
        }
    }

    {
        std::exception_ptr loadFailure;
        try {
            co_await store->load();
        } catch (...) {
            loadFailure = std::current_exception();
        }
        // Taken into a local first: GCC 12 loses the coroutine when a
        // co_await stands inside a short-circuit condition.
        const bool stopped = (co_await this_task::stopToken()).stop_requested();
        if (stopped || (loadFailure && isCancellation(loadFailure))) {
            co_await discard(store);
            throw CancellationError();
        }
        if (loadFailure) {
            std::rethrow_exception(loadFailure);
        }
    }
    // load() can also end normally and leave its failure in the store's error, so that is turned
    // into an exception here.
    if (const std::optional<std::string> failed = store->error.value()) {
        throw ProjectError::missing(*failed);
    }

    stage.emplace("Session.Load");
    const SessionLoadResult session = co_await repository->loadSession();
    stage.reset();
    // Tested by hand rather than with checkCancellation(), which would throw before the loaded
    // store could be closed.
    if ((co_await this_task::stopToken()).stop_requested()) {
        co_await discard(store);
        throw CancellationError();
    }
    if (!session.warnings.empty()) {
        store->status = joinedWarnings(session.warnings);
    }

    if (!replacing) {
        // The saved window id is reused if it is free. If the session names window W and W is open
        // with another project, or another opening has reserved W, a random id is taken instead.
        // This opening's own entry is skipped by its token, or its own target would count as
        // taken. Nothing suspends between this test and the assignment to `windows`, so the id
        // stays free until then; a co_await added in between would break that.
        WindowID id = session.snapshot ? session.snapshot->windowID : target;
        bool taken = windows->contains(id);
        for (const auto& [other, entry] : opening_) {
            if (entry.token != token && entry.windowID == id) {
                taken = true;
            }
        }
        if (taken) {
            id = WindowID::random();
        }
        stage.emplace("Window.Create");
        const std::shared_ptr<WindowStore> window =
            WindowStore::make({services_.runtime, services_.clock}, id, store, session.snapshot,
                              /*loadBrowsersOnCreation=*/false);
        // The window is owned through `windows` of this store, so its callback must not own the
        // store in turn.
        std::weak_ptr<ProjectAppStore> weak = weak_from_this();
        window->lifecycleChanged = [weak] {
            if (const auto self = weak.lock()) {
                self->tabLifecycle().evaluate(false);
            }
        };
        // The map is copied, changed and assigned as a whole, so the published value goes from the
        // old set of windows to the new one in one step.
        Windows next = windows.value();
        next.insert_or_assign(id, window);
        windows = std::move(next);
        tabLifecycle().evaluate(false);
        stage.reset();
        // The window is already published, so a cancellation from here on must not leave its store
        // half resumed.
        co_await uncancelled(store->resumeOpened());
        co_await uncancelled(recordFolderAccess(projectID));
        co_return id;
    }

    // Loading the store and the session took several suspensions, in which the window may have
    // closed or been asked for another project. The loaded store is then closed, as nobody will
    // show it.
    if (!switchStands(replacing, token)) {
        co_await discard(store);
        throw CancellationError();
    }
    co_await replacing->switchProject(store, session.snapshot, token);
    co_await uncancelled(store->resumeOpened());
    co_await uncancelled(recordFolderAccess(projectID));
    co_return replacing->id();
}

// Returns the definition unchanged when volume, directory and creation time are all known, or when
// the check found no path. One missing value is enough to go on: a source with a volumeID and
// directoryID but no createdNanoseconds is completed.
Task<Project> ProjectAppStore::completedIdentity(ProjectRepository& repository, Project definition,
                                                 const SourceStatus& status) {
    const SourceReference& source = definition.source;
    if ((source.volumeID && source.directoryID && source.createdNanoseconds) ||
        !status.resolvedPath) {
        co_return definition;
    }
    // A folder found again at the path alone (the legacy import kept only
    // the path of a folder it found missing) gets its identity now, as a
    // relocation to that same folder gives it, so it is recognised from here
    // on also after a rename or a remount. When that fails the project opens
    // as it is.
    std::exception_ptr failure;
    try {
        Project completed = co_await repository.relocateSource(*status.resolvedPath);
        co_await registry_->registerProject(co_await repository.summary(), std::nullopt);
        co_return completed;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation is the one failure passed on, as the whole opening has to stop for it.
    if (isCancellation(failure)) {
        std::rethrow_exception(failure);
    }
    co_return definition;
}

std::shared_ptr<ProjectStore>
ProjectAppStore::makeProjectStore(std::shared_ptr<ProjectRepository> repository, Project definition,
                                  ProjectRules rules, SourceStatus status) {
    const std::shared_ptr<ProjectStore> store =
        ProjectStore::make(services_, std::move(repository), scheduler_, std::move(definition),
                           std::move(rules), std::move(status), operationBoundary_);
    // The store owns both callbacks below. A strong pointer to it in filesChanged would keep it
    // alive for good, so both stores are captured weakly.
    std::weak_ptr<ProjectAppStore> weak = weak_from_this();
    std::weak_ptr<ProjectStore> weakStore = store;
    const std::shared_ptr<ProjectRegistryRepository> registry = registry_;
    Executor& main = services_.runtime.main;
    store->summaryChanged = [weak, registry, &main](const ProjectSummary& summary) {
        // Held weakly until then; the write keeps the store until it ends.
        if (const auto self = weak.lock()) {
            // The callback is synchronous and cannot wait for the write. writeSummary takes the
            // summary by value, so the coroutine holds its own copy after the caller's reference
            // has ended.
            spawnDetached(main, writeSummary(self, registry, summary));
        }
    };
    store->filesChanged = [weak, weakStore] {
        return filesChangedElsewhere(weak, weakStore);
    };
    return store;
}

Task<void> ProjectAppStore::writeSummary(std::shared_ptr<ProjectAppStore> self,
                                         std::shared_ptr<ProjectRegistryRepository> registry,
                                         ProjectSummary summary) {
    // Runs detached, with no caller to receive an exception, so a failure goes to the published
    // error instead.
    try {
        co_await registry->registerProject(std::move(summary), std::nullopt);
        co_await self->refreshSummaries();
    } catch (...) {
        self->error = errorDescription(std::current_exception());
    }
}

} // namespace zorvik::app
