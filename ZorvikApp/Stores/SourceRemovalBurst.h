#pragma once

#include "ZorvikCore/ProjectModel/PhotoAssetGroup.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Clock.h"

#include <chrono>
#include <optional>
#include <vector>

namespace zorvik::app {

// The photos a run of changes of the source folder found gone, for the case
// that the folder itself goes next. A folder removed as a whole (`rm -rf`, a
// file manager's delete) loses its files one by one before it goes, and the
// folder's watch reads some of those removals while the folder still
// stands: taken alone, each photo read so would leave the list for good,
// although the folder it left went with it and may come back whole (made
// again from a backup, the card copied in again). Once the folder is found
// away, the photos found gone in the run of removals just before are the
// folder's, not photos the user removed from it: the project marks their
// files as out of reach with the folder, so they stay listed (greyed, like
// every photo of a folder away) until the folder, or the one the user takes
// in its place, is read again.
//
// A run: removals each seen within `gap` of the one before; it belongs to
// the folder's going when the folder is found away within `gap` of its last
// removal. Photos removed long before stay gone.
//
// Threading: main executor only, like its owner (the project store).
class SourceRemovalBurst {
public:
    static constexpr Clock::Duration gap = std::chrono::seconds(10);

    // Whether every RAW and JPEG file of `group` is missing (it has none
    // left): such a group shows no photo.
    static bool photoFilesGone(const PhotoAssetGroup& group);

    // `groups` were found, at `at`, with every photo file gone.
    void seen(const std::vector<GroupID>& groups, Clock::TimePoint at);
    // The folder was found away at `at`: the groups of the run of removals
    // that ended within `gap` before it (none otherwise). Forgets every
    // group either way.
    std::vector<GroupID> takeGoneWithFolder(Clock::TimePoint at);

private:
    // Main thread only.
    std::vector<GroupID> groups_;
    std::optional<Clock::TimePoint> last_;
};

} // namespace zorvik::app
