#include "ZorvikCore/Persistence/SQLiteConnection.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <utility>

namespace zorvik {

namespace {

// A link where a database belongs could lead anywhere (a dangling one would
// make SQLite create a database at its target), so none is followed.
// One owner uses a connection at a time (see the header), so the handle
// takes no lock of its own: in serialized mode every column read of a
// statement took and released the connection's mutex, millions of times
// to read a project of 50,000 photos.
constexpr int readOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
constexpr int writableFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

// More distinct statements than the repositories use; past it the cache
// starts over rather than growing with generated SQL texts.
constexpr std::size_t maximumCachedStatements = 256;

constexpr std::size_t maximumTextBytes = std::size_t{1} << 31;
constexpr std::size_t maximumBlobBytes = INT_MAX;

// Debian builds SQLite with URI file names on, so a relative name beginning
// with "file:" would be read as a URI with query parameters. "./" keeps every
// path a plain file name; absolute paths are unaffected.
std::string literalFileName(const std::string& path) {
    if (path.starts_with("file:")) {
        return "./" + path;
    }
    return path;
}

// SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the name, and a user's data
// folder may well lie below one (a home folder moved to another disk). The
// folder part is therefore resolved first, so that only a link at the
// database's own name is refused.
std::string resolvedFolderPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    if (result != "/") {
        result += '/';
    }
    return result + path.substr(slash + 1);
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

const char* columnName(sqlite3_stmt* statement, int column) {
    const char* name = sqlite3_column_name(statement, column);
    return name != nullptr ? name : "";
}

} // namespace

std::int64_t SQLColumns::integer(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) {
        throw ProjectError::storage("Expected integer column: " +
                                    std::string(columnName(statement_, column)));
    }
    return sqlite3_column_int64(statement_, column);
}

std::string_view SQLColumns::text(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) {
        throw ProjectError::storage("Expected text column: " +
                                    std::string(columnName(statement_, column)));
    }
    const auto* bytes = sqlite3_column_text(statement_, column);
    const auto count = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    const std::string_view text =
        bytes != nullptr ? std::string_view(reinterpret_cast<const char*>(bytes), count)
                         : std::string_view();
    if (bytes == nullptr || !unicode::isValidUTF8(text)) {
        throw ProjectError::storage("Invalid UTF-8 database column: " +
                                    std::string(columnName(statement_, column)));
    }
    return text;
}

std::string_view SQLColumns::blob(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_BLOB) {
        throw ProjectError::storage("Expected blob column: " +
                                    std::string(columnName(statement_, column)));
    }
    const void* bytes = sqlite3_column_blob(statement_, column);
    const auto count = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    if (count == 0) {
        return {};
    }
    if (bytes == nullptr) {
        throw ProjectError::storage("Invalid database blob: " +
                                    std::string(columnName(statement_, column)));
    }
    return {static_cast<const char*>(bytes), count};
}

bool SQLColumns::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

bool SQLiteError::damagedDatabase() const noexcept {
    const int primary = resultCode_ & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ||
           resultCode_ == SQLITE_CANTOPEN_SYMLINK;
}

bool SQLiteError::busy() const noexcept {
    return (resultCode_ & 0xff) == SQLITE_BUSY;
}

bool SQLiteConnection::inTransaction() const noexcept {
    return sqlite3_get_autocommit(handle_) == 0;
}

class SQLiteConnection::StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementUse() {
        if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const noexcept { return statement_; }
    sqlite3_stmt* release() noexcept { return std::exchange(statement_, nullptr); }

private:
    sqlite3_stmt* statement_;
};

