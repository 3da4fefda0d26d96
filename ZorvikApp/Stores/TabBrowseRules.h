#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/PhotoList.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/ProjectModel/TabSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The tab store's rules over plain values: which snapshot changes rebuild a
// tab's presentation, the subfolder rule, moving the selection with its
// per-photo view states, where a step or a decision moves it, and the
// grid layout cache key. Pure; the tab store applies them to its state.
namespace zorvik::app::TabBrowseRules {

// Per-photo view states kept in a snapshot, oldest dropped first.
inline constexpr std::size_t photoViewLimit = 200;

// Whether going from `before` to `after` changes what the presentation
// holds: search text, filter, sort, direction, grouping or group scope (an
// absent grouping differs from an explicit true, although both group).
// Everything else (mode, selection, zoom, pan, anchors, overlays, thumbnail
// size, panels, collapsed groups, view states) leaves it as it is.
bool rebuildsPresentation(const TabSnapshot& before, const TabSnapshot& after);

// The photos a project shows under its subfolder rule: all of them unless
// `includeSubfolders` is false, then only those directly in the source
// folder (no or an empty relative folder). Order kept.
PhotoList scopedPhotos(const PhotoList& photos, std::optional<bool> includeSubfolders);

// `snapshot` pointing at (group, member): the member being left (if any)
// has its detail view saved as the newest entry of `photoViews` (replacing
// its older entries; only the newest 200 kept), and the new member's saved
// view is restored (the entry stays), or, for a member never viewed, the
// detail view starts filling the viewport at zoom 1 without pan.
// Absent when the snapshot already points at exactly this group and member.
std::optional<TabSnapshot> selecting(const TabSnapshot& snapshot, const GroupID& group,
                                     const MemberID& member);

// Position of the first visible photo of the group `groupKey` (the group's
// lowercase identifier text); photos without a group are skipped.
std::optional<std::size_t> positionOfGroup(const PhotoList& visiblePhotos,
                                           const std::string& groupKey);

// Where the selection goes when the user steps `offset` places (negative:
// back) from the shown photo at `from`, among `count` shown photos:
// counting only the places that `stays` keeps (a photo whose decision, on
// its way, takes it out of the list does not count), stopping at the last
// such place in that direction; `from` when there is none.
std::size_t stepping(std::size_t count, std::size_t from, std::int64_t offset,
                     const std::function<bool(std::size_t)>& stays);

// Where a decision on the shown photo at `decided` moves the selection: the
// next place after it that `stays` keeps; with none after it, nowhere when
// `stays` keeps `decided` itself (the last photo of the list stays on show),
// else the nearest place before it; absent when no other place stays.
std::optional<std::size_t> movingOn(std::size_t count, std::size_t decided,
                                    const std::function<bool(std::size_t)>& stays);

// Score sorts put the best first; name and time sorts keep the direction.
// Absent when `sort` is already the snapshot's.
std::optional<TabSnapshot> sorting(const TabSnapshot& snapshot, BrowserSort sort);

// Collapses the group `key` (appended) or expands it (every occurrence
// removed, the others keeping their order).
TabSnapshot togglingGroup(const TabSnapshot& snapshot, const std::string& key);

// The key of a grid layout: equal exactly when the presentation revision,
// the viewport width, the thumbnail size and the set of collapsed keys are.
std::string gridLayoutKey(std::int64_t presentationRevision, double width, double thumbnailSize,
                          const std::vector<std::string>& collapsedGroupKeys);

} // namespace zorvik::app::TabBrowseRules
