/*
 * Collects the photo groups seen gone in one run of removals and hands them over once, when the
 * folder is found away soon after the last of them.
 */
#include "ZorvikApp/Stores/SourceRemovalBurst.h"

#include <algorithm>
#include <utility>

namespace zorvik::app {

// A group without members, or with sidecars only, counts as gone.
bool SourceRemovalBurst::photoFilesGone(const PhotoAssetGroup& group) {
    return std::none_of(group.members.begin(), group.members.end(), [](const auto& member) {
        return member.kind != AssetMemberKind::sidecar &&
               member.availability != AssetAvailability::missing;
    });
}

void SourceRemovalBurst::seen(const std::vector<GroupID>& groups, Clock::TimePoint at) {
    // An empty report must not move last_, or it would prolong the run.
    if (groups.empty()) {
        return;
    }
    // Exactly ten seconds apart is still the same run.
    if (last_ && at - *last_ > gap) {
        // An earlier run ended long ago: those photos were removed from a
        // folder that stayed.
        groups_.clear();
    }
    for (const GroupID& group : groups) {
        if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) {
            groups_.push_back(group);
        }
    }
    last_ = at;
}

std::vector<GroupID> SourceRemovalBurst::takeGoneWithFolder(Clock::TimePoint at) {
    std::vector<GroupID> taken = std::exchange(groups_, {});
    const std::optional<Clock::TimePoint> last = std::exchange(last_, std::nullopt);
    if (!last || at - *last > gap) {
        return {};
    }
    return taken;
}

} // namespace zorvik::app