SQLiteConnection::SQLiteConnection(std::string path, bool readOnly,
                                   std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)), busyTimeout_(busyTimeout) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(literalFileName(resolvedFolderPath(path_)).c_str(), &handle,
                                       readOnly ? readOnlyFlags : writableFlags, nullptr);
    if (opened != SQLITE_OK || handle == nullptr) {
        std::string text = "no database handle";
        int code = opened;
        int systemError = 0;
        if (handle != nullptr) {
            text = message(handle);
            code = sqlite3_extended_errcode(handle);
            systemError = sqlite3_system_errno(handle);
            sqlite3_close(handle);
        }
        throw SQLiteError("SQLite open " + path_ + ": " + text, code, systemError);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_handler(handle, &SQLiteConnection::waitForLock, this);

    // Pages are read with read(), never through a mapping of the file,
    // whatever the library's build default: an I/O error on a mapped page
    // (a disk pulled, a file cut short by another program) would end the
    // program with SIGBUS instead of failing one statement.
    static const char* const readOnlySetup[] = {"PRAGMA foreign_keys=ON", "PRAGMA mmap_size=0"};
    // A project of 50,000 photos is a database of about 80 MB, read whole by
    // every reconciliation. A page cache that holds it spares a rescan of an
    // open project some reads, but a project opened in a new process pays
    // for every page of memory it fills (more than the reads it spares), and
    // each open project keeps it. 8 MB holds the indexes' upper levels and
    // what deciding and undo touch; the cache grows only as pages are used.
    static const char* const writableSetup[] = {
        "PRAGMA foreign_keys=ON", "PRAGMA mmap_size=0", "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL", "PRAGMA cache_size=-8192"};
    const auto setup = readOnly ? std::span<const char* const>(readOnlySetup)
                                : std::span<const char* const>(writableSetup);
    for (const char* statement : setup) {
        if (sqlite3_exec(handle, statement, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const auto text = message(handle);
            const int code = sqlite3_extended_errcode(handle);
            const int systemError = sqlite3_system_errno(handle);
            sqlite3_close(handle);
            throw SQLiteError("SQLite configure " + path_ + ": " + text, code, systemError);
        }
    }
    handle_ = handle;
}

int SQLiteConnection::waitForLock(void* connection, int tries) {
    auto& self = *static_cast<SQLiteConnection*>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        self.busySince_ = now;
    }
    const auto left = self.busyTimeout_ - (now - self.busySince_);
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, busyRetryInterval));
    return 1;
}

SQLiteConnection::~SQLiteConnection() {
    for (auto& [sql, statement] : statements_) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle_);
}

void SQLiteConnection::fail(const char* operation) const {
    throw SQLiteError("SQLite " + std::string(operation) + " " + path_ + ": " + message(handle_),
                      sqlite3_extended_errcode(handle_), sqlite3_system_errno(handle_));
}

sqlite3_stmt* SQLiteConnection::prepareBound(const std::string& sql,
                                             const std::vector<SQLValue>& values) {
    if (!valid_) {
        throw ProjectError::storage("Database requires reopening after failed rollback: " + path_);
    }
    sqlite3_stmt* raw = nullptr;
    if (const auto cached = statements_.find(sql); cached != statements_.end()) {
        raw = cached->second;
    } else {
        if (sqlite3_prepare_v3(handle_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK ||
            raw == nullptr) {
            sqlite3_finalize(raw);
            fail("prepare");
        }
        if (statements_.size() >= maximumCachedStatements) {
            for (auto& [text, statement] : statements_) {
                sqlite3_finalize(statement);
            }
            statements_.clear();
        }
        statements_.emplace(sql, raw);
    }
    StatementUse statement(raw);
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
    // Bound: the caller's own StatementUse resets it from here on.
    return statement.release();
}

void SQLiteConnection::execute(const std::string& sql, const std::vector<SQLValue>& values) {
    StatementUse statement(prepareBound(sql, values));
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
    StatementUse statement(prepareBound(sql, values));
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

void SQLiteConnection::each(const std::string& sql, const std::vector<SQLValue>& values,
                            const std::function<void(const SQLColumns&)>& row) {
    // Out of the cache while it steps: a statement the callback prepares may
    // start the cache over, or be this very text, and neither may reset or
    // finalize it under this loop. It goes back when the loop ends.
    sqlite3_stmt* raw = prepareBound(sql, values);
    statements_.erase(sql);
    struct Return {
        SQLiteConnection& connection;
        const std::string& sql;
        sqlite3_stmt* statement;
        ~Return() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            if (connection.statements_.size() < maximumCachedStatements &&
                connection.statements_.emplace(sql, statement).second) {
                return;
            }
            sqlite3_finalize(statement);
        }
    } giveBack{*this, sql, raw};
    const SQLColumns columns(raw);
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(raw)) == SQLITE_ROW) {
        row(columns);
    }
    if (stepped != SQLITE_DONE) {
        fail("query");
    }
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
        // SQLite reports the failure on the destination, but what failed is
        // nearly always the database copied (not a database, damaged): the
        // message names it, not a copy the user never made.
        throw SQLiteError("SQLite backup " + path_ + ": " + message(destination.handle_),
                          sqlite3_extended_errcode(destination.handle_),
                          sqlite3_system_errno(destination.handle_));
    }
    // One file in rollback-journal mode: nothing of the copy lives in a
    // write-ahead log that could be separated from it.
    destination.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    destination.execute("PRAGMA journal_mode=DELETE");
}

} // namespace zorvik
