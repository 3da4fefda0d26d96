/*
 * Converts a recovery issue to a JSON object and back; both directions must use the same two keys,
 * or a written issue could no longer be read.
 */
#include "ZorvikCore/Persistence/RegistryRecoveryIssue.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json RegistryRecoveryIssue::toJson() const {
    return json::ObjectWriter()
        .put("projectDirectory", projectDirectory)
        .put("message", message)
        .done();
}

RegistryRecoveryIssue RegistryRecoveryIssue::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return RegistryRecoveryIssue{
        .projectDirectory = r.required<std::string>("projectDirectory"),
        .message = r.required<std::string>("message"),
    };
}

} // namespace zorvik
