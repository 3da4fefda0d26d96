#pragma once

#include "ZorvikCore/Persistence/SQLRow.h"
#include "ZorvikCore/Persistence/SQLValue.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvik {

// A failed SQLite call: the storage error the user sees, plus SQLite's
// extended result code, so that callers can tell a file that cannot be read
// as a database from one that is only busy or full.
class SQLiteError : public ProjectError {
public:
    SQLiteError(std::string message, int resultCode, int systemErrorNumber = 0)
        : ProjectError(Kind::storage, std::move(message)), resultCode_(resultCode),
          systemErrorNumber_(systemErrorNumber) {}

    int resultCode() const noexcept { return resultCode_; }
    // The error number of the system call behind the failure, as SQLite
    // reported it (sqlite3_system_errno) when the failure was raised;
    // meaningful for I/O and open failures only (ENOSPC behind a "disk I/O
    // error", EROFS behind "unable to open database file"), 0 when none.
    int systemErrorNumber() const noexcept { return systemErrorNumber_; }
    // The file is not a database (SQLITE_NOTADB), its pages are damaged
    // (SQLITE_CORRUPT), or it is a symbolic link where a database must be.
    bool damagedDatabase() const noexcept;
    // Another connection held or had moved past what this one needed
    // (SQLITE_BUSY and its extended codes).
    bool busy() const noexcept;

private:
    int resultCode_;
    int systemErrorNumber_;
};

// The current row of a query being stepped (SQLiteConnection::each), read
// in place by column position: no map of names, no copy of a text or blob
// the caller only looks at. Views stay valid until the callback returns.
// The accessors are as strict as SQLRow's, with the same errors naming the
// column: storage "Expected integer column: <name>", "Expected text column:
// <name>", "Expected blob column: <name>" (a zero-length blob reads as an
// empty one), and a text that is not UTF-8 "Invalid UTF-8 database column:
// <name>".
class SQLColumns {
public:
    std::int64_t integer(int column) const;
    std::string_view text(int column) const;
    // The blob's bytes, seen as characters (JSON payloads are read so).
    std::string_view blob(int column) const;
    bool isNull(int column) const;

private:
    friend class SQLiteConnection;
    explicit SQLColumns(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
};

// The one thin wrapper through which the core uses SQLite: one open database
// handle, one statement at a time with positional parameters, rows keyed by
// column name, scripts, immediate transactions with a strict rollback rule,
// and whole-database copies through the online backup interface. No
// statement cache, no schema knowledge, no threads.
//
// Every failure is a ProjectError. A failed SQLite call is an SQLiteError,
// storage "SQLite <operation> <path>: <SQLite's message>", the operation
// being "open", "configure", "prepare", "bind", "execute", "query",
// "script", "backup" or "backup init".
//
// Prepared statements are kept per SQL text and reused (reset and rebound)
// by later calls with the same text: the repositories run the same few
// statements thousands of times in one reconciliation or listing.
//
// Thread-safety: none. Neither the object nor the handle has a lock (SQLite's
// multi-thread mode, SQLITE_OPEN_NOMUTEX): one owner uses it at a time, never
// from two threads at once, and hands it on only with a happens-before (the
// repositories that own connections use them only on their own strand). The
// same holds for handle().
class SQLiteConnection {
public:
    static constexpr std::chrono::milliseconds defaultBusyTimeout{5000};
    // How often a statement waiting for another connection's lock tries
    // again (SQLite's own timeout handler backs off to 100 ms between tries).
    static constexpr std::chrono::milliseconds busyRetryInterval{1};

