/*
 * Tests how Catalog::open creates, migrates or refuses a catalogue file, judged from outside
 * through SQLite itself. Old files are built by running the first migration steps on a raw
 * connection; Catalog::open then brings them to version 7, and the resulting schema text is
 * compared with that of a fresh file. Further cases check that refused or failed opens leave the
 * file as it was, that rows survive the last step, and that a held write lock only delays a
 * migration.
 */
#include "CatalogTestSupport.h"

#include "native/index/catalog/catalog_schema.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/ThreadState.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using zorvik::Catalog;
using zorvik::test::exec;
using zorvik::test::RawConnection;
using zorvik::test::scalar;
using zorvik::test::TempDirectory;

namespace schema = zorvik::catalog_schema;

// The schema as the sqlite3 shell prints it.
std::string dotSchema(const std::string& path) {
    // The shell runs as a separate process, so it sees only what has been committed to the file.
    // The path stands between single quotes: spaces are fine, but a single quote in it would end
    // the argument early.
    const std::string command = "sqlite3 '" + path + "' .schema";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    std::size_t count = 0;
    // fread may return less than a full buffer, so just the bytes counted are appended; 0 means
    // the end of the output.
    while ((count = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        text.append(buffer, count);
    }
    return text;
}

// A file at user version `version`, made by the first `version` steps.
void makeVersion(const std::string& path, int version) {
    RawConnection db(path);
    // Steps count from 0, so version 3 runs steps 0, 1 and 2. Nothing here sets user_version; the
    // check below relies on the steps setting it themselves.
    for (int step = 0; step < version; ++step) {
        exec(db.get(), schema::migrationStep(step));
    }
    ASSERT_EQ(scalar(db.get(), "PRAGMA user_version"), version);
}

TEST(CatalogSchema, FreshFileEqualsOneMigratedStepByStepFromEveryVersion) {
    TempDirectory dir;
    const std::string fresh = (dir / "fresh.sqlite").string();
    {
        auto catalog = Catalog::open(fresh);
        ASSERT_TRUE(catalog.ok()) << catalog.error();
        EXPECT_EQ(scalar(catalog->connection(), "PRAGMA user_version"), 7);
        EXPECT_EQ(scalar(catalog->connection(), "PRAGMA foreign_keys"), 1);
    }
    const std::string expected = dotSchema(fresh);
    {
        RawConnection db(fresh);
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name "
                                   "IN ('photos','raw_exposure','cluster_memberships')"),
                  3);
        // SQLite gives the indexes it makes for PRIMARY KEY and UNIQUE constraints names starting
        // with sqlite_autoindex, so this counts only the ones created explicitly.
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                                   "name NOT LIKE 'sqlite_autoindex%'"),
                  8);
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM pragma_table_info('photos')"), 36);
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM pragma_table_info('raw_exposure')"), 19);
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM pragma_table_info('cluster_memberships')"),
                  7);
    }
    // The search covers the text of whole statements, so the name may not linger as a table or
    // inside a reference from another statement.
    EXPECT_EQ(expected.find("cluster_memberships_v7"), std::string::npos);

    // 7 is current, so 1 to 6 are the older versions to start from. The comparison is on text: a
    // migrated table must match in wording and column order, not just in meaning.
    for (int version = 1; version <= 6; ++version) {
        const std::string old = (dir / ("v" + std::to_string(version) + ".sqlite")).string();
        makeVersion(old, version);
        auto catalog = Catalog::open(old);
        ASSERT_TRUE(catalog.ok()) << version << ": " << catalog.error();
        EXPECT_EQ(scalar(catalog->connection(), "PRAGMA user_version"), 7);
        EXPECT_EQ(dotSchema(old), expected) << "from version " << version;
    }
}

TEST(CatalogSchema, OpeningACurrentFileChangesNothing) {
    TempDirectory dir;
    const std::string path = (dir / "catalog.sqlite").string();
    { auto first = Catalog::open(path); }
    RawConnection raw(path);
    // data_version changes on a connection when another connection commits to the file, and values
    // from different connections can't be compared. So raw stays open across the second
    // Catalog::open and is asked both times.
    const auto changeCounter = scalar(raw.get(), "PRAGMA data_version");
    const std::string before = dotSchema(path);
    auto again = Catalog::open(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dotSchema(path), before);
    EXPECT_EQ(scalar(raw.get(), "PRAGMA data_version"), changeCounter);
}

TEST(CatalogSchema, RefusesVersionsItDoesNotKnowAndLeavesThemAlone) {
    TempDirectory dir;
    // 8 is one past the current version, and -1 lies below the range. Adding 10 gives the file
    // names v18 and v9, without a minus sign.
    for (int version : {8, -1}) {
        const std::string path = (dir / ("v" + std::to_string(version + 10) + ".sqlite")).string();
        {
            RawConnection db(path);
            // This one-column photos table is unlike the real one, and its row makes a dropped,
            // rebuilt or emptied table show up below.
            exec(db.get(), "CREATE TABLE photos(x); INSERT INTO photos VALUES(42);");
            exec(db.get(), "PRAGMA user_version=" + std::to_string(version));
        }
        auto catalog = Catalog::open(path);
        EXPECT_EQ(catalog.error(), "unsupported catalog schema version") << version;
        RawConnection db(path);
        EXPECT_EQ(scalar(db.get(), "PRAGMA user_version"), version);
        EXPECT_EQ(scalar(db.get(), "SELECT x FROM photos"), 42);
        EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM sqlite_master"), 1);
    }
}

