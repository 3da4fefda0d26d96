#pragma once

#include "ZorvikCore/ProjectModel/GridAnchor.h"
#include "ZorvikCore/ProjectModel/IndexRange.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

// The geometry of the filmstrip: one item per photo group along one axis, in
// strip order. Coordinates are points along the strip, 0 at the leading edge
// of the content; a scroll offset is the content coordinate of the visible
// area's leading edge. Ranges are half-open positions.
//
// Two modes, chosen at construction:
// - fixed (no usable maximum side): items are 60 high and ratio × 60 wide,
//   kept within 12 ... 300;
// - sized (a finite maximum side S > 0): the longer side of every item is S.
// A ratio (width / height) that is missing, not finite or not positive counts
// as 5/3.
//
// Building is linear in the number of groups; every scroll query is a binary
// search over the item starts plus hash look-ups, never a walk over the strip
// (anchors copy at most eight neighbours and the fixed-length signature).
//
// An immutable value. Copies share one read-only storage, so copying a layout
// of 100,000 items is cheap; any thread may use any copy. Arguments that are
// not finite or out of range fall back to the defaults documented per
// operation: there are no errors.
class BrowserFilmstripLayout {
public:
    static constexpr double itemWidth = 100;
    // Gap between two items.
    static constexpr double spacing = 8;
    // Space before the first and after the last item.
    static constexpr double padding = 4;

    // `ratios` by position; it may be shorter than `groups`.
    BrowserFilmstripLayout(std::vector<GroupID> groups, const std::vector<double>& ratios,
                           std::optional<double> thumbnailMaximumSide);

    // One item put in or taken out, at its position in the strip as it is
    // when the edit is made (after the edits before it).
    struct ItemEdit {
        enum class Kind { insert, erase } kind;
        std::int64_t at = 0;
        // Insert: the item's group and ratio.
        std::optional<GroupID> group;
        double ratio = 0;
    };
    // This layout with `edits` made in order, equal to a layout built from
    // the edited groups and ratios with the same maximum side: every other
    // item keeps its size, and nothing is sorted or sized again but the
    // items edited (a folder change puts in or takes out one photo of tens
    // of thousands). An edit outside the strip is ignored.
    BrowserFilmstripLayout edited(const std::vector<ItemEdit>& edits) const;

    const std::vector<GroupID>& groups() const noexcept { return storage_->groups; }
    const std::vector<double>& widths() const noexcept { return storage_->widths; }
    const std::vector<double>& heights() const noexcept { return storage_->heights; }
    // Item height of the strip: 60 in fixed mode, the maximum side in sized mode.
    double height() const noexcept { return storage_->height; }
    // Absent in fixed mode.
    std::optional<double> thumbnailMaximumSide() const noexcept {
        return storage_->thumbnailMaximumSide;
    }
    // Width of the whole strip, padding included (8 for an empty strip).
    double contentWidth() const noexcept { return storage_->contentWidth; }
    std::int64_t count() const noexcept { return static_cast<std::int64_t>(groups().size()); }

    // "filmstrip:<digest>", or "filmstrip-size:<S>:<digest>", where the digest
    // is the SHA-256 (64 lower-case hex digits) of every width in order,
    // joined by ":", numbers in shortest round-trip text with ".0" added.
    // Fixed-length, so anchors stay small however many photos the strip
    // holds; any change of a width or of the order changes it.
    const std::string& layoutSignature() const noexcept { return storage_->signature; }

    // First position of `group`, or absent when the strip does not hold it.
    std::optional<std::int64_t> index(const GroupID& group) const;

    // Leading edge of the item at `position`. REQUIRES: 0 <= position < count().
    double itemOffset(std::int64_t position) const;

    // Items to render at `offset` in a visible area `viewport` wide: one
    // viewport width before and after the visible window. A negative or
    // non-finite offset counts as 0, a viewport below 1 or non-finite as 1.
    IndexRange visibleRange(double offset, double viewport) const;

    // Items inside the visible area; 0..<0 for a non-finite offset or a
    // viewport that is not finite or not positive.
    IndexRange viewportRange(double offset, double viewport) const;

    // The anchor of the item at `offset` (a negative or non-finite offset
    // counts as 0); the empty anchor, with an empty signature, for an empty
    // strip. `offsetPoints` is negative (down to −8) in the gap before an item.
    GridAnchor anchor(double offset) const;

    // The offset that shows `anchor` again: its group, else its first
    // neighbour the strip holds, else its clamped fallback index, plus its
    // offset kept within −12 ... the item's width. Never negative; the
    // signature is not compared.
    double restoredOffset(const GridAnchor& anchor) const;

    // The offset that centres `group` in a visible area `viewport` wide, at
    // most contentWidth − viewport; 0 for an absent or unknown group and for
    // a negative or non-finite result.
    double centeredOffset(const std::optional<GroupID>& group, double viewport) const;

    // The item at content coordinate `x`: the first whose end lies beyond x
    // (an offset in the gap before an item gives that item; one at or beyond
    // the end, or NaN, the last). REQUIRES: count() > 0.
    std::int64_t anchorIndex(double x) const;

    // The position an anchor restores to: its group, else its first known
    // neighbour, else its fallback index clamped to the strip.
    // REQUIRES: count() > 0.
    std::int64_t restoredIndex(const GridAnchor& anchor) const;

    // Leading edges of the items (internal to the geometry; the viewport reads them).
    const std::vector<double>& starts() const noexcept { return storage_->starts; }

private:
    struct Storage;
    explicit BrowserFilmstripLayout(std::shared_ptr<const Storage> storage)
        : storage_(std::move(storage)) {}
    // An item's size for `ratio` in the storage's mode.
    static std::pair<double, double> itemSize(const Storage& storage, double ratio);
    // The starts, the content width and the signature, from the widths.
    static void measure(Storage& storage);

    struct Storage {
        std::vector<GroupID> groups;
        std::vector<double> widths;
        std::vector<double> heights;
        double height = 60;
        std::optional<double> thumbnailMaximumSide;
        std::vector<double> starts;
        // Each item's group and position, ordered by group, then position:
        // one block of memory. A map of one node per item, made at every new
        // layout, cost several times the rest of the layout while other
        // threads allocated beside it.
        std::vector<std::pair<UUID, std::int64_t>> indexByID;
        std::string signature;
        double contentWidth = 2 * padding;
    };

    std::shared_ptr<const Storage> storage_;
};

} // namespace zorvik
