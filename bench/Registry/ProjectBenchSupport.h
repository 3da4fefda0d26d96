#pragma once

// Shared by the project database benchmarks: the blocking pool repositories
// run on, a synthetic discovery result of many photos, and new projects.

#include "tests/support/TempDirectory.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::bench {

inline ThreadPool& blockingPool() {
    static ThreadPool pool(2, "bench-blocking");
    return pool;
}

// A RAW and a JPEG per photo, one photo in ten with an XMP sidecar, spread
// over folders of 500 photos, with versions as discovery reports them.
inline std::vector<DiscoveredGroup> discoveryResult(std::int64_t count) {
    std::vector<DiscoveredGroup> groups;
    groups.reserve(static_cast<std::size_t>(count));
    std::int64_t inode = 1'000;
    auto member = [&](const std::string& stem, const char* extension, AssetMemberKind kind,
                      std::int64_t size) {
        ++inode;
        DiscoveredMember file;
        file.relativePath = stem + extension;
        file.currentPath = "/photos/Shoot/" + file.relativePath;
        file.kind = kind;
        file.version =
            SourceVersion{size, 1'700'000'000'000'000'000 + inode * 1'000,
                          "2049:" + numberText::integer(inode), 1'690'000'000'000'000'000 + inode};
        return file;
    };
    for (std::int64_t i = 0; i < count; ++i) {
        const auto stem =
            "Day " + numberText::integer(i / 500) + "/DSC" + numberText::integer(10'000 + i);
        DiscoveredGroup group{stem, {}, {}};
        group.members.push_back(member(stem, ".ARW", AssetMemberKind::raw, 24'000'000 + i));
        group.members.push_back(member(stem, ".JPG", AssetMemberKind::jpeg, 6'000'000 + i));
        if (i % 10 == 0) {
            group.members.push_back(member(stem, ".xmp", AssetMemberKind::sidecar, 4'000));
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// A new, initialised project in `base`.
inline std::shared_ptr<ProjectRepository> newProject(const test::TempDirectory& base) {
    const auto source = base.makeDirectory("Shoot");
    const auto repository = syncWait(ProjectRepository::open(
        blockingPool().lane(Lane::userInitiated), (base / "Project").string()));
    const Project project{.id = ProjectID::random(),
                          .name = "Shoot",
                          .source = SourceLocator::capture(source.string()),
                          .createdAt = Date::now()};
    syncWait(repository->initialize(project,
                                    ProjectRules::make(1, SelectedAction::copy,
                                                       (base / "Selected").string(),
                                                       RejectedAction::markOnly, std::nullopt),
                                    std::nullopt));
    return repository;
}

} // namespace zorvik::bench
