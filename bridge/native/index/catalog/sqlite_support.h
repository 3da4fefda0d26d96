#pragma once

#include "native/core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>

// The statement and transaction conventions every catalogue operation
// follows. Internal to the catalogue sources.
namespace zorvik::sqlite {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A prepared statement, finalized when the holder releases it, so that no
// connection is ever closed with a live statement.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// An owned copy of the connection's current error message.
std::string dbError(sqlite3* db);

// Runs one or several statements; empty on success, else the connection's
// message.
std::string execute(sqlite3* db, const char* sql);

// Prepares one statement; the error is the connection's message.
Result<Statement> prepare(sqlite3* db, const char* sql);

// Binds the bytes of `text` with their length; the database takes a copy.
bool bindText(sqlite3_stmt* statement, int index, std::string_view text);
bool bindInt64(sqlite3_stmt* statement, int index, std::int64_t value);
bool bindOptionalDouble(sqlite3_stmt* statement, int index, std::optional<double> value);
bool bindNull(sqlite3_stmt* statement, int index);

// Executes "ROLLBACK"; a failure of the rollback itself is ignored.
void rollback(sqlite3* db);

// A write transaction begun with "BEGIN IMMEDIATE", which takes the write
// lock before anything is read; inside a transaction already open on the
// connection, a savepoint that commits with it. Rolled back on destruction
// unless committed.
class WriteTransaction {
public:
    // Failure: the connection's message from "BEGIN IMMEDIATE".
    static Result<std::unique_ptr<WriteTransaction>> begin(sqlite3* db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // "COMMIT"; a failed commit is rolled back and reported with the
    // commit's message.
    Status commit();
    // Rolls back now and returns `message` as the failure (the first
    // failure's message is what the operation reports).
    Failure fail(std::string message);
    // Rolls back now: the operation ends without storing, and without error.
    void abandon();
    // fail() with the connection's current message.
    Failure failWithDbError();

private:
    WriteTransaction(sqlite3* db, bool nested) : db_(db), nested_(nested) {}
    void undo();
    sqlite3* db_;
    bool nested_;
    bool open_ = true;
};

// True when the text has no NUL byte and at most 2^31 - 1 bytes.
bool fitsSqliteText(std::string_view text);

} // namespace zorvik::sqlite
