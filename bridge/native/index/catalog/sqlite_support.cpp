/*
 * Turns SQLite's result codes into error strings, results and booleans, and ties each write
 * transaction to an object that rolls it back if it is dropped. A transaction starts in begin(),
 * as a real one or a savepoint, and ends through commit(), fail(), abandon() or the destructor.
 * commit() and abandon() clear open_ before they run the closing SQL, so the destructor does not
 * roll back again. Error text is copied before a rollback, which would replace the connection's
 * message.
 */
#include "native/index/catalog/sqlite_support.h"

#include <limits>

namespace zorvik::sqlite {

std::string dbError(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message != nullptr ? std::string(message) : std::string();
}

std::string execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return {};
    }
    // SQLite allocated the message, so it is copied before it is freed; freeing null does nothing.
    std::string error = message != nullptr ? std::string(message) : dbError(db);
    sqlite3_free(message);
    return error;
}

Result<Statement> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Failure{dbError(db)};
    }
    return Statement(statement);
}

bool bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
}

bool bindInt64(sqlite3_stmt* statement, int index, std::int64_t value) {
    return sqlite3_bind_int64(statement, index, value) == SQLITE_OK;
}

bool bindOptionalDouble(sqlite3_stmt* statement, int index, std::optional<double> value) {
    return value ? sqlite3_bind_double(statement, index, *value) == SQLITE_OK
                 : bindNull(statement, index);
}

bool bindNull(sqlite3_stmt* statement, int index) {
    return sqlite3_bind_null(statement, index) == SQLITE_OK;
}

void rollback(sqlite3* db) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<std::unique_ptr<WriteTransaction>> WriteTransaction::begin(sqlite3* db) {
    // Inside a transaction the caller already holds (Catalog::beginWrite),
    // a savepoint: its writes commit with the caller's.
    const bool nested = sqlite3_get_autocommit(db) == 0;
    // A second BEGIN inside an open transaction would be an error. Savepoints may share a name,
    // and RELEASE and ROLLBACK TO act on the latest one, so nested transactions must end in
    // reverse order.
    const std::string error = execute(db, nested ? "SAVEPOINT zorvik_nested" : "BEGIN IMMEDIATE");
    if (!error.empty()) {
        return Failure{error};
    }
    return std::unique_ptr<WriteTransaction>(new WriteTransaction(db, nested));
}

WriteTransaction::~WriteTransaction() {
    if (open_) {
        undo();
    }
}

void WriteTransaction::undo() {
    if (nested_) {
        // ROLLBACK TO undoes the writes but leaves the savepoint on the stack; RELEASE then
        // removes it.
        execute(db_, "ROLLBACK TO zorvik_nested; RELEASE zorvik_nested");
    } else {
        rollback(db_);
    }
}

Status WriteTransaction::commit() {
    open_ = false;
    const std::string error = execute(db_, nested_ ? "RELEASE zorvik_nested" : "COMMIT");
    if (!error.empty()) {
        // A COMMIT refused as busy leaves the transaction open, so it has to be ended here.
        undo();
        return Failure{error};
    }
    return success();
}

Failure WriteTransaction::fail(std::string message) {
    abandon();
    return Failure{std::move(message)};
}

void WriteTransaction::abandon() {
    if (open_) {
        open_ = false;
        undo();
    }
}

Failure WriteTransaction::failWithDbError() {
    return fail(dbError(db_));
}

// bindText() does not apply this check itself; an empty text passes it.
bool fitsSqliteText(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) &&
           text.find('\0') == std::string_view::npos;
}

} // namespace zorvik::sqlite
