#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>

namespace zorvik {

namespace {

constexpr int readOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
constexpr int writableFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

constexpr std::size_t maximumTextBytes = std::size_t{1} << 31;
constexpr std::size_t maximumBlobBytes = INT_MAX;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Debian builds SQLite with URI file names on, so a relative name beginning
// with "file:" would be read as a URI with query parameters. "./" keeps every
// path a plain file name; absolute paths are unaffected.
std::string literalFileName(const std::string& path) {
    if (path.starts_with("file:")) {
        return "./" + path;
    }
    return path;
}

std::string message(sqlite3* handle) {
    const char* text = sqlite3_errmsg(handle);
    return text != nullptr ? text : "unknown error";
}

SQLValue columnValue(sqlite3_stmt* statement, int column, const char* name) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SQLValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SQLValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* bytes = sqlite3_column_text(statement, column);
        const auto count = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        if (bytes == nullptr) {
            throw ProjectError::storage("Invalid UTF-8 database column: " + std::string(name));
        }
        std::string text(reinterpret_cast<const char*>(bytes), count);
        if (!unicode::isValidUTF8(text)) {
            throw ProjectError::storage("Invalid UTF-8 database column: " + std::string(name));
        }
        return SQLValue::text(std::move(text));
    }
    case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement, column);
        const auto count = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        if (count == 0) {
            return SQLValue::blob(SQLValue::Blob{});
        }
        if (bytes == nullptr) {
            throw ProjectError::storage("Invalid database blob: " + std::string(name));
        }
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        return SQLValue::blob(SQLValue::Blob(first, first + count));
    }
    default:
        return SQLValue::null();
    }
}

} // namespace

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectError& projectError) {
        return projectError.message();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error";
    }
}

SQLiteConnection::SQLiteConnection(std::string path, bool readOnly,
                                   std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)), busyTimeout_(busyTimeout) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(literalFileName(path_).c_str(), &handle,
                                       readOnly ? readOnlyFlags : writableFlags, nullptr);
    if (opened != SQLITE_OK || handle == nullptr) {
        std::string text = "no database handle";
        if (handle != nullptr) {
            text = message(handle);
            sqlite3_close(handle);
        }
        throw ProjectError::storage("SQLite open " + path_ + ": " + text);
    }
    const auto milliseconds =
        std::clamp<std::chrono::milliseconds::rep>(busyTimeout.count(), 0, INT_MAX);
    sqlite3_busy_timeout(handle, static_cast<int>(milliseconds));

    static const char* const readOnlySetup[] = {"PRAGMA foreign_keys=ON"};
    static const char* const writableSetup[] = {"PRAGMA foreign_keys=ON", "PRAGMA journal_mode=WAL",
                                                "PRAGMA synchronous=FULL"};
    const auto setup = readOnly ? std::span<const char* const>(readOnlySetup)
                                : std::span<const char* const>(writableSetup);
    for (const char* statement : setup) {
        if (sqlite3_exec(handle, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const auto text = message(handle);
            sqlite3_close(handle);
            throw ProjectError::storage("SQLite configure " + path_ + ": " + text);
        }
    }
    handle_ = handle;
}

SQLiteConnection::~SQLiteConnection() {
    sqlite3_close(handle_);
}

void SQLiteConnection::fail(const char* operation) const {
    throw ProjectError::storage("SQLite " + std::string(operation) + " " + path_ + ": " +
                                message(handle_));
}

