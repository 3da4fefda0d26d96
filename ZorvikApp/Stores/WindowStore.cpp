/*
 * Keeps a window's ordered tabs and its session record in step and writes both through the
 * project's repository. Opening, closing, reopening and activating a tab run as a chain of tasks
 * on the main executor: each waits for the one before, flushes the current state, then makes its
 * edit if the window is still open on the same project. Edits that take effect end in changed(),
 * which records a snapshot for a single submit loop to hand to the saver. Activation tokens let a
 * later request overrule one still queued. Moving a tab and focusing the search bypass the chain.
 */
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace zorvik::app {

namespace {

// Reports a failed debounced write on the main thread, while the project
// store is still there to show it.
Task<void> reportSaveError(std::weak_ptr<ProjectStore> weak, Executor& main, std::string text) {
    // The store is locked only after the hop to the main executor, so a project that went away in
    // the meantime simply drops the message.
    co_await resumeOn(main);
    if (const std::shared_ptr<ProjectStore> project = weak.lock()) {
        project->error = std::move(text);
    }
}

// Both parameters are taken by value: the coroutine frame then owns the store and the snapshot
// until the save has ended, whatever the caller does.
Task<std::int64_t> saveThrough(std::shared_ptr<ProjectStore> project,
                               WindowSessionSnapshot snapshot) {
    co_return co_await project->repository()->saveSession(std::move(snapshot));
}

} // namespace

std::shared_ptr<WindowStore> WindowStore::make(Environment environment, WindowID id,
                                               std::shared_ptr<ProjectStore> project,
                                               std::optional<WindowSessionSnapshot> restored,
                                               bool loadBrowsersOnCreation) {
    auto window =
        std::make_shared<WindowStore>(Private{}, environment, std::move(id), std::move(project),
                                      std::move(restored), loadBrowsersOnCreation);
    // Cannot happen in the constructor, because weak_from_this() is empty until make_shared has
    // handed the object to its shared_ptr.
    window->connectTabs();
    return window;
}

WindowStore::WindowStore(Private, Environment environment, WindowID id,
                         std::shared_ptr<ProjectStore> project,
                         std::optional<WindowSessionSnapshot> restored, bool loadBrowsersOnCreation)
    : project(project, &willChange), tabs({}, &willChange), switchToken(UUID::random()),
      environment_(environment), id_(std::move(id)),
      loadBrowsersOnCreation_(loadBrowsersOnCreation),
      session_(initialSession(project->definition->id, id_, restored), &willChange),
      activationToken_(UUID::random()) {
    // Built from session_ and not from `restored`, so the tabs of a fresh fallback session get
    // their stores too.
    std::vector<std::shared_ptr<TabStore>> made;
    for (const TabSnapshot& snapshot : session_->tabs) {
        made.push_back(makeTab(snapshot));
    }
    tabs = std::move(made);
    saver_ = writer(environment_, project);
}

WindowStore::~WindowStore() = default;

WindowSessionSnapshot
WindowStore::initialSession(const ProjectID& projectID, const WindowID& id,
                            const std::optional<WindowSessionSnapshot>& restored) {
    // A stored session always holds a tab (its validation requires one); a
    // restored one without any is treated as none rather than leaving the
    // window with no tab at all.
    if (!restored || restored->tabs.empty()) {
        return WindowSessionSnapshot(projectID, id, std::nullopt);
    }
    // Built anew under this window's and this project's identifiers, then filled field by field,
    // so identifiers held by the restored session are not carried over. A field added to the
    // session must be copied here as well or it is lost on restore.
    WindowSessionSnapshot session(projectID, id, restored->tabs);
    session.activeTabID = restored->activeTabID;
    session.leftSidebar = restored->leftSidebar;
    session.rightSidebar = restored->rightSidebar;
    session.projectsExpanded = restored->projectsExpanded;
    session.filmstripVisible = restored->filmstripVisible;
    session.geometry = restored->geometry;
    session.recentlyClosedTabs = restored->recentlyClosedTabs;
    return session;
}

// The tab comes back without the window's callbacks: the caller has to add it to `tabs` and run
// connectTabs() before its changes are recorded.
std::shared_ptr<TabStore> WindowStore::makeTab(TabSnapshot snapshot) const {
    return TabStore::make(project.value(), std::move(snapshot), loadBrowsersOnCreation_,
                          environment_.runtime.main);
}

std::shared_ptr<SessionSaveCoordinator>
WindowStore::writer(const Environment& environment, const std::shared_ptr<ProjectStore>& project) {
    Executor& main = environment.runtime.main;
    // The save holds the project store (and so its repository) until the
    // saver goes; an error report must not keep a closed project alive.
    SessionSaveCoordinator::SaveFunction save = [project](WindowSessionSnapshot snapshot) {
        return saveThrough(project, std::move(snapshot));
    };
    std::weak_ptr<ProjectStore> weak = project;
    SessionSaveCoordinator::ErrorReporter report = [weak, &main](std::string text) {
        return reportSaveError(weak, main, std::move(text));
    };
    return SessionSaveCoordinator::create(environment.runtime.tasks.lane(Lane::userInitiated),
                                          project->definition->id, std::move(save),
                                          SessionSaveCoordinator::sleepingDelay(environment.clock),
                                          std::move(report));
}

// ---- State ------------------------------------------------------------------------

void WindowStore::setSession(WindowSessionSnapshot session) {
    // Records a snapshot at every call. Code that goes on to call changed() itself can assign
    // session_ directly instead, as newTab() does.
    session_ = std::move(session);
    changed();
}

void WindowStore::setIsClosing(bool closing) {
    isClosing_ = closing;
    // Called through a copy, so the callback may replace or clear lifecycleChanged while it runs.
    if (const auto callback = lifecycleChanged) {
        callback();
    }
}

// Falls back to the first tab when the session's active identifier matches no open tab, as a
// restored session might have it. Requires at least one tab.
std::shared_ptr<TabStore> WindowStore::activeTabStore() const {
    const auto& list = tabs.value();
    assert(!list.empty());
    for (const auto& tab : list) {
        if (tab->id() == session_->activeTabID) {
            return tab;
        }
    }
    return list.front();
}

TabStore& WindowStore::activeTab() const {
    return *activeTabStore();
}

std::optional<std::size_t> WindowStore::indexOf(const TabID& tabID) const {
    const auto& list = tabs.value();
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (list[index]->id() == tabID) {
            return index;
        }
    }
    return std::nullopt;
}

