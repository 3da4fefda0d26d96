#pragma once

#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// A scroll position that survives a change of layout: the photo group at the
// anchor position and enough around it to find a nearby position again. The
// grid and filmstrip layouts take and restore anchors; a default-constructed
// anchor is the empty anchor of a new tab (no group, no neighbours, index 0,
// offset 0, empty signature).
//
// JSON: required "neighbors", "fallbackIndex", "offsetPoints",
// "layoutSignature"; optional "groupID".
struct GridAnchor {
    // The group whose item is at the anchor position; absent when there was none.
    std::optional<GroupID> groupID;
    // Groups near it, in the order a restoring layout tries them (up to four
    // after, then up to four before, nearest first).
    std::vector<GroupID> neighbors;
    // Position of the anchor group in the layout's order.
    std::int64_t fallbackIndex = 0;
    // Scroll offset minus the leading edge of the row or item holding the group.
    double offsetPoints = 0;
    // Names the geometry the anchor was taken in (each layout writes its own form).
    std::string layoutSignature;

    friend bool operator==(const GridAnchor&, const GridAnchor&) = default;

    Json toJson() const;
    static GridAnchor fromJson(const Json& json);
};

} // namespace zorvik
