/*
 * Works out what, if anything, stops a project's file queue, stores its pause in the user
 * preferences, and marks stopped records for retry once their files are back. The stop reason
 * combines the caller's facts with state held here: the start, the holder and the pause. The
 * stored pauses are one list shared by projects, so a rewrite keeps the other projects' entries.
 */
#include "ZorvikApp/Stores/ProjectFileQueueState.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

namespace {

bool available(const PhotoAssetMember& member) {
    return member.sourceVersion && (member.availability == AssetAvailability::present ||
                                    member.availability == AssetAvailability::relocated);
}

} // namespace

ProjectFileQueueState::ProjectFileQueueState(UserPreferences& preferences, std::string project)
    : preferences_(preferences), project_(std::move(project)) {}

ProjectFileQueueState::Stop ProjectFileQueueState::stop(const StoreFacts& facts) const {
    // The first reason that holds wins: a project both closing and paused reports closing, and
    // paused shows only when nothing else stops the queue.
    if (facts.closing) {
        return Stop::closing;
    }
    if (!started_) {
        return Stop::notStarted;
    }
    if (!facts.admitting) {
        return Stop::suspended;
    }
    if (holder_ == Holder::elsewhere) {
        return Stop::elsewhere;
    }
    if (!facts.sourceAvailable) {
        return Stop::sourceAway;
    }
    return paused() ? Stop::paused : Stop::none;
}

bool ProjectFileQueueState::claimAnswered(bool here) noexcept {
    // Read before holder_ is overwritten: true only for the step from elsewhere to here, so a
    // repeated answer of here gives false.
    const bool tookOver = here && holder_ == Holder::elsewhere;
    holder_ = here ? Holder::here : Holder::elsewhere;
    return tookOver;
}

void ProjectFileQueueState::stopWatchingHolder() {
    if (holderWatch_) {
        holderWatch_->cancel();
        holderWatch_.reset();
    }
}

void ProjectFileQueueState::pausePublished(bool paused) {
    // With nothing published yet, an unpaused first status counts as no change, so an entry
    // already stored for this project stays.
    const bool turned = publishedPause_ ? *publishedPause_ != paused : paused;
    publishedPause_ = paused;
    if (!turned) {
        return;
    }
    Json remembered = Json::array();
    if (const std::optional<Json> stored = preferences_.value(UserPreferences::pausedFileQueues);
        stored && stored->is_array()) {
        for (const Json& entry : *stored) {
            // Dropping this project's own entry first keeps it from being listed twice when it is
            // added again below.
            if (entry.is_string() && entry.get_ref<const std::string&>() != project_) {
                remembered.push_back(entry);
            }
        }
    }
    if (paused) {
        remembered.push_back(project_);
    }
    if (remembered.empty()) {
        preferences_.removeValue(UserPreferences::pausedFileQueues);
    } else {
        preferences_.setValue(UserPreferences::pausedFileQueues, std::move(remembered));
    }
}

bool ProjectFileQueueState::pauseRemembered() const {
    const std::optional<Json> stored = preferences_.value(UserPreferences::pausedFileQueues);
    if (!stored || !stored->is_array()) {
        return false;
    }
    return std::any_of(stored->begin(), stored->end(), [this](const Json& entry) {
        return entry.is_string() && entry.get_ref<const std::string&>() == project_;
    });
}

void ProjectFileQueueState::markReturnedFiles(ProjectFileOperationQueue& queue,
                                              const ProjectPhotoIndex& index) {
    for (const FileOperationRecord& record : queue.status().records) {
        if (!waitsForItsFiles(record)) {
            continue;
        }
        // The folder is back (the queue runs only while it is available):
        // what the folder's absence stopped goes on, wherever its files
        // wait (a Trash packet inside the folder, say).
        if (shownStopKind(record) == FileOperationStopKind::sourceFileAway) {
            const PhotoAssetGroup* group = index.find(record.plan.groupID);
            if (!group || !std::all_of(group->members.begin(), group->members.end(), available)) {
                continue;
            }
            // A forward record is retried only while its decision stands: one planned at revision
            // 3 is skipped once the group is at 4 or undecided. An undo skips this check.
            if (!record.plan.undoOf &&
                (!group->decision || group->decision->revision != record.plan.decisionRevision)) {
                continue;
            }
        }
        queue.markForRetry(record.plan.id);
    }
}

} // namespace zorvik::app
