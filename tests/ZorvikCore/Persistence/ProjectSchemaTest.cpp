/*
 * Checks how ProjectSchema creates, backs up and migrates project databases, using real files
 * written at a chosen schema version. Most tests build a ProjectFolder and run migrateWithBackup,
 * which copies an older database into migration-backups and then brings the original to version 6.
 * They then inspect both files from outside, through the schema version, the list of tables and
 * indexes and, once, the sqlite3 program. The failure tests cover unsupported versions, a locked
 * database, a full disk and unsuitable backup folders, and check that a failure before or during
 * the backup leaves the original unmigrated. The last test checks constraints of the finished
 * schema.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"

#include "ZorvikCore/Persistence/ProjectSchema.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::describe;
using test::folderEntries;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

// The whole list is compared as a vector, so its order counts: indexes come before tables, and
// names are alphabetical within each. A new table or index has to be added at its sorted place.
const std::vector<std::string> currentSchema = {
    "index asset_members_group",
    "index asset_members_present_photo",
    "index file_operations_rejected_output",
    "index file_operations_selected_output",
    "index file_operations_state",
    "index file_operations_undo_target",
    "table asset_groups",
    "table asset_members",
    "table decision_history",
    "table file_operation_events",
    "table file_operations",
    "table group_aliases",
    "table legacy_decision_evidence",
    "table project_decisions",
    "table project_info",
    "table project_rules",
    "table project_schema",
    "table session_snapshots",
};

// A project folder whose project.sqlite was written at a given version.
struct ProjectFolder {
    // Runs after the folder member is constructed, so database() already names a path in an
    // existing directory.
    explicit ProjectFolder(std::int64_t version) {
        test::writeVersionedDatabase(database(), version);
    }
    fs::path database() const { return folder / "project.sqlite"; }
    fs::path backups() const { return folder / "migration-backups"; }

    TempDirectory folder;
};

void makeFolder(const fs::path& path, fs::perms permissions) {
    fs::create_directory(path);
    // The mode is set in a second step because the umask may remove bits from a mode given at
    // creation, and the tests depend on the exact bits.
    fs::permissions(path, permissions);
}

// Opens the database and runs what opening a repository runs.
void migrateWithBackup(const ProjectFolder& project, std::chrono::milliseconds busyTimeout =
                                                         SQLiteConnection::defaultBusyTimeout) {
    SQLiteConnection db(project.database().string(), false, busyTimeout);
    // The order carries the guarantee: the copy must be made while the database still has its old
    // version. If the copy throws, migrate is not reached and the original keeps its version. The
    // connection closes on return and on a throw alike, so the checks that follow do not share the
    // file with it.
    ProjectSchema::preserveBeforeMigration(db, project.folder.path().string());
    ProjectSchema::migrate(db);
}

TEST(ProjectSchema, NewDatabaseGetsEveryTableAtVersion6) {
    TempDirectory folder;
    const auto path = folder / "project.sqlite";
    {
        SQLiteConnection db(path.string(), false);
        // With no schema stored yet there is nothing to preserve, so this call does nothing, as
        // the missing backup folder shows at the end.
        ProjectSchema::preserveBeforeMigration(db, folder.path().string());
        ProjectSchema::migrate(db);
        // Exactly one version row may exist; a table with two is refused as invalid, as a test
        // below shows.
        EXPECT_EQ(db.rows("SELECT version FROM project_schema").size(), 1u);
    }
    EXPECT_EQ(test::storedSchemaVersion(path), 6);
    EXPECT_EQ(test::schemaObjects(path), currentSchema);
    EXPECT_FALSE(fs::exists(folder / "migration-backups"));
}

// The acceptance case: a version-1 database reaches version 6 after a
// copy that the sqlite3 program itself finds sound, in rollback-journal mode
// and without companion files.
TEST(ProjectSchema, Version1MigratesAfterVerifiedBackup) {
    ProjectFolder project(1);
    migrateWithBackup(project);

    EXPECT_EQ(test::storedSchemaVersion(project.database()), 6);
    EXPECT_EQ(test::schemaObjects(project.database()), currentSchema);
    SQLiteConnection migrated(project.database().string(), true);
    EXPECT_EQ(migrated.rows("SELECT revision FROM project_info").front().integer("revision"), 3);
    // The columns come back in table order, so the last row is the last column of the migrated
    // table.
    const auto columns = migrated.rows("SELECT name FROM pragma_table_info('file_operations')");
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.back().string("name"), "key_place");

    const auto entries = folderEntries(project.backups());
    ASSERT_EQ(entries.size(), 1u) << "backups: " << entries.size();
    // The name gives the old and new versions, then a random version 4 UUID: the third group
    // starts with 4 and the fourth with 8, 9, a or b. The random part lets a later backup of the
    // same version sit beside this one.
    EXPECT_TRUE(std::regex_match(
        entries.front(), std::regex("project-v1-before-v6-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                    "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.sqlite")))
        << entries.front();
    const auto backup = (project.backups() / entries.front()).string();

    // Four statements give four output lines: ok from the integrity check, delete as the journal
    // mode, 1 as the stored version, and 0 because a version 1 database has no file_operations
    // table yet.
    const auto cli = test::runCommand({"sqlite3", "-readonly", backup,
                                       "PRAGMA integrity_check; PRAGMA journal_mode; SELECT "
                                       "version FROM project_schema; SELECT count(*) FROM "
                                       "sqlite_master WHERE name='file_operations';"});
    EXPECT_EQ(cli.exitCode, 0);
    EXPECT_EQ(cli.output, "ok\ndelete\n1\n0\n");
    // In rollback-journal mode the backup is complete in one file. A log beside it could hold
    // content that is lost when only the main file is copied elsewhere.
    EXPECT_FALSE(fs::exists(backup + "-wal"));
    EXPECT_FALSE(fs::exists(backup + "-shm"));

    struct stat status {};
    ASSERT_EQ(::stat(project.backups().c_str(), &status), 0);
    // Only the owner may enter the folder, since the copies hold the same data as the project.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(ProjectSchema, EveryOlderVersionIsCopiedThenBroughtToVersion6) {
    for (const std::int64_t version : {2, 3, 4, 5}) {
        ProjectFolder project(version);
        migrateWithBackup(project);
        EXPECT_EQ(test::storedSchemaVersion(project.database()), 6) << version;
        EXPECT_EQ(test::schemaObjects(project.database()), currentSchema) << version;
        const auto entries = folderEntries(project.backups());
        ASSERT_EQ(entries.size(), 1u) << version;
        // Version 3, for example, must give a name starting with project-v3-before-v6-, and the
        // copy must itself still be at version 3.
        const auto prefix = "project-v" + std::to_string(version) + "-before-v6-";
        EXPECT_TRUE(entries.front().starts_with(prefix)) << entries.front();
        EXPECT_EQ(test::storedSchemaVersion(project.backups() / entries.front()), version);
    }
}

TEST(ProjectSchema, Version6IsLeftAsItIsWithoutBackup) {
    ProjectFolder project(6);
    migrateWithBackup(project);
    EXPECT_EQ(test::storedSchemaVersion(project.database()), 6);
    // The database is already current, so no copy is made and not even the folder appears.
    EXPECT_FALSE(fs::exists(project.backups()));
}

// The read indexes come to a database opened after they were added, built
// over the journal it holds: a damaged record (its payload no JSON, or cut
// short) must not stop the project from opening, nor a later write of it.
TEST(ProjectSchema, ReadIndexesAreBuiltOverAJournalHoldingDamagedRecords) {
    ProjectFolder project(6);
    {
        SQLiteConnection db(project.database().string(), false);
        db.execute("INSERT INTO file_operations(operation_id,group_id,decision_revision,revision,"
                   "state,payload) VALUES('1d0a0000-0000-4000-8000-000000000001',"
                   "'8e0a9d1c-1111-4222-8333-944455566677',1,0,'queued',X'7B22706C616E223A')");
        // The stored version is already 6, yet migrate must still add any index that is missing,
        // and building it must cope with the damaged payload inserted above.
        ProjectSchema::migrate(db);
        // SQLite updates the affected indexes as part of each write, so a payload they cannot
        // interpret must not make the write itself fail.
        db.execute("UPDATE file_operations SET payload=X'00FF'");
    }
    EXPECT_EQ(test::schemaObjects(project.database()), currentSchema);
}

TEST(ProjectSchema, UnsupportedVersionsAreRefusedWithoutBackup) {
    struct Case {
        std::int64_t stored;
        const char* message;
    };
    // A stored 0 is refused like any other unknown version. It is not the same as a new database,
    // which has no version table at all and is given the full schema.
    const Case cases[] = {
        {7, "Unsupported project schema: 7"},
        {-1, "Unsupported project schema: -1"},
        {0, "Unsupported project schema: 0"},
    };
    for (const auto& c : cases) {
        ProjectFolder project(1);
        {
            SQLiteConnection db(project.database().string(), false);
            // Everything but the number is a valid version 1 database, so the refusal can only
            // come from the number.
            db.execute("UPDATE project_schema SET version=?", {SQLValue::integer(c.stored)});
        }
        const auto error = projectErrorOf([&] { migrateWithBackup(project); });
        EXPECT_EQ(describe(error), describe(ProjectError::incompatibleSchema(c.message)));
        // The version is checked before the backup starts, so a refused database leaves no folder
        // behind and keeps its stored number.
        EXPECT_FALSE(fs::exists(project.backups())) << c.stored;
        EXPECT_EQ(test::storedSchemaVersion(project.database()), c.stored);
    }
}

TEST(ProjectSchema, TwoVersionRowsAreRefusedWithoutBackup) {
    ProjectFolder project(2);
    {
        SQLiteConnection db(project.database().string(), false);
        // Both rows hold 2, so the values agree; the number of rows alone makes the table invalid.
        db.execute("INSERT INTO project_schema VALUES(2)");
    }
    const auto error = projectErrorOf([&] { migrateWithBackup(project); });
    EXPECT_EQ(describe(error),
              describe(ProjectError::incompatibleSchema("Invalid project schema version table")));
    EXPECT_FALSE(fs::exists(project.backups()));
    EXPECT_FALSE(test::schemaObjects(project.database()).empty());
}

// The backup succeeded, then the migration failed (here: another connection
// held the write lock past the busy timeout). The next opening uses the
// folder again, writes a second copy under its own name and migrates.
TEST(ProjectSchema, MigrationAfterFailedMigration) {
    ProjectFolder project(1);
    {
        SQLiteConnection holder(project.database().string(), false);
        // An immediate transaction blocks other writers but not readers. The backup only reads the
        // database and succeeds, while migrate needs the write lock and gives up after 50
        // milliseconds.
        holder.execute("BEGIN IMMEDIATE");
        const auto error =
            projectErrorOf([&] { migrateWithBackup(project, std::chrono::milliseconds(50)); });
        EXPECT_EQ(describe(error),
                  describe(ProjectError::storage("SQLite execute " + project.database().string() +
                                                 ": database is locked")));
        holder.execute("ROLLBACK");
    }
    EXPECT_EQ(test::storedSchemaVersion(project.database()), 1);
    const auto first = folderEntries(project.backups());
    // The backup from the failed attempt is complete and is kept, although no migration followed
    // it.
    ASSERT_EQ(first.size(), 1u);

    migrateWithBackup(project);
    EXPECT_EQ(test::storedSchemaVersion(project.database()), 6);
    const auto both = folderEntries(project.backups());
    ASSERT_EQ(both.size(), 2u);
    for (const auto& name : both) {
        EXPECT_TRUE(name.starts_with("project-v1-before-v6-")) << name;
        // Both copies are at version 1, because the failed migration had changed nothing when the
        // second copy was made.
        EXPECT_EQ(test::storedSchemaVersion(project.backups() / name), 1);
    }
    EXPECT_NE(std::find(both.begin(), both.end(), first.front()), both.end());
}

// A full disk fails the copy: that attempt's partial files go, so repeated
// openings do not pile up copies the size of the database; a completed backup
// of an earlier attempt stays. A private small tmpfs stands for the full disk.
TEST(ProjectSchema, FailedBackupOnAFullDiskLeavesNoPartialCopy) {
    TempDirectory mountPoint;
    const fs::path top = mountPoint.path();
    // Returns an empty string on success and otherwise the reason for skipping, which reaches
    // GTEST_SKIP below.
    const auto prepare = [&]() -> std::string {
        // A mount namespace of its own keeps the small disk out of sight of other processes and
        // lets it disappear with the child.
        if (::unshare(CLONE_NEWNS) != 0) {
            return "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
        }
        // Must come before the tmpfs mount: where mounts are shared, the new one would otherwise
        // propagate back to the parent namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zorvik-test", top.c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
            return "cannot mount a private tmpfs";
        }
        return {};
    };
    // Reports what it saw as text, which the parent compares; an expectation that failed in the
    // child would not count in the parent's test result.
    const auto body = [&]() -> std::string {
        const auto database = top / "project.sqlite";
        test::writeVersionedDatabase(database, 1);
        {
            SQLiteConnection db(database.string(), false);
            // The blob makes the database larger than 300,000 bytes, so a copy cannot fit into the
            // roughly 100,000 bytes left free further down.
            db.execute("INSERT INTO session_snapshots VALUES(2,1,randomblob(300000),0)");
        }
        std::string report;
        // An earlier attempt's completed backup, then a disk with room for
        // less than one more copy.
        {
            SQLiteConnection db(database.string(), false);
            ProjectSchema::preserveBeforeMigration(db, top.string());
        }
        report += "completed " + std::to_string(folderEntries(top / "migration-backups").size());
        struct statvfs space {};
        ::statvfs(top.c_str(), &space);
        // Free blocks times block size gives the free bytes. With 1,300,000 free, the filler takes
        // 1,200,000 and leaves 100,000. The comparison comes first because these numbers are
        // unsigned: subtracting from a smaller value would wrap round to a huge size.
        const auto free = space.f_bavail * space.f_frsize;
        const std::string filler(free > 100'000 ? free - 100'000 : 0, 'x');
        {
            std::FILE* file = std::fopen((top / "filler").c_str(), "wb");
            std::fwrite(filler.data(), 1, filler.size(), file);
            std::fclose(file);
        }
        SQLiteConnection db(database.string(), false);
        const auto error =
            projectErrorOf([&] { ProjectSchema::preserveBeforeMigration(db, top.string()); });
        // Keeps only the first word, the kind of error, so the result does not depend on the
        // wording of the message.
        report += " | " + describe(error).substr(0, describe(error).find(' ')) + " | ";
        for (const auto& name : folderEntries(top / "migration-backups")) {
            // A finished copy is reported as the plain word backup, because its name is random. A
            // partial file is reported by its full name, so a failure shows what was left behind.
            report += name.find(".partial") == std::string::npos ? "backup " : name + " ";
        }
        return report;
    };
    const auto run = test::inChild(prepare, body);
    // No answer means that the private disk could not be set up, which says nothing about the
    // backup, so the test is skipped with the reason.
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    // One backup before the disk filled up, a storage error from the second attempt, and
    // afterwards still only that one backup.
    EXPECT_EQ(*run.answer, "completed 1 | storage | backup ");
}

TEST(ProjectSchema, ExistingBackupEntryThatIsNotAPrivateFolderIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const ProjectFolder&)> prepare;
    };
    const Case cases[] = {
        {"folder readable by others",
         [](const ProjectFolder& p) {
             makeFolder(p.backups(), fs::perms(0755));
         }},
        {"folder writable by the group",
         [](const ProjectFolder& p) {
             makeFolder(p.backups(), fs::perms(0770));
         }},
        {"link to a private folder",
         [](const ProjectFolder& p) {
             // The target has the right mode, so the refusal can only be because the entry is a
             // link and not a folder itself.
             const auto target = p.folder / "elsewhere";
             makeFolder(target, fs::perms(0700));
             fs::create_directory_symlink(target, p.backups());
         }},
        {"file",
         [](const ProjectFolder& p) {
             p.folder.write("migration-backups", "x");
         }},
    };
    for (const auto& c : cases) {
        ProjectFolder project(1);
        c.prepare(project);
        const auto error = projectErrorOf([&] { migrateWithBackup(project); });
        // Each case ends in the same error that creating a folder over an existing entry gives;
        // the entry is neither repaired nor replaced.
        EXPECT_EQ(describe(error), describe(ProjectError::storage(
                                       "Create migration backup directory: File exists [17]")))
            << c.name;
        // Without a place for the backup there must be no migration either, so the database stays
        // at version 1.
        EXPECT_EQ(test::storedSchemaVersion(project.database()), 1) << c.name;
        // Nothing may have been written through the link into the folder it points to.
        EXPECT_TRUE(folderEntries(project.folder / "elsewhere").empty()) << c.name;
    }
}

TEST(ProjectSchema, ExistingBackupFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    ProjectFolder project(1);
    makeFolder(project.backups(), fs::perms(0700));
    // The mode is correct and only the owner differs. The test runs as root, which could write
    // there regardless, so the refusal has to come from an explicit check of ownership.
    ASSERT_EQ(::chown(project.backups().c_str(), 65534, 65534), 0);
    const auto error = projectErrorOf([&] { migrateWithBackup(project); });
    EXPECT_EQ(describe(error), describe(ProjectError::storage(
                                   "Create migration backup directory: File exists [17]")));
    EXPECT_TRUE(folderEntries(project.backups()).empty());
}

TEST(ProjectSchema, MissingProjectFolderIsNotCreatedForTheBackup) {
    ProjectFolder project(1);
    SQLiteConnection db(project.database().string(), false);
    // Two levels are missing, and the database itself lies elsewhere and is sound. Creating the
    // parents would make a project folder that nobody asked for, so the call fails and gone must
    // not appear.
    const auto elsewhere = project.folder / "gone" / "deeper";
    const auto error =
        projectErrorOf([&] { ProjectSchema::preserveBeforeMigration(db, elsewhere.string()); });
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("Create migration backup directory: No such file or "
                                             "directory [2]")));
    EXPECT_FALSE(fs::exists(project.folder / "gone"));
}

TEST(ProjectSchema, OneUndoPerOperation) {
    TempDirectory folder;
    SQLiteConnection db((folder / "project.sqlite").string(), false);
    ProjectSchema::migrate(db);
    db.execute("INSERT INTO asset_groups VALUES('g','key',X'5B5D')");
    // Passing a null undoOf stores SQL NULL, which marks an ordinary operation. Each call uses its
    // own decision revision, so the rows differ in more than their ID.
    const auto insert = [&](const char* id, int decision, const char* undoOf) {
        db.execute("INSERT INTO file_operations(operation_id,group_id,decision_revision,revision,"
                   "state,payload,undo_of) VALUES(?,'g',?,0,'queued',X'7B7D',?)",
                   {SQLValue::text(id), SQLValue::integer(decision),
                    undoOf ? SQLValue::text(undoOf) : SQLValue::null()});
    };
    insert("forward", 1, nullptr);
    // Two rows without an undo target are allowed, since a unique index in SQLite treats NULL
    // values as distinct from each other.
    insert("second forward", 2, nullptr);
    insert("undo", 3, "forward");
    // The operation forward already has an undo, so the database itself refuses a second one,
    // whatever the calling code checked before.
    const auto error = projectErrorOf([&] { insert("second undo", 4, "forward"); });
    EXPECT_EQ(describe(error), describe(ProjectError::storage(
                                   "SQLite execute " + db.path() +
                                   ": UNIQUE constraint failed: file_operations.undo_of")));
    // An undo must also name an operation that exists. SQLite enforces this only on connections
    // with foreign keys switched on, so the error shows that this connection has them on.
    const auto unknown = projectErrorOf([&] { insert("orphan undo", 5, "nothing"); });
    EXPECT_EQ(describe(unknown),
              describe(ProjectError::storage("SQLite execute " + db.path() +
                                             ": FOREIGN KEY constraint failed")));
}

} // namespace
} // namespace zorvik
