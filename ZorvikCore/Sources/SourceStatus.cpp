/*
 * Writes a folder check's verdict as JSON and reads it back. Both directions use the same four
 * keys, so a renamed or added field has to change in both functions.
 */
#include "ZorvikCore/Sources/SourceStatus.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

Json SourceStatus::toJson() const {
    return json::ObjectWriter()
        .put("state", state)
        .put("resolvedPath", resolvedPath)
        .put("writable", writable)
        .put("message", message)
        .done();
}

SourceStatus SourceStatus::fromJson(const Json& json) {
    const json::ObjectReader reader(json);
    SourceStatus status;
    status.state = reader.required<SourceState>("state");
    // The path is the one field read as optional.
    status.resolvedPath = reader.optional<std::string>("resolvedPath");
    status.writable = reader.required<bool>("writable");
    status.message = reader.required<std::string>("message");
    return status;
}

} // namespace zorvik