WindowSessionSnapshot WindowStore::currentSnapshot() const {
    WindowSessionSnapshot snapshot = session_.value();
    // The tab list inside session_ is not kept up to date; the tab stores hold the current state
    // and order, so the list is always rebuilt from them.
    snapshot.tabs.clear();
    for (const auto& tab : tabs.value()) {
        snapshot.tabs.push_back(tab->snapshot());
    }
    return snapshot;
}

void WindowStore::showError(const std::exception_ptr& failure) {
    project.value()->error = errorDescription(failure);
}

// Run again each time a tab joins: it replaces the project subscription and sets the same
// callbacks on every tab, so repeating it adds no duplicates. The callbacks hold the window
// weakly, since the window owns the tabs and a strong reference would form a cycle.
void WindowStore::connectTabs() {
    std::weak_ptr<WindowStore> weak = weak_from_this();
    projectSubscription_ = project.value()->willChange.subscribe([weak] {
        if (const auto window = weak.lock()) {
            window->willChange.send();
        }
    });
    for (const auto& tab : tabs.value()) {
        tab->changed = [weak] {
            if (const auto window = weak.lock()) {
                window->changed();
            }
        };
        tab->newProject = [weak] {
            if (const auto window = weak.lock()) {
                if (const auto request = window->folderOpenRequested) {
                    request();
                }
            }
        };
    }
}

// The tabs stay in the list and keep their snapshots, so currentSnapshot() is still complete
// afterwards.
void WindowStore::closeBrowsers() {
    for (const auto& tab : tabs.value()) {
        tab->closeBrowser();
    }
    lifecycleChanged = nullptr;
}

// ---- Recording and saving ------------------------------------------------------------

void WindowStore::changed() {
    // Overwrites a record not yet taken: three changes before the loop gets to run cost one
    // submit, of the third state.
    pendingSnapshot_ = currentSnapshot();
    if (const auto callback = lifecycleChanged) {
        callback();
    }
    // A non-empty submission_ means a loop is under way and will find the new record. A second
    // loop could hand snapshots to the saver out of order. The task holds the window, which
    // therefore lives until its last record is submitted.
    if (!submission_) {
        submission_ = spawn(environment_.runtime.main, submitPending(shared_from_this()));
    }
}

