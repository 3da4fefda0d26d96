/*
 * Checks how a legacy SQLite catalogue is copied into its project's Legacy folder when the
 * migration runs, above all when something is in the way. A copy is made under a temporary name, a
 * UUID in capitals plus .sqlite, and ends up as catalog.sqlite. The tests prepare the folder as a
 * blocked, failed or killed run would leave it, migrate, and then look at both the report and the
 * files left on disk. Failures are reported by catalogue file name, and entries that are not the
 * importer's own must survive.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogSnapshot.h"
#include "ZorvikCore/LegacyImport/LegacyImportStartup.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

// Names in the snapshot folder that are copies in progress (or their
// SQLite companions).
std::vector<std::string> copiesInProgress(const fs::path& legacyFolder) {
    std::vector<std::string> names;
    for (const auto& name : folderEntries(legacyFolder)) {
        // 43 characters are the 36 of the UUID and the 7 of .sqlite. Cutting there lets companions
        // such as -journal or -wal count as well, while the full name is returned. A shorter name
        // is compared whole.
        if (LegacyCatalogSnapshot::isTemporaryCopyName(name.substr(0, 43))) {
            names.push_back(name);
        }
    }
    return names;
}

TEST(LegacyCatalogSnapshot, TemporaryCopyNames) {
    EXPECT_TRUE(
        LegacyCatalogSnapshot::isTemporaryCopyName("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.sqlite"));
    // Wrong in turn: lower-case digits, one digit missing, a companion suffix, a G among the hex
    // digits, and no UUID at all.
    for (const std::string name :
         {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.sqlite",
          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F.sqlite",
          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.sqlite-wal",
          "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0G9.sqlite", "catalog.sqlite"}) {
        EXPECT_FALSE(LegacyCatalogSnapshot::isTemporaryCopyName(name)) << name;
    }
}

TEST(LegacyCatalogSnapshot, UnsafeLeftoverFailsEveryStartWithoutCopying) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto catalog = storage.catalogPath((photos / "Shoot").string());
    writeCatalog(catalog, 7, {(photos / "Shoot/a.JPG").string()});
    const std::string name = catalog.filename();
    const auto legacy = storage.projectFolder(name) / "Legacy";
    // A folder takes the place where the finished copy belongs, so the name exists but is no
    // regular file.
    fs::create_directories(legacy / "catalog.sqlite");
    // A link to a sound database is no copy of ours either.
    const auto linked = storage.catalogPath((photos / "Linked").string());
    writeCatalog(linked, 7, {});
    const auto linkedLegacy = storage.projectFolder(linked.filename()) / "Legacy";
    fs::create_directories(linkedLegacy);
    fs::create_symlink(linked, linkedLegacy / "catalog.sqlite");

    // Repeated starts must give the same failure and leave the obstacle alone. Temporary copies
    // would pile up here if one were made before the obstacle was noticed.
    for (int start = 0; start < 5; ++start) {
        const auto report = storage.migrate();
        EXPECT_EQ(report.failures.at(name), "Unsafe incomplete backup");
        EXPECT_EQ(report.failures.at(linked.filename()), "Unsafe incomplete backup");
        EXPECT_TRUE(fs::is_directory(legacy / "catalog.sqlite"));
        EXPECT_TRUE(fs::is_symlink(linkedLegacy / "catalog.sqlite"));
        EXPECT_EQ(copiesInProgress(legacy), std::vector<std::string>{});
        EXPECT_EQ(copiesInProgress(linkedLegacy), std::vector<std::string>{});
    }
}

TEST(LegacyCatalogSnapshot, FailedCopyLeavesNoCopyBehind) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto catalog = storage.catalogPath((photos / "Shoot").string());
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the migration reads them. They lack the SQLite header, which gives the "not a
    // database" error.
    std::ofstream(catalog) << std::string(8192, 'x');
    const std::string name = catalog.filename();

    const auto report = storage.migrate();
    // The message names the damaged catalogue, not the copy being made.
    EXPECT_EQ(report.failures.at(name),
              "SQLite backup " + catalog.string() + ": file is not a database");
    const auto legacy = storage.projectFolder(name) / "Legacy";
    // The Legacy folder itself was created, but holds neither a partial copy nor its companions.
    EXPECT_EQ(folderEntries(legacy), std::vector<std::string>{});

    // The start-up names the photo folder the catalogue belonged to; its
    // line names the catalogue once, as the message does.
    const auto outcome =
        syncWait(LegacyImportStartup::run(storage.storage().string(), storage.registry(),
                                          std::nullopt, blockingPool().lane(Lane::utility)));
    // The start-up runs the migration again over the same storage, so it meets the same failure
    // and its text can be taken from the first report.
    const LegacyCatalogueFailure expected{name, (photos / "Shoot").string(),
                                          report.failures.at(name)};
    EXPECT_EQ(outcome.catalogueFailures, std::vector<LegacyCatalogueFailure>{expected});
    EXPECT_EQ(outcome.errorLines, std::vector<std::string>{expected.description});
}

TEST(LegacyCatalogSnapshot, FilesLeftByAKilledRunAreRemovedByTheNextSnapshot) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto catalog = storage.catalogPath((photos / "Shoot").string());
    writeCatalog(catalog, 7, {(photos / "Shoot/a.JPG").string()});
    const std::string name = catalog.filename();
    const auto legacy = storage.projectFolder(name) / "Legacy";
    fs::create_directories(legacy);
    // The marker and decisions files below carry the same UUID, its first 36 characters, between
    // their own prefix and .tmp.
    const std::string killed = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.sqlite";
    std::ofstream(legacy / killed) << "half a copy";
    std::ofstream(legacy / (killed + "-journal")) << "its journal";
    const std::string halfMarker = ".catalog-snapshot-complete." + killed.substr(0, 36) + ".tmp";
    std::ofstream(legacy / halfMarker) << "v";
    const std::string halfDecisions = ".decisions.json." + killed.substr(0, 36) + ".tmp";
    std::ofstream(legacy / halfDecisions) << "{";
    // A folder of such a name is no copy of ours: it stays.
    const std::string folderLike = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE.sqlite";
    // The name fits the temporary pattern in full, so the clean-up has to look at the file type as
    // well as the name.
    fs::create_directory(legacy / folderLike);

    const auto report = storage.migrate();
    EXPECT_TRUE(report.failures.empty()) << report.toJson().dump();
    // Just the folder is left: the killed copy and its journal are both gone, and the new copy no
    // longer has a temporary name.
    EXPECT_EQ(copiesInProgress(legacy), std::vector<std::string>{folderLike});
    EXPECT_TRUE(fs::exists(legacy / "catalog.sqlite"));
    EXPECT_FALSE(fs::exists(legacy / halfMarker));
    EXPECT_FALSE(fs::exists(legacy / halfDecisions));
}

} // namespace
} // namespace zorvik::test