    // Opens `path` and configures it. Read-only opens an existing file and
    // turns foreign keys on; writable creates a missing file and turns on
    // foreign keys, the write-ahead log and synchronous=FULL. A symbolic link
    // at `path` itself is never followed (SQLITE_OPEN_NOFOLLOW, after the
    // folder part is resolved): nothing is read or created at its target. A statement that
    // waits for another connection's lock waits up to `busyTimeout` before it
    // fails with SQLite's busy message; it tries again every
    // busyRetryInterval, so that a writer that commits in short transactions
    // with pauses between them (a large reconciliation) lets it in at its
    // next pause. `path` is always a file name, never
    // an SQLite URI, whatever it begins with.
    //
    // Throws storage "SQLite open <path>: <message>" ("no database handle" when
    // SQLite returned none) or "SQLite configure <path>: <message>"; no handle
    // stays open after a failure.
    SQLiteConnection(std::string path, bool readOnly,
                     std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    // Closes the handle (its result is not looked at). An open transaction is
    // rolled back by SQLite.
    ~SQLiteConnection();

    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;

    // The file path the connection was opened with; part of every error text.
    const std::string& path() const noexcept { return path_; }

    // False once a rollback has failed; then every statement is refused with
    // storage "Database requires reopening after failed rollback: <path>" and
    // every script with "Database requires reopening: <path>", for the rest
    // of the object's life. Open a new connection to recover.
    bool isValid() const noexcept { return valid_; }

    // Prepares one statement, binds `values` to its parameters 1, 2, 3 ... and
    // steps it to its end, discarding rows. Binding refuses, before SQLite
    // sees the value: a value count other than the parameter count (invalid
    // "SQLite parameter count mismatch"), a NaN or infinite real (invalid
    // "Nonfinite SQL value"), a text that holds NUL, is not UTF-8 or is 2^31
    // bytes or longer (invalid "Invalid SQL text"), a blob longer than
    // 2,147,483,647 bytes (invalid "Oversized SQL blob"). An empty blob is
    // bound as a zero-length blob, never as NULL. Texts and blobs are copied
    // by SQLite at once. The statement is finalized on every path.
    void execute(const std::string& sql, const std::vector<SQLValue>& values = {});

    // As execute(), collecting every row in the order SQLite returns them. A
    // text column that is not UTF-8 throws storage "Invalid UTF-8 database
    // column: <name>"; a zero-length blob reads as an empty blob, never null.
    // A failed step drops the rows read so far (failure "query").
    std::vector<SQLRow> rows(const std::string& sql, const std::vector<SQLValue>& values = {});

    // As rows(), handing each row to `row` in place instead of collecting
    // copies: for the large reads (every group, member and journal record),
    // where building a map per row cost more than SQLite's own work. An
    // error `row` throws ends the query and passes through.
    void each(const std::string& sql, const std::vector<SQLValue>& values,
              const std::function<void(const SQLColumns&)>& row);

    // Runs any number of statements separated by semicolons, without
    // parameters, ignoring rows. Statements before a failing one keep their
    // effect unless a surrounding transaction rolls back.
    void script(const std::string& sql);

    // Runs `body` between "BEGIN IMMEDIATE" and "COMMIT" and returns its value.
    // When "BEGIN IMMEDIATE" fails its error leaves as it is and `body` does
    // not run. When `body` or "COMMIT" throws and a transaction is still open,
    // "ROLLBACK" is executed and the first error rethrown unchanged; when that
    // rollback fails too, the connection becomes invalid and storage
    // "Transaction failed: <first error>; rollback failed: <rollback error>" is
    // thrown. No nesting: a body that calls transaction() on the same
    // connection fails at its "BEGIN IMMEDIATE".
    template <class Body, class Result = std::remove_cvref_t<std::invoke_result_t<Body&>>>
    Result transaction(Body&& body) {
        return run("BEGIN IMMEDIATE", body);
    }

    // As transaction(), but begun with "BEGIN" (deferred): the body reads
    // from one snapshot without holding the write lock, which is taken by its
    // first write. For long reads that often end without writing anything.
    // SQLite cannot take the write lock for a snapshot another connection
    // has written past, nor wait for it while that connection writes: that
    // first write fails at once with its busy error. Everything then rolls
    // back and `body` runs once more from the start, under "BEGIN IMMEDIATE"
    // (which waits for the lock up to the busy timeout), on the current
    // data. So `body` must leave nothing outside the database that a second
    // run would find half done. REQUIRES: not called inside a transaction.
    template <class Body, class Result = std::remove_cvref_t<std::invoke_result_t<Body&>>>
    Result readFirstTransaction(Body&& body) {
        try {
            return run("BEGIN", body);
        } catch (const SQLiteError& error) {
            if (!error.busy() || inTransaction()) {
                throw;
            }
        }
        return run("BEGIN IMMEDIATE", body);
    }

    // Copies the whole database into a self-contained file at
    // `destinationPath`: opened (created if missing) as a writable connection,
    // filled in one backup step, then checkpointed and switched to the
    // rollback journal, so no -wal or -shm file stays beside it. Holds this
    // database's read lock while copying. Throws the destination's open
    // errors, the failure "backup init" built on the destination, or
    // "SQLite backup <this database's path>: <SQLite's message>" when the
    // copy itself fails. Does not consult isValid().
    void backup(const std::string& destinationPath);

    // The SQLite handle, for tests that install SQLite hooks (an authorizer,
    // say). Never run statements through it.
    sqlite3* handle() const noexcept { return handle_; }

private:
    template <class Body, class Result = std::remove_cvref_t<std::invoke_result_t<Body&>>>
    Result run(const char* begin, Body& body) {
        execute(begin);
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                execute("COMMIT");
            } else {
                Result value = body();
                execute("COMMIT");
                return value;
            }
        } catch (...) {
            rollbackAfter(std::current_exception());
        }
    }

    // Resets a cached statement (or finalizes an uncached one) when the call
    // that used it ends, however it ends.
    class StatementUse;

    // Checks validity, takes the cached statement for `sql` or prepares and
    // caches it, and binds `values`. REQUIRES: the caller resets it through a
    // StatementUse.
    sqlite3_stmt* prepareBound(const std::string& sql, const std::vector<SQLValue>& values);
    [[noreturn]] void rollbackAfter(std::exception_ptr failure);
    // A transaction is still open on the handle.
    bool inTransaction() const noexcept;
    [[noreturn]] void fail(const char* operation) const;
    // SQLite's busy handler: true (try again) until busyTimeout_ has passed
    // since the first try of this wait.
    static int waitForLock(void* connection, int tries);

    std::string path_;
    std::chrono::milliseconds busyTimeout_;
    sqlite3* handle_ = nullptr;
    bool valid_ = true;
    // When the current wait for another connection's lock began.
    std::chrono::steady_clock::time_point busySince_;
    // Prepared statements by SQL text; finalized before the handle closes.
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

} // namespace zorvik
