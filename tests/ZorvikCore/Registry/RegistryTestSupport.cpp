/*
 * Gives the tests plain blocking calls over the asynchronous repositories: work that returns a
 * task is run through syncWait, so a helper returns after the work has ended. Project data reaches
 * the disk by way of a repository, initialize first, while journal rows are inserted by SQL over a
 * separate connection, past the repository's own checks. The remaining helpers build values in
 * memory or use up a disk's space.
 */
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zorvik::test {

OpenProject initializedProject(const TempDirectory& base) {
    OpenProject open{.sample = sampleProject(base), .repository = openRepository(base / "Project")};
    syncWait(open.repository->initialize(open.sample.project, open.sample.rules, std::nullopt));
    return open;
}

std::vector<DiscoveredGroup> discoverSource(const Project& project) {
    // Case handling comes from what was captured with the project's source; the folder is not
    // probed for it again here.
    return AssetDiscovery::discover(project.source.lastKnownPath, {}, project.source.caseSensitive)
        .groups;
}

void onStrand(ProjectRepository& repository, const std::function<void()>& body) {
    // The lambda captures nothing: both references travel as parameters into the coroutine frame
    // and stay valid because syncWait blocks this caller. Call it from outside the strand, since a
    // strand blocked here could not run the resumed body.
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
    // Needs an initialised project: front() on an empty result is undefined.
    return query(repository, "SELECT revision FROM project_info").front().integer("revision");
}

DiscoveredMember syntheticMember(std::string relativePath, AssetMemberKind kind,
                                 SourceVersion version) {
    DiscoveredMember member;
    // Must precede the move below, which empties relativePath. "a/b.jpg" gives "/photos/a/b.jpg".
    member.currentPath = "/photos/" + relativePath;
    member.relativePath = std::move(relativePath);
    member.kind = kind;
    member.version = std::move(version);
    return member;
}

std::shared_ptr<ProjectRegistryRepository> openRegistry() {
    return syncWait(ProjectRegistryRepository::open(blockingPool().lane(Lane::userInitiated),
                                                    userFolders::applicationSupport()));
}

SampleProject newProject(const TempDirectory& base, const std::string& name, Date createdAt) {
    // The folder is made before SourceLocator captures it; for "Out" below just a path is
    // composed.
    const auto source = base.makeDirectory(name);
    Project project{.id = ProjectID::random(),
                    .name = name,
                    .source = SourceLocator::capture(source.string()),
                    .createdAt = createdAt};
    auto rules = ProjectRules::make(1, SelectedAction::copy, (base / "Out" / name).string(),
                                    RejectedAction::markOnly, std::nullopt);
    return {std::move(project), std::move(rules)};
}

ProjectSummary writeProjectFolder(const std::filesystem::path& folder, const SampleProject& sample,
                                  std::optional<std::string> legacyOrigin) {
    const auto repository = openRepository(folder);
    syncWait(repository->initialize(sample.project, sample.rules, legacyOrigin));
    // Even with no decisions to bring over, a legacy project passes through import and then
    // finish, so the summary read last describes a project whose import is complete.
    if (legacyOrigin) {
        syncWait(repository->importLegacyDecisions({}));
        syncWait(repository->finishLegacyImport());
    }
    return syncWait(repository->summary());
}

void addJournalRow(const std::filesystem::path& databasePath, const std::string& state) {
    SQLiteConnection db(databasePath.string(), false);
    // A random id also makes the key unique, so repeated calls on one database do not collide.
    const auto group = GroupID::random().description();
    db.execute("INSERT INTO asset_groups VALUES(?,?,?)",
               {SQLValue::text(group), SQLValue::text("key-" + group), SQLValue::blob("[]")});
    // Comes after the group row it refers to by group_id.
    db.execute("INSERT INTO file_operations(operation_id,group_id,decision_revision,revision,"
               "state,payload) VALUES(?,?,1,0,?,?)",
               {SQLValue::text(OperationID::random().description()), SQLValue::text(group),
                SQLValue::text(state), SQLValue::blob("{}")});
}

void fillDisk(const std::filesystem::path& folder) {
    std::FILE* file = std::fopen((folder / "filler").c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot make the filler");
    }
    // Without buffering, a lack of space shows in the write that meets it, not later at fclose.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::vector<char> block(64 * 1024, 'x');
    // A short count ends the loop. On an empty 2 MiB disk that is after at most 32 blocks of 64
    // KiB.
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // Less than a block is left: fill it byte by byte.
    std::clearerr(file);
    while (std::fputc('x', file) != EOF) {
    }
    std::fclose(file);
}

} // namespace zorvik::test
