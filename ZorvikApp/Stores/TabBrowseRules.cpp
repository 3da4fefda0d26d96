/*
 * Works out what a browser tab shows and selects after a user's action, as plain functions of
 * their arguments that keep no state. Those that change a tab copy its TabSnapshot and return the
 * copy; selecting() and sorting() return nothing when the tab is already as asked. stepping() and
 * movingOn() work on positions alone and ask `stays` which of them count.
 */
#include "ZorvikApp/Stores/TabBrowseRules.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zorvik::app::TabBrowseRules {

namespace {

// Writes the shortest digits that read back as the same double, whatever the locale, so equal
// values give equal text.
void appendNumber(std::string& out, double value) {
    std::array<char, 32> buffer{};
    // -0 and 0 lay the grid out alike.
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value == 0 ? 0.0 : value);
    out.append(buffer.data(), result.ptr);
}

void appendNumber(std::string& out, std::int64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

bool isScoreSort(BrowserSort sort) {
    return sort == BrowserSort::clarity || sort == BrowserSort::faceClarity ||
           sort == BrowserSort::previewDetail;
}

} // namespace

bool rebuildsPresentation(const TabSnapshot& before, const TabSnapshot& after) {
    return before.searchText != after.searchText || before.filter != after.filter ||
           before.sort != after.sort || before.descending != after.descending ||
           before.groupedLayout != after.groupedLayout ||
           before.browsingGroupKey != after.browsingGroupKey;
}

// An absent choice counts as true. A photo without a relative directory is taken as lying directly
// in the folder.
PhotoList scopedPhotos(const PhotoList& photos, std::optional<bool> includeSubfolders) {
    if (includeSubfolders.value_or(true)) {
        return photos;
    }
    PhotoList direct;
    for (const auto& photo : photos) {
        if (!photo.relativeDirectory || photo.relativeDirectory->empty()) {
            direct.push_back(photo);
        }
    }
    return direct;
}

std::optional<TabSnapshot> selecting(const TabSnapshot& snapshot, const GroupID& group,
                                     const MemberID& member) {
    if (snapshot.groupID == group && snapshot.memberID == member) {
        return std::nullopt;
    }
    TabSnapshot next = snapshot;
    if (next.memberID) {
        // The old entry of the photo being left goes first and its new one is added at the end, so
        // the photo keeps one entry and the views left longest ago stand in front, where the trim
        // below drops them.
        auto views = next.photoViews.value_or(std::vector<PhotoViewSnapshot>{});
        std::erase_if(
            views, [&](const PhotoViewSnapshot& view) { return view.memberID == *next.memberID; });
        PhotoViewSnapshot left{*next.memberID, std::nullopt, std::nullopt};
        left.pixelScale = next.detailPixelScale;
        left.fill = next.detailFill;
        // A photo left at zoom 1 with fit on (or never switched off) comes
        // back fitted; at any other zoom the zoom itself is what counts.
        left.fit = next.detailFit.value_or(true) && next.detailZoom == 1;
        left.legacyZoom = next.detailZoom;
        left.panX = next.panXPoints;
        left.panY = next.panYPoints;
        views.push_back(std::move(left));
        if (views.size() > photoViewLimit) {
            views.erase(views.begin(),
                        views.begin() + static_cast<std::ptrdiff_t>(views.size() - photoViewLimit));
        }
        next.photoViews = std::move(views);
    }
    next.groupID = group;
    next.memberID = member;

    // Points into next.photoViews, so that list must not change until the values are copied out
    // below. It is searched after the trim: a view just dropped is not found, and the photo opens
    // with the defaults.
    const PhotoViewSnapshot* saved = nullptr;
    if (next.photoViews) {
        const auto found =
            std::ranges::find_if(*next.photoViews, [&](const PhotoViewSnapshot& view) {
                return view.memberID == member;
            });
        if (found != next.photoViews->end()) {
            saved = &*found;
        }
    }
    if (saved != nullptr) {
        next.detailPixelScale = saved->pixelScale;
        next.detailFill = saved->fill;
        next.detailFit = saved->fit;
        next.detailZoom = saved->legacyZoom;
        next.panXPoints = saved->panX;
        next.panYPoints = saved->panY;
    } else {
        next.detailFill = true;
        next.detailFit = false;
        next.detailPixelScale.reset();
        next.detailZoom = 1;
        next.panXPoints = 0;
        next.panYPoints = 0;
    }
    return next;
}

