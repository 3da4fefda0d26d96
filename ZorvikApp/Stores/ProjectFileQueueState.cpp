#include "ZorvikApp/Stores/ProjectFileQueueState.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

ProjectFileQueueState::ProjectFileQueueState(UserPreferences& preferences, std::string project)
    : preferences_(preferences), project_(std::move(project)) {}

void ProjectFileQueueState::pausePublished(bool paused) {
    const bool turned = publishedPause_ ? *publishedPause_ != paused : paused;
    publishedPause_ = paused;
    if (!turned) {
        return;
    }
    Json remembered = Json::array();
    if (const std::optional<Json> stored = preferences_.value(UserPreferences::pausedFileQueues);
        stored && stored->is_array()) {
        for (const Json& entry : *stored) {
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

} // namespace zorvik::app
