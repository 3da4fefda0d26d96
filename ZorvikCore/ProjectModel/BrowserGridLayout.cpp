/*
 * Computes where square tiles and section headers sit in a scrolling grid and answers scroll
 * questions from the result. The constructor walks the sections once from top to bottom and fills
 * one Storage, which is read-only afterwards. Its row and header lists come out sorted by y, which
 * the binary searches rely on. Rows name their groups by position in `ordered`, while `placements`
 * leads from a group back to its row or collapsed header. anchor() turns an offset into a group
 * and a distance, and restoredOffset() turns these back into an offset, even in a layout built
 * with other sizes.
 */
#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/ProjectModel/AnchorNeighbors.h"

#include <algorithm>
#include <cmath>

namespace zorvik {
namespace {

constexpr double kMinimumTile = 100;
constexpr double kMaximumTile = 260;
constexpr double kDefaultTile = 160;
// How far above its row a restored offset may start: the header, its gap and
// the space between sections.
constexpr double kLeastRestoredOffset = -56;

} // namespace

double BrowserGridLayout::PhotoRow::width() const {
    // Without this test the unsigned size() - 1 below would wrap round to a huge value.
    if (widths.empty()) {
        return 0;
    }
    double sum = 0;
    for (const double w : widths) {
        sum += w;
    }
    return sum + static_cast<double>(widths.size() - 1) * spacing;
}

BrowserGridLayout::BrowserGridLayout(const std::vector<BrowserGridSection>& sections,
                                     double viewportWidth, double thumbnailSize,
                                     const std::set<std::string>& collapsed) {
    auto storage = std::make_shared<Storage>();
    Storage& s = *storage;

    const double usable =
        std::isfinite(viewportWidth) ? std::max(viewportWidth - 2 * padding, 1.0) : 1;
    const double size = std::isfinite(thumbnailSize)
                            ? std::clamp(thumbnailSize, kMinimumTile, kMaximumTile)
                            : kDefaultTile;
    // n tiles need n * size + (n - 1) * spacing, so one extra spacing on both sides makes this a
    // plain division. A viewport of 1048 has 1000 usable; at size 160 that is 1012 / 172 = 5.88,
    // so 5 columns.
    s.columns = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::floor((usable + spacing) / (size + spacing))), 1);
    const auto columns = static_cast<double>(s.columns);
    // Shares out the width left after the gaps: (1000 - 48) / 5 = 190.4, floored to 190. The side
    // is at least 1, because a single column takes the whole usable width.
    s.tileHeight = std::floor((usable - spacing * (columns - 1)) / columns);

    s.signature = "desk-v1:" + numberText::decimal(usable) + ":" + numberText::decimal(size) + ":";
    // The collapsed keys can be thousands, and the tab already stores them:
    // the signature, copied into every anchor, holds only their digest. Each
    // key enters with its byte count, so no two sets of keys share a text.
    if (!collapsed.empty()) {
        SHA256 keys;
        for (const std::string& key : collapsed) {
            // The count marks where each key ends: "ab", "c" enter as 2:ab1:c, but "a", "bc" as
            // 1:a2:bc. The set iterates in sorted order, so equal sets give equal digests.
            keys.update(numberText::integer(static_cast<std::int64_t>(key.size())));
            keys.update(":");
            keys.update(key);
        }
        s.signature += keys.finish().hex();
    }

    std::size_t total = 0;
    for (const auto& section : sections) {
        total += section.groups.size();
    }
    s.ordered.reserve(total);
    s.placements.reserve(total);
    // Enough for every row, since each section adds at most one partly filled row.
    s.rows.reserve(total / static_cast<std::size_t>(s.columns) + sections.size());
    s.headers.reserve(sections.size());

    double end = 0;
    bool firstSection = true;
    s.sectionKeys.reserve(sections.size());
    s.sectionFirstRow.reserve(sections.size());
    for (const auto& section : sections) {
        const double top = firstSection ? padding : end + sectionSpacing;
        firstSection = false;
        const std::size_t sectionIndex = s.sectionKeys.size();
        s.sectionKeys.push_back(section.key);
        s.sectionFirstRow.push_back(s.rows.size());
        if (section.showsHeader) {
            s.shownHeaders.push_back({top, sectionIndex, 0});
        }
        const std::size_t first = s.ordered.size();
        s.ordered.insert(s.ordered.end(), section.groups.begin(), section.groups.end());
        const std::size_t count = section.groups.size();
        for (std::size_t i = 0; i < count; ++i) {
            // try_emplace keeps the first position if a group turns up again.
            s.placements.try_emplace(
                section.groups[i],
                Placement{static_cast<std::int64_t>(first + i), std::nullopt, std::nullopt});
        }
        // An empty section gets no marker, because anchor() reads the group at `first`, which here
        // would belong to a later section or lie past the end.
        if (count > 0) {
            s.headers.push_back({top, first, 1});
        }

        if (section.showsHeader && collapsed.contains(section.key)) {
            end = top + headerHeight;
            // Each group was entered in `placements` just above, so find() succeeds. The section
            // adds nothing to `rows`, so its groups keep an empty `row` and rowOf() reports them
            // as not displayed.
            for (const GroupID& group : section.groups) {
                s.placements.find(group)->second.collapsedHeader = top;
            }
            s.sectionHeights.insert_or_assign(section.key, headerHeight);
            continue;
        }

        double rowStart = top;
        if (section.showsHeader) {
            // The gap under the header is added only when tiles follow it, so an empty section
            // with a header is exactly headerHeight high.
            rowStart = count > 0 ? top + headerHeight + headerSpacing : top + headerHeight;
        }
        std::vector<PhotoRow> photoRows;
        photoRows.reserve((count + static_cast<std::size_t>(s.columns) - 1) /
                          static_cast<std::size_t>(s.columns));
        // Holds for a section without groups, where the loop below does not run.
        end = rowStart;
        double y = rowStart;
        for (std::size_t begin = 0; begin < count; begin += static_cast<std::size_t>(s.columns)) {
            const std::size_t length = std::min(static_cast<std::size_t>(s.columns), count - begin);
            PhotoRow row;
            // `id` counts rows within the section, while rowIndex below counts them over the whole
            // grid.
            row.id = static_cast<std::int64_t>(photoRows.size());
            row.groups.assign(section.groups.begin() + static_cast<std::ptrdiff_t>(begin),
                              section.groups.begin() + static_cast<std::ptrdiff_t>(begin + length));
            row.widths.assign(length, s.tileHeight);
            photoRows.push_back(std::move(row));
            const auto rowIndex = static_cast<std::int64_t>(s.rows.size());
            s.rows.push_back({y, first + begin, length});
            s.rowSection.push_back(sectionIndex);
            for (std::size_t i = begin; i < begin + length; ++i) {
                Placement& placed = s.placements.find(section.groups[i])->second;
                if (!placed.row) {
                    placed.row = rowIndex;
                }
            }
            // `end` leaves out the gap after the row, and `y` includes it. With a header at 24 and
            // 190 point tiles, two rows start at 56 and 258. The section then ends at 448, is 424
            // high, and the next one starts at 468.
            end = y + s.tileHeight;
            y = end + spacing;
        }
        s.sectionRows.insert_or_assign(section.key, std::move(photoRows));
        s.sectionHeights.insert_or_assign(section.key, end - top);
    }
    s.contentHeight = sections.empty() ? 2 * padding : end + padding;

    // From here on the storage is reachable only as const, which is what lets copies share it.
    storage_ = std::move(storage);
}