Task<void> WindowStore::submitPending(std::shared_ptr<WindowStore> self) {
    // Records made while a submit is under way are taken by this same loop,
    // and only the newest of them is handed on; the saver and project are
    // read afresh each time, so a record made after a switch goes to the new
    // project's saver.
    while (self->pendingSnapshot_) {
        WindowSessionSnapshot snapshot = std::move(*self->pendingSnapshot_);
        // Moving the value out leaves the optional engaged; without this reset the loop would
        // never end.
        self->pendingSnapshot_.reset();
        const std::shared_ptr<SessionSaveCoordinator> saver = self->saver_;
        // Taken before the wait, so a failure is shown by the project whose saver was used, even
        // if the window has switched projects by then.
        const std::shared_ptr<ProjectStore> owner = self->project.value();
        std::exception_ptr failure;
        try {
            co_await saver->submit(std::move(snapshot));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !isCancellation(failure)) {
            owner->error = errorDescription(failure);
        }
    }
    // Lets the next changed() start a new loop. There is no suspension between the last check of
    // pendingSnapshot_ and this line, so no record made on the main executor can fall in between.
    self->submission_ = {};
}

Task<void> WindowStore::flush() {
    const std::shared_ptr<WindowStore> self = shared_from_this();
    // Awaits a copy, because the loop empties submission_ itself when it ends.
    if (const SharedTask<void> running = submission_) {
        co_await running;
    }
    // Read after the wait, which a change of project may have outlasted. Failures of the two calls
    // below go to the caller; runMutation() shows them.
    const std::shared_ptr<SessionSaveCoordinator> saver = saver_;
    co_await saver->submit(currentSnapshot());
    co_await saver->flush();
}

// ---- Tab mutations -------------------------------------------------------------------

SharedTask<void> WindowStore::chain(std::function<void(WindowStore&)> apply,
                                    std::function<void(WindowStore&)> cleanUp) {
    // The new task waits for the previous tail and becomes the tail, so edits run in the order
    // they were asked. The project's identifier is captured now: an edit queued before a switch of
    // projects does nothing after it.
    SharedTask<void> previous = tabMutation_;
    tabMutation_ =
        spawn(environment_.runtime.main,
              runMutation(shared_from_this(), std::move(previous), project.value()->definition->id,
                          std::move(apply), std::move(cleanUp)));
    return tabMutation_;
}

Task<void> WindowStore::runMutation(std::shared_ptr<WindowStore> self, SharedTask<void> previous,
                                    ProjectID projectID, std::function<void(WindowStore&)> apply,
                                    std::function<void(WindowStore&)> cleanUp) {
    if (previous) {
        try {
            co_await previous;
        } catch (...) {
            // A mutation ends normally; nothing of its outcome matters here.
        }
    }
    std::exception_ptr failure;
    try {
        co_await self->flush();
    } catch (...) {
        failure = std::current_exception();
    }
    // An edit is made only once the state before it has been saved. After a failed flush the tabs
    // stay as they were, and the error is shown unless it was a cancellation. Closing and the
    // project are checked here, after the waits, since both may have changed during them.
    if (failure) {
        if (!isCancellation(failure)) {
            self->showError(failure);
        }
    } else if (!self->isClosing() && self->project.value()->definition->id == projectID) {
        apply(*self);
    }
    // Runs also when the edit was skipped or the flush failed; otherwise the marks of a pending
    // request would stay behind.
    if (cleanUp) {
        cleanUp(*self);
    }
}

