/*
 * Maps the clustering reply to and from JSON, with each key written once in either direction.
 */
#include "ZorvikApp/Engine/ClusterPayload.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik::app {

ClusterPayload ClusterPayload::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    ClusterPayload payload;
    payload.photos = reader.optional<std::int64_t>("photos");
    payload.groups = reader.optional<std::int64_t>("groups");
    // This key is in snake case, unlike the member, and must stay the same string that toJson()
    // puts, or a written count would not read back.
    payload.fingerprintsReused = reader.optional<std::int64_t>("fingerprints_reused");
    payload.error = reader.optional<std::string>("error");
    return payload;
}

Json ClusterPayload::toJson() const {
    json::ObjectWriter writer;
    writer.put("photos", photos)
        .put("groups", groups)
        .put("fingerprints_reused", fingerprintsReused)
        .put("error", error);
    return writer.done();
}

} // namespace zorvik::app
