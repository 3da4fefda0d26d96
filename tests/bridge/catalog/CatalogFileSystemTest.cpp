// The file system a forked child's catalogue connections open their files
// through: each connection's locks are its own open file's, so two of its
// connections in one process keep each other out as two processes would,
// and they and connections of SQLite's unix file system (the parent's, or
// another process's) keep each other out; in the rollback journal and in WAL
// mode alike.
#include "native/index/catalog/catalog_file_system.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace zorvik::test {
namespace {

// A connection through the library's file system (`own`) or SQLite's unix
// file system, which gives up at once on a lock another holds.
class Connection {
public:
    Connection(const std::string& path, bool own) {
        const char* fileSystem = own ? catalog_file_system::name() : nullptr;
        EXPECT_TRUE(!own || fileSystem != nullptr);
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  fileSystem),
                  SQLITE_OK);
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The result code of running `sql`.
    int run(const char* sql) const { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // The rows of the table, or -1 when they cannot be read.
    int rows() const {
        sqlite3_stmt* statement = nullptr;
        int count = -1;
        if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
        return count;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST(CatalogFileSystem, ConnectionsKeepEachOtherOutAsProcessesWould) {
    struct Case {
        const char* name;
        bool wal;
        // Through which file system the writer and the other connection
        // open the file.
        bool writerOwn;
        bool otherOwn;
    };
    const Case cases[] = {
        {"two of its own, rollback journal", false, true, true},
        {"its own writing, unix reading, rollback journal", false, true, false},
        {"unix writing, its own reading, rollback journal", false, false, true},
        {"two of its own, WAL", true, true, true},
        {"its own writing, unix reading, WAL", true, true, false},
        {"unix writing, its own reading, WAL", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDirectory folder;
        const std::string path = (folder.path() / "catalog.sqlite").string();
        {
            const Connection made(path, false);
            EXPECT_EQ(made.run(c.wal ? "PRAGMA journal_mode=WAL; CREATE TABLE t(x)"
                                     : "CREATE TABLE t(x)"),
                      SQLITE_OK);
        }
        const Connection writer(path, c.writerOwn);
        const Connection other(path, c.otherOwn);

        EXPECT_EQ(writer.run("BEGIN IMMEDIATE; INSERT INTO t VALUES(1)"), SQLITE_OK);
        EXPECT_EQ(other.run("BEGIN IMMEDIATE"), SQLITE_BUSY) << "one writer at a time";
        EXPECT_EQ(other.rows(), 0) << "nothing uncommitted read";
        EXPECT_EQ(writer.run("COMMIT"), SQLITE_OK);
        EXPECT_EQ(other.rows(), 1);

        // A reader in a transaction: in the rollback journal the writer
        // cannot commit until it ends; in WAL mode it commits, unseen by it.
        EXPECT_EQ(other.run("BEGIN; SELECT COUNT(*) FROM t"), SQLITE_OK);
        EXPECT_EQ(writer.run("BEGIN IMMEDIATE; INSERT INTO t VALUES(2)"), SQLITE_OK);
        EXPECT_EQ(writer.run("COMMIT"), c.wal ? SQLITE_OK : SQLITE_BUSY);
        EXPECT_EQ(other.rows(), 1);
        EXPECT_EQ(other.run("COMMIT"), SQLITE_OK);
        if (!c.wal) {
            EXPECT_EQ(writer.run("COMMIT"), SQLITE_OK) << "once the reader is gone";
        }
        EXPECT_EQ(other.rows(), 2);
        EXPECT_EQ(writer.rows(), 2);
    }
}

} // namespace
} // namespace zorvik::test