TEST(CatalogSchema, AFailedStepLeavesTheFileAtItsVersion) {
    TempDirectory dir;
    // Version 0 holding a table named photos: the first step fails.
    const std::string taken = (dir / "taken.sqlite").string();
    {
        RawConnection db(taken);
        exec(db.get(), "CREATE TABLE photos(x)");
    }
    // The message is SQLite's own text, so open has to pass it on unchanged.
    EXPECT_EQ(Catalog::open(taken).error(), "table photos already exists");

    // Version 0 holding raw_exposure: steps 1 and 2 run, step 3 fails, and
    // nothing of the earlier steps stays.
    const std::string late = (dir / "late.sqlite").string();
    {
        RawConnection db(late);
        exec(db.get(), "CREATE TABLE raw_exposure(x)");
    }
    EXPECT_EQ(Catalog::open(late).error(), "table raw_exposure already exists");
    RawConnection db(late);
    // user_version is stored in the database file and rolls back with a transaction. With a
    // separate commit for each step, the version would be 2 here.
    EXPECT_EQ(scalar(db.get(), "PRAGMA user_version"), 0);
    EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name='photos'"), 0);
}

TEST(CatalogSchema, Version6MembershipsSurviveTheRebuild) {
    TempDirectory dir;
    const std::string path = (dir / "v6.sqlite").string();
    makeVersion(path, 6);
    {
        RawConnection db(path);
        // The photos go in first because RawConnection turns foreign keys on and a membership
        // names its photo by path.
        exec(db.get(), "INSERT INTO photos(path,mtime_ns,size_bytes) VALUES('/a.jpg',1,2),"
                       "('/b.jpg',3,4)");
        // There is no column list, so the values follow the version 6 column order. Time 3 and
        // size 4 differ in the second row, so a copy that swapped them would fail the size check
        // below. That row also has a NULL fingerprint, which the copy must accept.
        exec(db.get(), "INSERT INTO cluster_memberships VALUES"
                       "('/a.jpg',1,2,'00000000000000ff','v1','/a.jpg','burst'),"
                       "('/b.jpg',3,4,NULL,'v1','/a.jpg','burst')");
    }
    auto catalog = Catalog::open(path);
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    sqlite3* db = catalog->connection();
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM cluster_memberships WHERE cluster_id='/a.jpg' "
                         "AND kind='burst' AND fingerprint_version='v1'"),
              2);
    EXPECT_EQ(scalar(db, "SELECT source_size_bytes FROM cluster_memberships "
                         "WHERE photo_path='/b.jpg'"),
              4);
    // The rebuilt table must accept both of these kinds. The last update calls sqlite3_exec
    // directly because exec would report the expected refusal as a test failure.
    exec(db, "UPDATE cluster_memberships SET kind='unknown_time' WHERE photo_path='/a.jpg'");
    exec(db, "UPDATE cluster_memberships SET kind='unknown_fingerprint' WHERE photo_path='/b.jpg'");
    EXPECT_NE(
        sqlite3_exec(db, "UPDATE cluster_memberships SET kind='other'", nullptr, nullptr, nullptr),
        SQLITE_OK);
}

TEST(CatalogSchema, DeletingAPhotoCascades) {
    TempDirectory dir;
    const std::string path = (dir / "catalog.sqlite").string();
    auto catalog = zorvik::test::openCatalog(path);
    sqlite3* db = catalog.connection();
    exec(db, "INSERT INTO photos(path,mtime_ns,size_bytes) VALUES('/a.ARW',1,2)");
    // The 19 values match the 19 columns of raw_exposure, and the 7 below those of
    // cluster_memberships. Without column lists, an added column needs a value here too.
    exec(db, "INSERT INTO raw_exposure VALUES('/a.ARW',4,0,100,1,0,0,0,0,2,0,0,0,0,1,0,0,0,0)");
    exec(db, "INSERT INTO cluster_memberships VALUES('/a.ARW',1,2,NULL,'v','/a.ARW','singleton')");
    // SQLite cascades only if foreign_keys is on for the connection that deletes, so this relies
    // on Catalog::open having turned it on.
    exec(db, "DELETE FROM photos");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM raw_exposure"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM cluster_memberships"), 0);
}

TEST(CatalogSchema, OpenFailures) {
    TempDirectory dir;
    EXPECT_EQ(Catalog::open("").error(), "catalog path is empty");
    // SQLite creates a missing file but not a missing directory.
    EXPECT_EQ(Catalog::open((dir / "missing" / "catalog.sqlite").string()).error(),
              "unable to open database file");
}

TEST(CatalogSchema, TwoConnectionsMigrateAnOldFileOnce) {
    TempDirectory dir;
    const std::string path = (dir / "v1.sqlite").string();
    makeVersion(path, 1);
    RawConnection holder(path);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything, so no other
    // connection can start a write before the COMMIT.
    exec(holder.get(), "BEGIN IMMEDIATE");
    std::vector<zorvik::Result<Catalog>> results;
    std::promise<pid_t> opener;
    // The thread publishes its id before it calls open, so that the main thread can watch it. Only
    // this thread touches results until the join, so the vector needs no lock.
    std::thread first([&] {
        opener.set_value(zorvik::test::currentThreadId());
        results.emplace_back(Catalog::open(path));
    });
    // The opener waits for the write lock within its busy timeout: it sleeps
    // in SQLite's busy handler.
    EXPECT_TRUE(zorvik::test::waitUntilAsleep(opener.get_future().get()));
    // Committing before the opener sleeps could let it through without meeting the lock. The wait
    // above uses EXPECT because leaving the test early with an unjoined thread would terminate the
    // program.
    exec(holder.get(), "COMMIT");
    first.join();
    ASSERT_TRUE(results.front().ok()) << results.front().error();
    auto second = Catalog::open(path);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(scalar(second->connection(), "PRAGMA user_version"), 7);
}

} // namespace