SharedTask<void> WindowStore::newTab(const std::optional<Photo>& photo,
                                     const std::optional<std::string>& groupKey) {
    if (isClosing()) {
        return {};
    }
    const UUID token = UUID::random();
    // A new token makes every activation still queued under an older one lose its claim.
    activationToken_ = token;
    const ProjectID projectID = project.value()->definition->id;
    // Without a photo the base is a blank snapshot, so the copies below only carry over defaults.
    const TabSnapshot base =
        photo ? activeTab().snapshot() : TabSnapshot(TabID::random(), projectID);

    // Browse fields carry over; position, zoom, pan and filmstrip start anew.
    TabSnapshot next(TabID::random(), projectID);
    next.mode = base.mode;
    next.searchText = base.searchText;
    next.filter = base.filter;
    next.sort = base.sort;
    next.descending = base.descending;
    next.thumbnailSize = base.thumbnailSize;
    next.gridAnchor = base.gridAnchor;
    next.clarityOverlay = base.clarityOverlay;
    next.faceOverlay = base.faceOverlay;
    next.focusOverlay = base.focusOverlay;
    next.histogramMode = base.histogramMode;
    next.histogramExpanded = base.histogramExpanded;
    next.collapsedGroupKeys = base.collapsedGroupKeys;
    next.groupedLayout = base.groupedLayout;
    next.browsingGroupKey = base.browsingGroupKey;
    next.fileInfoExpanded = base.fileInfoExpanded;
    // Opening on a photo overrides the copied mode: the tab starts in detail, filled, on the
    // photo's group and member.
    if (photo) {
        next.mode = BrowserMode::detail;
        next.groupID = project.value()->group(*photo);
        const auto member = project.value()->member(*photo);
        next.memberID = member ? std::optional<MemberID>(member->id) : std::nullopt;
        next.detailFill = true;
        next.detailFit = false;
    }
    if (groupKey) {
        next.browsingGroupKey = *groupKey;
    }

    std::shared_ptr<TabStore> tab = makeTab(std::move(next));
    const TabID tabID = tab->id();
    // The tab joins the list only when its turn in the chain comes. Until then this entry lets
    // closeTab() accept its identifier.
    pendingNewTabIDs_.push_back(tabID);
    requestedActiveTabID_ = tabID;
    return chain(
        [tab, token](WindowStore& window) {
            auto list = window.tabs.value();
            list.push_back(tab);
            window.tabs = std::move(list);
            window.connectTabs();
            // If another tab was requested meanwhile, this one still opens, but in the background.
            if (window.activationToken_ == token) {
                WindowSessionSnapshot session = window.session();
                session.activeTabID = tab->id();
                window.session_ = std::move(session);
            }
            window.changed();
        },
        [tabID, token](WindowStore& window) {
            std::erase(window.pendingNewTabIDs_, tabID);
            // Only the newest request may clear the requested tab; an older one would erase its
            // successor's.
            if (window.activationToken_ == token) {
                window.requestedActiveTabID_.reset();
            }
        });
}

SharedTask<void> WindowStore::reopenClosedTab() {
    if (isClosing()) {
        return {};
    }
    return chain(
        [](WindowStore& window) {
            WindowSessionSnapshot session = window.session();
            std::optional<TabSnapshot> reopened;
            if (session.recentlyClosedTabs && !session.recentlyClosedTabs->empty()) {
                // closeTab() appends to this history, so the back is the tab closed last.
                reopened = std::move(session.recentlyClosedTabs->back());
                session.recentlyClosedTabs->pop_back();
            }
            window.setSession(std::move(session));
            // A snapshot whose tab is open again (however that came about)
            // stays dropped: identifiers are unique within a window.
            if (!reopened || window.indexOf(reopened->id)) {
                return;
            }
            const TabID tabID = reopened->id;
            auto list = window.tabs.value();
            list.push_back(window.makeTab(std::move(*reopened)));
            window.tabs = std::move(list);
            window.connectTabs();
            // Read again because the earlier copy was moved into setSession().
            WindowSessionSnapshot activated = window.session();
            activated.activeTabID = tabID;
            window.session_ = std::move(activated);
            window.changed();
        },
        {});
}

