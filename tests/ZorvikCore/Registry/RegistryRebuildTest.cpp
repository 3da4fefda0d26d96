/*
 * Exercises the rebuild of the registry database from the project folders on disk. Each test sets
 * up a temporary home first, because the registry and the helpers below work in the application
 * support folder found there, and then places folders under "Projects" or alters the registry. The
 * rebuild registers the projects it accepts and returns an issue for each folder it has to report.
 * The tests compare that returned list and then read the outcome back through the registry's
 * queries. A "Projects" folder that is a link is different: it ends the whole rebuild with an
 * error.
 */
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorvik {
namespace registry_rebuild_test {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;
using test::TemporaryHome;

namespace fs = std::filesystem;

// Looked up anew on each call, so it follows the TemporaryHome of the running test; call it only
// after one exists.
fs::path storage() {
    return userFolders::applicationSupport();
}

fs::path projectsFolder() {
    return storage() / "Projects";
}

// Keeps the order of the listing, so comparing the result checks sorting as well as membership.
std::vector<std::string> names(const std::vector<ProjectSummary>& summaries) {
    std::vector<std::string> result;
    for (const auto& summary : summaries) {
        result.push_back(summary.project.name);
    }
    return result;
}

TEST(RegistryRebuild, NothingToRebuild) {
    TemporaryHome home;
    const auto registry = test::openRegistry();
    EXPECT_TRUE(syncWait(registry->rebuild()).empty());
    // The first rebuild ran without a "Projects" folder, since opening the registry does not
    // create one. Now the folder exists but is empty; neither state is an issue.
    fs::create_directories(projectsFolder());
    EXPECT_TRUE(syncWait(registry->rebuild()).empty());
    EXPECT_TRUE(syncWait(registry->list()).empty());
}

// The registry database is lost: the folders bring every ready project back,
// with its legacy origin, listed by creation date since the opening dates
// lived only in the registry.
TEST(RegistryRebuild, LostRegistryIsRebuiltFromTheProjectFolders) {
    TemporaryHome home;
    TempDirectory base;
    // The creation dates 100, 300 and 200 differ from the order of registration, so a listing by
    // date cannot come about by accident.
    const auto oldest = test::newProject(base, "Oldest", Date{100});
    const auto newest = test::newProject(base, "Newest", Date{300});
    const auto imported = test::newProject(base, "Imported", Date{200});
    const auto unfinished = ProjectID::random();
    {
        // This scope closes the registry before its database files are deleted below.
        const auto registry = test::openRegistry();
        (void)syncWait(registry->create(oldest.project, oldest.rules));
        (void)syncWait(registry->create(newest.project, newest.rules));
        // create() takes no legacy origin, so the imported project is written by hand. The origin
        // goes into the folder as well as the registry, and the copy in the folder is what the
        // rebuild can recover.
        const auto summary = test::writeProjectFolder(
            registry->projectDirectory(imported.project.id), imported, "catalogue:/Shoot");
        syncWait(registry->registerProject(summary, "catalogue:/Shoot"));
        (void)syncWait(registry->open(oldest.project.id, true));
        (void)test::openRepository(registry->projectDirectory(unfinished));
        // "Oldest" leads because it was just opened with access recorded; the others follow by
        // creation date, 300 before 200. The unfinished project has a database but was not
        // registered.
        EXPECT_EQ(names(syncWait(registry->list())),
                  (std::vector<std::string>{"Oldest", "Newest", "Imported"}));
    }
    // SQLite may keep committed data in the -wal file, so the side files have to go with the
    // database. Removing a file that is not there is no error.
    for (const char* name : {"registry.sqlite", "registry.sqlite-wal", "registry.sqlite-shm"}) {
        fs::remove(storage() / name);
    }

    const auto registry = test::openRegistry();
    // Opening creates an empty registry and does not start a rebuild by itself.
    EXPECT_TRUE(syncWait(registry->list()).empty());
    const std::vector<RegistryRecoveryIssue> issues{
        {registry->projectDirectory(unfinished), "Project import is incomplete"}};
    // Comparing the whole list also proves that the three ready projects raise no issue.
    EXPECT_EQ(syncWait(registry->rebuild()), issues);
    const auto listed = syncWait(registry->list());
    EXPECT_EQ(names(listed), (std::vector<std::string>{"Newest", "Imported", "Oldest"}));
    for (const auto& summary : listed) {
        EXPECT_EQ(summary.lastOpenedAt, std::nullopt);
    }
    // The origin was read back from the project's folder, the one place that still held it.
    EXPECT_EQ(syncWait(registry->importedProject("catalogue:/Shoot")), imported.project.id);

    // The rebuilt registry opens its projects as before.
    const auto repository = syncWait(registry->open(newest.project.id, true));
    EXPECT_EQ(syncWait(repository->project()), newest.project);
}

TEST(RegistryRebuild, EntriesThatAreNoProjectFoldersAreSkippedSilently) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto valid = test::newProject(base, "Valid", Date{1});
    const auto removed = test::newProject(base, "Removed", Date{2});
    (void)syncWait(registry->create(valid.project, valid.rules));
    (void)syncWait(registry->create(removed.project, removed.rules));
    const auto removedFolder = fs::path(registry->projectDirectory(removed.project.id));
    // The repository returned by create() was dropped at once, so this test no longer holds the
    // database open while it is copied.
    fs::copy(removedFolder, base / "Saved copy", fs::copy_options::recursive);
    syncWait(registry->remove({removed.project.id}));
    // The user restores the removed project's folder from a backup.
    fs::copy(base / "Saved copy", removedFolder, fs::copy_options::recursive);

    std::ofstream(projectsFolder() / ".hidden") << "platform file";
    // The next entries each fail in one way: a name that is no identifier, a file instead of a
    // folder, a folder without a database, and a link to a real project under another identifier.
    fs::create_directories(projectsFolder() / "notes");
    std::ofstream(projectsFolder() / ProjectID::random().description()) << "a file, not a folder";
    fs::create_directories(projectsFolder() / ProjectID::random().description());
    fs::create_directory_symlink(registry->projectDirectory(valid.project.id),
                                 projectsFolder() / ProjectID::random().description());

    // The registry row of the valid project is lost; the rebuild restores it.
    {
        SQLiteConnection db((storage() / "registry.sqlite").string(), false);
        // Clears the registrations but leaves the removal marks in their own table. Deleting the
        // whole file, as in the test above, would also lose the mark that keeps "Removed" out.
        db.execute("DELETE FROM registered_projects");
    }
    EXPECT_TRUE(syncWait(registry->list()).empty());
    EXPECT_TRUE(syncWait(registry->rebuild()).empty());
    EXPECT_EQ(names(syncWait(registry->list())), std::vector<std::string>{"Valid"});
    // The restored folder stays on disk untouched; it is merely not registered again.
    EXPECT_TRUE(fs::exists(removedFolder / "project.sqlite"));
    EXPECT_EQ(syncWait(registry->summary(removed.project.id)), std::nullopt);
}

TEST(RegistryRebuild, FoldersItCannotTakeAreReportedInPathOrder) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    std::vector<RegistryRecoveryIssue> expected;

    // Never initialised: a creation that failed early.
    const auto incomplete = ProjectID::random();
    (void)test::openRepository(registry->projectDirectory(incomplete));
    expected.push_back({registry->projectDirectory(incomplete), "Project import is incomplete"});

    // A copy of another project's database under a foreign name.
    const auto stranger = ProjectID::random();
    // The sample carries its own identifier, which differs from the folder name.
    test::writeProjectFolder(registry->projectDirectory(stranger),
                             test::newProject(base, "Stranger", Date{1}));
    expected.push_back({registry->projectDirectory(stranger), "Project folder identity mismatch"});

    // A project folder named in capitals: open and remove would never find it.
    const auto capitals = test::newProject(base, "Capitals", Date{1});
    // Built by hand because projectDirectory() uses the lower-case form. The identity inside the
    // database is right; only the spelling of the folder name is refused.
    const auto capitalFolder = projectsFolder() / capitals.project.id.value().uppercased();
    test::writeProjectFolder(capitalFolder, capitals);
    expected.push_back(
        {capitalFolder.string(), "Project folder name is not a lower-case project identifier"});

    // Two projects imported from the same catalogue: the first in path order
    // takes the origin.
    auto first = test::newProject(base, "Twin one", Date{1});
    auto second = test::newProject(base, "Twin two", Date{1});
    // Identifiers are random, so either twin may come first. After the swap "first" has the lower
    // path, and the equal creation dates cannot decide instead.
    if (second.project.id.description() < first.project.id.description()) {
        std::swap(first, second);
    }
    test::writeProjectFolder(registry->projectDirectory(first.project.id), first,
                             "catalogue:/twin");
    test::writeProjectFolder(registry->projectDirectory(second.project.id), second,
                             "catalogue:/twin");
    // The second twin fails on the UNIQUE origin column, and SQLite's message is passed on as the
    // issue text.
    expected.push_back({registry->projectDirectory(second.project.id),
                        "SQLite execute " + (storage() / "registry.sqlite").string() +
                            ": UNIQUE constraint failed: registered_projects.legacy_origin"});

    // The random names give a different order on each run. Capitals sort between digits and small
    // letters: "9" before "F" before "a".
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.projectDirectory < b.projectDirectory; });
    EXPECT_EQ(syncWait(registry->rebuild()), expected);
    EXPECT_EQ(names(syncWait(registry->list())), std::vector<std::string>{first.project.name});
    EXPECT_EQ(syncWait(registry->importedProject("catalogue:/twin")), first.project.id);
    EXPECT_EQ(syncWait(registry->summary(capitals.project.id)), std::nullopt);
    EXPECT_EQ(syncWait(registry->summary(stranger)), std::nullopt);
}

