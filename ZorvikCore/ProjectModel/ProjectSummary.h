#pragma once

#include "ZorvikCore/Foundation/Date.h"
#include "ZorvikCore/Foundation/JsonFwd.h"
#include "ZorvikCore/ProjectModel/Project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// Group counts of a project, computed by the project database.
// JSON: {"total", "selected", "rejected", "unresolved", "missing"}, all
// required integers; no count defaults to zero.
struct ProjectCounts {
    std::int64_t total = 0;
    std::int64_t selected = 0;
    std::int64_t rejected = 0;
    // Groups whose decision is flagged as a migration conflict.
    std::int64_t unresolved = 0;
    // Groups whose files are missing.
    std::int64_t missing = 0;

    // total - selected - rejected - unresolved; `missing` is not subtracted and
    // the result is not clamped.
    std::int64_t undecided() const { return total - selected - rejected - unresolved; }

    friend bool operator==(const ProjectCounts&, const ProjectCounts&) = default;

    Json toJson() const;
    static ProjectCounts fromJson(const Json& json);
};

// The registry's view of one project, as the project picker lists it.
// JSON: required "project", "counts", "revision"; optional "lastOpenedAt",
// "outputDirectories".
struct ProjectSummary {
    Project project;
    ProjectCounts counts;
    // The project's revision counter when the summary was made.
    std::int64_t revision = 0;
    std::optional<Date> lastOpenedAt;
    // The project's output folders, as its rules' excludedDirectories() gives them.
    std::optional<std::vector<std::string>> outputDirectories;

    const ProjectID& id() const { return project.id; }

    friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;

    Json toJson() const;
    static ProjectSummary fromJson(const Json& json);
};

} // namespace zorvik
