// ProjectRepository::summary(): one project database condensed into the
// summary the registry lists.

#include "ZorvikCore/Persistence/ProjectRepository.h"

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
    // anywhere but missing; sidecars alone do not make a photo. Counted by
    // SQLite from the stored payloads through the partial index of present
    // photo files (ProjectSchema; the conditions must stay exactly the
    // index's), without building every group in memory: the program
    // refreshes the summary at every load.
    counts.missing =
        db.rows("SELECT COUNT(*) AS missing FROM asset_groups g WHERE NOT EXISTS("
                "SELECT 1 FROM asset_members m WHERE m.group_id=g.group_id"
                " AND json_extract(CAST(m.payload AS TEXT),'$.kind')<>'sidecar'"
                " AND json_extract(CAST(m.payload AS TEXT),'$.availability')<>'missing')")
            .front()
            .integer("missing");
    const auto revision = db.rows("SELECT revision FROM project_info").front().integer("revision");
    const auto rules = rulesOnStrand();
    return ProjectSummary{.project = std::move(project),
                          .counts = counts,
                          .revision = revision,
                          .lastOpenedAt = std::nullopt,
                          .outputDirectories = rules.excludedDirectories()};
}

} // namespace zorvik
