/*
 * Pins down the behaviour of the SQLite wrapper that the persistence code builds on, against real
 * database files in temporary directories. It follows values from binding through storage to the
 * strict column accessors, then statements, scripts and transactions through their failures,
 * comparing complete error texts. Locking is tested with several connections to one file, where
 * one holds the write lock while another waits, fails or runs its body again. The last tests cover
 * opening, with its settings and file names, and the backup copy. Mistakes in the caller's values
 * are expected as invalid errors, failures of the database as storage errors.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

// Gives each test its own database with one open writable connection and the table t. The columns
// of t have no declared type, so SQLite stores a value in the kind it was bound with and converts
// nothing.
class SQLiteConnectionTest : public ::testing::Test {
protected:
    SQLiteConnectionTest() : path((directory / "test.sqlite").string()), db(path, false) {
        db.execute("CREATE TABLE t(a, b)");
    }

    std::int64_t count() { return db.rows("SELECT COUNT(*) AS n FROM t").front().integer("n"); }

    // Declared in the order of use: path is built from directory and db opens path. Destruction
    // runs backwards, so the connection is closed before the directory goes.
    TempDirectory directory;
    std::string path;
    SQLiteConnection db;
};

TEST_F(SQLiteConnectionTest, ValuesRoundTripWithTheirKinds) {
    // Contains both ends of the 64-bit range, empty text, text outside ASCII and a blob with zero
    // bytes inside, where a conversion or a length taken up to the first zero would show.
    const std::vector<SQLValue> values = {
        SQLValue::integer(std::numeric_limits<std::int64_t>::min()),
        SQLValue::integer(std::numeric_limits<std::int64_t>::max()),
        SQLValue::real(-0.1),
        SQLValue::text(""),
        SQLValue::text("Grüße 写真"),
        SQLValue::blob(SQLValue::Blob{0, 1, 0, 255}),
        // Bound as a zero-length blob, never as NULL.
        SQLValue::blob(SQLValue::Blob{}),
        SQLValue::null(),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Column a holds the index, so ORDER BY a returns the rows in the order of `values`.
        db.execute("INSERT INTO t VALUES(?,?)",
                   {SQLValue::integer(static_cast<std::int64_t>(i)), values[i]});
    }
    const auto rows = db.rows("SELECT a, b, typeof(b) AS type FROM t ORDER BY a");
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(rows[i].columns.at("b"), values[i]) << "value " << i;
    }
    // typeof is SQLite's own view of what was stored. It tells the empty blob of row 6 from the
    // NULL of row 7 independently of how the wrapper reads them.
    EXPECT_EQ(rows[6].string("type"), "blob");
    EXPECT_EQ(rows[6].data("b"), SQLValue::Blob{});
    EXPECT_EQ(rows[7].string("type"), "null");
}

TEST_F(SQLiteConnectionTest, RefusedValuesReachNothing) {
    struct Case {
        const char* name;
        SQLValue value;
        const char* message;
    };
    // The text with a NUL is built with an explicit length of 3, since the literal alone would end
    // at the NUL. The byte e9 at the end of the last case starts a longer UTF-8 sequence that
    // never comes.
    const Case cases[] = {
        {"NaN", SQLValue::real(std::numeric_limits<double>::quiet_NaN()), "Nonfinite SQL value"},
        {"infinity", SQLValue::real(-std::numeric_limits<double>::infinity()),
         "Nonfinite SQL value"},
        {"NUL in text", SQLValue::text(std::string("a\0b", 3)), "Invalid SQL text"},
        {"text that is not UTF-8", SQLValue::text("caf\xe9"), "Invalid SQL text"},
    };
    for (const auto& c : cases) {
        const auto error =
            projectErrorOf([&] { db.execute("INSERT INTO t VALUES(1,?)", {c.value}); });
        EXPECT_EQ(describe(error), describe(ProjectError::invalid(c.message))) << c.name;
    }
    // The checks come before the insert runs, so none of the refused values leaves a row behind.
    EXPECT_EQ(count(), 0);
}

TEST_F(SQLiteConnectionTest, ParameterCountMustMatch) {
    // One value too few and one too many for two placeholders. SQLite itself would treat an
    // unbound parameter as NULL, so a missing value would otherwise be stored silently.
    for (const auto& values : {std::vector<SQLValue>{SQLValue::integer(1)},
                               std::vector<SQLValue>{SQLValue::integer(1), SQLValue::integer(2),
                                                     SQLValue::integer(3)}}) {
        const auto error = projectErrorOf([&] { db.execute("INSERT INTO t VALUES(?,?)", values); });
        EXPECT_EQ(describe(error),
                  describe(ProjectError::invalid("SQLite parameter count mismatch")));
    }
    EXPECT_EQ(count(), 0);
}

TEST_F(SQLiteConnectionTest, RowsAndStrictAccessors) {
    EXPECT_TRUE(db.rows("SELECT a FROM t").empty());
    db.execute("INSERT INTO t VALUES(1,NULL)");
    // execute() runs a query and discards its rows.
    EXPECT_NO_THROW(db.execute("SELECT * FROM t"));

    const auto rows = db.rows("SELECT a AS x, 'first' AS same, 'second' AS same, b FROM t");
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.front();
    EXPECT_EQ(row.integer("x"), 1);
    // Columns are kept by name, so of two with the same name the later one wins. Four selected
    // columns therefore give three entries: x, same and b.
    EXPECT_EQ(row.string("same"), "second");
    EXPECT_EQ(row.columns.size(), 3u);

    struct Case {
        std::function<void()> read;
        const char* message;
    };
    // The accessors convert nothing: NULL is not read as 0 and the integer 1 is not read as text.
    // A column that does not exist gives the same message as one of the wrong kind.
    const Case cases[] = {
        {[&] { (void)row.integer("b"); }, "Expected integer column: b"},
        {[&] { (void)row.integer("missing"); }, "Expected integer column: missing"},
        {[&] { (void)row.string("x"); }, "Expected text column: x"},
        {[&] { (void)row.data("same"); }, "Expected blob column: same"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(projectErrorOf(c.read)), describe(ProjectError::storage(c.message)));
    }
}

// Rows read in place are as strict as copied ones, and a callback may run
// other statements, even so many that the statement cache starts over, or the
// same query again, without disturbing the loop that calls it.
TEST_F(SQLiteConnectionTest, RowsReadInPlaceAreStrictAndSurviveStatementsInTheirCallback) {
    db.execute("INSERT INTO t VALUES(1,NULL)");
    db.execute("INSERT INTO t VALUES(2,X'')");
    db.execute("INSERT INTO t VALUES(3,'three')");
    // Binding refuses broken text, so the cast is used to get bytes that are not UTF-8 into a text
    // value.
    db.execute("INSERT INTO t VALUES(4,CAST(X'6361668e' AS TEXT))");
    struct Case {
        const char* sql;
        std::function<void(const SQLColumns&)> read;
        const char* message;
    };
    // The callbacks address columns by index, but the messages name them as the query does: x in
    // the second case, not a.
    const Case cases[] = {
        {"SELECT a,b FROM t WHERE a=1", [](const SQLColumns& row) { (void)row.integer(1); },
         "Expected integer column: b"},
        {"SELECT a AS x FROM t WHERE a=1", [](const SQLColumns& row) { (void)row.text(0); },
         "Expected text column: x"},
        {"SELECT b FROM t WHERE a=3", [](const SQLColumns& row) { (void)row.blob(0); },
         "Expected blob column: b"},
        {"SELECT b FROM t WHERE a=4", [](const SQLColumns& row) { (void)row.text(0); },
         "Invalid UTF-8 database column: b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // An error thrown inside the callback leaves each() as it was thrown.
        EXPECT_EQ(describe(projectErrorOf([&] { db.each(c.sql, {}, c.read); })),
                  describe(ProjectError::storage(c.message)));
    }

    std::vector<std::string> seen;
    const std::string query = "SELECT a,b FROM t WHERE a<? ORDER BY a";
    // The limit 4 selects rows 1 to 3 and so leaves out the row with broken text, which could not
    // be read below.
    db.each(query, {SQLValue::integer(4)}, [&](const SQLColumns& row) {
        // The row is read into `text` before any other statement runs, so the result does not
        // depend on the row's memory lasting through them.
        const auto a = row.integer(0);
        std::string text = std::to_string(a) + ":";
        if (row.isNull(1)) {
            text += "null";
        } else if (a == 2) {
            text += "blob" + std::to_string(row.blob(1).size());
        } else {
            text += std::string(row.text(1));
        }
        // 300 distinct statements, then this very query again.
        for (int i = 0; i < 300; ++i) {
            (void)db.rows("SELECT " + std::to_string(i) + " AS n");
        }
        std::int64_t inner = 0;
        // The same SQL with the limit 3 counts rows 1 and 2. If it shared the running statement,
        // binding 3 would cut the outer loop short and the third row would be missing from `seen`.
        db.each(query, {SQLValue::integer(3)}, [&](const SQLColumns&) { ++inner; });
        seen.push_back(text + "/" + std::to_string(inner));
    });
    // Each entry is the row number, its content and the inner count: row 2 holds an empty blob and
    // the inner query found two rows, hence 2:blob0/2.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:null/2", "2:blob0/2", "3:three/2"}));
    // The query is still cached and answers again.
    std::int64_t again = 0;
    db.each(query, {SQLValue::integer(4)}, [&](const SQLColumns&) { ++again; });
    EXPECT_EQ(again, 3);
}

TEST_F(SQLiteConnectionTest, StoredTextThatIsNotUTF8IsRefusedOnReading) {
    db.execute("INSERT INTO t VALUES(1, CAST(X'6361668e' AS TEXT))");
    // One bad value fails the whole read; rows() returns no partial result and no repaired text.
    const auto error = projectErrorOf([&] { (void)db.rows("SELECT b FROM t"); });
    EXPECT_EQ(describe(error), describe(ProjectError::storage("Invalid UTF-8 database column: b")));
}

TEST_F(SQLiteConnectionTest, FailuresNameOperationPathAndSQLiteMessage) {
    struct Case {
        std::function<void()> run;
        std::string message;
    };
    // The messages also show when a failure occurs. A comment yields no statement although SQLite
    // reports no error, hence "not an error". abs of the smallest integer has no positive
    // counterpart in 64 bits, which SQLite finds out only while running, so that case reads
    // "query" and not "prepare".
    const Case cases[] = {
        {[&] { db.execute("SELEKT 1"); },
         "SQLite prepare " + path + ": near \"SELEKT\": syntax error"},
        {[&] { db.execute("-- only a comment"); }, "SQLite prepare " + path + ": not an error"},
        {[&] { db.execute("INSERT INTO missing VALUES(1)"); },
         "SQLite prepare " + path + ": no such table: missing"},
        {[&] { (void)db.rows("SELECT abs(?)", {SQLValue::integer(INT64_MIN)}); },
         "SQLite query " + path + ": integer overflow"},
        {[&] { db.script("CREATE TABLE u(x); CREATE TABLE u(x);"); },
         "SQLite script " + path + ": table u already exists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(projectErrorOf(c.run)), describe(ProjectError::storage(c.message)));
    }
    // The statement before the failing one of a script keeps its effect.
    EXPECT_NO_THROW(db.execute("SELECT * FROM u"));
}

TEST_F(SQLiteConnectionTest, FailedStatementInsideTransactionRollsEverythingBack) {
    db.execute("CREATE TABLE unique_values(v UNIQUE)");
    db.execute("INSERT INTO unique_values VALUES(1)");
    const auto error = projectErrorOf([&] {
        db.transaction([&] {
            db.execute("INSERT INTO t VALUES(1,2)");
            // A constraint failure by itself undoes only this statement in SQLite. The first
            // insert disappears because transaction() rolls back when the body throws.
            db.execute("INSERT INTO unique_values VALUES(1)");
        });
    });
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("SQLite execute " + path +
                                             ": UNIQUE constraint failed: unique_values.v")));
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(db.isValid());
    // Autocommit is on again, so no transaction was left open on the connection.
    EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1);

    // The body's own error arrives unchanged, and the connection goes on.
    const auto own = projectErrorOf([&] {
        db.transaction([&] {
            db.execute("INSERT INTO t VALUES(1,2)");
            throw ProjectError::conflict("Stop here");
        });
    });
    EXPECT_EQ(describe(own), describe(ProjectError::conflict("Stop here")));
    EXPECT_EQ(count(), 0);
    // The result of the body is passed through after the commit.
    EXPECT_EQ(db.transaction([&] {
        db.execute("INSERT INTO t VALUES(1,2)");
        return 42;
    }),
              42);
    EXPECT_EQ(count(), 1);
}

TEST_F(SQLiteConnectionTest, TransactionsDoNotNest) {
    const auto error = projectErrorOf([&] {
        db.transaction([&] {
            db.execute("INSERT INTO t VALUES(1,2)");
            // The inner call fails at its own BEGIN. Its error leaves the outer body, so the outer
            // transaction rolls back as well and the insert before it is lost.
            db.transaction([] {});
        });
    });
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("SQLite execute " + path +
                                             ": cannot start a transaction within a transaction")));
    EXPECT_EQ(count(), 0);
}

// SQLite's authorizer refuses to prepare "ROLLBACK": the one way to make a
// rollback fail on demand.
int refuseRollback(void*, int action, const char* argument, const char*, const char*, const char*) {
    // For SQLITE_TRANSACTION the first argument names the operation. BEGIN and COMMIT still pass,
    // so the transaction starts normally and fails only when it is to be undone.
    return action == SQLITE_TRANSACTION && argument != nullptr &&
                   std::strcmp(argument, "ROLLBACK") == 0
               ? SQLITE_DENY
               : SQLITE_OK;
}

TEST_F(SQLiteConnectionTest, FailedRollbackMakesTheConnectionUnusable) {
    sqlite3_set_authorizer(db.handle(), refuseRollback, nullptr);
    const auto error = projectErrorOf([&] {
        db.transaction([&] {
            db.execute("INSERT INTO t VALUES(1,2)");
            throw ProjectError::conflict("Operation changed");
        });
    });
    // Both causes appear in one message: the error of the body, which would otherwise be hidden,
    // and that of the rollback.
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("Transaction failed: Operation changed; rollback "
                                             "failed: SQLite prepare " +
                                             path + ": not authorized")));
    // After a failed rollback the transaction may still be open, and later statements would
    // silently become part of it. The connection therefore refuses further work, both single
    // statements and scripts.
    EXPECT_FALSE(db.isValid());

    const auto statement = projectErrorOf([&] { (void)db.rows("SELECT 1"); });
    EXPECT_EQ(describe(statement),
              describe(ProjectError::storage("Database requires reopening after failed rollback: " +
                                             path)));
    const auto script = projectErrorOf([&] { db.script("SELECT 1"); });
    EXPECT_EQ(describe(script),
              describe(ProjectError::storage("Database requires reopening: " + path)));

    // Another connection never sees the write.
    SQLiteConnection other(path, true);
    EXPECT_EQ(other.rows("SELECT COUNT(*) AS n FROM t").front().integer("n"), 0);
}

TEST_F(SQLiteConnectionTest, WriteBlockedByAnotherConnectionFailsAfterTheBusyTimeout) {
    SQLiteConnection holder(path, false);
    holder.execute("BEGIN IMMEDIATE");
    // The holder keeps its transaction open, so the write lock stays taken until the COMMIT below.
    holder.execute("INSERT INTO t VALUES(1,1)");

    constexpr std::chrono::milliseconds timeout{60};
    SQLiteConnection waiting(path, false, timeout);
    const auto started = std::chrono::steady_clock::now();
    const auto error = projectErrorOf([&] { waiting.execute("INSERT INTO t VALUES(2,2)"); });
    // Proves that the connection waited for the full 60 ms and did not fail at the first attempt.
    // Only the lower bound is checked, because a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, timeout);
    EXPECT_EQ(describe(error),
              describe(ProjectError::storage("SQLite execute " + path + ": database is locked")));
    // Even an empty body fails, so transaction() takes the write lock on entry. As nothing was
    // begun, there is nothing to roll back and the connection stays valid.
    const auto transaction = projectErrorOf([&] { waiting.transaction([] {}); });
    EXPECT_EQ(describe(transaction), describe(error));
    EXPECT_TRUE(waiting.isValid());

    holder.execute("COMMIT");
    waiting.execute("INSERT INTO t VALUES(2,2)");
    // One row from the holder and one from the retry; the attempts that failed left nothing.
    EXPECT_EQ(waiting.rows("SELECT COUNT(*) AS n FROM t").front().integer("n"), 2);
}

// A read-first body whose snapshot another connection wrote past (committed,
// or still writing when the body wants the lock) cannot upgrade: SQLite fails
// that first write at once, whatever the busy timeout. The body runs again
// under the write lock on the current rows, and its result is the second
// run's; nothing of the first run is stored.
TEST_F(SQLiteConnectionTest, ReadFirstBodyRunsAgainUnderTheWriteLockAfterAnotherWriter) {
    struct Case {
        const char* name;
        bool otherStillWriting;
    };
    for (const Case c : {Case{"committed", false}, Case{"writing", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases use the same table, so each starts from zero rows.
        db.execute("DELETE FROM t");
        SQLiteConnection other(path, false);
        int runs = 0;
        std::thread committer;
        // The committer has to watch the thread that runs the body, so its ID is taken here,
        // outside the new thread.
        const pid_t writer = test::currentThreadId();
        const auto total = db.readFirstTransaction([&] {
            ++runs;
            // Reading first fixes the snapshot of this run. The first run sees 0 rows, the second
            // sees the other connection's row and gets 1.
            const auto seen = db.rows("SELECT COUNT(*) AS n FROM t").front().integer("n");
            // Only the first run interferes. The second holds the write lock, and a BEGIN
            // IMMEDIATE on the other connection would be stuck behind it.
            if (runs == 1) {
                other.execute("BEGIN IMMEDIATE");
                other.execute("INSERT INTO t VALUES('other',0)");
                if (!c.otherStillWriting) {
                    other.execute("COMMIT");
                } else {
                    // Commits while the second run waits for the lock: it
                    // sleeps in SQLite's busy handler (the first run's write
                    // fails at once, without waiting).
                    committer = std::thread([&other, writer] {
                        EXPECT_TRUE(test::waitUntilAsleep(writer));
                        other.execute("COMMIT");
                    });
                }
            }
            // The first write of the body, and the point where the first run fails because its
            // snapshot is out of date.
            db.execute("INSERT INTO t VALUES('mine',?)", {SQLValue::integer(seen)});
            return seen + 1;
        });
        // The thread uses `other`, so it must have ended before that connection is destroyed at
        // the end of this pass.
        if (committer.joinable()) {
            committer.join();
        }
        EXPECT_EQ(runs, 2);
        // The second run saw 1 and returned 1 + 1 = 2; a result of 1 would come from the discarded
        // first run. The stored b of 1 shows the same for the row.
        EXPECT_EQ(total, 2);
        const auto rows = db.rows("SELECT a,b FROM t ORDER BY a");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].string("a"), "mine");
        EXPECT_EQ(rows[0].integer("b"), 1);
        EXPECT_EQ(rows[1].string("a"), "other");
        EXPECT_TRUE(db.isValid());
    }
    // Any other failure rolls back without a second run.
    int runs = 0;
    const auto error = projectErrorOf([&] {
        db.readFirstTransaction([&] {
            ++runs;
            db.execute("INSERT INTO t VALUES(1,2)");
            throw ProjectError::conflict("Operation changed");
        });
    });
    EXPECT_EQ(describe(error), describe(ProjectError::conflict("Operation changed")));
    EXPECT_EQ(runs, 1);
    // The two rows are those of the last case above; the insert of the failed body is gone.
    EXPECT_EQ(count(), 2);
}

TEST(SQLiteConnectionOpening, WritableCreatesWriteAheadLogDatabaseReadOnlyNeedsTheFile) {
    TempDirectory directory;
    const auto path = (directory / "new.sqlite").string();
    {
        SQLiteConnection db(path, false);
        // The settings are read back from the open connection, since several of them belong to the
        // connection and not to the file. Foreign keys, for instance, are off in SQLite unless
        // switched on. A negative cache_size counts KiB, so -8192 means 8 MiB, and synchronous 2
        // is FULL.
        EXPECT_EQ(db.rows("PRAGMA journal_mode").front().string("journal_mode"), "wal");
        EXPECT_EQ(db.rows("PRAGMA synchronous").front().integer("synchronous"), 2);
        EXPECT_EQ(db.rows("PRAGMA foreign_keys").front().integer("foreign_keys"), 1);
        EXPECT_EQ(db.rows("PRAGMA cache_size").front().integer("cache_size"), -8192);
        EXPECT_EQ(db.rows("PRAGMA mmap_size").front().integer("mmap_size"), 0);
        EXPECT_EQ(db.path(), path);
    }
    EXPECT_TRUE(std::filesystem::exists(path));

    const auto missing = (directory / "missing.sqlite").string();
    const auto error = projectErrorOf([&] { SQLiteConnection(missing, true); });
    EXPECT_EQ(describe(error), describe(ProjectError::storage("SQLite open " + missing +
                                                              ": unable to open database file")));
    // A failed read-only open must not leave an empty database behind, which a later open would
    // take for a real one.
    EXPECT_FALSE(std::filesystem::exists(missing));

    SQLiteConnection readOnly(path, true);
    EXPECT_EQ(readOnly.rows("PRAGMA mmap_size").front().integer("mmap_size"), 0);
    // The connection accepts the statement and fails when it runs, so the message says "execute"
    // and not "prepare".
    const auto write = projectErrorOf([&] { readOnly.execute("CREATE TABLE t(a)"); });
    EXPECT_EQ(describe(write),
              describe(ProjectError::storage("SQLite execute " + path +
                                             ": attempt to write a readonly database")));
}

TEST(SQLiteConnectionOpening, FileNamesAreNeverReadAsURIs) {
    TempDirectory directory;
    const auto previous = std::filesystem::current_path();
    // A URI is recognized by "file:" at the very start of the name, so the name has to be relative
    // and the working directory is changed. That setting belongs to the whole process and is put
    // back before the check.
    std::filesystem::current_path(directory.path());
    {
        // Read as a URI, this name would open a database in memory and create no file. Finding a
        // file with the literal name shows that it was taken as a plain path.
        SQLiteConnection db("file:plain.sqlite?mode=memory", false);
        db.execute("CREATE TABLE t(a)");
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(directory / "file:plain.sqlite?mode=memory"));
}

TEST(SQLiteConnectionBackup, CopyIsOneSelfContainedRollbackJournalFile) {
    TempDirectory directory;
    const auto sourcePath = (directory / "source.sqlite").string();
    SQLiteConnection source(sourcePath, false);
    source.execute("CREATE TABLE t(a)");
    // One transaction around all 500 inserts means a single commit instead of 500.
    source.transaction([&] {
        for (int i = 0; i < 500; ++i) {
            source.execute("INSERT INTO t VALUES(?)", {SQLValue::text(std::string(200, 'x'))});
        }
    });

    const auto copyPath = (directory / "copy.sqlite").string();
    source.backup(copyPath);
    // The source is still open and has its -wal and -shm files beside it. The copy has neither, so
    // it can be moved as a single file.
    EXPECT_EQ(test::folderEntries(directory.path()),
              (std::vector<std::string>{"copy.sqlite", "source.sqlite", "source.sqlite-shm",
                                        "source.sqlite-wal"}));
    // The sqlite3 command-line program reads the copy without the wrapper and its settings, and
    // must be installed for this test. It reports "delete", the rollback journal mode, although
    // the source uses a write-ahead log, and finds all 500 rows.
    const auto cli = test::runCommand(
        {"sqlite3", "-readonly", copyPath, "PRAGMA journal_mode; SELECT COUNT(*) FROM t;"});
    EXPECT_EQ(cli.exitCode, 0);
    EXPECT_EQ(cli.output, "delete\n500\n");
}

} // namespace
} // namespace zorvik
