/*
 * Maps a project definition to a JSON object and back under four keys, all of them required on
 * reading.
 */
#include "ZorvikCore/ProjectModel/Project.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json Project::toJson() const {
    return json::ObjectWriter()
        .put("id", id)
        .put("name", name)
        .put("source", source)
        .put("createdAt", createdAt)
        .done();
}

// A key renamed here must also be renamed in toJson(), or written projects no longer read back.
Project Project::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return Project{
        .id = r.required<ProjectID>("id"),
        .name = r.required<std::string>("name"),
        .source = r.required<SourceReference>("source"),
        .createdAt = r.required<Date>("createdAt"),
    };
}

} // namespace zorvik
