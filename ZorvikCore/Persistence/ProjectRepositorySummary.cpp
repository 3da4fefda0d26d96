// ProjectRepository::summary(): one project database condensed into the
// summary the registry lists.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include <algorithm>

namespace zorvik {

Task<ProjectSummary> ProjectRepository::summary() {
    return perform([this] { return summaryOnStrand(); });
}

ProjectSummary ProjectRepository::summaryOnStrand() {
    auto project = projectOnStrand();
    auto& db = connection();
    const auto counted =
        db.rows("SELECT COUNT(*) AS total,"
                " COALESCE(SUM(CASE WHEN d.value='selected' THEN 1 ELSE 0 END),0) AS selected,"
                " COALESCE(SUM(CASE WHEN d.value='rejected' THEN 1 ELSE 0 END),0) AS rejected,"
                " COALESCE(SUM(CASE WHEN d.conflict=1 THEN 1 ELSE 0 END),0) AS unresolved"
                " FROM asset_groups g LEFT JOIN project_decisions d ON g.group_id=d.group_id");
    const auto& row = counted.front();
    ProjectCounts counts{.total = row.integer("total"),
                         .selected = row.integer("selected"),
                         .rejected = row.integer("rejected"),
                         .unresolved = row.integer("unresolved"),
                         .missing = 0};
    // A group is missing when none of its photo files (RAW or JPEG) is
    // anywhere but missing; sidecars alone do not make a photo.
    for (const auto& group : groupsOnStrand()) {
        const bool missing =
            std::all_of(group.members.begin(), group.members.end(), [](const auto& member) {
                return member.kind == AssetMemberKind::sidecar ||
                       member.availability == AssetAvailability::missing;
            });
        if (missing) {
            ++counts.missing;
        }
    }
    const auto revision = db.rows("SELECT revision FROM project_info").front().integer("revision");
    const auto rules = rulesOnStrand();
    return ProjectSummary{.project = std::move(project),
                          .counts = counts,
                          .revision = revision,
                          .lastOpenedAt = std::nullopt,
                          .outputDirectories = rules.excludedDirectories()};
}

} // namespace zorvik
