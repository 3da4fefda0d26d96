#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvik::app {

class SourceDirectoryObserver;

// How one project keeps up with its source folder: the folder watcher, the
// refresh its events start, and the order of overlapping source checks.
//
// Refresh: a watcher event starts one refresh; an event that arrives while
// a refresh runs (which may already have walked past the file the event is
// about) makes one more run follow, however many events came, so files
// copied in during a refresh are seen.
//
// Checks: source checks overlap (a watcher event's refresh, a caller's, a
// load's). Each is numbered when it starts, and a result older than the one
// already published is dropped, so a check that saw the folder gone cannot
// land after one that saw it back.
//
// Threading: main executor only, like its owner (the project store). The
// watcher's thread only posts its events to the main executor.
class ProjectSourceWatch {
public:
    // Starts a task on the main executor that keeps the owner alive.
    using StartTask = std::function<SharedTask<void>(Task<void>)>;
    // The reaction to a change of the folder; reports through its owner's
    // state, so its failure is dropped.
    using Refresh = std::function<Task<void>()>;
    // Whether one more refresh may follow (the project is open and not
    // closing).
    using MayRefresh = std::function<bool()>;

    ProjectSourceWatch(Executor& main, StartTask start, Refresh refresh, MayRefresh mayRefresh);
    ProjectSourceWatch(const ProjectSourceWatch&) = delete;
    ProjectSourceWatch& operator=(const ProjectSourceWatch&) = delete;
    // The watcher's thread is stopped and joined by its own destructor.
    ~ProjectSourceWatch();

    // Watches the folder at `path` (absent: none) unless it already does;
    // each event calls `event` on the main executor. Throws the watcher's
    // failure, and then watches nothing: the next call for the same folder
    // tries again.
    void watch(const std::optional<std::string>& path, std::function<void()> event);

    // A change of the folder: starts a refresh, or one more after the
    // running one.
    void changed();
    // The running refresh; empty when none runs.
    const SharedTask<void>& refreshing() const noexcept { return refresh_; }
    void cancelRefresh();
    // Closing: no watcher, and the refresh (already awaited) forgotten.
    void stopWatching();
    void forgetRefresh() { refresh_ = {}; }

    // Numbers a source check as it starts.
    std::uint64_t checkStarted() noexcept { return ++checksStarted_; }
    // Whether check `serial` may publish its result: no later check has.
    // When it may, it becomes the one published last.
    bool mayPublish(std::uint64_t serial) noexcept;

private:
    Task<void> runRefresh();

    // Set at construction.
    Executor& main_;
    const StartTask start_;
    const Refresh reaction_;
    const MayRefresh mayRefresh_;

    // Main thread only.
    std::shared_ptr<SourceDirectoryObserver> observer_;
    std::optional<std::string> observedPath_;
    SharedTask<void> refresh_;
    bool changedDuringRefresh_ = false;
    std::uint64_t checksStarted_ = 0;
    std::uint64_t checkPublished_ = 0;
};

} // namespace zorvik::app