sqlite3_stmt* SQLiteConnection::prepareBound(const std::string& sql,
                                             const std::vector<SQLValue>& values) {
    if (!valid_) {
        throw ProjectError::storage("Database requires reopening after failed rollback: " + path_);
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK ||
        raw == nullptr) {
        sqlite3_finalize(raw);
        fail("prepare");
    }
    Statement statement(raw);
    if (values.size() != static_cast<std::size_t>(sqlite3_bind_parameter_count(raw))) {
        throw ProjectError::invalid("SQLite parameter count mismatch");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const auto& value = values[i];
        int bound = SQLITE_OK;
        switch (value.kind()) {
        case SQLValue::Kind::integer:
            bound = sqlite3_bind_int64(raw, position, *value.integerValue());
            break;
        case SQLValue::Kind::real:
            if (!std::isfinite(*value.realValue())) {
                throw ProjectError::invalid("Nonfinite SQL value");
            }
            bound = sqlite3_bind_double(raw, position, *value.realValue());
            break;
        case SQLValue::Kind::text: {
            // SQLite reads the text up to its NUL, and hands back what it
            // stored: text that is not UTF-8 could never be read again.
            const auto& text = *value.textValue();
            if (text.size() >= maximumTextBytes || text.find('\0') != std::string::npos ||
                !unicode::isValidUTF8(text)) {
                throw ProjectError::invalid("Invalid SQL text");
            }
            bound = sqlite3_bind_text(raw, position, text.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case SQLValue::Kind::blob: {
            const auto& blob = *value.blobValue();
            if (blob.size() > maximumBlobBytes) {
                throw ProjectError::invalid("Oversized SQL blob");
            }
            // sqlite3_bind_blob with a null pointer would bind NULL.
            bound = blob.empty()
                        ? sqlite3_bind_zeroblob(raw, position, 0)
                        : sqlite3_bind_blob(raw, position, blob.data(),
                                            static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            break;
        }
        case SQLValue::Kind::null:
            bound = sqlite3_bind_null(raw, position);
            break;
        }
        if (bound != SQLITE_OK) {
            fail("bind");
        }
    }
    return statement.release();
}

void SQLiteConnection::execute(const std::string& sql, const std::vector<SQLValue>& values) {
    Statement statement(prepareBound(sql, values));
    int stepped = SQLITE_ROW;
    do {
        stepped = sqlite3_step(statement.get());
    } while (stepped == SQLITE_ROW);
    if (stepped != SQLITE_DONE) {
        fail("execute");
    }
}

std::vector<SQLRow> SQLiteConnection::rows(const std::string& sql,
                                           const std::vector<SQLValue>& values) {
    Statement statement(prepareBound(sql, values));
    std::vector<SQLRow> result;
    const int count = sqlite3_column_count(statement.get());
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(statement.get())) == SQLITE_ROW) {
        SQLRow row;
        for (int column = 0; column < count; ++column) {
            const char* name = sqlite3_column_name(statement.get(), column);
            if (name == nullptr) {
                name = "";
            }
            row.columns.insert_or_assign(name, columnValue(statement.get(), column, name));
        }
        result.push_back(std::move(row));
    }
    if (stepped != SQLITE_DONE) {
        fail("query");
    }
    return result;
}

void SQLiteConnection::script(const std::string& sql) {
    if (!valid_) {
        throw ProjectError::storage("Database requires reopening: " + path_);
    }
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("script");
    }
}

void SQLiteConnection::rollbackAfter(std::exception_ptr failure) {
    if (sqlite3_get_autocommit(handle_) == 0) {
        try {
            execute("ROLLBACK");
        } catch (...) {
            valid_ = false;
            throw ProjectError::storage(
                "Transaction failed: " + errorDescription(failure) +
                "; rollback failed: " + errorDescription(std::current_exception()));
        }
    }
    std::rethrow_exception(failure);
}

void SQLiteConnection::backup(const std::string& destinationPath) {
    SQLiteConnection destination(destinationPath, false, busyTimeout_);
    sqlite3_backup* copy = sqlite3_backup_init(destination.handle_, "main", handle_, "main");
    if (copy == nullptr) {
        destination.fail("backup init");
    }
    const int stepped = sqlite3_backup_step(copy, -1);
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
        destination.fail("backup");
    }
    // One file in rollback-journal mode: nothing of the copy lives in a
    // write-ahead log that could be separated from it.
    destination.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    destination.execute("PRAGMA journal_mode=DELETE");
}

} // namespace zorvik
