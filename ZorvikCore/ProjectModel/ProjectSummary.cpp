/*
 * Converts group counts and project summaries to and from JSON. A summary nests its project and
 * counts as values of their own, so their key sets are defined by those types' own toJson() and
 * fromJson().
 */
#include "ZorvikCore/ProjectModel/ProjectSummary.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

// The undecided count is not written because undecided() derives it: total 100, selected 40,
// rejected 25 and unresolved 5 leave 30.
Json ProjectCounts::toJson() const {
    return json::ObjectWriter()
        .put("total", total)
        .put("selected", selected)
        .put("rejected", rejected)
        .put("unresolved", unresolved)
        .put("missing", missing)
        .done();
}

ProjectCounts ProjectCounts::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return ProjectCounts{
        .total = r.required<std::int64_t>("total"),
        .selected = r.required<std::int64_t>("selected"),
        .rejected = r.required<std::int64_t>("rejected"),
        .unresolved = r.required<std::int64_t>("unresolved"),
        .missing = r.required<std::int64_t>("missing"),
    };
}

Json ProjectSummary::toJson() const {
    return json::ObjectWriter()
        .put("project", project)
        .put("counts", counts)
        .put("revision", revision)
        .put("lastOpenedAt", lastOpenedAt)
        .put("outputDirectories", outputDirectories)
        .done();
}

// An absent outputDirectories stays distinct from an empty list, and the two compare unequal.
ProjectSummary ProjectSummary::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return ProjectSummary{
        .project = r.required<Project>("project"),
        .counts = r.required<ProjectCounts>("counts"),
        .revision = r.required<std::int64_t>("revision"),
        .lastOpenedAt = r.optional<Date>("lastOpenedAt"),
        .outputDirectories = r.optional<std::vector<std::string>>("outputDirectories"),
    };
}

} // namespace zorvik
