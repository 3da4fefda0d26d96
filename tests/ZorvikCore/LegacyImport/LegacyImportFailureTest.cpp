/*
 * Checks what the importer reports when catalogues cannot be imported, and that one failure holds
 * back neither the other catalogues nor a later start. The tests build legacy files through
 * LegacyStorage and TempDirectory, run the migration, and compare the failures map, keyed by
 * catalogue file name, with the exact text or its beginning. The first test sets up all its broken
 * catalogues beside sound ones, then migrates twice, so the same failures must come back. The last
 * one bypasses the directory listing and hands the importer entries it made up itself.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

using LegacyProjectImporter::projectID;

// Every name, type and byte count below `folder`, for "nothing deleted".
std::map<std::string, std::uintmax_t> tree(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_regular_file() follows links, so without the second test a link to a file would be
        // entered with the size of its target; links and folders count as 0.
        entries[entry.path().string()] =
            entry.is_regular_file() && !entry.is_symlink() ? entry.file_size() : 0;
    }
    return entries;
}

TEST(LegacyImportFailures, EachCatalogueFailsAloneWithItsTextAndNothingIsDeleted) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto good = photos.makeDirectory("Good");
    writePhotoPair(good, "g", 1);
    writeCatalog(storage.catalogPath(good.string()), 7, {good.string() + "/g.JPG"});
    const std::string goodName = storage.catalogPath(good.string()).filename();
    // A first start imports the sound catalogue; its ready database, copied
    // into another catalogue's project folder, belongs to another origin.
    ASSERT_EQ(storage.migrate().imported.size(), 1U);

    struct Case {
        std::string folder;
        std::string expected;
    };
    std::vector<Case> cases;
    // Records the expected text and returns the path the catalogue has to be written to. It only
    // composes paths: none of these photo folders is created, so the failures must come from the
    // catalogue, its decisions or its project folder.
    const auto add = [&](const std::string& folder, std::string expected) {
        cases.push_back({(photos / folder).string(), std::move(expected)});
        return storage.catalogPath((photos / folder).string());
    };
    // The two versions just outside 1 to 7. Version 0 gets no tables at all; version 8 gets all
    // seven schema steps and then a raised user_version, so only the number is wrong.
    writeCatalog(add("Schema0", "Unsupported legacy catalog schema"), 0, {});
    writeCatalog(add("Schema8", "Unsupported legacy catalog schema"), 8, {});
    {
        const auto catalog = add("Rejected", "Unrecognized legacy decision");
        writeCatalog(catalog, 7, {(photos / "Rejected/x.JPG").string()});
        // The legacy words are "selected" and "skipped". "rejected" is the name of the new
        // decision, not a word the old file may hold.
        writeDecisions(catalog, {{(photos / "Rejected/x.JPG").string(), "rejected"}});
    }
    {
        const auto catalog = add("LinkedDecisions", "Legacy decisions must be a regular file");
        writeCatalog(catalog, 7, {});
        // The target is a valid, empty decisions object, so the failure can only be due to the
        // link.
        const auto target = photos.write("decisions.json", "{}");
        fs::create_symlink(target, catalog.string() + ".decisions.json");
    }
    {
        // Begins with the Day1 folder as text, yet its ".." leads to Day2, so a plain prefix
        // comparison would accept it. The path is not normalized here because the error quotes it
        // as the catalogue spelled it.
        const std::string outside = (photos / "Day1/../Day2/a.jpg").string();
        writeCatalog(add("Day1", "Legacy photo is outside its source folder: " + outside), 7,
                     {outside});
    }
    {
        // The first path of this catalogue is an ordinary photo; the listed sidecar alone makes
        // the whole catalogue fail.
        const std::string sidecar = (photos / "Xmp/a.xmp").string();
        writeCatalog(add("Xmp", "Unsupported legacy photo member: " + sidecar), 7,
                     {(photos / "Xmp/a.JPG").string(), sidecar});
    }
    {
        const auto catalog = add("Other", "Import identity already belongs to another project");
        writeCatalog(catalog, 7, {});
        const auto folder = storage.projectFolder(catalog.filename());
        fs::create_directories(folder);
        // The copied database names Good's catalogue as its origin, while the folder it now lies
        // in is derived from the name of Other's catalogue.
        fs::copy_file(storage.projectFolder(goodName) / "project.sqlite",
                      folder / "project.sqlite");
    }
    {
        const auto catalog = add("FactsOnly", "Project facts exist without their native catalog");
        writeCatalog(catalog, 7, {});
        // A project database with the project's tables and nothing else.
        openRepository(storage.projectFolder(catalog.filename())).reset();
    }
    // A sound catalogue that has not been imported yet. It must come through the same run in which
    // the others fail.
    const auto later = photos.makeDirectory("Later");
    writePhotoPair(later, "l", 2);
    writeCatalog(storage.catalogPath(later.string()), 3, {later.string() + "/l.ARW"});
    const std::string laterName = storage.catalogPath(later.string()).filename();

    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> digests;
    for (const auto& c : cases) {
        expected[storage.catalogPath(c.folder).filename()] = c.expected;
    }
    // The legacy files must keep their bytes. The registry is left out because the import writes
    // to it, and the prefix also covers companions such as registry.sqlite-wal.
    for (const auto& entry : fs::directory_iterator(storage.storage())) {
        if (entry.is_regular_file() &&
            !entry.path().filename().string().starts_with("registry.sqlite")) {
            digests[entry.path().string()] = fileDigest(entry.path());
        }
    }

    // The second round shows that a failure is neither remembered as done nor repaired by
    // accident. The tree is taken anew before each run, so whatever the first run left behind must
    // survive the second too.
    for (int start = 0; start < 2; ++start) {
        const auto projects = tree(storage.storage() / "Projects");
        const auto report = storage.migrate();
        EXPECT_EQ(report.failures, expected) << "start " << start;
        // Good was imported before the loop, so Later is the only new project here; by the second
        // round both already exist.
        if (start == 0) {
            EXPECT_EQ(report.imported, std::vector<ProjectID>{projectID(laterName)});
        }
        for (const auto& [path, size] : projects) {
            // symlink_status looks at the link itself, so a link whose target is gone would still
            // count as present.
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path << " deleted";
        }
        storage.restart();
    }
    for (const auto& [path, digest] : digests) {
        EXPECT_EQ(fileDigest(path), digest) << path;
    }
    // Failed catalogues leave no row in the registry: two origins in all, and both are the sound
    // ones.
    const auto origins = storage.registeredOrigins();
    EXPECT_EQ(origins.size(), 2U);
    EXPECT_EQ(origins.count(goodName) + origins.count(laterName), 2U);
}

TEST(LegacyImportFailures, DecisionThatIsNoTextFailsWithTheDecodingError) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto catalog = storage.catalogPath((photos / "Numbers").string());
    writeCatalog(catalog, 7, {});
    const std::string path = (photos / "Numbers/a.JPG").string();
    // Written by hand because writeDecisions only takes words, and the value here has to be a
    // number.
    std::ofstream(catalog.string() + ".decisions.json") << "{\"" << path << "\": 1}";
    const auto report = storage.migrate();
    ASSERT_EQ(report.failures.size(), 1U);
    // rfind with position 0 tests for a prefix, so only the start of the message, with the key it
    // stopped at, is fixed.
    EXPECT_EQ(report.failures.begin()->second.rfind("Type mismatch at " + path, 0), 0U)
        << report.failures.begin()->second;
}

TEST(LegacyImportFailures, EntryWhoseTypeCannotBeReadFailsAloneUnderItsName) {
    // A listing in which the file system gave no type and fstatat failed:
    // that entry fails, the catalogues after it still import.
    LegacyStorage storage;
    TempDirectory photos;
    const auto folder = photos.makeDirectory("Shoot");
    writePhotoPair(folder, "a", 1);
    const auto catalog = storage.catalogPath(folder.string());
    writeCatalog(catalog, 7, {folder.string() + "/a.JPG"});
    // Base64 turns the leading "/" and the top bits of the next byte into the first two
    // characters. An ASCII byte gives "L" and one of w to z or 0 to 3; the byte E4 gives "L+", and
    // "+" sorts before all of those.
    const std::string unreadable = catalogFileName("/\u4E2D"); // "L+S4rQ==.sqlite", first
    ASSERT_LT(unreadable, catalog.filename().string());
    const std::string text =
        "Inspect file " + (storage.storage() / unreadable).string() + ": Input/output error [5]";
    // Listed in reverse name order. The unreadable name exists only in this list, no such file is
    // written, and with both flags false its typeError is the one thing that explains it.
    std::vector<legacyFiles::ListedEntry> entries = {
        {.name = catalog.filename(),
         .path = catalog.string(),
         .regularFile = true,
         .symbolicLink = false,
         .typeError = std::nullopt},
        {.name = unreadable,
         .path = (storage.storage() / unreadable).string(),
         .regularFile = false,
         .symbolicLink = false,
         .typeError = text},
    };
    // Takes the entries as given instead of reading the folder, since a real file system cannot be
    // made to fail this way on demand.
    const auto report = syncWait(LegacyProjectImporter::migrateListed(
        entries, storage.registry(), std::nullopt, blockingPool().lane(Lane::utility)));
    EXPECT_EQ(report.failures, (std::map<std::string, std::string>{{unreadable, text}}));
    EXPECT_EQ(report.imported, std::vector<ProjectID>{projectID(catalog.filename().string())});
}

} // namespace
} // namespace zorvik::test
