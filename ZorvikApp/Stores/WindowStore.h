#pragma once

#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/ProjectModel/SessionSaveCoordinator.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"
#include "ZorvikCore/Runtime/Clock.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::app {

class ProjectStore;
class TabStore;

// One project window: the project it shows, its tabs in tab-bar order, and
// its restorable session (sidebars, filmstrip, frame, active tab, recently
// closed tabs), written to the project's database by a session saver.
//
// Saving. Every change (an assignment of the session, a change reported by a
// tab, a tab operation) records the window's whole snapshot as pending; one
// submission task at a time hands the newest pending snapshot to the saver,
// which writes the newest of a burst 0.45 s after its first change. flush()
// writes the current state at once. The snapshot handed on always takes its
// tab list from the live tabs: the `tabs` member of `session` itself is not
// kept current between saves.
//
// Tab mutations (new, reopen, close, activate) take effect strictly in call
// order, each in a main-thread task chained after the previous one and only
// after the session as it stood has been written; a failed write abandons
// the mutation and shows the failure as the project's error. What a caller
// sees at once (the requested active tab, a tab being opened) is decided at
// call time, and the newest activation request wins.
//
// Threading: main executor only; no locks. Every await (the previous
// mutation, a save, the old project's suspension) lets other main-thread
// work run, so tokens, the closing flag and the project are checked again
// after each. Held by shared_ptr (make()); the tabs' callbacks and the
// project subscription hold the window weakly, its running tasks strongly.
class WindowStore final : public std::enable_shared_from_this<WindowStore> {
    struct Private {};

public:
    // Where the window's work runs: its tasks on `runtime.main`, its saver
    // on the task pool, the saver's 0.45 s delay on `clock`.
    // REQUIRES: both outlive the window and every task it starts.
    struct Environment {
        EngineRuntime& runtime;
        Clock& clock;
    };

    // Most recently closed tabs a window remembers.
    static constexpr std::size_t closedTabLimit = 20;

    // A window around `project`: its session from `restored` (tabs, active
    // tab, sidebars, flags, frame and closed tabs, under this project and
    // window) or, without one, one new default tab; one tab per snapshot,
    // each connected to its browser at once only with `loadBrowsersOnCreation`.
    // Records no change: nothing is written before the first one.
    static std::shared_ptr<WindowStore> make(Environment environment, WindowID id,
                                             std::shared_ptr<ProjectStore> project,
                                             std::optional<WindowSessionSnapshot> restored,
                                             bool loadBrowsersOnCreation);

    WindowStore(Private, Environment environment, WindowID id,
                std::shared_ptr<ProjectStore> project,
                std::optional<WindowSessionSnapshot> restored, bool loadBrowsersOnCreation);
    WindowStore(const WindowStore&) = delete;
    WindowStore& operator=(const WindowStore&) = delete;
    ~WindowStore();

    // ---- Published state (main thread) -------------------------------------

    // Fires before any of the properties below changes, and whenever the
    // project announces a change.
    ChangeSignal willChange;
    // Replaced only by a project switch.
    Published<std::shared_ptr<ProjectStore>> project;
    // Never empty while the window is open.
    Published<std::vector<std::shared_ptr<TabStore>>> tabs;
    // One-shot: the search field takes the keyboard focus, then resets it.
    Published<bool> searchRequested{false, &willChange};
    Published<bool> tabOverviewVisible{false, &willChange};
    // The storage and culling rules sheet is shown.
    Published<bool> creatingProject{false, &willChange};

    const WindowID& id() const noexcept { return id_; }
    const WindowSessionSnapshot& session() const noexcept { return session_.value(); }
    // Every assignment records a change.
    void setSession(WindowSessionSnapshot session);
    Subscription observeSession(std::function<void(const WindowSessionSnapshot&)> observer) {
        return session_.subscribe(std::move(observer));
    }
    bool isClosing() const noexcept { return isClosing_.value(); }
    // Every assignment also calls `lifecycleChanged`.
    void setIsClosing(bool closing);

    // The tab the session names as active, else the first tab.
    TabStore& activeTab() const;
    std::shared_ptr<TabStore> activeTabStore() const;

    // ---- Tokens and tasks (read and replaced by the application store) -----

    // The latest open, switch, relocation or close request for this window.
    UUID switchToken;
    // The tab most recently requested as active whose activation has not
    // been applied yet.
    const std::optional<TabID>& requestedActiveTabID() const noexcept {
        return requestedActiveTabID_;
    }
    // The newest tab mutation (never reset: a finished one awaits at once)
    // and the running submission; the quit flush awaits both.
    const SharedTask<void>& tabMutation() const noexcept { return tabMutation_; }
    const SharedTask<void>& submission() const noexcept { return submission_; }
    const std::shared_ptr<SessionSaveCoordinator>& saver() const noexcept { return saver_; }

