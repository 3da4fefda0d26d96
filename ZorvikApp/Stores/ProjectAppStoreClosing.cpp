#include "ZorvikApp/Stores/ProjectAppStore.h"

#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Platform/MountTableMonitor.h"
#include "ZorvikCore/Runtime/BlockingCall.h"
#include "ZorvikCore/Scheduling/FileTreeScope.h"

#include <unordered_set>
#include <utility>

namespace zorvik::app {

// ---- Closing ------------------------------------------------------------------------

Task<void> ProjectAppStore::closed(WindowID windowID) {
    const std::shared_ptr<ProjectAppStore> self = shared_from_this();
    const auto found = windows->find(windowID);
    if (found == windows->end()) {
        co_return;
    }
    const std::shared_ptr<WindowStore> window = found->second;
    window->setIsClosing(true);
    // Every opening into this window gives up.
    window->switchToken = UUID::random();
    cancelSwitches(*window, std::nullopt);
    window->closeBrowsers();
    co_await window->project.value()->close();

    const auto still = windows->find(windowID);
    if (still == windows->end() || still->second != window) {
        co_return;
    }
    Windows left = windows.value();
    left.erase(windowID);
    windows = std::move(left);
    co_await refreshSummaries();
    if (windows->empty() && showPicker) {
        showPicker();
    }
}

Task<void> ProjectAppStore::flushAll() {
    const std::shared_ptr<ProjectAppStore> self = shared_from_this();
    const Windows present = windows.value();
    for (const auto& [id, window] : present) {
        if (const SharedTask<void> mutation = window->tabMutation()) {
            co_await mutation;
        }
        // Waits for the running submission, then writes the session with
        // every tab's current snapshot at once; the first failure ends the
        // quit before anything is closed.
        co_await window->flush();
    }
}

Task<void> ProjectAppStore::closeAllProjects() {
    const std::shared_ptr<ProjectAppStore> self = shared_from_this();
    tabLifecycle().stop();
    const Windows present = windows.value();
    for (const auto& [id, window] : present) {
        window->setIsClosing(true);
        window->closeBrowsers();
        co_await window->project.value()->close();
    }
}

// ---- Volume events ----------------------------------------------------------------------

void ProjectAppStore::observeVolumes() {
    if (observingVolumes_) {
        return;
    }
    observingVolumes_ = true;
    std::weak_ptr<ProjectAppStore> weak = weak_from_this();
    Executor& main = services_.runtime.main;
    // Mounts, unmounts and renames are not told apart: each re-checks every
    // source, as does a wake, after which any volume may have gone or come.
    auto changed = [weak, &main] {
        spawnDetached(main, volumesChanged(weak));
    };
    if (lifecycleEvents_ != nullptr) {
        wakeObserver_ = lifecycleEvents_->observe(LifecycleEvent::systemDidWake, changed);
    }
    try {
        if (shell_.watchVolumes) {
            volumeWatch_ = shell_.watchVolumes(changed);
        } else {
            std::shared_ptr<MountTableMonitor> monitor = MountTableMonitor::start(main, changed);
            volumeWatch_ = Subscription([monitor]() mutable { monitor.reset(); });
        }
    } catch (...) {
        error = errorDescription(std::current_exception());
    }
}

Task<void> ProjectAppStore::volumesChanged(std::weak_ptr<ProjectAppStore> weak) {
    const std::shared_ptr<ProjectAppStore> self = weak.lock();
    if (!self) {
        co_return;
    }
    // Events during a check ask for one more check after it, not one each: a
    // machine that mounts many times a second piled up checks without end,
    // and an opening waited behind them.
    if (self->checkingVolumes_) {
        self->volumesChangedAgain_ = true;
        co_return;
    }
    self->checkingVolumes_ = true;
    struct Done {
        ProjectAppStore& store;
        ~Done() { store.checkingVolumes_ = false; }
    } done{*self};
    do {
        self->volumesChangedAgain_ = false;
        co_await self->refreshSummaries();
        // One project after another, as the windows are after the refresh. A
        // project's own reaction to a change of its source is the same:
        // clarity scores dropped, the source checked again (an unavailable
        // one pauses the queue), then reloaded and resumed, or only marked
        // while a job runs.
        const Windows present = self->windows.value();
        for (const auto& [id, window] : present) {
            const std::shared_ptr<ProjectStore> store = window->project.value();
            if (!store->valid() || store->closing()) {
                continue;
            }
            co_await store->sourceChanged();
        }
    } while (self->volumesChangedAgain_);
}

// ---- Changes across projects --------------------------------------------------------------

Task<void> ProjectAppStore::filesChangedElsewhere(std::weak_ptr<ProjectAppStore> weak,
                                                  std::weak_ptr<ProjectStore> changed) {
    std::shared_ptr<ProjectAppStore> self = weak.lock();
    std::shared_ptr<ProjectStore> writer = changed.lock();
    if (!self || !writer) {
        co_return;
    }
    const std::vector<FileTreeScope> written = co_await writer->fileMutationScopes();
    const ProjectID writerID = writer->definition->id;
    writer.reset();

    std::vector<std::shared_ptr<ProjectStore>> others;
    std::vector<SourceReference> sources;
    for (const auto& [id, window] : self->windows.value()) {
        const std::shared_ptr<ProjectStore> store = window->project.value();
        if (store->definition->id != writerID) {
            others.push_back(store);
            sources.push_back(store->definition->source);
        }
    }
    if (others.empty()) {
        co_return;
    }
    // Pinning a tree looks at the disk: off the main thread. A tree that
    // cannot be pinned counts as everything, so its project is told.
    const std::vector<bool> affected = co_await runBlocking(
        self->services_.runtime.blocking.lane(Lane::utility), [&sources, &written] {
            std::vector<bool> result;
            for (const auto& source : sources) {
                FileTreeScope tree = FileTreeScope::all();
                try {
                    tree = FileTreeScope::capture(source, {});
                } catch (...) {
                    // Stays all(): told of every change.
                }
                bool overlaps = false;
                for (const auto& scope : written) {
                    overlaps = overlaps || tree.contains(scope) || scope.contains(tree);
                }
                result.push_back(overlaps);
            }
            return result;
        });
    for (std::size_t index = 0; index < others.size(); ++index) {
        if (affected[index]) {
            co_await others[index]->sourceChanged();
        }
    }
}

} // namespace zorvik::app
