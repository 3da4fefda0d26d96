/*
 * Lays out a strip of items of varying width once, then answers scroll questions from the result.
 * Building and editing both fill a fresh storage and run measure() last, because starts, content
 * width and signature all come from the widths; from then on the storage is shared read-only.
 * Offsets become positions by binary search in anchorIndex(), groups become positions by binary
 * search in index(). anchor() records a place by group, and restoredOffset() finds it again in a
 * layout that may differ.
 */
#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/ProjectModel/AnchorNeighbors.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <string>

namespace zorvik {
namespace {

constexpr double kFixedHeight = 60;
constexpr double kMinimumFixedWidth = 12;
constexpr double kMaximumFixedWidth = 300;
constexpr double kDefaultRatio = 5.0 / 3.0;
// How far before its item a restored offset may start (the gap and a little).
constexpr double kLeastRestoredOffset = -12;

// Zero fails as well as NaN and infinity, so itemSize() can divide by a ratio that passes.
bool usable(double value) {
    return std::isfinite(value) && value > 0;
}

} // namespace

std::pair<double, double> BrowserFilmstripLayout::itemSize(const Storage& storage, double ratio) {
    if (!usable(ratio)) {
        ratio = kDefaultRatio;
    }
    if (storage.thumbnailMaximumSide) {
        // The longer side gets the full length: at side 120, ratio 1.5 gives 120 by 80 and ratio
        // 0.5 gives 60 by 120.
        const double side = storage.height;
        return {std::min(ratio, 1.0) * side, std::min(1 / ratio, 1.0) * side};
    }
    // Ratio 1.5 gives a width of 90; 0.1 would give 6 and is raised to 12, 10 would give 600 and
    // is cut to 300.
    return {std::min(std::max(ratio * kFixedHeight, kMinimumFixedWidth), kMaximumFixedWidth),
            kFixedHeight};
}

void BrowserFilmstripLayout::measure(Storage& storage) {
    const std::size_t count = storage.widths.size();
    // A storage copied by edited() still holds the starts from before the edits.
    storage.starts.clear();
    storage.starts.reserve(count);
    // Every width, in order, joined by ":". Only its digest is kept: the
    // signature is copied into each anchor and stored in every saved tab, and
    // the list itself grows by some 6 to 18 bytes per photo. Digested in one
    // go: two updates of the digest per photo cost a folder change in a
    // large folder more than the rest of the layout.
    std::string widthsText;
    widthsText.reserve(count * 4);
    // Neighbours mostly share a width: each width is written out once per
    // run of equal ones (tens of thousands of photos, one change at a time).
    std::optional<double> lastWidth;
    std::string widthText;
    double position = padding;
    for (std::size_t i = 0; i < count; ++i) {
        const double width = storage.widths[i];
        storage.starts.push_back(position);
        position += width + spacing;
        if (i > 0) {
            widthsText += ':';
        }
        // The empty optional differs from every width, so the first one is written out too.
        if (width != lastWidth) {
            lastWidth = width;
            widthText = numberText::decimal(width);
        }
        widthsText += widthText;
    }
    SHA256 digest;
    digest.update(widthsText);
    // The side is part of the text because equal widths can come from different sides: a width of
    // 50 is ratio 0.5 at side 100 or ratio 1 at side 50.
    storage.signature = (storage.thumbnailMaximumSide
                             ? "filmstrip-size:" + numberText::decimal(storage.height) + ":"
                             : std::string("filmstrip:")) +
                        digest.finish().hex();
    // The loop adds a gap after the last item too, which is taken off here: widths 100 and 50
    // start at 4 and 112, leave position at 170 and give 166.
    storage.contentWidth = count == 0 ? 2 * padding : (position - spacing) + padding;
}

BrowserFilmstripLayout::BrowserFilmstripLayout(std::vector<GroupID> groups,
                                               const std::vector<double>& ratios,
                                               std::optional<double> thumbnailMaximumSide) {
    auto storage = std::make_shared<Storage>();
    const bool sized = thumbnailMaximumSide && usable(*thumbnailMaximumSide);
    // Mode and height must be set before the sizing loop, since itemSize() reads both from the
    // storage.
    storage->thumbnailMaximumSide = sized ? thumbnailMaximumSide : std::nullopt;
    storage->height = sized ? *thumbnailMaximumSide : kFixedHeight;

    const std::size_t count = groups.size();
    storage->widths.reserve(count);
    storage->heights.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto [width, height] =
            itemSize(*storage, i < ratios.size() ? ratios[i] : kDefaultRatio);
        storage->widths.push_back(width);
        storage->heights.push_back(height);
    }
    measure(*storage);

