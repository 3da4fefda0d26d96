/*
 * Translates commit replies between JSON objects and plain structs, with matching keys in both
 * directions so that a written reply can be read back.
 */
#include "ZorvikApp/Engine/ScanPayload.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik::app {

ScanPayload ScanPayload::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    ScanPayload payload;
    payload.discovered = reader.optional<std::int64_t>("discovered");
    payload.analyzed = reader.optional<std::int64_t>("analyzed");
    payload.failed = reader.optional<std::int64_t>("failed");
    payload.cancelled = reader.optional<bool>("cancelled");
    payload.error = reader.optional<std::string>("error");
    return payload;
}

Json ScanPayload::toJson() const {
    json::ObjectWriter writer;
    writer.put("discovered", discovered)
        .put("analyzed", analyzed)
        .put("failed", failed)
        .put("cancelled", cancelled)
        .put("error", error);
    return writer.done();
}

ScanCommitsPayload ScanCommitsPayload::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    ScanCommitsPayload payload;
    payload.error = reader.optional<std::string>("error");
    // The error is read first because it decides whether "commits" is looked at: a reply with an
    // error yields an empty list, even if it carries commits as well.
    if (!payload.error) {
        payload.commits = reader.required<std::vector<ScanPayload>>("commits");
    }
    return payload;
}

Json ScanCommitsPayload::toJson() const {
    json::ObjectWriter writer;
    // Hands over both fields whatever their state, so commits set beside an error are lost when
    // fromJson reads the result.
    writer.put("commits", commits).put("error", error);
    return writer.done();
}

} // namespace zorvik::app
