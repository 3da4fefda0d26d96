#include "ZorvikApp/Stores/ProjectSourceWatch.h"

#include "ZorvikApp/Engine/SourceDirectoryObserver.h"

#include <stop_token>
#include <utility>

namespace zorvik::app {

ProjectSourceWatch::ProjectSourceWatch(Executor& main, StartTask start, Refresh refresh,
                                       MayRefresh mayRefresh)
    : main_(main), start_(std::move(start)), reaction_(std::move(refresh)),
      mayRefresh_(std::move(mayRefresh)) {}

ProjectSourceWatch::~ProjectSourceWatch() = default;

void ProjectSourceWatch::watch(const std::optional<std::string>& path,
                               std::function<void()> event) {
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

void ProjectSourceWatch::stopWatching() {
    observer_.reset();
    observedPath_.reset();
}

void ProjectSourceWatch::changed() {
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