    storage->indexByID.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        storage->indexByID.emplace_back(groups[i].value(), static_cast<std::int64_t>(i));
    }
    // Pairs order by id, then position, so a group that occurs twice has its first position in
    // front, which index() relies on.
    std::sort(storage->indexByID.begin(), storage->indexByID.end());
    // Moved only now, because the loop above still reads the ids from it.
    storage->groups = std::move(groups);
    storage_ = std::move(storage);
}

// Works on its own copy of the storage, so other holders of this layout see no change. Each edit
// must leave groups, widths, heights and indexByID in step, as the next edit's position refers to
// the strip so far; the measurements are redone once, at the end.
BrowserFilmstripLayout BrowserFilmstripLayout::edited(const std::vector<ItemEdit>& edits) const {
    auto storage = std::make_shared<Storage>(*storage_);
    const auto at = [](auto& list, std::int64_t position) {
        return list.begin() + static_cast<std::ptrdiff_t>(position);
    };
    auto& index = storage->indexByID;
    for (const ItemEdit& edit : edits) {
        const auto count = static_cast<std::int64_t>(storage->groups.size());
        if (edit.kind == ItemEdit::Kind::erase) {
            if (edit.at < 0 || edit.at >= count) {
                continue;
            }
            // Its pair found by halving; the later items move down one.
            const std::pair<UUID, std::int64_t> pair{
                storage->groups[static_cast<std::size_t>(edit.at)].value(), edit.at};
            // Searching by id and position together picks the right entry when the group occurs
            // more than once.
            const auto found = std::lower_bound(index.begin(), index.end(), pair);
            if (found != index.end() && *found == pair) {
                index.erase(found);
            }
            // Erasing position 2 turns 3 and 4 into 2 and 3. The shift keeps the relative order of
            // positions, so the index stays sorted.
            for (auto& [id, position] : index) {
                position -= position > edit.at ? 1 : 0;
            }
            storage->groups.erase(at(storage->groups, edit.at));
            storage->widths.erase(at(storage->widths, edit.at));
            storage->heights.erase(at(storage->heights, edit.at));
        } else {
            // Unlike an erase, an insert may name the position just past the end, which appends.
            if (edit.at < 0 || edit.at > count || !edit.group) {
                continue;
            }
            // Room is made before the new pair goes in; done afterwards, the shift would move the
            // new pair as well.
            for (auto& [id, position] : index) {
                position += position >= edit.at ? 1 : 0;
            }
            const std::pair<UUID, std::int64_t> pair{edit.group->value(), edit.at};
            index.insert(std::lower_bound(index.begin(), index.end(), pair), pair);
            const auto [width, height] = itemSize(*storage, edit.ratio);
            storage->groups.insert(at(storage->groups, edit.at), *edit.group);
            storage->widths.insert(at(storage->widths, edit.at), width);
            storage->heights.insert(at(storage->heights, edit.at), height);
        }
    }
    measure(*storage);
    return BrowserFilmstripLayout(std::move(storage));
}

std::optional<std::int64_t> BrowserFilmstripLayout::index(const GroupID& group) const {
    const auto& index = storage_->indexByID;
    // The group's first position: the least of its pairs.
    const auto found = std::lower_bound(
        index.begin(), index.end(), group.value(),
        [](const std::pair<UUID, std::int64_t>& item, const UUID& id) { return item.first < id; });
    // For an unknown group the search stops at the next larger id, so the id has to be compared
    // again.
    if (found == index.end() || found->first != group.value()) {
        return std::nullopt;
    }
    return found->second;
}

double BrowserFilmstripLayout::itemOffset(std::int64_t position) const {
    assert(position >= 0 && position < count());
    return starts()[static_cast<std::size_t>(position)];
}