const std::vector<BrowserGridLayout::PhotoRow>&
BrowserGridLayout::photoRows(const std::string& key) const {
    // The result is a reference, so the empty list has to outlive the call.
    static const std::vector<PhotoRow> kNone;
    const auto found = storage_->sectionRows.find(key);
    return found == storage_->sectionRows.end() ? kNone : found->second;
}

std::optional<double> BrowserGridLayout::sectionHeight(const std::string& key) const {
    const auto found = storage_->sectionHeights.find(key);
    if (found == storage_->sectionHeights.end()) {
        return std::nullopt;
    }
    return found->second;
}

const BrowserGridLayout::Placement* BrowserGridLayout::placement(const GroupID& group) const {
    const auto found = storage_->placements.find(group);
    return found == storage_->placements.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> BrowserGridLayout::rowOf(const GroupID& group) const {
    const Placement* placed = placement(group);
    return placed != nullptr ? placed->row : std::nullopt;
}

// Index of the first entry whose bottom, y + trailing, lies strictly below `y`, or rows.size() if
// there is none. Entries must be sorted by y. For rows at 56 and 258 with 190 trailing, 245 gives
// row 0, but 246 gives row 1, since a row's bottom edge no longer belongs to it.
std::size_t BrowserGridLayout::firstAfter(double y, const std::vector<Row>& rows, double trailing) {
    std::size_t lo = 0;
    std::size_t hi = rows.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (y < rows[mid].y + trailing) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

IndexRange BrowserGridLayout::visibleRange(double offset, double viewport) const {
    const Storage& s = *storage_;
    if (!std::isfinite(offset) || !std::isfinite(viewport) || !(viewport > 0) || s.rows.empty()) {
        return {};
    }
    const double top = std::max(offset, 0.0);
    const std::size_t high = firstAfter(top, s.rows, s.tileHeight);
    if (high == s.rows.size()) {
        const auto n = static_cast<std::int64_t>(s.ordered.size());
        return {n, n};
    }
    // With no trailing height this counts the rows whose top is at or above the window's bottom,
    // so a row starting exactly there is included.
    const std::size_t low = firstAfter(top + viewport, s.rows, 0);
    // The window lies in a gap: with rows at 56 and 258, offset 247 and viewport 10 make both
    // indices 1.
    if (high >= low) {
        return {};
    }
    const Row& last = s.rows[low - 1];
    return {static_cast<std::int64_t>(s.rows[high].first),
            static_cast<std::int64_t>(last.first + last.count)};
}

std::vector<BrowserGridLayout::BandItem> BrowserGridLayout::band(double top, double bottom) const {
    const Storage& s = *storage_;
    std::vector<BandItem> items;
    if (!std::isfinite(top) || !std::isfinite(bottom) || !(bottom > top)) {
        return items;
    }
    std::size_t header = firstAfter(top, s.shownHeaders, headerHeight);
    std::size_t row = firstAfter(top, s.rows, s.tileHeight);
    // Merges two lists sorted by top. Each pass takes one header or one row and advances only that
    // index, so the loop ends once neither list has an entry starting above `bottom`.
    for (;;) {
        const bool headerLeft = header < s.shownHeaders.size() && s.shownHeaders[header].y < bottom;
        const bool rowLeft = row < s.rows.size() && s.rows[row].y < bottom;
        if (!headerLeft && !rowLeft) {
            break;
        }
        if (headerLeft && (!rowLeft || s.shownHeaders[header].y <= s.rows[row].y)) {
            const Row& marker = s.shownHeaders[header++];
            items.push_back({s.sectionKeys[marker.first], marker.y, std::nullopt, {}});
            continue;
        }
        const Row& placed = s.rows[row];
        const std::size_t section = s.rowSection[row];
        const auto begin = s.ordered.begin() + static_cast<std::ptrdiff_t>(placed.first);
        items.push_back(
            {s.sectionKeys[section], placed.y,
             static_cast<std::int64_t>(row - s.sectionFirstRow[section]),
             std::vector<GroupID>(begin, begin + static_cast<std::ptrdiff_t>(placed.count))});
        ++row;
    }
    return items;
}

bool BrowserGridLayout::displays(const GroupID& group) const {
    return rowOf(group).has_value();
}

std::optional<BrowserGridLayout::Span> BrowserGridLayout::span(const GroupID& group) const {
    const Placement* placed = placement(group);
    if (placed == nullptr) {
        return std::nullopt;
    }
    if (placed->row) {
        const double top = storage_->rows[static_cast<std::size_t>(*placed->row)].y;
        return Span{top, top + storage_->tileHeight};
    }
    if (placed->collapsedHeader) {
        return Span{*placed->collapsedHeader, *placed->collapsedHeader + headerHeight};
    }
    return std::nullopt;
}

GridAnchor BrowserGridLayout::anchor(double offset) const {
    const Storage& s = *storage_;
    const double y = std::isfinite(offset) && offset >= 0 ? offset : 0;

    const Row* header = nullptr;
    // The search finds the first marker below y, so the one before it is the section y is in. Zero
    // means y is still above the first marker.
    if (const std::size_t after = firstAfter(y, s.headers, 0); after > 0) {
        header = &s.headers[after - 1];
    }
    bool collapsedHit = false;
    if (header != nullptr && y < header->y + headerHeight) {
        // An open section, or one without a header, can also have y within headerHeight of its
        // top. The first group's collapsedHeader tells these apart.
        const Placement* placed = placement(s.ordered[header->first]);
        collapsedHit = placed != nullptr && placed->collapsedHeader.has_value();
    }
    const Row* row = nullptr;
    if (const std::size_t found = firstAfter(y, s.rows, s.tileHeight); found < s.rows.size()) {
        row = &s.rows[found];
    }

    const Row* chosen = nullptr;
    // The collapsed header has to win over the row, because the first row reaching below y belongs
    // to some later section here.
    if (collapsedHit) {
        chosen = header;
    } else if (row != nullptr) {
        chosen = row;
    } else if (header != nullptr) {
        chosen = header;
    } else if (!s.headers.empty()) {
        // Reached when there are no rows and y is above the first marker, as at y = 10 with every
        // section collapsed. The distance is then 10 - 24 = -14.
        chosen = &s.headers.front();
    }

    GridAnchor result;
    result.layoutSignature = s.signature;
    if (chosen == nullptr) {
        return result;
    }
    const GroupID& group = s.ordered[chosen->first];
    const Placement* placed = placement(group);
    if (placed == nullptr) {
        return result;
    }
    result.groupID = group;
    result.neighbors = anchorNeighbors(s.ordered, static_cast<std::size_t>(placed->index));
    result.fallbackIndex = placed->index;
    // Negative when y lies in the gap above the row: y = 250 with the next row at 258 gives -8.
    result.offsetPoints = y - chosen->y;
    return result;
}

double BrowserGridLayout::restoredOffset(const GridAnchor& anchor) const {
    const Storage& s = *storage_;
    if (!anchor.groupID && anchor.fallbackIndex == 0) {
        return 0;
    }

    if (anchor.groupID) {
        if (const Placement* placed = placement(*anchor.groupID);
            placed != nullptr && placed->collapsedHeader) {
            double result = *placed->collapsedHeader;
            // With another signature the distance may have been measured from a photo row, which
            // means nothing for a header, so the header's top is used alone.
            if (anchor.layoutSignature == s.signature && anchor.offsetPoints >= 0) {
                result += std::min(anchor.offsetPoints, headerHeight);
            }
            return std::max(result, 0.0);
        }
    }

    std::optional<std::int64_t> target;
    if (anchor.groupID) {
        target = rowOf(*anchor.groupID);
    }
    // Does nothing if the group itself has a row. Neighbours in collapsed sections have none and
    // are passed over.
    for (std::size_t i = 0; !target && i < anchor.neighbors.size(); ++i) {
        target = rowOf(anchor.neighbors[i]);
    }
    // `ordered` also holds the groups of collapsed sections, so even a clamped index may lead to
    // no row; the last row then serves.
    if (!target && !s.ordered.empty()) {
        const auto last = static_cast<std::int64_t>(s.ordered.size()) - 1;
        target = rowOf(s.ordered[static_cast<std::size_t>(
            std::clamp<std::int64_t>(anchor.fallbackIndex, 0, last))]);
    }
    if (!target && !s.rows.empty()) {
        target = static_cast<std::int64_t>(s.rows.size()) - 1;
    }
    if (!target) {
        return 0;
    }

    // NaN is tested first because std::max would return it unchanged.
    const double offset = std::isnan(anchor.offsetPoints)
                              ? kLeastRestoredOffset
                              : std::max(anchor.offsetPoints, kLeastRestoredOffset);
    // A distance of -8 from the row at 258 leads back to 250. The upper limit matters when tiles
    // have become smaller: a distance of 230 on 190 point tiles stops at the row's bottom edge.
    const double result =
        s.rows[static_cast<std::size_t>(*target)].y + std::min(offset, s.tileHeight);
    // The viewport's height is not known here, so the result can exceed the last position a view
    // is able to scroll to.
    return std::clamp(result, 0.0, std::max(s.contentHeight - padding, 0.0));
}

} // namespace zorvik
