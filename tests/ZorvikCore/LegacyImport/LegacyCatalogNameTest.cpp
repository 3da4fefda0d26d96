#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvik::test {
namespace {

using LegacyProjectImporter::projectID;
using LegacyProjectImporter::sourcePath;

TEST(LegacyCatalogName, DecodesOnlyCanonicalCatalogueNames) {
    struct Case {
        std::string name;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"L2E=.sqlite", "/a"},
        {"L2E_Yj4=.sqlite", "/a?b>"},  // "/" of the encoding spelled "_"
        {"Lz4+Pw==.sqlite", "/>>?"},   // "+" stays
        {"L2E.sqlite", std::nullopt},  // padding missing
        {"L2E=.SQLITE", std::nullopt}, // ending in other letters
        {"L2E=.sqlite.decisions.json", std::nullopt},
        {"registry.sqlite", std::nullopt}, // decodes to bytes that are not UTF-8
        {"L_8=.sqlite", std::nullopt},     // "/" followed by 0xFF
        {"YS9i.sqlite", std::nullopt},     // "a/b": not absolute
        {"L2EA.sqlite", std::nullopt},     // "/a" and NUL
        {"L2E/.sqlite", std::nullopt},     // "/" is never part of the stem
        {".sqlite", std::nullopt},
        {"Projects", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourcePath(c.name), c.folder) << c.name;
    }
}

TEST(LegacyCatalogName, ProjectIdentifierIsTheVersion8DigestOfTheName) {
    // Computed independently: the sha256sum program's digest of the same
    // text, cut to 16 bytes, version nibble 8, variant bits 10.
    TempDirectory dir;
    for (const std::string origin : {"L2E=.sqlite", "L2E_Yj4=.sqlite"}) {
        const auto input = dir.write("input", "Zorvik legacy project v1:" + origin);
        const auto result = runCommand({"sha256sum", input.string()});
        ASSERT_EQ(result.exitCode, 0);
        std::string hex = result.output.substr(0, 32);
        hex[12] = '8';
        const int variant = std::stoi(hex.substr(16, 1), nullptr, 16);
        hex[16] = "0123456789abcdef"[(variant & 0x3) | 0x8];
        const std::string expected = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" +
                                     hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
                                     hex.substr(20, 12);
        EXPECT_EQ(projectID(origin).description(), expected) << origin;
    }
    EXPECT_NE(projectID("L2E=.sqlite"), projectID("L2I=.sqlite"));
}

TEST(LegacyCatalogName, EntriesThatAreNoCatalogueFileAreSkippedWithoutATrace) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto folder = photos.makeDirectory("Real");
    writeCatalog(storage.storage() / "real.sqlite", 7, {});
    // Named like catalogues of /a, /b, /c and /d but a folder, a symbolic
    // link to a sound catalogue, a name without padding and one in capitals.
    fs::create_directory(storage.storage() / "L2E=.sqlite");
    fs::create_symlink(storage.storage() / "real.sqlite", storage.storage() / "L2I=.sqlite");
    writeCatalog(storage.storage() / "L2M.sqlite", 7, {});
    writeCatalog(storage.storage() / "L2Q=.SQLITE", 7, {});

    EXPECT_EQ(storage.migrate(), LegacyImportReport{});
    EXPECT_FALSE(
        fs::exists(storage.storage() / "Projects" / projectID("L2E=.sqlite").description()));
    EXPECT_FALSE(
        fs::exists(storage.storage() / "Projects" / projectID("L2I=.sqlite").description()));
    EXPECT_TRUE(storage.registeredOrigins().empty());
}

TEST(LegacyCatalogName, StorageFolderThatDoesNotExistGivesAnEmptyReport) {
    TemporaryHome home;
    TempDirectory dir;
    auto registry = syncWait(ProjectRegistryRepository::open(
        blockingPool().lane(Lane::userInitiated), (dir / "Registry").string()));
    const auto report = syncWait(LegacyProjectImporter::migrate(
        (dir / "Nothing").string(), registry, std::nullopt, blockingPool().lane(Lane::utility)));
    EXPECT_EQ(report, LegacyImportReport{});
    EXPECT_FALSE(fs::exists(dir / "Nothing"));
}

} // namespace
} // namespace zorvik::test