std::int64_t BrowserFilmstripLayout::anchorIndex(double x) const {
    assert(count() > 0);
    const auto& begins = starts();
    const auto& sizes = widths();
    // Items before lo have failed the test below, and those from hi on have passed it. With widths
    // 100 and 50 the ends are 104 and 162, so x = 104 already gives item 1, although that starts
    // at 112.
    std::size_t lo = 0;
    std::size_t hi = begins.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (x < begins[mid] + sizes[mid]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // When x lies beyond every end, lo reaches the item count and is pulled back to the last item.
    // NaN fails each comparison and arrives here the same way.
    return static_cast<std::int64_t>(std::min(lo, begins.size() - 1));
}

IndexRange BrowserFilmstripLayout::visibleRange(double offset, double viewport) const {
    if (count() == 0) {
        return {};
    }
    const double a = std::isfinite(offset) && offset >= 0 ? offset : 0;
    const double v = std::isfinite(viewport) && viewport >= 1 ? viewport : 1;
    // Offset 1000 with viewport 400 searches from 600 to 1800. The + 1 makes the upper end
    // exclusive.
    const std::int64_t lower = anchorIndex(std::max(a - v, 0.0));
    const std::int64_t upper = std::min(anchorIndex(a + (v + v)) + 1, count());
    return {lower, upper};
}

IndexRange BrowserFilmstripLayout::viewportRange(double offset, double viewport) const {
    if (count() == 0 || !std::isfinite(offset) || !usable(viewport)) {
        return {};
    }
    // Only the lower search is held at 0: offset -50 with viewport 200 covers the content up to
    // 150.
    const std::int64_t lower = anchorIndex(std::max(offset, 0.0));
    const std::int64_t upper = std::min(anchorIndex(offset + viewport) + 1, count());
    return {lower, upper};
}

GridAnchor BrowserFilmstripLayout::anchor(double offset) const {
    if (count() == 0) {
        return GridAnchor{};
    }
    const double x = std::isfinite(offset) && offset >= 0 ? offset : 0;
    const std::int64_t i = anchorIndex(x);
    const auto at = static_cast<std::size_t>(i);
    GridAnchor result;
    result.groupID = groups()[at];
    result.neighbors = anchorNeighbors(groups(), at);
    result.fallbackIndex = i;
    // With widths 100 and 50, offset 106 lies in the gap and belongs to item 1, giving 106 - 112 =
    // -6.
    result.offsetPoints = x - starts()[at];
    result.layoutSignature = layoutSignature();
    return result;
}

std::int64_t BrowserFilmstripLayout::restoredIndex(const GridAnchor& anchor) const {
    assert(count() > 0);
    if (anchor.groupID) {
        if (const auto found = index(*anchor.groupID)) {
            return *found;
        }
    }
    // The recorded order decides: items that followed the lost group are tried before those that
    // preceded it.
    for (const GroupID& neighbor : anchor.neighbors) {
        if (const auto found = index(neighbor)) {
            return *found;
        }
    }
    return std::clamp<std::int64_t>(anchor.fallbackIndex, 0, count() - 1);
}

double BrowserFilmstripLayout::restoredOffset(const GridAnchor& anchor) const {
    if (count() == 0) {
        return 0;
    }
    const auto t = static_cast<std::size_t>(restoredIndex(anchor));
    // NaN needs its own case, as std::max and std::min would pass it through to the result.
    const double offset = std::isnan(anchor.offsetPoints)
                              ? kLeastRestoredOffset
                              : std::max(anchor.offsetPoints, kLeastRestoredOffset);
    // The item may be narrower than when the anchor was taken: 90 points into an item now 60 wide
    // comes back as 60. For the first item, -12 gives 4 - 12 = -8, hence the floor at 0.
    const double result = starts()[t] + std::min(offset, widths()[t]);
    return result < 0 ? 0 : result;
}

double BrowserFilmstripLayout::centeredOffset(const std::optional<GroupID>& group,
                                              double viewport) const {
    if (!group) {
        return 0;
    }
    const auto found = index(*group);
    if (!found) {
        return 0;
    }
    const auto i = static_cast<std::size_t>(*found);
    // An item 100 wide at 1000 in a viewport of 500 gives 1000 - 200 = 800.
    const double centred = starts()[i] - (viewport - widths()[i]) / 2;
    // The cap stops the window at the end of the content. It is negative when the strip is
    // narrower than the viewport, and the result is then 0; a NaN viewport also fails the
    // comparison and gives 0.
    const double result = std::min(contentWidth() - viewport, centred);
    return result >= 0 ? result : 0;
}

} // namespace zorvik
