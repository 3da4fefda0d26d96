#pragma once

// Shared by the registry and photo-group tests: initialised projects over
// real source folders, discovery of those folders, work on a repository's
// strand, and reading tables through a connection of the test's own.

#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Persistence/ProjectRegistryRepository.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

// A sample project (source "<base>/Shoot") initialised in "<base>/Project".
struct OpenProject {
    SampleProject sample;
    std::shared_ptr<ProjectRepository> repository;

    const std::filesystem::path source() const { return sample.project.source.lastKnownPath; }
};
OpenProject initializedProject(const TempDirectory& base);

// Discovery and grouping of the project's source folder, as the project
// store runs them before reconciling.
std::vector<DiscoveredGroup> discoverSource(const Project& project);

// Runs `body` on the repository's strand (as the file-operation engine does
// for its transaction bodies) and waits for it.
void onStrand(ProjectRepository& repository, const std::function<void()>& body);

// The rows of a query, read through a read-only connection of the test's own.
std::vector<SQLRow> query(const ProjectRepository& repository, const std::string& sql);

// The project revision as stored.
std::int64_t projectRevision(const ProjectRepository& repository);

// A discovered file with a made-up version: no file is behind it.
DiscoveredMember syntheticMember(std::string relativePath, AssetMemberKind kind,
                                 SourceVersion version);

// The registry in the program's storage folder (under the test's private
// home, see TemporaryHome), on the blocking pool.
std::shared_ptr<ProjectRegistryRepository> openRegistry();

// A project named `name` over a new source folder "<base>/<name>", created
// at `createdAt`, whose rules copy selected photos to "<base>/Out/<name>".
SampleProject newProject(const TempDirectory& base, const std::string& name, Date createdAt);

// A ready project written straight into `folder` (no registry involved),
// with `legacyOrigin` when given; returns its summary.
ProjectSummary writeProjectFolder(const std::filesystem::path& folder, const SampleProject& sample,
                                  std::optional<std::string> legacyOrigin = std::nullopt);

// Adds one journal row in `state` (and the group it needs) to the project
// database at `databasePath`, as an operation of the file-operation engine
// would leave it.
void addJournalRow(const std::filesystem::path& databasePath, const std::string& state);

// Writes "<folder>/filler" until the disk holding `folder` has not a byte
// left (a small private tmpfs stands for a full disk); removing the file
// frees the space again. Throws std::runtime_error when it cannot be made.
void fillDisk(const std::filesystem::path& folder);

} // namespace zorvik::test
