/*
 * Starts the import from the states an interrupted or earlier run can leave behind, and checks
 * that it carries on without redoing finished work. OneCatalogue builds one legacy catalogue with
 * its decisions; the tests then add a partial snapshot, damage a file or edit the databases
 * directly before they migrate. Where a test spoils the legacy catalogue first, a successful
 * import proves that the data came from the snapshot. Tests that alter the registry close their
 * own connection and call restart before the next migration.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zorvik::test {
namespace {

using LegacyProjectImporter::projectID;

// One catalogue of a folder with one RAW+JPEG pair, both selected.
struct OneCatalogue {
    LegacyStorage storage;
    TempDirectory photos;
    fs::path folder;
    fs::path catalog;
    // The catalogue's file name. Project ID, project folder and registered origin are all looked
    // up by it.
    std::string name;

    OneCatalogue() {
        folder = photos.makeDirectory("Shoot");
        writePhotoPair(folder, "a", 1);
        catalog = storage.catalogPath(folder.string());
        name = catalog.filename();
        writeCatalog(catalog, 7, {folder.string() + "/a.ARW", folder.string() + "/a.JPG"});
        // The keys are the same strings as the catalogued paths. Both files carry the same word,
        // so their group gets one decision without a conflict.
        writeDecisions(catalog, {{folder.string() + "/a.ARW", "selected"},
                                 {folder.string() + "/a.JPG", "selected"}});
    }

    fs::path legacyFolder() const { return storage.projectFolder(name) / "Legacy"; }
    // A snapshot as an earlier run left it.
    void snapshot(bool withMarker) const {
        fs::create_directories(legacyFolder());
        // Copies through a database connection, so the catalogue must still be readable: call this
        // before spoilLegacyCatalogue.
        SQLiteConnection(catalog.string(), true)
            .backup((legacyFolder() / "catalog.sqlite").string());
        if (withMarker) {
            std::ofstream(legacyFolder() / "catalog-snapshot-complete") << "v1";
        }
    }
    // The legacy catalogue is no database any more: taking it again fails.
    void spoilLegacyCatalogue() const {
        // The 14 bytes lack the header that starts every non-empty SQLite file, so reading it as a
        // database fails.
        std::ofstream(catalog, std::ios::trunc) << "not a database";
    }
    // The outcome shared by most of these tests: imported rather than reused, ready, registered,
    // and one group that kept its decision.
    void expectImportedAndSelected(const LegacyImportReport& report) const {
        EXPECT_EQ(report.imported, std::vector<ProjectID>{projectID(name)});
        EXPECT_TRUE(report.failures.empty()) << report.toJson().dump();
        EXPECT_EQ(storage.lifecycle(name), "ready");
        EXPECT_EQ(storage.registeredOrigins().count(name), 1U);
        const auto groups = storage.groups(name);
        // Guards front() below. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(groups.size(), 1U);
        ASSERT_TRUE(groups.front().decision.has_value());
        EXPECT_EQ(groups.front().decision->value, GroupDecision::selected);
    }
};

TEST(LegacyImportResume, CompleteCatalogueSnapshotIsTrustedAndTheDecisionsAreTakenOnce) {
    OneCatalogue c;
    c.snapshot(true);
    c.spoilLegacyCatalogue();
    c.expectImportedAndSelected(c.storage.migrate());
    // The decisions have a marker of their own. Only the catalogue was snapshotted beforehand, so
    // this run had to copy them from the legacy file.
    EXPECT_TRUE(fs::exists(c.legacyFolder() / "decisions-snapshot-complete"));
    EXPECT_EQ(readFile(c.legacyFolder() / "decisions.json"),
              readFile(c.catalog.string() + ".decisions.json"));
}

TEST(LegacyImportResume, SoundCopyWithoutMarkerIsKeptWithoutReadingTheCatalogueAgain) {
    OneCatalogue c;
    c.snapshot(false);
    c.spoilLegacyCatalogue();
    // The source is unreadable by now, so success means the unmarked copy was found sound and
    // kept. The missing marker is then written.
    c.expectImportedAndSelected(c.storage.migrate());
    EXPECT_EQ(readFile(c.legacyFolder() / "catalog-snapshot-complete"), "v1");
}

TEST(LegacyImportResume, TruncatedCopyWithoutMarkerIsReplaced) {
    OneCatalogue c;
    c.snapshot(false);
    const auto copy = c.legacyFolder() / "catalog.sqlite";
    // Keeps the SQLite header, which fills the first 100 bytes, but loses later content, so the
    // file still looks like a database at its start. The legacy catalogue stays intact here
    // because it has to be copied again.
    fs::resize_file(copy, 1000);
    c.expectImportedAndSelected(c.storage.migrate());
    SQLiteConnection fresh(copy.string(), true);
    EXPECT_EQ(fresh.rows("PRAGMA integrity_check").front().string("integrity_check"), "ok");
    EXPECT_EQ(fresh.rows("SELECT path FROM photos").size(), 2U);
}

TEST(LegacyImportResume, ZeroByteProjectDatabaseIsReplacedByTheSnapshot) {
    OneCatalogue c;
    fs::create_directories(c.storage.projectFolder(c.name));
    // Opening the stream creates the empty file. SQLite accepts zero bytes as a database without
    // tables, so the mere presence of project.sqlite, or opening it, does not show that the
    // catalogue was copied.
    std::ofstream(c.storage.projectFolder(c.name) / "project.sqlite").flush();
    c.expectImportedAndSelected(c.storage.migrate());
    EXPECT_EQ(c.storage.query(c.name, "SELECT path FROM photos").size(), 2U);
}

TEST(LegacyImportResume, ImportStoppedAfterItsDecisionsFinishesWithoutRepeatingThem) {
    OneCatalogue c;
    c.storage.migrate();
    // As a run that failed between the decision import and finishing left it.
    const auto definition = c.storage.query(c.name, "SELECT definition FROM project_info");
    {
        SQLiteConnection db((c.storage.projectFolder(c.name) / "project.sqlite").string(), false);
        // The decisions stay in place; only the last steps are undone, the lifecycle here and the
        // registration below. The block closes both connections before the registry is opened
        // again.
        db.execute("UPDATE project_info SET lifecycle='importing'");
        SQLiteConnection registry((c.storage.storage() / "registry.sqlite").string(), false);
        registry.execute("DELETE FROM registered_projects");
    }
    c.storage.restart();

    c.expectImportedAndSelected(c.storage.migrate());
    // The stored definition is kept as it was instead of being made anew.
    EXPECT_EQ(c.storage.query(c.name, "SELECT definition FROM project_info"), definition);
    // Two decided paths give two evidence rows, but they belong to one group, so the history holds
    // one revision. Repeating the decision import must not add to either.
    EXPECT_EQ(c.storage.query(c.name, "SELECT path FROM legacy_decision_evidence").size(), 2U);
    EXPECT_EQ(c.storage.query(c.name, "SELECT revision FROM decision_history").size(), 1U);
}

TEST(LegacyImportResume, ReadyProjectThatWasNotRegisteredIsRegisteredWithoutABuild) {
    OneCatalogue c;
    c.storage.migrate();
    {
        SQLiteConnection registry((c.storage.storage() / "registry.sqlite").string(), false);
        registry.execute("DELETE FROM registered_projects");
    }
    c.storage.restart();
    const auto database = c.storage.projectFolder(c.name) / "project.sqlite";
    // Taken after the restart and just before the migration, so any difference comes from the
    // import itself.
    const auto before = databaseDump(database);

    const auto report = c.storage.migrate();
    EXPECT_TRUE(report.imported.empty());
    // The project counts as reused because its lifecycle was still "ready"; only the registry row
    // had to be restored.
    EXPECT_EQ(report.reused, std::vector<ProjectID>{projectID(c.name)});
    EXPECT_EQ(c.storage.registeredOrigins().at(c.name), projectID(c.name).description());
    EXPECT_EQ(databaseDump(database), before);
}

TEST(LegacyImportResume, CompleteMarkerWithoutItsCopyFailsEveryStart) {
    OneCatalogue c;
    c.snapshot(true);
    // The legacy catalogue is still sound, but the marker says that the copy was finished, so the
    // importer does not take it again. The failure repeats on the second run and no new copy
    // appears.
    fs::remove(c.legacyFolder() / "catalog.sqlite");
    for (int start = 0; start < 2; ++start) {
        const auto report = c.storage.migrate();
        ASSERT_EQ(report.failures.count(c.name), 1U);
        EXPECT_EQ(report.failures.at(c.name).rfind("SQLite open ", 0), 0U)
            << report.failures.at(c.name);
        EXPECT_FALSE(fs::exists(c.legacyFolder() / "catalog.sqlite"));
    }
}

TEST(LegacyImportResume, ProjectTheUserRemovedIsNeverImportedAgain) {
    OneCatalogue c;
    c.storage.migrate();
    syncWait(c.storage.registry()->remove({projectID(c.name)}));
    ASSERT_FALSE(fs::exists(c.storage.projectFolder(c.name)));
    for (int start = 0; start < 2; ++start) {
        c.storage.restart();
        // An empty report: the catalogue is neither imported, reused nor failed. The registry is
        // reopened before each run, so the removal has to be known from more than the repository
        // object that carried it out.
        EXPECT_EQ(c.storage.migrate(), LegacyImportReport{});
        EXPECT_FALSE(fs::exists(c.storage.projectFolder(c.name)));
    }
    EXPECT_TRUE(fs::exists(c.catalog));
}

} // namespace
} // namespace zorvik::test
