/*
 * Converts a scroll anchor to and from a JSON object, using the same keys in both directions.
 */
#include "ZorvikCore/ProjectModel/GridAnchor.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json GridAnchor::toJson() const {
    return json::ObjectWriter()
        .put("groupID", groupID)
        .put("neighbors", neighbors)
        .put("fallbackIndex", fallbackIndex)
        .put("offsetPoints", offsetPoints)
        .put("layoutSignature", layoutSignature)
        .done();
}

GridAnchor GridAnchor::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    // Only the group may be absent, as in an empty anchor; the neighbours must be present even
    // when the list is empty. The initialisers follow the declaration order.
    return GridAnchor{
        .groupID = r.optional<GroupID>("groupID"),
        .neighbors = r.required<std::vector<GroupID>>("neighbors"),
        .fallbackIndex = r.required<std::int64_t>("fallbackIndex"),
        .offsetPoints = r.required<double>("offsetPoints"),
        .layoutSignature = r.required<std::string>("layoutSignature"),
    };
}

} // namespace zorvik