SharedTask<void> WindowStore::closeTab(const TabID& tabID) {
    if (isClosing()) {
        return {};
    }
    // A tab still waiting to open may be closed as well: the close is queued behind the opening,
    // so by its turn the tab is in the list or was given up.
    if (!indexOf(tabID) && std::find(pendingNewTabIDs_.begin(), pendingNewTabIDs_.end(), tabID) ==
                               pendingNewTabIDs_.end()) {
        return {};
    }
    return chain(
        [tabID](WindowStore& window) {
            const auto index = window.indexOf(tabID);
            if (!index) {
                return; // its opening was abandoned
            }
            // The last tab is never removed, which keeps activeTabStore() valid; the window is
            // asked to close instead.
            if (window.tabs->size() == 1) {
                if (const auto close = window.requestClose) {
                    close();
                }
                return;
            }
            auto list = window.tabs.value();
            const std::shared_ptr<TabStore> closed = list[*index];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
            window.tabs = list;

            WindowSessionSnapshot session = window.session();
            auto history = session.recentlyClosedTabs.value_or(std::vector<TabSnapshot>{});
            history.push_back(closed->snapshot());
            // Drops the oldest entries from the front, so the newest closedTabLimit remain.
            if (history.size() > closedTabLimit) {
                history.erase(history.begin(),
                              history.end() - static_cast<std::ptrdiff_t>(closedTabLimit));
            }
            session.recentlyClosedTabs = std::move(history);
            window.setSession(std::move(session));
            // Comes after the tab has left the list and its snapshot has entered the history.
            closed->closeBrowser();

            if (window.requestedActiveTabID_ == tabID) {
                window.requestedActiveTabID_.reset();
            }
            if (window.session().activeTabID == tabID) {
                // The follower takes over; after the last tab, the new last.
                WindowSessionSnapshot next = window.session();
                // With A, B, C open, closing B (index 1) leaves two tabs and min(1, 1) picks C;
                // closing C (index 2) gives min(2, 1) and picks B.
                next.activeTabID = list[std::min(*index, list.size() - 1)]->id();
                window.setSession(std::move(next));
            }
            window.changed();
        },
        {});
}

SharedTask<void> WindowStore::activateTab(const TabID& tabID) {
    if (isClosing() || !indexOf(tabID)) {
        return {};
    }
    const UUID token = UUID::random();
    activationToken_ = token;
    requestedActiveTabID_ = tabID;
    // The token was renewed all the same, so choosing the tab already shown cancels a queued
    // switch: with A active and B requested, asking for A makes B's edit find a foreign token and
    // do nothing.
    if (session_->activeTabID == tabID) {
        return {};
    }
    return chain(
        [tabID, token](WindowStore& window) {
            if (window.activationToken_ != token || !window.indexOf(tabID)) {
                return;
            }
            WindowSessionSnapshot session = window.session();
            session.activeTabID = tabID;
            window.setSession(std::move(session));
        },
        [token](WindowStore& window) {
            if (window.activationToken_ == token) {
                window.requestedActiveTabID_.reset();
            }
        });
}

void WindowStore::stepTab(std::int64_t step) {
    const auto count = static_cast<std::int64_t>(tabs->size());
    if (count == 0) {
        return;
    }
    // Counts from the tab requested last, not the one shown, so quick repeated steps add up while
    // earlier switches are still being saved.
    const TabID current = requestedActiveTabID_.value_or(session_->activeTabID);
    const auto index = indexOf(current);
    if (!index) {
        return;
    }
    // Wraps at both ends. The second remainder is needed because % keeps the sign: for three tabs,
    // index 0 and step -1 give -1, then 2, the last tab.
    const std::int64_t target =
        ((static_cast<std::int64_t>(*index) + step) % count + count) % count;
    (void)activateTab(tabs.value()[static_cast<std::size_t>(target)]->id());
}

void WindowStore::moveTab(const TabID& tabID, std::int64_t offset) {
    const auto index = indexOf(tabID);
    if (!index) {
        return;
    }
    const auto last = static_cast<std::int64_t>(tabs->size()) - 1;
    // Stops at either end instead of wrapping; a move that leads nowhere records nothing.
    const auto target = static_cast<std::size_t>(
        std::clamp(static_cast<std::int64_t>(*index) + offset, std::int64_t{0}, last));
    if (target == *index) {
        return;
    }
    auto list = tabs.value();
    std::shared_ptr<TabStore> moved = list[*index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    // The target counts in the list without the moved tab, which is also its final place: moving A
    // by 2 in A, B, C, D leaves B, C, D and inserts at 2, giving B, C, A, D.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
    tabs = std::move(list);
    changed();
}

void WindowStore::focusSearch() {
    TabStore& tab = activeTab();
    TabSnapshot grid = tab.snapshot();
    grid.mode = BrowserMode::grid;
    // Does nothing for a tab already in grid mode, as its snapshot is then equal; the sidebar
    // below is recorded either way.
    tab.setSnapshot(std::move(grid));
    WindowSessionSnapshot session = session_.value();
    session.leftSidebar.visible = true;
    setSession(std::move(session));
    searchRequested = true;
}

} // namespace zorvik::app