// Covers both directions: a registry ahead of its folder is kept, and one behind its folder is
// brought up to date.
TEST(RegistryRebuild, HigherRevisionWins) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto ahead = test::newProject(base, "Registry ahead", Date{1});
    const auto behind = test::newProject(base, "Registry behind", Date{2});
    (void)syncWait(registry->create(ahead.project, ahead.rules));
    {
        const auto repository = syncWait(registry->create(behind.project, behind.rules));
        syncWait(repository->bumpRevision());
        syncWait(repository->bumpRevision());
    }
    auto stored = *syncWait(registry->summary(ahead.project.id));
    // The folder is still at revision 0, so 5 must win. The changed name shows that the whole
    // summary is kept, not just the number.
    stored.revision = 5;
    stored.project.name = "Newer in the registry";
    syncWait(registry->registerProject(stored, std::nullopt));

    EXPECT_TRUE(syncWait(registry->rebuild()).empty());
    EXPECT_EQ(syncWait(registry->summary(ahead.project.id)), stored);
    const auto caughtUp = *syncWait(registry->summary(behind.project.id));
    // A new project starts at revision 0 and was bumped twice, giving 2.
    EXPECT_EQ(caughtUp.revision, 2);
}

TEST(RegistryRebuild, LinkedProjectsFolderEndsTheRebuild) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto target = base.makeDirectory("Elsewhere");
    fs::create_directories(storage());
    // Works only while nothing is named "Projects" yet, so no project may be created earlier in
    // this test.
    fs::create_directory_symlink(target, projectsFolder());
    EXPECT_EQ(describe(projectErrorOf([&] { (void)syncWait(registry->rebuild()); })),
              describe(ProjectError::storage("Unsafe project directory")));
}

} // namespace registry_rebuild_test
} // namespace zorvik
