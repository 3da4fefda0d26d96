#include "ZorvikApp/Stores/ProjectSourceWatch.h"

#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <utility>

namespace zorvik::app {

ProjectSourceWatch::ProjectSourceWatch(Executor& main, StartTask start, Refresh refresh,
                                       MayRefresh mayRefresh)
    : main_(main), start_(std::move(start)), reaction_(std::move(refresh)),
      mayRefresh_(std::move(mayRefresh)) {}

ProjectSourceWatch::~ProjectSourceWatch() = default;

void ProjectSourceWatch::watch(const std::optional<std::string>& path,
                               std::function<void(const SourceDirectoryChange&)> event) {
    if (path == observedPath_) {
        return;
    }
    stopWatching();
    if (!path) {
        return;
    }
    observer_ = SourceDirectoryObserver::make(*path, main_, std::move(event));
    observedPath_ = *path;
}

std::optional<ProjectSourceWatch::ReturnWatch>
ProjectSourceWatch::watchReturn(const std::string& path, Executor& main,
                                std::function<void()> returned) {
    std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
    std::string entry;
    while (true) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) {
            break;
        }
        if (!folder.has_relative_path()) {
            return std::nullopt;
        }
        // A trailing separator leaves an empty last name: step past it.
        if (folder.has_filename()) {
            entry = folder.filename().string();
        }
        folder = folder.parent_path();
    }
    ReturnWatch watch{{folder.string(), entry}, nullptr};
    try {
        watch.observer = SourceDirectoryObserver::make(
            watch.place.folder, main,
            [entry, returned = std::move(returned)](const SourceDirectoryChange& change) {
                if (change.folder ||
                    std::binary_search(change.names.begin(), change.names.end(), entry)) {
                    returned();
                }
            });
    } catch (...) {
        // The place went away as well, or cannot be watched: the next check
        // looks again.
    }
    return watch;
}

void ProjectSourceWatch::watchForReturn(std::optional<ReturnWatch> watch) {
    if (watch && returnWatch_ && watch->place == returnWatch_->place && returnWatch_->observer) {
        return;
    }
    returnWatch_ = std::move(watch);
}

std::optional<ProjectSourceWatch::ReturnPlace> ProjectSourceWatch::watchedReturnPlace() const {
    if (!returnWatch_ || !returnWatch_->observer) {
        return std::nullopt;
    }
    return returnWatch_->place;
}

void ProjectSourceWatch::stopWatching() {
    // What changes while nobody watches is told by no report: the next
    // reaction reads the whole folder.
    wholeChanged_ = wholeChanged_ || observer_ != nullptr;
    observer_.reset();
    observedPath_.reset();
    returnWatch_.reset();
    // Entries are known for one folder's watcher only: a new one starts
    // with none, and reports every change as a change. What the old one
    // named is of another folder, which its store reads whole.
    changedNames_.clear();
    ownChanged_.clear();
    ownOperation_.clear();
    ownEntries_.clear();
    endedEntries_.clear();
}

void ProjectSourceWatch::reported(const SourceDirectoryChange& change) {
    if (change.folder || change.names.empty()) {
        changed();
        return;
    }
    bool named = false;
    for (const std::string& name : change.names) {
        if (!own(name)) {
            changedNames_.insert(name);
            named = true;
        }
    }
    if (named) {
        refresh();
    }
}

std::optional<ProjectSourceWatch::Change> ProjectSourceWatch::takeChange() {
    std::set<std::string> names = std::exchange(changedNames_, {});
    std::set<std::string> own = std::exchange(ownChanged_, {});
    if (std::exchange(wholeChanged_, false)) {
        return std::nullopt;
    }
    // The running operation's entries are taken again once it ends.
    own.insert(ownEntries_.begin(), ownEntries_.end());
    return Change{{names.begin(), names.end()}, {own.begin(), own.end()}};
}

bool ProjectSourceWatch::own(const std::string& name) const {
    if (ownEntries_.contains(name)) {
        return true;
    }
    return std::any_of(endedEntries_.begin(), endedEntries_.end(),
                       [&name](const auto& ended) { return ended.second.contains(name); });
}

void ProjectSourceWatch::ownOperationBegins(const std::string& id,
                                            const std::vector<std::string>& paths) {
    if (id == ownOperation_) {
        return;
    }
    ownOperationEnds();
    if (!observedPath_) {
        return;
    }
    ownOperation_ = id;
    for (const std::string& path : paths) {
        if (!SourcePaths::strictlyWithin(path, *observedPath_)) {
            continue;
        }
        // The entry of the folder the path is, or lies below.
        std::string_view rest = std::string_view(path).substr(observedPath_->size());
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
        ownEntries_.emplace(rest.substr(0, rest.find('/')));
    }
}

void ProjectSourceWatch::ownOperationEnds(bool stopped) {
    ownOperation_.clear();
    if (ownEntries_.empty()) {
        return;
    }
    if (stopped) {
        // Reports of them that are still on their way (the photo put back
        // right after the stop) would end inside the fence: nothing would
        // read the photo again, and a stop waiting for it would stay.
        changedNames_.insert(ownEntries_.begin(), ownEntries_.end());
        ownEntries_.clear();
        refresh();
        return;
    }
    ownChanged_.insert(ownEntries_.begin(), ownEntries_.end());
    if (!observer_) {
        ownEntries_.clear();
        return;
    }
    const std::uint64_t fence = ++fencesAsked_;
    endedEntries_.emplace_back(fence, std::exchange(ownEntries_, {}));
    // Called on the main executor while this watcher lives: the watch owns
    // the observer, which drops the fence when released.
    observer_->fence([this, fence] {
        while (!endedEntries_.empty() && endedEntries_.front().first <= fence) {
            endedEntries_.pop_front();
        }
    });
}

void ProjectSourceWatch::changed() {
    wholeChanged_ = true;
    refresh();
}

void ProjectSourceWatch::refresh() {
    if (refresh_) {
        changedDuringRefresh_ = true;
        return;
    }
    changedDuringRefresh_ = false;
    refresh_ = start_(runRefresh());
}

void ProjectSourceWatch::cancelRefresh() {
    if (refresh_) {
        refresh_.cancel();
    }
}

Task<void> ProjectSourceWatch::runRefresh() {
    const std::stop_token stop = co_await this_task::stopToken();
    do {
        changedDuringRefresh_ = false;
        try {
            co_await reaction_();
        } catch (...) {
            // The reaction reports through the published state; a
            // cancellation (suspension, closing) simply ends the refresh.
        }
    } while (changedDuringRefresh_ && mayRefresh_() && !stop.stop_requested());
    changedDuringRefresh_ = false;
    refresh_ = {};
}

bool ProjectSourceWatch::mayPublish(std::uint64_t serial) noexcept {
    if (serial < checkPublished_) {
        return false;
    }
    checkPublished_ = serial;
    return true;
}

} // namespace zorvik::app
