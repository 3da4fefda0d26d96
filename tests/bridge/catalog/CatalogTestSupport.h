/*
 * Gives the catalogue tests a sample record, a way to open a Catalog, and raw SQLite access that
 * bypasses the Catalog to prepare or inspect a file. The helpers that open a file or run SQL
 * report failures through GoogleTest themselves, so callers don't check a result.
 */
#pragma once

#include "native/index/catalog/catalog.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string>

namespace zorvik::test {

// A photo record with the fields the upsert reads.
inline PhotoRecord photo(const std::string& path, std::int64_t mtimeNs = 1000,
                         std::uint64_t size = 2000, const std::string& captureTime = "") {
    PhotoRecord record;
    record.path = path;
    record.mtimeNs = mtimeNs;
    record.sizeBytes = size;
    record.cameraModel = "ILCE-7M3";
    record.captureTime = captureTime;
    record.width = 6000;
    record.height = 4000;
    record.iso = 100;
    return record;
}

// GoogleTest's ASSERT macros return without a value, so functions that return one, here and in
// scalar, use EXPECT.
inline Catalog openCatalog(const std::string& path) {
    auto catalog = Catalog::open(path);
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    return catalog.take();
}

// A single integer from a statement run on a raw connection.
inline std::int64_t scalar(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // -1 stays when the statement gives no row; a NULL column reads as 0.
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // ASSERT ends only this function, so the calling test runs on after a failure.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << " in " << sql;
}

// A second, plain connection to a catalogue file, as another process would
// hold it.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // SQLite keeps this setting per connection, so one made by a Catalog doesn't carry over.
        sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    }
    ~RawConnection() { sqlite3_close(db_); }
    // The destructor closes the handle, so a copy would close it twice.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace zorvik::test