    // ---- Callbacks -------------------------------------------------------------

    // Shows the folder chooser for this window (set by its content view).
    std::function<void()> folderOpenRequested;
    // Takes the folder that stands at the path of the project's source
    // folder as the project's folder, as the picker's "Locate source…" does
    // with the folder chosen there (set by the window's root; empty: the
    // window does not offer it).
    std::function<void()> useFolderAtSourcePath;
    // Closes the window through its normal path (set by the window bridge).
    std::function<void()> requestClose;
    // Re-evaluates tab suspension (set by the application store).
    std::function<void()> lifecycleChanged;

    // ---- Tab operations ----------------------------------------------------------

    // A tab after the last one, made active: without a photo a default tab;
    // on a photo, the active tab's browse fields in detail mode on that
    // photo's group and member. `groupKey` narrows the grid to one group.
    // No task while closing.
    SharedTask<void> newTab(const std::optional<Photo>& photo = std::nullopt,
                            const std::optional<std::string>& groupKey = std::nullopt);
    // The most recently closed tab, appended and made active.
    SharedTask<void> reopenClosedTab();
    // Closes an open tab or one being opened; the only tab closes the window
    // instead. No task for an unknown identifier.
    SharedTask<void> closeTab(const TabID& tabID);
    // No task for an unknown tab, nor for the tab already active.
    SharedTask<void> activateTab(const TabID& tabID);
    // Activates the tab `step` places right of the requested (else active)
    // tab, wrapping at both ends.
    void stepTab(std::int64_t step);
    // Moves a tab within the row, clamped to its ends.
    void moveTab(const TabID& tabID, std::int64_t offset);
    // Grid mode on the active tab, left sidebar shown, search field focused.
    void focusSearch();

    // ---- Saving and switching ------------------------------------------------------

    // Waits for the running submission, then writes the current state at
    // once, also when nothing changed. Throws the validation or write error.
    Task<void> flush();
    // Shows `next` in this window instead of the current project, while
    // `switchToken` still equals `expectedToken` and the window is not
    // closing (checked after the flush and after the old project suspended):
    // the old session is written, the old project suspended, the tabs
    // rebuilt from `restored` (or one default tab), and the old project
    // closed. Throws the flush error (nothing changed), or CancellationError
    // when superseded (the old project admitted again when it was already
    // suspended and is still usable).
    Task<void> switchProject(std::shared_ptr<ProjectStore> next,
                             std::optional<WindowSessionSnapshot> restored, UUID expectedToken);
    // Disconnects every tab (suspension closed, browser released, callbacks
    // removed) and stops reporting lifecycle changes.
    void closeBrowsers();

    // The snapshot a save writes now: the session with the live tabs.
    WindowSessionSnapshot currentSnapshot() const;

private:
    static WindowSessionSnapshot
    initialSession(const ProjectID& projectID, const WindowID& id,
                   const std::optional<WindowSessionSnapshot>& restored);
    std::shared_ptr<TabStore> makeTab(TabSnapshot snapshot) const;
    static std::shared_ptr<SessionSaveCoordinator>
    writer(const Environment& environment, const std::shared_ptr<ProjectStore>& project);
    void connectTabs();
    void changed();
    void showError(const std::exception_ptr& failure);
    std::optional<std::size_t> indexOf(const TabID& tabID) const;
    // Starts the next link of the tab-mutation chain: after the previous
    // link and a flush, `apply` runs unless the flush failed, the window is
    // closing or shows another project; `cleanUp` runs in every outcome.
    SharedTask<void> chain(std::function<void(WindowStore&)> apply,
                           std::function<void(WindowStore&)> cleanUp);

    static Task<void> submitPending(std::shared_ptr<WindowStore> self);
    static Task<void> runMutation(std::shared_ptr<WindowStore> self, SharedTask<void> previous,
                                  ProjectID projectID, std::function<void(WindowStore&)> apply,
                                  std::function<void(WindowStore&)> cleanUp);

    static Task<void> runSwitch(std::shared_ptr<WindowStore> self,
                                std::shared_ptr<ProjectStore> next,
                                std::optional<WindowSessionSnapshot> restored, UUID expectedToken);

    // Set at construction.
    const Environment environment_;
    const WindowID id_;
    const bool loadBrowsersOnCreation_;

    // Main thread only.
    Published<WindowSessionSnapshot> session_;
    Published<bool> isClosing_{false, &willChange};
    UUID activationToken_;
    std::optional<TabID> requestedActiveTabID_;
    std::vector<TabID> pendingNewTabIDs_;
    std::shared_ptr<SessionSaveCoordinator> saver_;
    std::optional<WindowSessionSnapshot> pendingSnapshot_;
    SharedTask<void> submission_;
    SharedTask<void> tabMutation_;
    Subscription projectSubscription_;
};

} // namespace zorvik::app
