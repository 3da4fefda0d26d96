/*
 * Converts an output binding to and from a JSON object, with the anchor nested as an object of its
 * own.
 */
#include "ZorvikCore/ProjectModel/OutputReference.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json OutputReference::toJson() const {
    return json::ObjectWriter()
        .put("anchor", anchor)
        .put("relativeComponents", relativeComponents)
        .put("bindingID", bindingID)
        .done();
}

OutputReference OutputReference::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    // The folder names are required even when the list is empty; only the binding identifier may
    // be absent.
    return OutputReference{
        .anchor = r.required<SourceReference>("anchor"),
        .relativeComponents = r.required<std::vector<std::string>>("relativeComponents"),
        .bindingID = r.optional<UUID>("bindingID"),
    };
}

} // namespace zorvik
