/*
 * Converts a decision record to and from a JSON object; both directions spell out the same keys,
 * so a key renamed in one must be renamed in the other.
 */
#include "ZorvikCore/ProjectModel/DecisionRecord.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/RawEnumCoding.h"

namespace zorvik {

Json DecisionRecord::toJson() const {
    return json::ObjectWriter()
        .put("groupID", groupID)
        .put("value", value)
        .put("revision", revision)
        .put("ruleRevision", ruleRevision)
        .put("updatedAt", updatedAt)
        .put("migrationConflict", migrationConflict)
        .done();
}

DecisionRecord DecisionRecord::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    // Designated initialisers must follow the struct's declaration order. Only the value is read
    // as optional, because its absence is what marks an undecided group.
    return DecisionRecord{
        .groupID = r.required<GroupID>("groupID"),
        .value = r.optional<GroupDecision>("value"),
        .revision = r.required<std::int64_t>("revision"),
        .ruleRevision = r.required<std::int64_t>("ruleRevision"),
        .updatedAt = r.required<Date>("updatedAt"),
        .migrationConflict = r.required<bool>("migrationConflict"),
    };
}

} // namespace zorvik
