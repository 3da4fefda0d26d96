#include "ZorvikApp/Stores/TabBrowseRules.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zorvik::app::TabBrowseRules {

namespace {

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

std::vector<Photo> scopedPhotos(const std::vector<Photo>& photos,
                                std::optional<bool> includeSubfolders) {
    if (includeSubfolders.value_or(true)) {
        return photos;
    }
    std::vector<Photo> direct;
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

std::optional<std::size_t> positionOfGroup(const std::vector<Photo>& visiblePhotos,
                                           const std::string& groupKey) {
    for (std::size_t index = 0; index < visiblePhotos.size(); ++index) {
        if (visiblePhotos[index].assetGroupID == groupKey) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> selectionAfterDecision(const std::vector<Photo>& visiblePhotos,
                                                  const std::string& groupKey,
                                                  std::size_t decidedPosition) {
    const std::size_t count = visiblePhotos.size();
    if (count == 0) {
        return std::nullopt;
    }
    if (const auto index = positionOfGroup(visiblePhotos, groupKey)) {
        return *index + 1 < count ? *index + 1 : (*index > 0 ? *index - 1 : 0);
    }
    return std::min(count - 1, decidedPosition);
}

std::optional<TabSnapshot> sorting(const TabSnapshot& snapshot, BrowserSort sort) {
    if (snapshot.sort == sort) {
        return std::nullopt;
    }
    TabSnapshot next = snapshot;
    next.sort = sort;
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

std::string gridLayoutKey(std::int64_t presentationRevision, double width, double thumbnailSize,
                          const std::vector<std::string>& collapsedGroupKeys) {
    std::vector<std::string> keys = collapsedGroupKeys;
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
