/*
 * Finds the neighbouring photo row by asking the layout for ever taller bands beside the group's
 * span, then picks the group in the remembered column. The search ends at the first row that
 * qualifies, or without a result once a band has reached the content's edge.
 */
#include "ZorvikApp/Library/GridRowStep.h"

#include <algorithm>
#include <cstddef>

namespace zorvik::app::GridRowStep {

std::optional<GroupID> next(const BrowserGridLayout& layout, const GroupID& group, bool down) {
    const std::optional<BrowserGridLayout::Span> span = layout.span(group);
    if (!span) {
        return std::nullopt;
    }
    std::size_t column = 0;
    for (const auto& item : layout.band(span->top, span->bottom)) {
        const auto at = std::find(item.groups.begin(), item.groups.end(), group);
        if (item.row && at != item.groups.end()) {
            column = static_cast<std::size_t>(at - item.groups.begin());
        }
    }
    // Far enough to cross into the next section's first row; doubled while
    // only headers (collapsed or empty sections) lie in between.
    double reach = layout.tileHeight() + BrowserGridLayout::spacing +
                   BrowserGridLayout::sectionSpacing + BrowserGridLayout::headerHeight +
                   BrowserGridLayout::headerSpacing;
    const auto pick = [column](const BrowserGridLayout::BandItem& row) {
        // The row must hold a group, or size() - 1 would wrap; both callers check this. Column 4
        // in a row of three gives index 2, the last tile.
        return row.groups[std::min(column, row.groups.size() - 1)];
    };
    for (;;) {
        if (down) {
            const double bottom = span->bottom + reach;
            for (const auto& item : layout.band(span->bottom, bottom)) {
                // Comparing the tops keeps out the group's own row should the band include it.
                if (item.row && item.top > span->top && !item.groups.empty()) {
                    return pick(item);
                }
            }
            if (bottom >= layout.contentHeight()) {
                return std::nullopt;
            }
        } else {
            const double top = span->top - reach;
            const auto items = layout.band(std::max(top, 0.0), span->top);
            // Walked backwards to meet the row nearest to the group first.
            for (auto item = items.rbegin(); item != items.rend(); ++item) {
                if (item->row && item->top < span->top && !item->groups.empty()) {
                    return pick(*item);
                }
            }
            if (top <= 0) {
                return std::nullopt;
            }
        }
        // Each pass starts at the span again and reaches twice as far, so the edge tests above end
        // the loop.
        reach *= 2;
    }
}

} // namespace zorvik::app::GridRowStep
