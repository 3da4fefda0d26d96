/*
 * Builds legacy catalogues, decisions and photos for the import tests, and reads back what an
 * import stored. The free functions write the old files; LegacyStorage owns the storage folder and
 * the open registry, runs the migration, and finds each project through the ID derived from its
 * catalogue's file name. Its queries open the databases on their own instead of asking the
 * registry object, so tests see what reached the disk. restart stands for a new start of the
 * application and has to be called before a migration that should count as one.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "tests/bridge/scan/ScanFixtures.h"

#include "Bridge/ZorvikBridge.h"
#include "native/index/catalog/catalog_schema.h"

#include "ZorvikCore/Foundation/Base64.h"
#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Platform/UserFolders.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sqlite3.h>

namespace zorvik::test {

namespace {

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Quotes the SQL along with the error. A failed ASSERT returns from this helper only, so the
    // caller continues with its next statement.
    ASSERT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "") << " in " << sql;
}

} // namespace

std::string catalogFileName(const std::string& folder) {
    std::string text = base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(folder.data()), folder.size()));
    std::replace(text.begin(), text.end(), '/', '_');
    return text + ".sqlite";
}

void writePhotoPair(const fs::path& folder, const std::string& stem, std::uint32_t seed) {
    CameraJpeg photo;
    photo.seed = seed;
    const auto jpeg = cameraJpeg(photo);
    writeBytes(folder / (stem + ".JPG"), jpeg);
    // The RAW file is built from the same JPEG, so the pair shows one picture, and the shared stem
    // is what makes it a pair.
    writeBytes(folder / (stem + ".ARW"), cameraRaw(jpeg));
}

void writeSidecar(const fs::path& folder, const std::string& stem) {
    const std::string text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n";
    // The text names no photo; only the stem ties the sidecar to its group.
    writeBytes(folder / (stem + ".xmp"), std::vector<std::uint8_t>(text.begin(), text.end()));
}

void scanCatalog(const fs::path& catalogPath, const fs::path& folder) {
    ZorvikScanRequest* request = zorvik_scan_request_create();
    char* reply =
        zorvik_scan_request_json(folder.c_str(), catalogPath.c_str(), request, nullptr, 0);
    const std::string text = reply != nullptr ? reply : "";
    zorvik_free(reply);
    // Reply and request are released before the check, because a failed ASSERT returns at once. A
    // null reply becomes an empty text and fails there.
    zorvik_scan_request_free(request);
    ASSERT_NE(text.find("\"discovered\""), std::string::npos) << text;
}

void writeCatalog(const fs::path& catalogPath, int version, const std::vector<std::string>& paths) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalogPath.c_str(), &db), SQLITE_OK);
    // Version n is made by steps 0 to n-1, so version 4 runs steps 0, 1, 2 and 3. There are seven
    // steps, and a higher version runs them all.
    for (int step = 0; step < std::min(version, 7); ++step) {
        exec(db, catalog_schema::migrationStep(step));
    }
    // Versions 1 to 7 leave the number to the schema steps. 0 and anything above 7 have no step of
    // their own, so it is set by hand.
    if (version > 7 || version == 0) {
        exec(db, "PRAGMA user_version=" + std::to_string(version));
    }
    // Without the first step there is no photos table, so paths given for version 0 are ignored.
    if (version >= 1) {
        for (const auto& path : paths) {
            sqlite3_stmt* statement = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db,
                                         "INSERT INTO photos(path,mtime_ns,size_bytes) "
                                         "VALUES(?,1000,2000)",
                                         -1, &statement, nullptr),
                      SQLITE_OK);
            // The length is passed explicitly, and SQLITE_TRANSIENT makes SQLite take its own copy
            // of the text.
            sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()),
                              SQLITE_TRANSIENT);
            // EXPECT and not ASSERT, so that a failed insert still reaches finalize; sqlite3_close
            // refuses to close a database with an open statement.
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
}

void writeDecisions(const fs::path& catalogPath, const std::map<std::string, std::string>& words) {
    Json object = Json::object();
    for (const auto& [path, word] : words) {
        object[path] = word;
    }
    const std::string text = json::dump(object);
    // The suffix follows the whole file name: "X.sqlite" gets "X.sqlite.decisions.json".
    writeBytes(fs::path(catalogPath.string() + ".decisions.json"),
               std::vector<std::uint8_t>(text.begin(), text.end()));
}

LegacyStorage::LegacyStorage() : storage_(userFolders::applicationSupport()) {
    restart();
}

fs::path LegacyStorage::projectFolder(const std::string& catalogName) const {
    // The folder is named after the project ID, which depends on the catalogue's file name alone,
    // so it can be computed before anything is imported.
    return storage_ / "Projects" / LegacyProjectImporter::projectID(catalogName).description();
}

void LegacyStorage::restart() {
    // Releases the old repository first. Assigning directly would open the second one while the
    // first still held the same database.
    registry_.reset();
    registry_ = syncWait(ProjectRegistryRepository::open(blockingPool().lane(Lane::userInitiated),
                                                         storage_.string()));
}

LegacyImportReport LegacyStorage::migrate() const {
    // Blocks until the whole import is done. It uses the registry that is currently open, so a
    // registry row changed from outside calls for restart first.
    return syncWait(LegacyProjectImporter::migrate(storage_.string(), registry_,
                                                   (home_.home() / "Pictures").string(),
                                                   blockingPool().lane(Lane::utility)));
}

std::map<std::string, std::string> LegacyStorage::registeredOrigins() const {
    std::map<std::string, std::string> origins;
    SQLiteConnection db((storage_ / "registry.sqlite").string(), true);
    // Projects without a legacy origin are left out. The map runs from origin to project ID, the
    // direction in which tests look things up.
    for (const auto& row : db.rows("SELECT project_id,legacy_origin FROM registered_projects "
                                   "WHERE legacy_origin IS NOT NULL")) {
        origins[row.string("legacy_origin")] = row.string("project_id");
    }
    return origins;
}

std::vector<PhotoAssetGroup> LegacyStorage::groups(const std::string& catalogName) const {
    auto repository = openRepository(projectFolder(catalogName));
    auto groups = syncWait(repository->groups());
    return groups;
}

std::string LegacyStorage::lifecycle(const std::string& catalogName) const {
    const auto rows = query(catalogName, "SELECT lifecycle FROM project_info");
    // Empty when the project database has no project_info row, which no expected lifecycle equals.
    return rows.empty() ? std::string() : rows.front().string("lifecycle");
}

std::vector<SQLRow> LegacyStorage::query(const std::string& catalogName,
                                         const std::string& sql) const {
    // The connection lasts for this one call, so nothing stays open that could get in the way of
    // the next migration.
    SQLiteConnection db((projectFolder(catalogName) / "project.sqlite").string(), true);
    return db.rows(sql);
}

std::string databaseDump(const fs::path& path) {
    // Needs the sqlite3 command-line tool. A dump is the content as SQL text, so two dumps compare
    // tables and rows and not how pages are laid out in the file.
    const auto result = runCommand({"sqlite3", "-readonly", path.string(), ".dump"});
    EXPECT_EQ(result.exitCode, 0) << path;
    return result.output;
}

std::string fileDigest(const fs::path& path) {
    // Covers the raw bytes, stricter than databaseDump: for legacy files even a rewrite with equal
    // content counts as a change.
    return SHA256::digest(readFile(path)).hex();
}

const PhotoAssetMember* findMember(const std::vector<PhotoAssetGroup>& groups,
                                   const std::string& fileName) {
    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            // Compares the last path component only, so folders play no part and the first match
            // wins. The pointer leads into the caller's vector and must not outlive it.
            if (SourcePaths::lastComponent(member.currentPath) == fileName) {
                return &member;
            }
        }
    }
    return nullptr;
}

const PhotoAssetGroup* groupOf(const std::vector<PhotoAssetGroup>& groups,
                               const std::string& fileName) {
    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            // The same search in the same order as findMember, so for one name both lead to the
            // same group. The same limit on the pointer's lifetime applies.
            if (SourcePaths::lastComponent(member.currentPath) == fileName) {
                return &group;
            }
        }
    }
    return nullptr;
}

} // namespace zorvik::test
