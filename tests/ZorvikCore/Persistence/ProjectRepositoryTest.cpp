/*
 * Exercises ProjectRepository against real SQLite files in temporary folders, from opening a
 * folder through initialization to updates, relocation and integrity checks. The opening tests
 * prepare their own folder state, such as missing, half built, outdated or locked, while the later
 * tests share a fixture whose repository is open but not yet initialized. Repository calls yield
 * tasks that syncWait runs to their end, except in the executor test, which steps two
 * ManualExecutors by hand. Stored results are often read back twice, through the repository and
 * through a separate SQLite connection to the same file. Expected failures are caught by
 * projectErrorOf and compared as text.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

// Reads the project revision through a connection of its own, so it sees only what the repository
// has committed. It takes the first row of project_info, which exists only after initialize;
// calling it earlier would take front() of an empty result.
std::int64_t storedRevision(const ProjectRepository& repository) {
    SQLiteConnection db(repository.databasePath(), true);
    return db.rows("SELECT revision FROM project_info").front().integer("revision");
}

// Counts the rows of project_rules. Each accepted rules change adds a row, so a refused change
// shows as an unchanged count. COUNT(*) yields one row even for an empty table, so front() is
// valid before initialization too.
std::int64_t storedRulesRevisions(const ProjectRepository& repository) {
    SQLiteConnection db(repository.databasePath(), true);
    return db.rows("SELECT COUNT(*) AS n FROM project_rules").front().integer("n");
}

class ProjectRepositoryTest : public ::testing::Test {
protected:
    // Opens the repository in a subfolder beside the sample's source folder and leaves it
    // uninitialized, so that a test can choose between a plain project, a legacy import and a
    // refused initialization.
    ProjectRepositoryTest()
        : sample(test::sampleProject(base)), repository(test::openRepository(base / "Project")) {}

    // Without a legacy origin the project is ready at once. With one it is initialized but stays
    // unready until finishLegacyImport succeeds.
    void initialize(std::optional<std::string> legacyOrigin = std::nullopt) {
        syncWait(repository->initialize(sample.project, sample.rules, legacyOrigin));
    }

    // Declaration order matters: the sample and the repository are built from paths inside base,
    // and members are destroyed in reverse, so the fixture lets go of the repository before its
    // folder goes away.
    TempDirectory base;
    test::SampleProject sample;
    std::shared_ptr<ProjectRepository> repository;
};

TEST(ProjectRepositoryOpening, MissingFolderIsCreatedWithAnEmptyVersion6Database) {
    TempDirectory base;
    // Neither level exists yet, so opening has to create the parent as well as the project folder
    // itself.
    const auto folder = base / "Projects" / "new";
    const auto repository = test::openRepository(folder);
    EXPECT_EQ(repository->databasePath(), (folder / "project.sqlite").string());
    EXPECT_EQ(test::storedSchemaVersion(folder / "project.sqlite"), 6);
    // A database made from nothing has no older content to preserve, so no backup folder may
    // appear.
    EXPECT_FALSE(fs::exists(folder / "migration-backups"));

    // The schema alone does not make a project: the queries answer no or nothing without failing,
    // and the file still passes its integrity check.
    EXPECT_FALSE(syncWait(repository->isInitialized()));
    EXPECT_FALSE(syncWait(repository->isReady()));
    EXPECT_EQ(syncWait(repository->legacyOrigin()), std::nullopt);
    EXPECT_TRUE(syncWait(repository->integrityCheck()));
    struct Case {
        std::function<void()> call;
        ProjectError error;
    };
    // Calls that need a stored project fail, each with its own error. Reading a missing project or
    // its rules is reported as missing, while bumping a revision that was never stored is reported
    // as invalid. The calls are kept as functions so that they run inside projectErrorOf below.
    const Case cases[] = {
        {[&] { (void)syncWait(repository->project()); },
         ProjectError::missing("Project initialization is incomplete")},
        {[&] { (void)syncWait(repository->rules()); },
         ProjectError::missing("Project rules are missing")},
        {[&] { syncWait(repository->bumpRevision()); },
         ProjectError::invalid("Project revision exhausted or uninitialized")},
        {[&] { (void)syncWait(repository->loadSession()); },
         ProjectError::missing("Project initialization is incomplete")},
    };
    for (const auto& c : cases) {
        // describe turns an error into text that holds both its kind and its message, so one
        // comparison covers both.
        EXPECT_EQ(describe(projectErrorOf(c.call)), describe(c.error));
    }
}

// A new database is built under a temporary name and renamed into place
// once its schema is committed, so a creation killed half-way leaves no
// project.sqlite. Whatever such a creation left, the next opening builds the
// database again from nothing and keeps none of it.
TEST(ProjectRepositoryOpening, InterruptedCreationIsBuiltAgainFromNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& building)> leave;
    };
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the repository looks at it.
    const auto write = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const Case cases[] = {
        {"an empty file",
         [&](const fs::path& building) {
             write(building, "");
         }},
        {"a file cut short",
         [&](const fs::path& building) {
             write(building, "SQLite format 3\0" + std::string(9, 'x'));
         }},
        {"a log without its database",
         [&](const fs::path& building) {
             // The main file is empty here, so the log and shared-memory files beside it belong to
             // no database. Removing only the main file would leave them to be picked up by the
             // next database built under the same name.
             write(building, "");
             write(building.string() + "-wal", std::string(4096, '\x37'));
             write(building.string() + "-shm", std::string(32768, '\0'));
         }},
        {"another database with its log",
         [&](const fs::path& building) {
             SQLiteConnection other(building.string(), false);
             // Without automatic checkpoints the new table stays in the write-ahead log instead of
             // moving into the main file.
             other.execute("PRAGMA wal_autocheckpoint=0");
             other.execute("CREATE TABLE stray(x)");
             // Closing the last connection checkpoints the log and deletes it. Both files are
             // therefore copied while the connection is still open, under names that the close
             // does not touch.
             fs::copy_file(building.string() + "-wal", building.string() + "-wal.kept");
             fs::copy_file(building, building.string() + ".kept");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDirectory base;
        const auto folder = base / "Project";
        fs::create_directories(folder);
        const fs::path building = folder / "project.sqlite.creating";
        c.leave(building);
        // The last case's connection is closed: put its uncheckpointed log
        // back as a crash would have left it.
        for (const char* suffix : {"", "-wal"}) {
            const fs::path kept = building.string() + suffix + ".kept";
            if (fs::exists(kept)) {
                fs::rename(kept, building.string() + suffix);
            }
        }
        const auto repository = test::openRepository(folder);
        EXPECT_EQ(test::storedSchemaVersion(folder / "project.sqlite"), 6);
        EXPECT_TRUE(syncWait(repository->integrityCheck()));
        SQLiteConnection reader(repository->databasePath(), true);
        // The stray table would show up here if the old log had been replayed into the new
        // database, or if the old file had been taken over as it was.
        EXPECT_TRUE(reader.rows("SELECT name FROM sqlite_master WHERE name='stray'").empty());
        // The prefix also matches the companion files, so a leftover log or shared-memory file
        // fails the test just as the building file would.
        for (const auto& entry : test::folderEntries(folder)) {
            EXPECT_FALSE(entry.starts_with("project.sqlite.creating")) << entry;
        }
    }
}

// Openings of one new folder at the same moment share the one database the
// first of them built.
TEST(ProjectRepositoryOpening, ConcurrentOpeningsOfANewFolderShareOneDatabase) {
    // Which thread wins depends on scheduling, so the race is run five times, each in a fresh
    // folder.
    for (int round = 0; round < 5; ++round) {
        TempDirectory base;
        const auto sample = test::sampleProject(base);
        const auto folder = base / "Project";
        // The slots exist before the threads start and the vector is not resized afterwards, so
        // each thread can write its own element through a reference without a lock.
        std::vector<std::shared_ptr<ProjectRepository>> opened(4);
        std::vector<std::thread> threads;
        for (auto& slot : opened) {
            threads.emplace_back([&slot, &folder] { slot = test::openRepository(folder); });
        }
        // Joining makes the pointers written by the threads visible here; no slot may be read
        // earlier.
        for (auto& thread : threads) {
            thread.join();
        }
        // Only the first repository is initialized. The other three can report it as initialized
        // only if they opened the same database, not one that a later rename replaced.
        syncWait(opened.front()->initialize(sample.project, sample.rules, {}));
        for (const auto& repository : opened) {
            EXPECT_TRUE(syncWait(repository->isInitialized()));
        }
        EXPECT_FALSE(fs::exists(folder / "project.sqlite.creating"));
    }
}

TEST(ProjectRepositoryOpening, OlderDatabaseIsBackedUpAndMigrated) {
    TempDirectory base;
    test::writeVersionedDatabase(base / "project.sqlite", 2);
    const auto repository = test::openRepository(base.path());
    EXPECT_EQ(test::storedSchemaVersion(base / "project.sqlite"), 6);
    // One migration from version 2 straight to 6 makes one backup, not one for each version passed
    // on the way.
    ASSERT_EQ(test::folderEntries(base / "migration-backups").size(), 1u);
    EXPECT_EQ(syncWait(repository->project()).name, "Shoot");
}

// A failed opening closes its connection: afterwards one connection alone can
// take the database out of write-ahead-log mode, which needs every other
// connection gone.
// Two programs opening one project both ran its file queue. One open
// repository runs it (its queue lock), the others are told no until it lets
// go; every one of them still holds the folder against removal.
TEST(ProjectRepositoryOpening, OneOpenRepositoryRunsTheFileQueue) {
    TempDirectory base;
    const auto folder = base / "project";
    const auto first = test::openRepository(folder);
    const auto second = test::openRepository(folder);
    EXPECT_TRUE(syncWait(first->claimFileQueue()));
    // Claiming again from the holder succeeds, so a caller need not remember whether it already
    // has the queue.
    EXPECT_TRUE(syncWait(first->claimFileQueue())) << "held already";
    EXPECT_FALSE(syncWait(second->claimFileQueue()));
    // Holding the queue and holding the folder are separate: the second repository was refused the
    // queue, yet both open repositories still stand in the way of an exclusive folder lock.
    EXPECT_FALSE(ProjectFolderLock::tryAcquire(folder.string(), ProjectFolderLock::Mode::exclusive))
        << "removal still meets the open repositories";
    syncWait(first->releaseFileQueue());
    // Once released, the queue goes to whoever asks next, and the former holder is now refused
    // like any other.
    EXPECT_TRUE(syncWait(second->claimFileQueue()));
    EXPECT_FALSE(syncWait(first->claimFileQueue()));
}

TEST(ProjectRepositoryOpening, FailedOpeningLeavesNothingOpen) {
    TempDirectory base;
    const auto path = base / "project.sqlite";
    test::writeVersionedDatabase(path, 1);
    {
        SQLiteConnection holder(path.string(), false);
        // Takes the write lock, which the migration from version 1 needs. The 30 millisecond busy
        // timeout makes the opening give up quickly instead of waiting for the default time.
        holder.execute("BEGIN IMMEDIATE");
        const auto error = projectErrorOf(
            [&] { (void)test::openRepository(base.path(), std::chrono::milliseconds(30)); });
        EXPECT_EQ(describe(error),
                  describe(ProjectError::storage("SQLite execute " + path.string() +
                                                 ": database is locked")));
        holder.execute("ROLLBACK");
    }
    // The holder is closed by now, so a connection left behind by the failed opening is the only
    // thing that could keep the journal mode from changing.
    SQLiteConnection alone(path.string(), false);
    EXPECT_EQ(alone.rows("PRAGMA journal_mode=DELETE").front().string("journal_mode"), "delete");
}

// The repository's work runs on the executor it was opened on, never on the
// caller's: the caller's executor only starts the call and takes the result.
TEST(ProjectRepositoryOpening, WorkRunsOnTheRepositoryExecutor) {
    TempDirectory base;
    const auto sample = test::sampleProject(base);
    ManualExecutor caller;
    ManualExecutor repositoryExecutor;
    const auto folder = base / "Project";

    auto opening = spawn(caller, ProjectRepository::open(repositoryExecutor, folder.string()));
    // Running the caller's executor only hands the work over. The folder must not exist until the
    // repository's own executor gets its turn.
    caller.runUntilIdle();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_GT(repositoryExecutor.runUntilIdle(), 0u);
    EXPECT_TRUE(fs::exists(folder / "project.sqlite"));
    // The database is already there, but the task is not done: its result still has to resume on
    // the caller's executor.
    EXPECT_FALSE(opening.isDone());
    caller.runUntilIdle();
    ASSERT_TRUE(opening.isDone());
    const auto repository = opening.get();

    auto initializing = spawn(caller, repository->initialize(sample.project, sample.rules, {}));
    caller.runUntilIdle();
    {
        // The same split holds for a call on an open repository: starting it from the caller has
        // stored nothing yet.
        SQLiteConnection reader(repository->databasePath(), true);
        EXPECT_TRUE(reader.rows("SELECT * FROM project_info").empty());
    }
    // The order is needed: the repository's executor does the write, then the caller's executor
    // receives the outcome.
    repositoryExecutor.runUntilIdle();
    caller.runUntilIdle();
    ASSERT_TRUE(initializing.isDone());
    initializing.get();
    EXPECT_EQ(storedRevision(*repository), 0);
}

TEST_F(ProjectRepositoryTest, InitializeStoresDefinitionRulesAndBoundOutputs) {
    initialize();
    EXPECT_TRUE(syncWait(repository->isInitialized()));
    EXPECT_TRUE(syncWait(repository->isReady()));
    EXPECT_EQ(syncWait(repository->legacyOrigin()), std::nullopt);
    EXPECT_EQ(syncWait(repository->project()), sample.project);
    // The project revision and the rules revision are separate counters: after initialization the
    // first is 0 and the second is 1.
    EXPECT_EQ(storedRevision(*repository), 0);

    const auto rules = syncWait(repository->rules());
    EXPECT_EQ(rules.revision, 1);
    EXPECT_EQ(rules.selectedDestination, sample.rules.selectedDestination);
    ASSERT_TRUE(rules.selectedOutputReference.has_value());
    // The output is bound as an existing folder plus the path below it: base as the anchor, then
    // Out and Selected as components.
    EXPECT_EQ(rules.selectedOutputReference->anchor.lastKnownPath, base.path().string());
    EXPECT_EQ(rules.selectedOutputReference->relativeComponents,
              (std::vector<std::string>{"Out", "Selected"}));
    EXPECT_EQ(rules.rejectedOutputReference, std::nullopt);

    const auto again = projectErrorOf([&] {
        // A different but valid project is used, so the refusal can only come from the earlier
        // initialization. The first project and its single rules row must stay as they were.
        auto other = test::sampleProject(base, "Other");
        syncWait(repository->initialize(other.project, other.rules, {}));
    });
    EXPECT_EQ(describe(again), describe(ProjectError::conflict("Project is already initialized")));
    EXPECT_EQ(syncWait(repository->project()), sample.project);
    EXPECT_EQ(storedRulesRevisions(*repository), 1);
}

TEST_F(ProjectRepositoryTest, InitializeRefusesNamesAndRulesBeforeStoringAnything) {
    struct Case {
        const char* name;
        std::function<void(test::SampleProject&)> change;
        ProjectError error;
    };
    const Case cases[] = {
        {"untrimmed name", [](auto& s) { s.project.name = " Shoot "; },
         ProjectError::invalid("Project name must be trimmed")},
        {"name with a separator", [](auto& s) { s.project.name = "a/b"; },
         ProjectError::invalid(
             "Enter a project name without path separators or control characters")},
        {"output equal to the source",
         [](auto& s) { s.rules.selectedDestination = s.project.source.lastKnownPath; },
         ProjectError::invalid("Output folder cannot equal the source folder")},
    };
    for (const auto& c : cases) {
        // All cases share one repository, and each starts from a fresh copy of the valid sample.
        // If a refused case stored anything, the next one would fail as already initialized
        // instead of with its own error.
        auto changed = sample;
        c.change(changed);
        const auto error = projectErrorOf(
            [&] { syncWait(repository->initialize(changed.project, changed.rules, {})); });
        EXPECT_EQ(describe(error), describe(c.error)) << c.name;
        EXPECT_FALSE(syncWait(repository->isInitialized())) << c.name;
    }
}

TEST_F(ProjectRepositoryTest, LegacyImportStaysImportingUntilItsDecisionsAreImported) {
    initialize("catalog:/Users/ana/Shoot");
    EXPECT_FALSE(syncWait(repository->isReady()));
    EXPECT_EQ(syncWait(repository->legacyOrigin()), "catalog:/Users/ana/Shoot");

    // Finishing too early is refused and changes nothing: the project stays unready and its
    // revision stays 0.
    const auto early = projectErrorOf([&] { syncWait(repository->finishLegacyImport()); });
    EXPECT_EQ(describe(early),
              describe(ProjectError::conflict("Legacy decisions have not been imported")));
    EXPECT_FALSE(syncWait(repository->isReady()));
    EXPECT_EQ(storedRevision(*repository), 0);

    {
        SQLiteConnection importer(repository->databasePath(), false);
        // Sets the flag directly, standing in for an import of decisions. This raw write leaves
        // the revision alone, so the step from 0 to 1 checked below comes from finishLegacyImport.
        importer.execute("UPDATE project_info SET legacy_decisions_imported=1");
    }
    syncWait(repository->finishLegacyImport());
    EXPECT_TRUE(syncWait(repository->isReady()));
    EXPECT_EQ(storedRevision(*repository), 1);
}

TEST_F(ProjectRepositoryTest, UpdateRulesStoresTheNextRevisionAndRebindsChangedOutputs) {
    initialize();
    const auto first = syncWait(repository->rules());

    auto proposed = first;
    // The revision in the proposal is ignored: 99 is passed in and 2, the one after the stored 1,
    // comes back. Passing the stale value 1 further down likewise gives 3.
    proposed.revision = 99;
    proposed.rejectedAction = RejectedAction::copy;
    proposed.rejectedDestination = (base / "Rejected").string();
    const auto second = syncWait(repository->updateRules(proposed));
    EXPECT_EQ(second.revision, 2);
    // The selected destination did not change, so its whole binding is carried over, while the
    // newly set rejected destination gets one.
    EXPECT_EQ(second.selectedOutputReference, first.selectedOutputReference);
    ASSERT_TRUE(second.rejectedOutputReference.has_value());
    EXPECT_EQ(second.rejectedOutputReference->relativeComponents,
              (std::vector<std::string>{"Rejected"}));
    EXPECT_EQ(syncWait(repository->rules()), second);
    EXPECT_EQ(storedRevision(*repository), 1);

    // A new selected destination drops the old binding; the unchanged
    // rejected destination keeps its own.
    auto moved = second;
    moved.revision = 1;
    moved.selectedDestination = (base / "Elsewhere").string();
    const auto third = syncWait(repository->updateRules(moved));
    EXPECT_EQ(third.revision, 3);
    ASSERT_TRUE(third.selectedOutputReference.has_value());
    // A new binding ID shows that the output was bound afresh, not that the old binding had its
    // path edited.
    EXPECT_NE(third.selectedOutputReference->bindingID, first.selectedOutputReference->bindingID);
    EXPECT_EQ(third.selectedOutputReference->relativeComponents,
              (std::vector<std::string>{"Elsewhere"}));
    EXPECT_EQ(third.rejectedOutputReference, second.rejectedOutputReference);
    EXPECT_EQ(storedRevision(*repository), 2);

    auto broken = third;
    broken.selectedDestination = "relative/path";
    const auto error = projectErrorOf([&] { (void)syncWait(repository->updateRules(broken)); });
    EXPECT_EQ(describe(error),
              describe(ProjectError::invalid("Output must be an absolute folder path")));
    // The refused rules leave no trace: three rows, one from initialization and two from updates,
    // and a project revision of 2, since initialization does not count towards it.
    EXPECT_EQ(storedRulesRevisions(*repository), 3);
    EXPECT_EQ(storedRevision(*repository), 2);
}

TEST_F(ProjectRepositoryTest, UpdateProjectKeepsTheIdentity) {
    initialize();
    auto renamed = sample.project;
    renamed.name = "Shoot, second look";
    syncWait(repository->updateProject(renamed));
    EXPECT_EQ(syncWait(repository->project()), renamed);
    EXPECT_EQ(storedRevision(*repository), 1);

    // The new ID is the only difference from the stored project, so the refusal is about identity
    // and not about the name.
    auto other = renamed;
    other.id = ProjectID::random();
    const auto error = projectErrorOf([&] { syncWait(repository->updateProject(other)); });
    EXPECT_EQ(describe(error), describe(ProjectError::invalid("Cannot change project identity")));
    EXPECT_EQ(syncWait(repository->project()), renamed);
    EXPECT_EQ(storedRevision(*repository), 1);
}

TEST_F(ProjectRepositoryTest, RelocateSourceFollowsTheSameFolderOnly) {
    initialize();
    // A rename changes the path but not the directory itself, so the directory ID recorded at
    // initialization still matches at the new place.
    fs::rename(base / "Shoot", base / "Shoot moved");
    const auto relocated = syncWait(repository->relocateSource((base / "Shoot moved").string()));
    EXPECT_EQ(relocated.source.lastKnownPath, (base / "Shoot moved").string());
    EXPECT_EQ(relocated.source.directoryID, sample.project.source.directoryID);
    EXPECT_EQ(syncWait(repository->project()), relocated);
    EXPECT_EQ(storedRevision(*repository), 1);

    // This folder exists and can be read, but it is a different directory, so the project must not
    // be pointed at it.
    const auto other = base.makeDirectory("Another shoot");
    const auto error =
        projectErrorOf([&] { (void)syncWait(repository->relocateSource(other.string())); });
    EXPECT_EQ(error.kind(), ProjectError::Kind::conflict) << describe(error);
    EXPECT_EQ(syncWait(repository->project()), relocated);
    EXPECT_EQ(storedRevision(*repository), 1);
}

TEST_F(ProjectRepositoryTest, IntegrityCheckReportsBrokenForeignKeys) {
    initialize();
    EXPECT_TRUE(syncWait(repository->integrityCheck()));
    {
        SQLiteConnection careless(repository->databasePath(), false);
        // SQLite enforces foreign keys per connection, so switching them off here lets in a member
        // whose group does not exist. The file itself stays well formed; SQLite's own
        // integrity_check does not look for such rows, so the repository's check has to cover
        // foreign keys as well.
        careless.execute("PRAGMA foreign_keys=OFF");
        careless.execute("INSERT INTO asset_members VALUES('m','no such group','a.jpg',X'7B7D')");
    }
    EXPECT_FALSE(syncWait(repository->integrityCheck()));
}

} // namespace
} // namespace zorvik
