#pragma once

// The build stretch of one legacy catalogue's import: from the snapshot's
// photo rows and decisions to a complete, registered project. Private to
// ZorvikCore/LegacyImport.
//
// Steps, each awaited in turn and each committing on its own (a failure
// leaves what earlier steps stored for the next start to resume from):
// define the project and its first rules unless an earlier run did; read the
// definition back and check its source folder; turn every legacy path (photo
// rows and decision keys) into a member, merged with a fresh discovery while
// the folder is available; reconcile; mark members without a version
// missing (folder available) or inaccessible; import the decisions once;
// check integrity; mark ready; register.
//
// When the folder is found at another path than the one the catalogue name
// gives (renamed in place, or reached through a symbolic link), every legacy
// path under the decoded folder is carried to the same relative path under
// the folder found, so members and decisions attach to the files that are
// there rather than to paths that no longer exist. The decisions snapshot
// keeps the original paths.

#include "ZorvikCore/LegacyImport/LegacyCatalogSnapshot.h"
#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Sources/DiscoveredMember.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct LegacyProjectBuildInput {
    ProjectID projectID;
    // The catalogue file name: the project's legacy origin.
    std::string origin;
    // The folder path decoded from the catalogue file name.
    std::string sourcePath;
    LegacyCatalogContents contents;
    std::shared_ptr<ProjectRepository> repository;
    // Whether project_info already holds the definition.
    bool defined = false;
    std::shared_ptr<ProjectRegistryRepository> registry;
    std::optional<std::string> pictures;
};

// The legacy members and the decisions as the build stores them.
struct LegacyMembers {
    // One member per distinct relative path (canonical equivalence), ordered
    // by relative path; without versions.
    std::vector<DiscoveredMember> members;
    // The decisions keyed by the paths the members carry.
    std::map<std::string, std::string> decisions;
};

namespace LegacyProjectBuild {

// Runs the build. Blocking work (folder checks, file versions, discovery,
// grouping) goes to `blocking`; repository and registry calls are awaited
// one after another. Throws the services' errors, storage "Expected text column:
// path", invalid "Legacy photo is outside its source folder: <path>",
// invalid "Unsupported legacy photo member: <path>", storage "Imported
// project integrity check failed".
Task<void> run(const LegacyProjectBuildInput& input, Executor& blocking);

// The members of the legacy paths (photo rows' "path" united with the
// decision keys, sorted, duplicates collapsed): each path standardised must
// lie under `sourcePath`, and has its relative path cut after the source
// root; with `foundRoot` (the folder as found, when not the decoded one)
// its current path and decision key move to the same relative path there.
// Pure: versions are left absent.
LegacyMembers legacyMembers(const std::vector<SQLRow>& photoRows,
                            const std::map<std::string, std::string>& decisions,
                            const std::string& sourcePath,
                            const std::optional<std::string>& foundRoot);

} // namespace LegacyProjectBuild

} // namespace zorvik