std::optional<std::size_t> positionOfGroup(const PhotoList& visiblePhotos,
                                           const std::string& groupKey) {
    for (std::size_t index = 0; index < visiblePhotos.size(); ++index) {
        if (visiblePhotos[index].assetGroupID == groupKey) {
            return index;
        }
    }
    return std::nullopt;
}

// Counts only places that stay, and stops at the last one found when the list ends first. With
// count 5, from 1, offset 2 and only 2 and 4 staying, it passes 3 and returns 4; offset 3 gives 4
// too. If none stays on that side, `from` comes back.
std::size_t stepping(std::size_t count, std::size_t from, std::int64_t offset,
                     const std::function<bool(std::size_t)>& stays) {
    const std::int64_t direction = offset < 0 ? -1 : 1;
    std::int64_t left = offset < 0 ? -offset : offset;
    std::size_t reached = from;
    for (auto place = static_cast<std::int64_t>(from) + direction;
         left > 0 && place >= 0 && place < static_cast<std::int64_t>(count); place += direction) {
        if (stays(static_cast<std::size_t>(place))) {
            reached = static_cast<std::size_t>(place);
            --left;
        }
    }
    return reached;
}

// Looks after the decided photo, then at it, then back towards the start. With count 5, decided 3
// and only 1 and 2 staying, 4 and 3 fail and 2 is returned.
std::optional<std::size_t> movingOn(std::size_t count, std::size_t decided,
                                    const std::function<bool(std::size_t)>& stays) {
    for (std::size_t place = decided + 1; place < count; ++place) {
        if (stays(place)) {
            return place;
        }
    }
    // The last photo of the list, still in it once decided: the user stays
    // on it. Going back would put the next key on a photo already decided.
    if (decided < count && stays(decided)) {
        return std::nullopt;
    }
    // `place` is one above the index asked, so the unsigned count ends at 0 without wrapping;
    // std::min keeps a `decided` beyond the list in range.
    for (std::size_t place = std::min(decided, count); place > 0; --place) {
        if (stays(place - 1)) {
            return place - 1;
        }
    }
    return std::nullopt;
}

std::optional<TabSnapshot> sorting(const TabSnapshot& snapshot, BrowserSort sort) {
    if (snapshot.sort == sort) {
        return std::nullopt;
    }
    TabSnapshot next = snapshot;
    next.sort = sort;
    // A score sort starts from the highest; other sorts keep the direction the tab had.
    if (isScoreSort(sort)) {
        next.descending = true;
    }
    return next;
}

TabSnapshot togglingGroup(const TabSnapshot& snapshot, const std::string& key) {
    TabSnapshot next = snapshot;
    if (std::ranges::find(next.collapsedGroupKeys, key) != next.collapsedGroupKeys.end()) {
        std::erase(next.collapsedGroupKeys, key);
    } else {
        next.collapsedGroupKeys.push_back(key);
    }
    return next;
}

// Revision 7, width 800, thumbnails 160 and the keys “b”, “a” give “7:800:160:1#a|1#b”.
std::string gridLayoutKey(std::int64_t presentationRevision, double width, double thumbnailSize,
                          const std::vector<std::string>& collapsedGroupKeys) {
    std::vector<std::string> keys = collapsedGroupKeys;
    // Sorted and without repeats, so the order in which groups were collapsed does not alter the
    // text. std::unique drops only neighbours, hence the sort first.
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string text;
    appendNumber(text, presentationRevision);
    text += ':';
    appendNumber(text, width);
    text += ':';
    appendNumber(text, thumbnailSize);
    text += ':';
    // Each key with its length in front: group keys are opaque text, and a
    // "|" inside one must not make two different sets read alike.
    for (std::size_t index = 0; index < keys.size(); ++index) {
        if (index > 0) {
            text += '|';
        }
        appendNumber(text, static_cast<std::int64_t>(keys[index].size()));
        text += '#';
        text += keys[index];
    }
    return text;
}

} // namespace zorvik::app::TabBrowseRules
