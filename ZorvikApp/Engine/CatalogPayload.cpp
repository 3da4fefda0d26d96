/*
 * Maps the catalogue reply to and from JSON. Both directions spell out the same three keys, so a
 * key changed in one must change in the other for a written payload to read back.
 */
#include "ZorvikApp/Engine/CatalogPayload.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik::app {

CatalogPayload CatalogPayload::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    CatalogPayload payload;
    payload.total = reader.optional<std::int64_t>("total");
    payload.photos = reader.optional<std::vector<Photo>>("photos");
    payload.error = reader.optional<std::string>("error");
    return payload;
}

Json CatalogPayload::toJson() const {
    json::ObjectWriter writer;
    writer.put("total", total).put("photos", photos).put("error", error);
    return writer.done();
}

} // namespace zorvik::app
