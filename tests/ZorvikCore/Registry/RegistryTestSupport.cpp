#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"

namespace zorvik::test {

OpenProject initializedProject(const TempDirectory& base) {
    OpenProject open{.sample = sampleProject(base), .repository = openRepository(base / "Project")};
    syncWait(open.repository->initialize(open.sample.project, open.sample.rules, std::nullopt));
    return open;
}

std::vector<DiscoveredGroup> discoverSource(const Project& project) {
    return AssetDiscovery::discover(project.source.lastKnownPath, {}, project.source.caseSensitive);
}

void onStrand(ProjectRepository& repository, const std::function<void()>& body) {
    syncWait([](ProjectRepository& target, const std::function<void()>& run) -> Task<void> {
        co_await resumeOn(target.strand());
        run();
    }(repository, body));
}

std::vector<SQLRow> query(const ProjectRepository& repository, const std::string& sql) {
    SQLiteConnection db(repository.databasePath(), true);
    return db.rows(sql);
}

std::int64_t projectRevision(const ProjectRepository& repository) {
    return query(repository, "SELECT revision FROM project_info").front().integer("revision");
}

DiscoveredMember syntheticMember(std::string relativePath, AssetMemberKind kind,
                                 SourceVersion version) {
    DiscoveredMember member;
    member.currentPath = "/photos/" + relativePath;
    member.relativePath = std::move(relativePath);
    member.kind = kind;
    member.version = std::move(version);
    return member;
}

} // namespace zorvik::test
