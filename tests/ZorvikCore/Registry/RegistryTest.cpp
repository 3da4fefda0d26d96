/*
 * Exercises the project registry: the schema of its database, registration and listing, opening
 * and creating projects, and removal. Each test or table case starts with its own temporary home,
 * since the registry lives in the application support folder found there. Actions go through the
 * registry, while their effects are also checked from outside, by reading its database over a
 * second connection and looking at the folders under "Projects". Two tables carry the state:
 * registered_projects holds the summaries, and removed_projects holds lasting marks whose pending
 * flag tells whether the folder still has to be deleted. Failures are compared through describe(),
 * so both kind and text matter.
 */
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {
namespace registry_test {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;
using test::TemporaryHome;

namespace fs = std::filesystem;

// Looked up anew on each call, because the table tests change the home from case to case.
fs::path registryPath() {
    return fs::path(userFolders::applicationSupport()) / "registry.sqlite";
}

std::int64_t userVersion(const fs::path& database) {
    SQLiteConnection db(database.string(), true);
    return db.rows("PRAGMA user_version").front().integer("user_version");
}

// Keeps the order of the listing, so the comparisons below check sorting too.
std::vector<std::string> names(const std::vector<ProjectSummary>& summaries) {
    std::vector<std::string> result;
    for (const auto& summary : summaries) {
        result.push_back(summary.project.name);
    }
    return result;
}

// A summary for registry-only tests: no folder behind it.
ProjectSummary summaryOf(std::string name, std::int64_t revision, std::optional<Date> lastOpenedAt,
                         Date createdAt = Date{100}, ProjectID id = ProjectID::random()) {
    SourceReference source;
    // Must come before the name is moved into the project below; afterwards its content could no
    // longer be relied on.
    source.lastKnownPath = "/photos/" + name;
    return ProjectSummary{
        .project =
            Project{.id = id, .name = std::move(name), .source = source, .createdAt = createdAt},
        .counts = {},
        .revision = revision,
        .lastOpenedAt = lastOpenedAt,
        .outputDirectories = std::nullopt};
}

// ---- Opening the registry -------------------------------------------------

TEST(ProjectRegistryOpening, SchemaVersions) {
    // The older layout, without removed_projects and with one row in place, so the upgrade runs on
    // a table that is not empty.
    constexpr const char* version1 =
        "CREATE TABLE registered_projects(project_id TEXT PRIMARY KEY, summary BLOB NOT NULL,"
        " summary_revision INTEGER NOT NULL CHECK(summary_revision>=0), legacy_origin TEXT "
        "UNIQUE); INSERT INTO registered_projects VALUES('x','{}',0,NULL); PRAGMA user_version=1;";
    // A null "existing" means that no database is prepared, and an empty "error" that opening
    // succeeds. "version" and "objects" describe the file afterwards in either case.
    struct Case {
        const char* name;
        const char* existing;
        std::optional<ProjectError> error;
        std::int64_t version;
        std::vector<std::string> objects;
    };
    // SQLite adds an automatic index for each UNIQUE or text PRIMARY KEY column.
    // registered_projects has two such columns, project_id and legacy_origin, hence the indexes
    // numbered 1 and 2.
    const std::vector<std::string> both = {"index sqlite_autoindex_registered_projects_1",
                                           "index sqlite_autoindex_registered_projects_2",
                                           "index sqlite_autoindex_removed_projects_1",
                                           "table registered_projects", "table removed_projects"};
    // Versions outside the supported range are refused on both sides, and the expected objects
    // show that a refused database gains no tables.
    const Case cases[] = {
        {"new storage folder", nullptr, std::nullopt, 2, both},
        {"version 1 gains the removal table", version1, std::nullopt, 2, both},
        {"version 3",
         "CREATE TABLE t(a); PRAGMA user_version=3;",
         ProjectError::incompatibleSchema("Unsupported registry schema"),
         3,
         {"table t"}},
        {"negative version",
         "CREATE TABLE t(a); PRAGMA user_version=-1;",
         ProjectError::incompatibleSchema("Unsupported registry schema"),
         -1,
         {"table t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        if (c.existing) {
            // SQLite creates a missing database file but not its folder.
            fs::create_directories(registryPath().parent_path());
            // The connection is a temporary and closes at the end of the statement, before the
            // registry opens the same file.
            SQLiteConnection(registryPath().string(), false).script(c.existing);
        }
        if (c.error) {
            EXPECT_EQ(describe(projectErrorOf([] { (void)test::openRegistry(); })),
                      describe(*c.error));
        } else {
            const auto registry = test::openRegistry();
            EXPECT_EQ(registry->directory(), userFolders::applicationSupport());
        }
        // Also checked after a refusal: versions 3 and -1 must still be in the file unchanged.
        EXPECT_EQ(userVersion(registryPath()), c.version);
        SQLiteConnection db(registryPath().string(), true);
        std::vector<std::string> found;
        // Sorted by type and then name, which puts the indexes before the tables, as in the
        // expected lists.
        for (const auto& row : db.rows("SELECT type,name FROM sqlite_master ORDER BY type,name")) {
            found.push_back(row.string("type") + " " + row.string("name"));
        }
        EXPECT_EQ(found, c.objects);
    }
}

// ---- The life of a project in the registry --------------------------------

TEST(ProjectRegistry, CreateListOpenAndRemove) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto first = test::newProject(base, "First", Date{1'000});
    auto second = test::newProject(base, "Second", Date{2'000});
    // The padded name goes in as it is; the listing below expects "Second", so create() trims it.
    second.project.name = "  Second\n";

    {
        // The repositories live in this scope only, so both projects are closed before they are
        // reopened and removed.
        const auto repository = syncWait(registry->create(first.project, first.rules));
        EXPECT_EQ(repository->directory(), registry->projectDirectory(first.project.id));
        EXPECT_EQ(registry->projectDirectory(first.project.id),
                  (fs::path(userFolders::applicationSupport()) / "Projects" /
                   first.project.id.description())
                      .string());
        (void)syncWait(registry->create(second.project, second.rules));
    }
    EXPECT_TRUE(fs::is_regular_file(registryPath()));
    EXPECT_TRUE(fs::is_regular_file(fs::path(registry->projectDirectory(first.project.id)) /
                                    "project.sqlite"));
    const auto created = syncWait(registry->list());
    // Neither project has been opened, so creation dates decide: 2000 before 1000.
    EXPECT_EQ(names(created), (std::vector<std::string>{"Second", "First"}));
    EXPECT_EQ(created[1].project, first.project);
    EXPECT_EQ(created[1].revision, 0);
    EXPECT_EQ(created[1].counts, ProjectCounts{});
    EXPECT_EQ(created[1].lastOpenedAt, std::nullopt);
    // The summary takes its output directories from the project's rules.
    EXPECT_EQ(created[1].outputDirectories, first.rules.excludedDirectories());

    // Opening without recording access changes no date; with it, the project
    // moves to the top.
    (void)syncWait(registry->open(second.project.id, false));
    EXPECT_EQ(syncWait(registry->summary(second.project.id))->lastOpenedAt, std::nullopt);
    // Taken before the call as a lower bound. The comparison below allows equality, since the
    // clock may not advance in between.
    const auto before = Date::now();
    {
        const auto repository = syncWait(registry->open(first.project.id, true));
        EXPECT_EQ(syncWait(repository->project()), first.project);
    }
    const auto opened = syncWait(registry->summary(first.project.id));
    // Stops the test here on failure, because the lines below dereference both values.
    ASSERT_TRUE(opened && opened->lastOpenedAt);
    EXPECT_GE(*opened->lastOpenedAt, before);
    // The opening date is the current time, which outranks the other project's creation date of
    // 2000.
    EXPECT_EQ(names(syncWait(registry->list())), (std::vector<std::string>{"First", "Second"}));

    syncWait(registry->remove({first.project.id}));
    EXPECT_EQ(names(syncWait(registry->list())), std::vector<std::string>{"Second"});
    EXPECT_EQ(syncWait(registry->summary(first.project.id)), std::nullopt);
    // Removal deletes the registration but leaves a mark, which is how a removed project differs
    // from one that was never known.
    EXPECT_TRUE(syncWait(registry->wasRemoved(first.project.id)));
    EXPECT_FALSE(syncWait(registry->wasRemoved(second.project.id)));
    EXPECT_FALSE(fs::exists(registry->projectDirectory(first.project.id)));
    SQLiteConnection db(registryPath().string(), true);
    // Zero means that the folder has been deleted and no work is left over for a later removal.
    EXPECT_EQ(db.rows("SELECT pending FROM removed_projects").front().integer("pending"), 0);
    EXPECT_EQ(db.rows("SELECT COUNT(*) AS n FROM registered_projects").front().integer("n"), 1);

    // Removed for good.
    syncWait(registry->registerProject(*opened, std::nullopt));
    // Registering a removed project raises no error but has no effect: the mark outlasts the row,
    // so a late summary cannot bring the project back.
    EXPECT_EQ(syncWait(registry->summary(first.project.id)), std::nullopt);
    const std::function<void()> refused[] = {
        [&] { syncWait(registry->markOpened(first.project.id)); },
        [&] { (void)syncWait(registry->open(first.project.id, true)); },
    };
    for (const auto& call : refused) {
        EXPECT_EQ(describe(projectErrorOf(call)),
                  describe(ProjectError::missing("Project is not registered")));
    }
    // The identifier stays taken although neither its row nor its folder exists any more.
    EXPECT_EQ(describe(projectErrorOf(
                  [&] { (void)syncWait(registry->create(first.project, first.rules)); })),
              describe(ProjectError::conflict("Project identity already exists")));
}

TEST(ProjectRegistry, ListingIsMostRecentlyUsedFirst) {
    TemporaryHome home;
    const auto registry = test::openRegistry();
    // Fixed identifiers that differ in their first digits make the order of a tie predictable.
    const auto lowID = *ProjectID::parse("00000000-0000-4000-8000-000000000001");
    const auto highID = *ProjectID::parse("ffffffff-0000-4000-8000-000000000001");
    // The high identifier is registered before the low one, so insertion order would give the
    // wrong answer for the tie.
    for (const auto& summary : {
             summaryOf("opened 500, high id", 0, Date{500}, Date{1}, highID),
             summaryOf("opened 500, low id", 0, Date{500}, Date{1}, lowID),
             summaryOf("created 700", 0, std::nullopt, Date{700}),
             summaryOf("created 100", 0, std::nullopt, Date{100}),
             summaryOf("opened 300", 0, Date{300}, Date{1}),
         }) {
        syncWait(registry->registerProject(summary, std::nullopt));
    }
    // The sort key is the opening date, or the creation date for a project that was never opened,
    // newest first. The keys are 700, 500, 500, 300 and 100, and the lower identifier wins the
    // tie. The opened projects were created at 1, which would put them last if creation dates
    // counted.
    EXPECT_EQ(names(syncWait(registry->list())),
              (std::vector<std::string>{"created 700", "opened 500, low id", "opened 500, high id",
                                        "opened 300", "created 100"}));
}

// The rule has two parts. A summary replaces the stored one if its revision is equal or higher,
// and an accepted summary can move the opening date forward but not back or clear it.
TEST(ProjectRegistry, RegistrationRuleKeepsTheNewestState) {
    TemporaryHome home;
    const auto registry = test::openRegistry();
    const auto id = ProjectID::random();
    // Reads from the registry on each call, so the checks see the state after the latest put().
    auto stored = [&] {
        return *syncWait(registry->summary(id));
    };
    // Each call registers a summary for the same identifier; only name, revision, date and origin
    // vary.
    auto put = [&](std::string name, std::int64_t revision, std::optional<Date> opened,
                   std::optional<std::string> origin = std::nullopt) {
        syncWait(registry->registerProject(
            summaryOf(std::move(name), revision, opened, Date{1}, id), std::move(origin)));
    };

    put("five", 5, Date{100}, "catalogue:/old");
    put("older", 4, Date{200});
    EXPECT_EQ(stored().project.name, "five");
    // Revision 4 is below 5, so the whole summary is ignored, including its later date of 200.
    EXPECT_EQ(stored().lastOpenedAt, Date{100});

    put("same revision", 5, Date{50});
    EXPECT_EQ(stored().project.name, "same revision");
    // The equal revision brings the new name, but the date stays at 100 because 50 is earlier.
    EXPECT_EQ(stored().lastOpenedAt, Date{100});

    put("no date", 6, std::nullopt);
    EXPECT_EQ(stored().project.name, "no date");
    // A summary without an opening date does not erase the one already known.
    EXPECT_EQ(stored().lastOpenedAt, Date{100});

    put("later date", 6, Date{400});
    EXPECT_EQ(stored().lastOpenedAt, Date{400});
    // The later calls passed no origin, and the one given at first registration survived them.
    EXPECT_EQ(syncWait(registry->importedProject("catalogue:/old")), id);
    EXPECT_EQ(syncWait(registry->importedProject("catalogue:/other")), std::nullopt);

    struct Refusal {
        ProjectSummary summary;
        std::optional<std::string> origin;
        const char* failure;
    };
    // The first summary has a new identifier but an origin that already belongs to the project
    // above. The second breaks the revision check of the table.
    const Refusal refusals[] = {
        {summaryOf("same origin", 0, std::nullopt), "catalogue:/old",
         "UNIQUE constraint failed: registered_projects.legacy_origin"},
        {summaryOf("negative", -1, std::nullopt), std::nullopt,
         "CHECK constraint failed: summary_revision>=0"},
    };
    for (const auto& r : refusals) {
        const auto error =
            projectErrorOf([&] { syncWait(registry->registerProject(r.summary, r.origin)); });
        EXPECT_EQ(error.kind(), ProjectError::Kind::storage);
        // Searches for a part of the text, because the message also contains more than SQLite's
        // reason.
        EXPECT_NE(error.message().find(r.failure), std::string::npos) << error.message();
        // A refused registration leaves no row behind.
        EXPECT_EQ(syncWait(registry->summary(r.summary.id())), std::nullopt);
    }
}

TEST(ProjectRegistry, ImportedProjectWithAnIdentifierThatIsNoUUID) {
    TemporaryHome home;
    const auto registry = test::openRegistry();
    {
        SQLiteConnection db(registryPath().string(), false);
        // Written directly to the database, since registerProject() takes a typed identifier and
        // could not store this one. The values are identifier, summary, revision and origin.
        db.execute("INSERT INTO registered_projects VALUES('project-7','{}',0,'catalogue:/7')");
    }
    // The origin matches a row, but its identifier cannot be turned into a ProjectID, so the
    // answer is "not found" rather than an error.
    EXPECT_EQ(syncWait(registry->importedProject("catalogue:/7")), std::nullopt);
}

// ---- Opening and creating projects ----------------------------------------

TEST(ProjectRegistry, OpeningRefusesFoldersThatAreNotThatReadyProject) {
    // "prepare" runs after the project was created and registered. The two flags tell whether the
    // folder and its database exist after the refused opening.
    struct Case {
        const char* name;
        // Damages the registered project's folder.
        std::function<void(const ProjectRegistryRepository&, const test::SampleProject&,
                           const TempDirectory&)>
            prepare;
        ProjectError error;
        bool folderAfter;
        bool databaseAfter;
    };
    // Shared by the damage steps and the final checks, so both look at the same folder.
    const auto folderOf = [](const ProjectRegistryRepository& r, const test::SampleProject& p) {
        return fs::path(r.projectDirectory(p.project.id));
    };
    const Case cases[] = {
        {"folder deleted",
         [&](const auto& r, const auto& p, const auto&) { fs::remove_all(folderOf(r, p)); },
         ProjectError::missing("Project folder is missing"), false, false},
        {"database deleted",
         [&](const auto& r, const auto& p, const auto&) {
             // Only the database goes; the folder stays, which gives a different error from the
             // case above.
             fs::remove(folderOf(r, p) / "project.sqlite");
         },
         ProjectError::missing("Project database is missing"), true, false},
        {"another project's database",
         [&](const auto& r, const auto& p, const auto& base) {
             auto other = test::newProject(base, "Other", Date{5});
             fs::remove_all(folderOf(r, p));
             // The folder keeps the registered name, while the database inside carries another
             // project's identifier.
             test::writeProjectFolder(folderOf(r, p), other);
         },
         ProjectError::storage("Project identity or initialization mismatch"), true, true},
        {"never initialised",
         [&](const auto& r, const auto& p, const auto&) {
             // What remains is a new database with its tables but no project in it.
             fs::remove_all(folderOf(r, p));
             (void)test::openRepository(folderOf(r, p));
         },
         ProjectError::missing("Project initialization is incomplete"), true, true},
        {"legacy import unfinished",
         [&](const auto& r, const auto& p, const auto&) {
             fs::remove_all(folderOf(r, p));
             const auto repository = test::openRepository(folderOf(r, p));
             // The identity is right this time, but the legacy origin marks an import that was not
             // completed. That is reported as a mismatch, not as an incomplete initialization.
             syncWait(repository->initialize(p.project, p.rules, "catalogue:/x"));
         },
         ProjectError::storage("Project identity or initialization mismatch"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        TempDirectory base;
        const auto registry = test::openRegistry();
        const auto sample = test::newProject(base, "Shoot", Date{1});
        (void)syncWait(registry->create(sample.project, sample.rules));
        // The registration is in place by now, so the error has to come from the folder.
        c.prepare(*registry, sample, base);
        EXPECT_EQ(describe(projectErrorOf(
                      [&] { (void)syncWait(registry->open(sample.project.id, true)); })),
                  describe(c.error));
        // Opening never creates what is missing.
        EXPECT_EQ(fs::exists(folderOf(*registry, sample)), c.folderAfter);
        EXPECT_EQ(fs::exists(folderOf(*registry, sample) / "project.sqlite"), c.databaseAfter);
        // The call asked for access to be recorded, yet a refused opening leaves no date.
        EXPECT_EQ(syncWait(registry->summary(sample.project.id))->lastOpenedAt, std::nullopt);
    }
}

TEST(ProjectRegistry, CreationRefusals) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto registered = test::newProject(base, "Registered", Date{1});
    (void)syncWait(registry->create(registered.project, registered.rules));
    auto leftOver = test::newProject(base, "Left over", Date{1});
    // This identifier is unknown to the registry; the empty folder alone is enough for a conflict.
    fs::create_directories(registry->projectDirectory(leftOver.project.id));
    auto badName = test::newProject(base, "Bad", Date{1});
    badName.project.name = "a/b";
    auto badRules = test::newProject(base, "Rules", Date{1});
    // Makes the output folder the same as the source folder, which the rules do not allow.
    badRules.rules.selectedDestination = badRules.project.source.lastKnownPath;

    struct Case {
        const char* name;
        test::SampleProject project;
        ProjectError error;
    };
    // An existing row and an existing folder give the same error, so a caller cannot tell them
    // apart.
    const Case cases[] = {
        {"registered", registered, ProjectError::conflict("Project identity already exists")},
        {"folder exists", leftOver, ProjectError::conflict("Project identity already exists")},
        {"name", badName,
         ProjectError::invalid(
             "Enter a project name without path separators or control characters")},
        {"rules", badRules, ProjectError::invalid("Output folder cannot equal the source folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(projectErrorOf([&] {
                      (void)syncWait(registry->create(c.project.project, c.project.rules));
                  })),
                  describe(c.error));
    }
    // None of the refused projects was registered, and below, the one with the bad name has no
    // folder either.
    EXPECT_EQ(names(syncWait(registry->list())), std::vector<std::string>{"Registered"});
    EXPECT_FALSE(fs::exists(registry->projectDirectory(badName.project.id)));
}

// ---- Removal ---------------------------------------------------------------

TEST(ProjectRegistry, UnfinishedOperationsBlockRemoval) {
    struct Case {
        const char* state;
        bool unfinished;
    };
    // A partly completed operation counts as unfinished, whereas superseded and undone ones are
    // settled and do not block removal.
    const Case cases[] = {{"queued", true},      {"running", true}, {"paused", true},
                          {"blocked", true},     {"partial", true}, {"completed", false},
                          {"superseded", false}, {"undone", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        TemporaryHome home;
        TempDirectory base;
        const auto registry = test::openRegistry();
        const auto idle = test::newProject(base, "Idle", Date{1});
        const auto busy = test::newProject(base, "Busy", Date{2});
        (void)syncWait(registry->create(idle.project, idle.rules));
        // Not const, because the repository has to be released below before removal is tried.
        auto repository = syncWait(registry->create(busy.project, busy.rules));
        test::addJournalRow(repository->databasePath(), c.state);

        // The check reads the database while its repository holds it open.
        EXPECT_EQ(syncWait(registry->hasUnfinishedOperations(busy.project.id)), c.unfinished);
        EXPECT_FALSE(syncWait(registry->hasUnfinishedOperations(idle.project.id)));
        // An open project is never removed; closed, its journal decides.
        repository.reset();
        if (c.unfinished) {
            // The idle project comes first in the list and could be removed on its own. One busy
            // project refuses the whole call.
            EXPECT_EQ(describe(projectErrorOf([&] {
                          syncWait(registry->remove({idle.project.id, busy.project.id}));
                      })),
                      describe(ProjectError::conflict("Complete unfinished file operations before "
                                                      "deleting this folder's history")));
            // The idle project has no removal mark, so the journals are checked before anything is
            // marked.
            EXPECT_FALSE(syncWait(registry->wasRemoved(idle.project.id)));
            EXPECT_EQ(syncWait(registry->list()).size(), 2u);
        }
    }
}

TEST(ProjectRegistry, DatabasesWithoutJournalHaveNoUnfinishedOperations) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto never = ProjectID::random();
    // Without a folder there is nothing to read, and the answer is false rather than an error. The
    // same holds below for a folder without a database.
    EXPECT_FALSE(syncWait(registry->hasUnfinishedOperations(never)));
    fs::create_directories(registry->projectDirectory(never));
    EXPECT_FALSE(syncWait(registry->hasUnfinishedOperations(never)));

    // A project last opened by a version that had no journal yet.
    const auto old = ProjectID::random();
    fs::create_directories(registry->projectDirectory(old));
    test::writeVersionedDatabase(fs::path(registry->projectDirectory(old)) / "project.sqlite", 1);
    EXPECT_FALSE(syncWait(registry->hasUnfinishedOperations(old)));
    // This identifier was never registered; removal still deletes its folder.
    syncWait(registry->remove({old}));
    EXPECT_FALSE(fs::exists(registry->projectDirectory(old)));
}

TEST(ProjectRegistry, DecisionHistoryIsAnyDecisionOrAnyFileOperation) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    // An unknown project has no history, and asking about it is no error.
    EXPECT_FALSE(syncWait(registry->hasDecisionHistory(ProjectID::random())));

    const auto fresh = test::newProject(base, "Fresh", Date{1});
    const auto journaled = test::newProject(base, "Journaled", Date{2});
    const auto decided = test::newProject(base, "Decided", Date{3});
    (void)syncWait(registry->create(fresh.project, fresh.rules));
    const auto journal = syncWait(registry->create(journaled.project, journaled.rules));
    const auto decisions = syncWait(registry->create(decided.project, decided.rules));
    // A finished copy is history too: undo walks back through it.
    test::addJournalRow(journal->databasePath(), "completed");
    {
        // A second connection writes while the repository still holds the database open, so the
        // queries below must see rows added from outside.
        SQLiteConnection db(decisions->databasePath(), false);
        const auto group = GroupID::random().description();
        // The history row below refers to this group, so the group goes in first.
        db.execute("INSERT INTO asset_groups VALUES(?,?,?)",
                   {SQLValue::text(group), SQLValue::text("key-" + group), SQLValue::blob("[]")});
        db.execute("INSERT INTO decision_history VALUES(?,1,?)",
                   {SQLValue::text(group), SQLValue::blob("{}")});
    }
    EXPECT_FALSE(syncWait(registry->hasDecisionHistory(fresh.project.id)));
    EXPECT_TRUE(syncWait(registry->hasDecisionHistory(journaled.project.id)));
    EXPECT_TRUE(syncWait(registry->hasDecisionHistory(decided.project.id)));

    // A project last opened by a version without a journal: its decisions count.
    const auto old = ProjectID::random();
    fs::create_directories(registry->projectDirectory(old));
    test::writeVersionedDatabase(fs::path(registry->projectDirectory(old)) / "project.sqlite", 1);
    // The database holds no decisions, so the answer is false; the absent journal must not turn it
    // into an error.
    EXPECT_FALSE(syncWait(registry->hasDecisionHistory(old)));
}

TEST(ProjectRegistry, RemovalFinishesPendingWorkAndRefusesALinkedProjectsFolder) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    const auto gone = test::newProject(base, "Gone", Date{1});
    const auto kept = test::newProject(base, "Kept", Date{2});
    (void)syncWait(registry->create(gone.project, gone.rules));
    (void)syncWait(registry->create(kept.project, kept.rules));

    // A project whose folder is already missing.
    fs::remove_all(registry->projectDirectory(gone.project.id));
    // A missing folder counts as deleted: the row goes and the mark is not left pending.
    syncWait(registry->remove({gone.project.id}));
    // Stays open to the end of the test; each query runs anew and sees what the registry has
    // committed by then.
    SQLiteConnection db(registryPath().string(), true);
    EXPECT_EQ(db.rows("SELECT pending FROM removed_projects").front().integer("pending"), 0);
    EXPECT_EQ(db.rows("SELECT project_id FROM registered_projects").size(), 1u);

    // "Projects" replaced by a link: marked, nothing deleted.
    const auto projects = fs::path(userFolders::applicationSupport()) / "Projects";
    const auto moved = base / "Moved Projects";
    // The real folder moves away and a link with the old name leads to it, so following the link
    // would reach the project's files.
    fs::rename(projects, moved);
    fs::create_directory_symlink(moved, projects);
    EXPECT_EQ(describe(projectErrorOf([&] { syncWait(registry->remove({kept.project.id})); })),
              describe(ProjectError::storage("Unsafe project directory")));
    EXPECT_TRUE(fs::exists(moved / kept.project.id.description() / "project.sqlite"));
    // The registration is gone although the call failed: the project is marked and unlisted before
    // its folder is touched.
    EXPECT_TRUE(syncWait(registry->list()).empty());
    // The pending flag remembers the unfinished deletion, so a later call can complete it.
    EXPECT_EQ(db.rows("SELECT pending FROM removed_projects WHERE pending=1").size(), 1u);

    // Back in place, an empty removal finishes the pending one.
    fs::remove(projects);
    fs::rename(moved, projects);
    // No project is named here; the work comes entirely from the pending mark.
    syncWait(registry->remove({}));
    EXPECT_FALSE(fs::exists(registry->projectDirectory(kept.project.id)));
    EXPECT_TRUE(db.rows("SELECT pending FROM removed_projects WHERE pending=1").empty());
    EXPECT_TRUE(db.rows("SELECT project_id FROM registered_projects").empty());
}

TEST(ProjectRegistry, RemovalNeverFollowsLinks) {
    TemporaryHome home;
    TempDirectory base;
    const auto registry = test::openRegistry();
    // Everything in this folder must survive, whichever link leads to it.
    const auto outside = base.makeDirectory("Outside");
    base.write("Outside/keep.txt", "not the project's");
    base.write("Outside/Deeper/keep.txt", "not the project's either");

    // Links inside the project folder are removed as links.
    const auto sample = test::newProject(base, "Shoot", Date{1});
    (void)syncWait(registry->create(sample.project, sample.rules));
    const fs::path folder = registry->projectDirectory(sample.project.id);
    // Links are placed on two levels, directly in the project folder and in a subfolder, and both
    // to files and to folders. Deletion has to recognise them at each depth.
    fs::create_directory_symlink(outside, folder / "outside");
    fs::create_directories(folder / "migration-backups");
    fs::create_symlink(outside / "keep.txt", folder / "migration-backups" / "copy.sqlite");
    fs::create_directory_symlink(outside / "Deeper", folder / "migration-backups" / "deeper");

    // A project folder that is itself a link is removed as a link.
    const auto linked = ProjectID::random();
    // This project exists in the registry alone; the link below takes the place of its folder.
    syncWait(registry->registerProject(summaryOf("Linked", 0, std::nullopt, Date{1}, linked),
                                       std::nullopt));
    fs::create_directory_symlink(outside, registry->projectDirectory(linked));

    syncWait(registry->remove({sample.project.id, linked}));
    // symlink_status looks at the entry itself. A plain exists() follows links and would report a
    // dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(registry->projectDirectory(linked))));
    // Reading the content proves more than existence: the file behind the link was neither deleted
    // nor emptied.
    EXPECT_EQ(test::readFile(outside / "keep.txt"), "not the project's");
    EXPECT_EQ(test::readFile(outside / "Deeper/keep.txt"), "not the project's either");
    EXPECT_TRUE(syncWait(registry->list()).empty());
}

} // namespace registry_test
} // namespace zorvik
