#pragma once

#include "ZorvikCore/ProjectModel/GridAnchor.h"
#include "ZorvikCore/ProjectModel/IndexRange.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvik {

// One section of the library grid as the presentation delivers it. `ratios`
// travel along for other views; grid tiles are square.
struct BrowserGridSection {
    std::string key;
    std::vector<GroupID> groups;
    std::vector<double> ratios;
    bool showsHeader = false;

    friend bool operator==(const BrowserGridSection&, const BrowserGridSection&) = default;
};

// The geometry of the library grid: square tiles in rows, sections stacked
// from the top, each optionally with a header, a section with a header
// collapsible to the header alone. y grows downwards from the top of the
// content; a scroll offset is the content coordinate of the viewport's top.
//
// Building is linear in the number of groups (plus sorting the collapsed
// keys); each scroll query (visibleRange, anchor, restoredOffset) is one or
// two binary searches over rows or section markers plus hash look-ups.
//
// An immutable value. Copies share one read-only storage, so a cached layout
// is cheap to hand around; any thread may use any copy. Arguments out of
// range fall back to documented defaults: there are no errors.
//
// REQUIRES of callers: each group in at most one section; a viewport width
// such as a window's (the column count must fit a signed 64-bit integer).
class BrowserGridLayout {
public:
    // Left, right, top and bottom margin of the grid.
    static constexpr double padding = 24;
    // Between tiles and between rows.
    static constexpr double spacing = 12;
    static constexpr double headerHeight = 24;
    // Between a header and its section's first row.
    static constexpr double headerSpacing = 8;
    // Between two sections.
    static constexpr double sectionSpacing = 20;

    // One row of a section as the grid view renders it.
    struct PhotoRow {
        // Index of the row within its section, from 0.
        std::int64_t id = 0;
        // At most `columns` groups.
        std::vector<GroupID> groups;
        // One tile width per group.
        std::vector<double> widths;

        // Tile widths plus the gaps between them; 0 for an empty row.
        double width() const;

        friend bool operator==(const PhotoRow&, const PhotoRow&) = default;
    };

    // Usable width = viewportWidth − 48, at least 1 (1 when not finite); tile
    // size = thumbnailSize within 100 ... 260 (160 when not finite). Every key
    // of `collapsed` enters the signature; only sections with a header
    // collapse. Keys are ordered by their UTF-8 bytes, which is code point
    // order.
    BrowserGridLayout(const std::vector<BrowserGridSection>& sections, double viewportWidth,
                      double thumbnailSize, const std::set<std::string>& collapsed);

    // Tiles per row, at least 1.
    std::int64_t columns() const noexcept { return storage_->columns; }
    // Side of a tile; the tiles of a full row fill the usable width.
    double imageHeight() const noexcept { return storage_->tileHeight; }
    // Height of a row; equal to imageHeight().
    double tileHeight() const noexcept { return storage_->tileHeight; }
    // "desk-v1:<usable width>:<size>:", followed, when keys are collapsed, by
    // the SHA-256 (64 lower-case hex digits) of the sorted keys, each written
    // as "<byte count>:<key>". Fixed-length however many keys there are.
    const std::string& signature() const noexcept { return storage_->signature; }
    // Height of the whole content, padding included (48 with no sections).
    double contentHeight() const noexcept { return storage_->contentHeight; }

    // The rows of a section; empty for an unknown or collapsed section.
    const std::vector<PhotoRow>& photoRows(const std::string& key) const;
    // The section's height, or absent for an unknown key.
    std::optional<double> sectionHeight(const std::string& key) const;

    // Positions in the ordered list of all groups (collapsed sections
    // included) to render at `offset` in a viewport `viewport` high: from the
    // first group of the first row reaching below the offset to the last
    // group of the last row starting within the viewport. 0..<0 for a
    // non-finite offset or viewport, a viewport not above 0, no rows, or a
    // window lying wholly between rows; n..<n (n groups) below every row.
    IndexRange visibleRange(double offset, double viewport) const;

    // One piece of the content in a band: a section's header or one of its
    // photo rows, with its top in content coordinates.
    struct BandItem {
        std::string key;
        double top = 0;
        // The row's index within its section; absent for the header.
        std::optional<std::int64_t> row;
        // The row's groups, in order; empty for a header.
        std::vector<GroupID> groups;

        friend bool operator==(const BandItem&, const BandItem&) = default;
    };

    // The headers (headerHeight high) and photo rows (tileHeight high) that
    // intersect top ..< bottom, ordered by their tops, a header before its
    // rows. Lets a view place exactly what the layout computed instead of
    // re-deriving the spacing. Empty for a non-finite or empty band.
    std::vector<BandItem> band(double top, double bottom) const;

    // True when the group is shown in a photo row.
    bool displays(const GroupID& group) const;

    // Top and bottom, in content coordinates, of where the group shows: its
    // photo row, or the header of its collapsed section. Absent for a group
    // the layout does not hold.
    struct Span {
        double top = 0;
        double bottom = 0;

        friend bool operator==(const Span&, const Span&) = default;
    };
    std::optional<Span> span(const GroupID& group) const;

    // The anchor at `offset` (negative or non-finite counts as 0): the
    // collapsed header under it, else the first row reaching below it, else
    // the last section top above it, else the first section. Nothing to
    // anchor to gives the empty anchor carrying this layout's signature.
    GridAnchor anchor(double offset) const;

    // The offset that shows `anchor` again, within 0 ... contentHeight − 24:
    // a group of a collapsed section goes to its header (keeping an offset of
    // 0 ... 24 only when the signature matches); otherwise to the row of its
    // group, else of its first displayed neighbour, else of the group at its
    // clamped fallback index, else the last row, with its offset kept within
    // −56 ... tileHeight.
    double restoredOffset(const GridAnchor& anchor) const;

private:
    // A photo row or a section marker: its top, and a slice of `ordered`.
    struct Row {
        double y = 0;
        std::size_t first = 0;
        std::size_t count = 0;
    };

    // Where a group is: its first position in `ordered`, the first row that
    // holds it (none in a collapsed section), and for a group of a collapsed
    // section the top of that section's header (a later section wins).
    struct Placement {
        std::int64_t index = 0;
        std::optional<std::int64_t> row;
        std::optional<double> collapsedHeader;
    };

    struct Storage {
        std::int64_t columns = 1;
        double tileHeight = 1;
        std::unordered_map<std::string, std::vector<PhotoRow>> sectionRows;
        std::string signature;
        double contentHeight = 2 * padding;
        std::vector<Row> rows;
        // One per section with groups: its top and its first group.
        std::vector<Row> headers;
        std::vector<GroupID> ordered;
        // Every group's facts in one map, one node per group.
        std::unordered_map<GroupID, Placement> placements;
        std::unordered_map<std::string, double> sectionHeights;
        // For band(): every section's key, the first photo row of each
        // section, the section of each row, and the shown headers (first
        // being the section's position).
        std::vector<std::string> sectionKeys;
        std::vector<std::size_t> sectionFirstRow;
        std::vector<std::size_t> rowSection;
        std::vector<Row> shownHeaders;
    };

    static std::size_t firstAfter(double y, const std::vector<Row>& rows, double trailing);
    const Placement* placement(const GroupID& group) const;
    std::optional<std::int64_t> rowOf(const GroupID& group) const;

    std::shared_ptr<const Storage> storage_;
};

} // namespace zorvik
