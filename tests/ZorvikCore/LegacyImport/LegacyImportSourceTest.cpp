/*
 * Checks how an import ties catalogued paths to the photo folder as it is now: gone, renamed,
 * replaced or reached through a link. The tests write a catalogue under one spelling of the
 * folder, change the disk where needed, migrate, and read the stored project and groups back. Two
 * of them first call defineAsAnEarlierRun, which stores the folder's reference while the original
 * folder still stands; only after that do they rename or replace it. Throughout, a decision must
 * survive, whatever happens to the availability of its files.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/LegacyImport/LegacyCatalogSnapshot.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "ZorvikCore/Sources/ProjectValidation.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik::test {
namespace {

using LegacyProjectImporter::projectID;

// Opens the project's database afresh, so the result is what was stored and not what the import
// held in memory.
Project storedProject(const LegacyStorage& storage, const std::string& name) {
    auto repository = openRepository(storage.projectFolder(name));
    return syncWait(repository->project());
}

TEST(LegacyImportSource, FolderThatDoesNotExistKeepsItsDecisionsOnInaccessibleMembers) {
    LegacyStorage storage;
    TempDirectory photos;
    const std::string gone = (photos / "Gone").string();
    const auto catalog = storage.catalogPath(gone);
    writeCatalog(catalog, 7, {gone + "/a.ARW", gone + "/a.JPG"});
    // Only the JPEG has a word; the decision applies to the group and so covers the RAW file as
    // well.
    writeDecisions(catalog, {{gone + "/a.JPG", "selected"}});
    // A folder whose name cannot be a project name, offline too, and with
    // nothing catalogued.
    const auto colon = storage.catalogPath((photos / "Card:1").string());
    writeCatalog(colon, 2, {});

    const auto report = storage.migrate();
    EXPECT_EQ(report.imported.size(), 2U);
    EXPECT_TRUE(report.failures.empty()) << report.toJson().dump();

    const auto project = storedProject(storage, catalog.filename());
    EXPECT_EQ(project.name, "Gone");
    // What is stored when there is no folder to capture: the path, and case sensitivity assumed to
    // be true. The whole value is compared, so any further field that got filled in would fail the
    // test.
    SourceReference pathOnly;
    pathOnly.lastKnownPath = gone;
    pathOnly.caseSensitive = true;
    EXPECT_EQ(project.source, pathOnly);
    const auto groups = storage.groups(catalog.filename());
    ASSERT_EQ(groups.size(), 1U);
    ASSERT_EQ(groups.front().members.size(), 2U);
    for (const auto& member : groups.front().members) {
        // Inaccessible, not missing: without its folder nothing can be said about a single file.
        // The next test has the folder but not the file, and expects missing.
        EXPECT_EQ(member.availability, AssetAvailability::inaccessible) << member.currentPath;
        EXPECT_FALSE(member.sourceVersion.has_value());
    }
    ASSERT_TRUE(groups.front().decision.has_value());
    EXPECT_EQ(groups.front().decision->value, GroupDecision::selected);

    // The colon keeps "Card:1" from becoming a project name, so the fixed fallback name is used
    // and the import still completes.
    EXPECT_EQ(storedProject(storage, colon.filename()).name, "Imported project");
    EXPECT_TRUE(storage.groups(colon.filename()).empty());
    EXPECT_EQ(storage.lifecycle(colon.filename()), "ready");
}

TEST(LegacyImportSource, DeletedPhotoStaysMissingAndSpellingsOfOnePathAreOneMember) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto folder = photos.makeDirectory("Shoot");
    writePhotoPair(folder, "a", 1);
    const std::string s = folder.string();
    const auto catalog = storage.catalogPath(s);
    // Three rows for two files. "/./a.JPG" and "/a.JPG" differ as text, so the catalogue holds
    // both, and the import has to see that they name one file.
    writeCatalog(catalog, 5, {s + "/a.JPG", s + "/./a.JPG", s + "/gone.JPG"});
    writeDecisions(catalog, {{s + "/gone.JPG", "skipped"}});

    const auto report = storage.migrate();
    ASSERT_TRUE(report.failures.empty()) << report.toJson().dump();
    const auto groups = storage.groups(catalog.filename());
    ASSERT_EQ(groups.size(), 2U); // a (JPG and the uncatalogued ARW), gone
    const auto* a = groupOf(groups, "a.JPG");
    ASSERT_NE(a, nullptr);
    // The JPEG once and the RAW file that discovery found. Counting both spellings would give
    // three.
    EXPECT_EQ(a->members.size(), 2U);
    const auto* gone = findMember(groups, "gone.JPG");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->availability, AssetAvailability::missing);
    EXPECT_EQ(gone->originalRelativePath, "gone.JPG");
    ASSERT_TRUE(groupOf(groups, "gone.JPG")->decision.has_value());
    // The legacy word "skipped" becomes the decision rejected, and it holds even though the photo
    // itself is gone.
    EXPECT_EQ(groupOf(groups, "gone.JPG")->decision->value, GroupDecision::rejected);
}

// The definition an interrupted run stored before it stopped.
void defineAsAnEarlierRun(const LegacyStorage& storage, const fs::path& catalog,
                          const fs::path& folder) {
    const auto projectFolder = storage.projectFolder(catalog.filename());
    // Comes before the repository is opened: a project database that opening creates on its own
    // has the project's tables but no catalogue, and the importer refuses that state.
    LegacyCatalogSnapshot::take(projectFolder.string(), catalog.string());
    auto repository = openRepository(projectFolder);
    const std::string name = folder.filename();
    // The ID is derived from the catalogue's file name, as the importer does it, so the next run
    // finds this project. The source is captured from the folder itself, which therefore must
    // exist at this moment.
    const Project project{.id = projectID(catalog.filename().string()),
                          .name = name,
                          .source = SourceLocator::capture(folder.string()),
                          .createdAt = Date::now()};
    const auto rules = ProjectRules::make(
        1, SelectedAction::copy,
        ProjectValidation::defaultDestination(name, (storage.storage() / "Pictures").string()),
        RejectedAction::markOnly, std::nullopt);
    // Stores the catalogue's name as the origin, which marks the project as belonging to this
    // import. It stops here: no decisions are taken over, and the project is not registered.
    syncWait(repository->initialize(project, rules, catalog.filename().string()));
}

TEST(LegacyImportSource, FolderRenamedAfterTheDefinitionCarriesItsDecisionsToTheNewPath) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto before = photos.makeDirectory("Before");
    writePhotoPair(before, "a", 1);
    writePhotoPair(before, "b", 2);
    const std::string old = before.string();
    const auto catalog = storage.catalogPath(old);
    writeCatalog(catalog, 7, {old + "/a.ARW", old + "/a.JPG", old + "/b.JPG"});
    writeDecisions(
        catalog,
        {{old + "/a.ARW", "selected"}, {old + "/a.JPG", "selected"}, {old + "/b.JPG", "skipped"}});
    // Must run before the rename, so that the stored reference was made from the folder under its
    // old path.
    defineAsAnEarlierRun(storage, catalog, before);
    const auto after = photos / "After";
    // A rename keeps the directory's identity, so the stored reference can lead to the new path,
    // while catalogue and decisions still spell the old one.
    fs::rename(before, after);

    const auto report = storage.migrate();
    ASSERT_EQ(report.imported.size(), 1U);
    ASSERT_TRUE(report.failures.empty()) << report.toJson().dump();
    const std::string name = catalog.filename();
    auto groups = storage.groups(name);
    // One group for each stem, a and b. The uncatalogued b.ARW joins b's group and does not form a
    // third.
    ASSERT_EQ(groups.size(), 2U);
    for (const auto& group : groups) {
        for (const auto& member : group.members) {
            EXPECT_EQ(member.currentPath.rfind(after.string() + "/", 0), 0U) << member.currentPath;
            EXPECT_EQ(member.availability, AssetAvailability::present) << member.currentPath;
        }
    }
    EXPECT_EQ(groupOf(groups, "a.JPG")->decision->value, GroupDecision::selected);
    EXPECT_EQ(groupOf(groups, "b.JPG")->decision->value, GroupDecision::rejected);
    // The evidence holds the carried paths; the snapshot keeps the originals.
    const auto evidence = storage.query(name, "SELECT path FROM legacy_decision_evidence");
    // One row for each of the three decided paths, not one for each group.
    ASSERT_EQ(evidence.size(), 3U);
    for (const auto& row : evidence) {
        EXPECT_EQ(row.string("path").rfind(after.string() + "/", 0), 0U);
    }
    EXPECT_NE(readFile(storage.projectFolder(name) / "Legacy/decisions.json").find(old + "/a.ARW"),
              std::string::npos);

    // What a project load does next: a discovery there, reconciled with
    // missing files marked. Nothing is new and every decision stays.
    auto repository = openRepository(storage.projectFolder(name));
    const auto project = syncWait(repository->project());
    const auto rules = syncWait(repository->rules());
    // Uses the stored exclusions and case sensitivity, so the files are grouped by the project's
    // own settings.
    auto discovered = AssetDiscovery::discover(after.string(), rules.excludedDirectories(),
                                               project.source.caseSensitive);
    syncWait(repository->reconcile(std::move(discovered.groups), true));
    const auto reloaded = syncWait(repository->groups());
    ASSERT_EQ(reloaded.size(), 2U);
    for (const auto& group : reloaded) {
        ASSERT_TRUE(group.decision.has_value());
        // Still the first revision: finding the same files again must not count as a new decision.
        EXPECT_EQ(group.decision->revision, 1);
        for (const auto& member : group.members) {
            EXPECT_EQ(member.availability, AssetAvailability::present) << member.currentPath;
        }
    }
    EXPECT_EQ(groupOf(reloaded, "a.ARW")->decision->value, GroupDecision::selected);
    EXPECT_EQ(groupOf(reloaded, "b.JPG")->decision->value, GroupDecision::rejected);
}

TEST(LegacyImportSource, FolderReplacedSinceTheDefinitionIsNotDiscovered) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto folder = photos.makeDirectory("Shoot");
    writePhotoPair(folder, "a", 1);
    const std::string s = folder.string();
    const auto catalog = storage.catalogPath(s);
    writeCatalog(catalog, 7, {s + "/a.ARW", s + "/a.JPG"});
    writeDecisions(catalog, {{s + "/a.JPG", "selected"}});
    defineAsAnEarlierRun(storage, catalog, folder);
    // Another folder now stands at the path, with files the catalogue never
    // listed: not the project's folder, so nothing of it is added.
    fs::remove_all(folder);
    // The path is the same but the directory is a new one, so the reference stored above no longer
    // fits it.
    fs::create_directory(folder);
    writePhotoPair(folder, "b", 2);
    // Would join group a by its stem if the folder were discovered, just as the b pair would form
    // a second group. One group with two members therefore shows that neither was picked up.
    writeSidecar(folder, "a");

    const auto report = storage.migrate();
    ASSERT_TRUE(report.failures.empty()) << report.toJson().dump();
    const auto groups = storage.groups(catalog.filename());
    ASSERT_EQ(groups.size(), 1U);
    ASSERT_EQ(groups.front().members.size(), 2U);
    for (const auto& member : groups.front().members) {
        // Inaccessible although a folder stands at the path: it is not the project's folder, so
        // the absence of a.ARW in it proves nothing.
        EXPECT_EQ(member.availability, AssetAvailability::inaccessible) << member.currentPath;
    }
    EXPECT_EQ(groups.front().decision->value, GroupDecision::selected);
}

TEST(LegacyImportSource, FolderReachedThroughALinkIsStoredUnderItsRealPath) {
    LegacyStorage storage;
    TempDirectory photos;
    const auto real = photos.makeDirectory("Real");
    writePhotoPair(real, "a", 1);
    const auto link = photos / "Link";
    fs::create_directory_symlink(real, link);
    const std::string l = link.string();
    // The catalogue's name, its paths and the decision keys are all spelled through the link; only
    // the stored members use the real path.
    const auto catalog = storage.catalogPath(l);
    writeCatalog(catalog, 7, {l + "/a.ARW", l + "/a.JPG"});
    writeDecisions(catalog, {{l + "/a.JPG", "selected"}});

    const auto report = storage.migrate();
    ASSERT_TRUE(report.failures.empty()) << report.toJson().dump();
    const auto groups = storage.groups(catalog.filename());
    ASSERT_EQ(groups.size(), 1U);
    // Link and real path must be matched as one file. Otherwise the catalogued pair and the
    // discovered pair would stand side by side as four members.
    ASSERT_EQ(groups.front().members.size(), 2U);
    for (const auto& member : groups.front().members) {
        EXPECT_EQ(member.currentPath.rfind(real.string() + "/", 0), 0U) << member.currentPath;
    }
    EXPECT_EQ(groups.front().decision->value, GroupDecision::selected);
}

} // namespace
} // namespace zorvik::test
