#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::app {

class SourceDirectoryObserver;
struct SourceDirectoryChange;

// How one project keeps up with its source folder: the folder watcher, the
// refresh its events start, and the order of overlapping source checks.
//
// Refresh: a watcher event starts one refresh; an event that arrives while
// a refresh runs (which may already have walked past the file the event is
// about) makes one more run follow, however many events came, so files
// copied in during a refresh are seen.
//
// What changed: the names the watcher's reports named since the reaction
// last took them (takeChange()), or the whole folder when a report named
// none (the folder itself changed, events were lost) or a change came from
// elsewhere (changed()). The reaction reads only what is named.
//
// Own changes: the project's file queue moves photos out of the folder and
// back (the Trash, a move, their undos) and records each move itself. While
// one of its operations runs, the entries it may change are the queue's own:
// a report that names only those starts no refresh, which would walk the
// folder and read every photo again for nothing. Once the operation ends,
// its entries stay its own until the watcher has reported every change made
// before (a fence), so a late report of its own move is still known; an
// operation that stopped leaves them to be read at once.
//
// Checks: source checks overlap (a watcher event's refresh, a caller's, a
// load's). Each is numbered when it starts, and a result older than the one
// already published is dropped, so a check that saw the folder gone cannot
// land after one that saw it back.
//
// Return: while the folder is away (moved into another folder, removed,
// its volume or share gone) nothing of it can be watched. Its place is
// watched instead: the nearest folder above its path that exists, for the
// entry its path goes on with (created, moved in) or for a change of that
// folder itself (it went away too, or its mode changed). Either starts a
// refresh, whose check finds the folder back (and watches it again) or finds
// a nearer place to watch. The place is watched before the folder is checked
// once more: a folder back before that check is found by it, one back after
// it is reported.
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
    // each report calls `event` on the main executor. Throws the watcher's
    // failure, and then watches nothing: the next call for the same folder
    // tries again.
    void watch(const std::optional<std::string>& path,
               std::function<void(const SourceDirectoryChange&)> event);

    // Where a folder that is away would come back: `folder`, the nearest
    // existing folder at or above its path, and `entry`, the name the path
    // goes on with below it (empty when the path itself exists, but is not
    // the folder).
    struct ReturnPlace {
        std::string folder;
        std::string entry;
        friend bool operator==(const ReturnPlace&, const ReturnPlace&) = default;
    };
    // A place being watched; the observer is absent when it could not be.
    struct ReturnWatch {
        ReturnPlace place;
        std::shared_ptr<SourceDirectoryObserver> observer;
    };
    // Watches the place of the folder at `path` (absolute) while it is away:
    // `returned` is called on `main` for every report of its entry or of the
    // place itself. Looks at the file system: never on the main thread.
    // Absent when nothing on the path exists (not even the root).
    static std::optional<ReturnWatch> watchReturn(const std::string& path, Executor& main,
                                                  std::function<void()> returned);
    // The folder is away: keeps `watch` (absent: none) until watch() is
    // given a folder again or stopWatching(). The place already watched
    // keeps its first observer.
    void watchForReturn(std::optional<ReturnWatch> watch);
    // The place watched while the folder is away; absent when none is.
    std::optional<ReturnPlace> watchedReturnPlace() const;

    // A change of the folder that names nothing: starts a refresh, or one
    // more after the running one, that reads the whole folder.
    void changed();
    // A watcher's report: a refresh as changed() does, for the entries it
    // names that are not the program's own operations' (none: no refresh).
    void reported(const SourceDirectoryChange& change);
    // Marks the whole folder changed, starting nothing: for a caller that
    // reads the change itself (takeChange()).
    void wholeFolderChanged() noexcept { wholeChanged_ = true; }
    // What changed in the folder, by entry name.
    struct Change {
        // The entries the watcher's reports named.
        std::vector<std::string> names;
        // The entries the program's own operations changed (or, while one
        // runs, may be changing), unreported: not a change to read, but the
        // folder's entries are no longer what they were.
        std::vector<std::string> ownEntries;
    };
    // The change to read now, and none pending from here on: the entries
    // changed since the last call, or absent for the whole folder.
    std::optional<Change> takeChange();

    // The program's own operation `id` is about to change the files at
    // `paths` (absolute): those that are entries of the watched folder, or
    // lie below one, make the entry its own. Replaces the running one, which
    // ends. Does nothing when `id` is the running one.
    void ownOperationBegins(const std::string& id, const std::vector<std::string>& paths);
    // No own operation runs any more. One that `stopped` (for a file that
    // went away, say) left its files where the stop found them, not where
    // it would have put them, and one that went away while it ran may be
    // back already: its entries are read at once, and every report of them
    // from here on, instead of waiting for the fence.
    void ownOperationEnds(bool stopped = false);
    // The running own operation's id; empty when none runs.
    const std::string& ownOperation() const noexcept { return ownOperation_; }
    // The running refresh; empty when none runs.
    const SharedTask<void>& refreshing() const noexcept { return refresh_; }
    void cancelRefresh();
    // Closing: no watcher, and the refresh (already awaited) forgotten. What
    // changes from here on is reported by no watcher: the next change taken
    // is the whole folder.
    void stopWatching();
    void forgetRefresh() { refresh_ = {}; }

    // Numbers a source check as it starts.
    std::uint64_t checkStarted() noexcept { return ++checksStarted_; }
    // Whether check `serial` may publish its result: no later check has.
    // When it may, it becomes the one published last.
    bool mayPublish(std::uint64_t serial) noexcept;

private:
    Task<void> runRefresh();
    // Starts a refresh, or one more after the running one.
    void refresh();
    bool own(const std::string& name) const;

    // Set at construction.
    Executor& main_;
    const StartTask start_;
    const Refresh reaction_;
    const MayRefresh mayRefresh_;

    // Main thread only.
    std::shared_ptr<SourceDirectoryObserver> observer_;
    std::optional<std::string> observedPath_;
    // While the folder is away: the watch of its place.
    std::optional<ReturnWatch> returnWatch_;
    SharedTask<void> refresh_;
    bool changedDuringRefresh_ = false;
    // What changed since the reaction last took it: the whole folder, or
    // the entries named.
    bool wholeChanged_ = false;
    std::set<std::string> changedNames_;
    // The entries of own operations ended since the reaction last took the
    // change.
    std::set<std::string> ownChanged_;
    std::uint64_t checksStarted_ = 0;
    std::uint64_t checkPublished_ = 0;
    // The running own operation's id and entries; then those of ended ones,
    // each under the number of the fence that releases it.
    std::string ownOperation_;
    std::set<std::string> ownEntries_;
    std::deque<std::pair<std::uint64_t, std::set<std::string>>> endedEntries_;
    std::uint64_t fencesAsked_ = 0;
};

} // namespace zorvik::app
