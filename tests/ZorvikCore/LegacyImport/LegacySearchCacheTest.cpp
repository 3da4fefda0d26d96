/*
 * Checks that old search caches beside legacy catalogues are removed and their neighbours kept,
 * and that a cache which cannot be deleted does not stop the import at start-up. The first test
 * calls the removal in its own process. The other two need a user without root's rights, so they
 * go through runDropped, which names one of the scenarios registered here and passes it the
 * folders as arguments. A scenario can answer only with text, which the test then compares or
 * parses; without an answer the test is skipped.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"
#include "tests/ZorvikCore/Sources/DroppedPrivileges.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/LegacyImport/LegacyImportStartup.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/LegacyImport/LegacySearchCache.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

// Follows the catalogue's full file name; SQLite's own "-wal" and "-shm" endings come after it.
constexpr const char* cache = ".siglip2-embeddings.sqlite";

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// In the unprivileged child: the removal, answering the count or the error.
const DroppedScenarioRegistration
    removeScenario("legacy-remove-caches", [](const std::vector<std::string>& arguments) {
        // An exception becomes part of the answer so that the test can compare its message; the
        // prefix keeps it apart from a count.
        try {
            return numberText::integer(LegacySearchCache::remove(arguments.at(0)));
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    });

// In the unprivileged child: the whole legacy stretch of the start-up.
const DroppedScenarioRegistration
    startupScenario("legacy-startup", [](const std::vector<std::string>& arguments) {
        auto registry = syncWait(ProjectRegistryRepository::open(
            blockingPool().lane(Lane::userInitiated), arguments.at(0)));
        const auto outcome = syncWait(LegacyImportStartup::run(
            arguments.at(0), registry, arguments.at(1), blockingPool().lane(Lane::utility)));
        registry.reset();
        Json answer = Json::object();
        answer["lines"] = outcome.errorLines;
        // Gives 0 both without a report and for a report that imported nothing.
        answer["imported"] = outcome.report ? outcome.report->imported.size() : 0;
        return json::dump(answer);
    });

TEST(LegacySearchCache, RemovesOnlyTheCacheFilesOfCatalogues) {
    TempDirectory dir;
    const auto storage = dir.makeDirectory("Zorvik");
    const auto a = storage / catalogFileName("/a");
    const auto b = storage / catalogFileName("/b");
    const auto c = storage / catalogFileName("/c");
    const auto linked = storage / catalogFileName("/linked");
    const auto absent = storage / catalogFileName("/absent");
    touch(a);
    touch(a.string() + ".decisions.json");
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        touch(a.string() + cache + suffix);
        touch(linked.string() + cache + suffix);
        touch(absent.string() + cache + suffix);
    }
    touch(b);
    touch(b.string() + cache);
    touch(c);
    // A link or a folder under a cache name is not a cache file. Both must stay, and so must the
    // link's target, the decisions file of a.
    fs::create_symlink(a.string() + ".decisions.json", c.string() + cache);
    fs::create_directory(c.string() + cache + "-wal");
    // A catalogue that is itself a link does not count as one, so the three cache files beside it
    // stay, as do those whose catalogue is absent.
    fs::create_symlink(a, linked);
    touch(storage / "registry.sqlite");
    touch(storage / (std::string("registry.sqlite") + cache));

    // The cache, "-wal" and "-shm" files of a and the single cache of b make 4.
    EXPECT_EQ(LegacySearchCache::remove(storage.string()), 4);
    const std::vector<std::string> remaining = {
        a.filename().string(),
        a.filename().string() + ".decisions.json",
        absent.filename().string() + cache,
        absent.filename().string() + cache + "-shm",
        absent.filename().string() + cache + "-wal",
        b.filename().string(),
        c.filename().string(),
        c.filename().string() + cache,
        c.filename().string() + cache + "-wal",
        linked.filename().string(),
        linked.filename().string() + cache,
        linked.filename().string() + cache + "-shm",
        linked.filename().string() + cache + "-wal",
        "registry.sqlite",
        std::string("registry.sqlite") + cache,
    };
    // The encoded names need not sort in the order they are written above.
    auto sorted = remaining;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(folderEntries(storage), sorted);
    // Entries that are passed over are not counted, and a storage folder that does not exist gives
    // 0 instead of an error.
    EXPECT_EQ(LegacySearchCache::remove(storage.string()), 0);
    EXPECT_EQ(LegacySearchCache::remove((dir / "Nothing").string()), 0);
}

TEST(LegacySearchCache, CacheInAFolderThatCannotBeWrittenFailsWithTheSystemText) {
    TempDirectory dir;
    // The child runs as another user and has to pass through this folder to reach the storage
    // inside it.
    fs::permissions(dir.path(), fs::perms(0755));
    const auto storage = dir.makeDirectory("Zorvik");
    // Deleting a file needs write permission on its folder, not on the file, so 0755 lets the
    // child see the cache but not remove it.
    fs::permissions(storage, fs::perms(0755));
    const auto a = storage / catalogFileName("/a");
    touch(a);
    touch(a.string() + cache);

    const auto run = runDropped("legacy-remove-caches", {storage.string()});
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "error: Remove file " + a.string() + cache + ": Permission denied [13]");
    EXPECT_TRUE(fs::exists(a.string() + cache));
}

TEST(LegacySearchCache, StartUpReportsAnUndeletableCacheAndStillImports) {
    TempDirectory dir;
    fs::permissions(dir.path(), fs::perms(0755));
    // Everyone may create entries, but only their owner may delete them: the
    // unprivileged start-up can write its registry and projects here, not
    // delete the cache that root left.
    const auto storage = dir.makeDirectory("Zorvik");
    fs::permissions(storage, fs::perms(01777));
    const auto shoot = dir.makeDirectory("Shoot");
    writePhotoPair(shoot, "a", 1);
    const auto catalog = storage / catalogFileName(shoot.string());
    writeCatalog(catalog, 7, {shoot.string() + "/a.JPG"});
    touch(catalog.string() + cache);
    // A second catalogue, at version 0, which the import refuses: neither this nor the stuck cache
    // may keep the first one from being imported. Its photo folder is only named, not made.
    const auto old = storage / catalogFileName((dir / "Old").string());
    writeCatalog(old, 0, {});

    const auto run = runDropped("legacy-startup", {storage.string(), (dir / "Pictures").string()});
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    const Json answer = json::parse(*run.answer);
    const std::vector<std::string> lines = answer.at("lines");
    // The order counts: the cache's line comes before the import's. The error is 1 (EPERM) and not
    // 13 (EACCES) as in the test above, because the folder is writable and it is the sticky bit
    // that forbids the deletion.
    const std::vector<std::string> expected = {
        "Remove file " + catalog.string() + cache + ": Operation not permitted [1]",
        old.filename().string() + ": Unsupported legacy catalog schema"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(answer.at("imported"), 1);
    EXPECT_TRUE(fs::exists(catalog.string() + cache));
    // The project's id follows from the catalogue's file name alone, so the folder can be found
    // without the child reporting it.
    const auto project =
        storage / "Projects" /
        LegacyProjectImporter::projectID(catalog.filename().string()).description();
    SQLiteConnection db((project / "project.sqlite").string(), true);
    EXPECT_EQ(db.rows("SELECT lifecycle FROM project_info").front().string("lifecycle"), "ready");
}

} // namespace
} // namespace zorvik::test
