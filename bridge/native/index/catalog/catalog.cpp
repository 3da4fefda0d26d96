/*
 * Opens a SQLite catalogue, brings its schema up to date, and runs counts and transactions on that
 * one connection. Catalog::open hands out a Catalog only once the migration has committed. The
 * Catalog owns the connection; ReadTransaction and WriteScope borrow its handle and end their
 * transaction in their destructors, so they must be gone before the Catalog closes. A null handle
 * marks an object that was moved from or has ended, and its destructor then does nothing.
 */
#include "native/index/catalog/catalog.h"

#include "native/core/fork_generation.h"
#include "native/index/catalog/catalog_file_system.h"
#include "native/index/catalog/catalog_schema.h"
#include "native/index/catalog/sqlite_support.h"

#include <sqlite3.h>

namespace zorvik {
namespace {

// Reads the user version and runs the missing steps, all inside one
// "BEGIN IMMEDIATE" transaction, so a file is never migrated in part and two
// connections opening an old file migrate it once.
Status migrate(sqlite3* db) {
    auto transaction = sqlite::WriteTransaction::begin(db);
    if (!transaction) {
        return transaction.failure();
    }
    int version = 0;
    {
        // Read under the write lock, so no other connection can change the version before the
        // steps run. The inner block ends the statement's life before the steps and the commit.
        auto statement = sqlite::prepare(db, "PRAGMA user_version");
        if (!statement) {
            return (*transaction)->fail(statement.error());
        }
        if (sqlite3_step(statement->get()) != SQLITE_ROW) {
            return (*transaction)->failWithDbError();
        }
        version = sqlite3_column_int(statement->get(), 0);
    }
    // SQLite gives a new file version 0, so it takes every step. A version above kSchemaVersion is
    // refused before anything in the file is changed.
    if (version < 0 || version > Catalog::kSchemaVersion) {
        return (*transaction)->fail("unsupported catalog schema version");
    }
    // If the file has version 1 and kSchemaVersion were 3, steps 1 and 2 would run in that order.
    // An up-to-date file runs none and just commits.
    for (int found = version; found < Catalog::kSchemaVersion; ++found) {
        const std::string error = sqlite::execute(db, catalog_schema::migrationStep(found));
        if (!error.empty()) {
            return (*transaction)->fail(error);
        }
    }
    return (*transaction)->commit();
}

} // namespace

Result<Catalog> Catalog::open(const std::string& path) {
    if (path.empty()) {
        return Failure{"catalog path is empty"};
    }
    // A forked child opens its files through a file system that shares
    // nothing between connections (catalog_file_system.h): SQLite's unix
    // file system would find the parent's state of the same file, with locks
    // the child does not hold.
    const char* fileSystem = nullptr;
    if (fork_generation::current() != 0) {
        fileSystem = catalog_file_system::name();
        // Null must not reach sqlite3_open_v2, where it would select the default file system that
        // a forked child has to avoid.
        if (fileSystem == nullptr) {
            return Failure{"cannot open SQLite catalog"};
        }
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, fileSystem) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the handle holds the
        // message. It is null only when there was no memory for it.
        if (db == nullptr) {
            return Failure{"cannot open SQLite catalog"};
        }
        // The text is copied first because it belongs to the connection closed next.
        std::string error = sqlite::dbError(db);
        sqlite3_close(db);
        return Failure{std::move(error)};
    }
    // From here the Catalog owns the handle, so each failure return below closes it.
    Catalog catalog(db);
    // Set before the migration, whose BEGIN IMMEDIATE may meet another connection's lock and then
    // waits up to five seconds for it.
    sqlite3_busy_timeout(db, 5000);
    // This setting belongs to the connection, not the file, and SQLite ignores it inside a
    // transaction, so it comes before migrate.
    const std::string error = sqlite::execute(db, "PRAGMA foreign_keys=ON");
    if (!error.empty()) {
        return Failure{error};
    }
    auto migrated = migrate(db);
    if (!migrated) {
        return migrated.failure();
    }
    return catalog;
}

Catalog::~Catalog() {
    close();
}

Catalog::Catalog(Catalog&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

Catalog& Catalog::operator=(Catalog&& other) noexcept {
    // Without this test a self-assignment would close the connection and then keep nothing.
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Catalog::close() noexcept {
    if (db_ != nullptr) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

Result<CatalogStats> Catalog::stats() {
    // One statement, so the four counts describe the same moment. CASE without ELSE gives NULL,
    // which COUNT skips; a photo in some other state adds to the total alone. The columns must
    // stay in the order of the CatalogStats fields.
    auto statement =
        sqlite::prepare(db_, "SELECT COUNT(*),"
                             "COUNT(CASE WHEN analysis_state='Unknown' THEN 1 END),"
                             "COUNT(CASE WHEN analysis_state='Complete' THEN 1 END),"
                             "COUNT(CASE WHEN analysis_state='Failed' THEN 1 END) FROM photos");
    if (!statement) {
        return statement.failure();
    }
    sqlite3_stmt* s = statement->get();
    if (sqlite3_step(s) != SQLITE_ROW) {
        return Failure{sqlite::dbError(db_)};
    }
    return CatalogStats{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                        sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3)};
}

Result<std::int64_t> Catalog::photoCount() {
    auto statement = sqlite::prepare(db_, "SELECT COUNT(*) FROM photos");
    if (!statement) {
        return statement.failure();
    }
    // COUNT gives one row even for an empty table, so anything but a row is an error.
    if (sqlite3_step(statement->get()) != SQLITE_ROW) {
        return Failure{sqlite::dbError(db_)};
    }
    return sqlite3_column_int64(statement->get(), 0);
}

Result<Catalog::ReadTransaction> Catalog::beginRead() {
    // A plain BEGIN takes no lock yet: the snapshot that later reads share is fixed by the first
    // of them.
    const std::string error = sqlite::execute(db_, "BEGIN");
    if (!error.empty()) {
        return Failure{error};
    }
    return ReadTransaction(db_);
}

Catalog::ReadTransaction::~ReadTransaction() {
    if (db_ != nullptr) {
        // A read-only transaction has nothing to lose; if COMMIT fails (a
        // statement still running), ROLLBACK releases the read lock.
        if (!sqlite::execute(db_, "COMMIT").empty()) {
            sqlite::rollback(db_);
        }
    }
}

Catalog::ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

Result<Catalog::WriteScope> Catalog::beginWrite() {
    // Takes the write lock at once, so a busy catalogue fails here and not at a write halfway
    // through the work.
    const std::string error = sqlite::execute(db_, "BEGIN IMMEDIATE");
    if (!error.empty()) {
        return Failure{error};
    }
    return WriteScope(db_);
}

// A scope left without commit, by an early return or an exception, undoes its writes.
Catalog::WriteScope::~WriteScope() {
    if (db_ != nullptr) {
        sqlite::rollback(db_);
    }
}

Catalog::WriteScope::WriteScope(WriteScope&& other) noexcept : db_(other.db_) {
    other.db_ = nullptr;
}

Status Catalog::WriteScope::commit() {
    if (db_ == nullptr) {
        return Failure{"write transaction already ended"};
    }
    sqlite3* db = db_;
    // Cleared before COMMIT runs, so whatever its outcome the destructor does not roll back again
    // and a second commit is refused.
    db_ = nullptr;
    const std::string error = sqlite::execute(db, "COMMIT");
    if (!error.empty()) {
        // A failed COMMIT can leave the transaction open, which would block the next BEGIN on this
        // connection.
        sqlite::rollback(db);
        return Failure{error};
    }
    return success();
}

} // namespace zorvik
