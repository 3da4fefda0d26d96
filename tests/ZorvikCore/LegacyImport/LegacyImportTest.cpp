/*
 * Follows a complete, successful import of three catalogues of different schema versions, from
 * legacy files to registered projects, and then a second start. The first run is checked through
 * the report, the registry, each project's groups and their decisions. After a restart, database
 * dumps taken before and after the second run must be equal, and digests show that the legacy
 * files kept their bytes through both. At the end a project database is read through the native
 * bridge, since it also has to serve as that library's catalogue.
 */
#include "tests/ZorvikCore/LegacyImport/LegacyImportTestSupport.h"

#include "Bridge/ZorvikBridge.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/LegacyImport/LegacyProjectImporter.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zorvik::test {
namespace {

using LegacyProjectImporter::projectID;

// Empty in three cases: no such file, a group without a decision, or a decision without a value,
// as a conflict leaves it. Use conflicted to tell the last one apart.
std::optional<GroupDecision> decisionOf(const std::vector<PhotoAssetGroup>& groups,
                                        const std::string& fileName) {
    const auto* group = groupOf(groups, fileName);
    if (group == nullptr || !group->decision) {
        return std::nullopt;
    }
    return group->decision->value;
}

bool conflicted(const std::vector<PhotoAssetGroup>& groups, const std::string& fileName) {
    const auto* group = groupOf(groups, fileName);
    return group != nullptr && group->decision && group->decision->migrationConflict;
}

TEST(LegacyImport, FirstStartImportsEveryCatalogueAndTheSecondReusesThem) {
    LegacyStorage storage;
    TempDirectory photos;

    // Version 7, written by a real scan, with decisions.
    const auto day7 = photos.makeDirectory("Day 7");
    writePhotoPair(day7, "p1", 1);
    writePhotoPair(day7, "p2", 2);
    writePhotoPair(day7, "p3", 3);
    writeSidecar(day7, "p1");
    const auto catalog7 = storage.catalogPath(day7.string());
    // The scan reads the folder, so it has to follow the writing of the photos.
    scanCatalog(catalog7, day7);
    const std::string d7 = day7.string() + "/";
    // p1 and p2 agree within their pairs, p3 contradicts itself, and extra.JPG has a word but no
    // file on disk.
    writeDecisions(catalog7, {{d7 + "p1.ARW", "selected"},
                              {d7 + "p1.JPG", "selected"},
                              {d7 + "p2.ARW", "skipped"},
                              {d7 + "p2.JPG", "skipped"},
                              {d7 + "p3.ARW", "selected"},
                              {d7 + "p3.JPG", "skipped"},
                              {d7 + "extra.JPG", "selected"}});
    // Version 4 and version 1, made by the catalogue's own schema steps.
    const auto day4 = photos.makeDirectory("Day 4");
    writePhotoPair(day4, "q1", 4);
    const auto catalog4 = storage.catalogPath(day4.string());
    writeCatalog(catalog4, 4, {day4.string() + "/q1.ARW", day4.string() + "/q1.JPG"});
    // Only the JPEG is decided; q1.ARW is expected to share the decision through its group.
    writeDecisions(catalog4, {{day4.string() + "/q1.JPG", "selected"}});
    const auto day1 = photos.makeDirectory("Day 1");
    writePhotoPair(day1, "r1", 5);
    const auto catalog1 = storage.catalogPath(day1.string());
    writeCatalog(catalog1, 1, {day1.string() + "/r1.JPG"});

    std::vector<std::string> names = {catalog7.filename(), catalog4.filename(),
                                      catalog1.filename()};
    // The report lists projects by catalogue file name. Those names are encoded paths, so their
    // order need not follow the order in which the folders were made.
    std::sort(names.begin(), names.end());
    std::vector<ProjectID> inOrder;
    for (const auto& name : names) {
        inOrder.push_back(projectID(name));
    }
    // Day 1 has no decisions file, hence five files for three catalogues.
    const std::vector<fs::path> legacyFiles = {catalog7, catalog4, catalog1,
                                               catalog7.string() + ".decisions.json",
                                               catalog4.string() + ".decisions.json"};
    std::vector<std::string> digests;
    for (const auto& file : legacyFiles) {
        digests.push_back(fileDigest(file));
    }

    const auto first = storage.migrate();
    EXPECT_EQ(first.imported, inOrder);
    EXPECT_TRUE(first.reused.empty());
    EXPECT_TRUE(first.failures.empty()) << first.toJson().dump();

    const auto origins = storage.registeredOrigins();
    ASSERT_EQ(origins.size(), 3U);
    for (const auto& name : names) {
        // The registry and the project's own database must agree on the origin, since either may
        // be asked which catalogue a project came from.
        EXPECT_EQ(origins.at(name), projectID(name).description());
        EXPECT_EQ(storage.lifecycle(name), "ready") << name;
        const auto info = storage.query(name, "SELECT legacy_origin FROM project_info");
        EXPECT_EQ(info.front().string("legacy_origin"), name);
    }

    const auto groups7 = storage.groups(catalog7.filename());
    // p1, p2, p3 and extra.JPG, which becomes a group of its own from its decision alone.
    ASSERT_EQ(groups7.size(), 4U);
    // The pointers lead into the same vector, so equality means the very same group, not one with
    // equal content.
    EXPECT_EQ(groupOf(groups7, "p1.ARW"), groupOf(groups7, "p1.JPG"));
    EXPECT_EQ(groupOf(groups7, "p1.ARW"), groupOf(groups7, "p1.xmp")); // joined by discovery
    EXPECT_EQ(decisionOf(groups7, "p1.JPG"), GroupDecision::selected);
    EXPECT_FALSE(conflicted(groups7, "p1.JPG"));
    EXPECT_EQ(decisionOf(groups7, "p2.JPG"), GroupDecision::rejected);
    // "selected" for the RAW file and "skipped" for the JPEG cancel out: the group keeps a
    // decision record marked as a conflict, but no value.
    EXPECT_EQ(decisionOf(groups7, "p3.JPG"), std::nullopt);
    EXPECT_TRUE(conflicted(groups7, "p3.JPG"));
    ASSERT_NE(findMember(groups7, "extra.JPG"), nullptr);
    EXPECT_EQ(findMember(groups7, "extra.JPG")->availability, AssetAvailability::missing);
    EXPECT_EQ(decisionOf(groups7, "extra.JPG"), GroupDecision::selected);
    for (const auto* present : {"p1.ARW", "p1.JPG", "p2.ARW", "p3.JPG"}) {
        EXPECT_EQ(findMember(groups7, present)->availability, AssetAvailability::present);
        // Files found on disk carry a source version; the pathless project of a vanished folder
        // has none.
        EXPECT_TRUE(findMember(groups7, present)->sourceVersion.has_value()) << present;
    }
    const auto groups4 = storage.groups(catalog4.filename());
    ASSERT_EQ(groups4.size(), 1U);
    EXPECT_EQ(groups4.front().members.size(), 2U);
    EXPECT_EQ(decisionOf(groups4, "q1.ARW"), GroupDecision::selected);
    // r1.ARW was never catalogued: discovery adds it to r1's group.
    const auto groups1 = storage.groups(catalog1.filename());
    ASSERT_EQ(groups1.size(), 1U);
    EXPECT_EQ(groups1.front().members.size(), 2U);
    EXPECT_FALSE(groups1.front().decision.has_value());

    // A second start changes nothing.
    storage.restart();
    // Taken after the restart, so that writes made by reopening the registry are not blamed on the
    // second migration.
    std::vector<std::string> dumps;
    for (const auto& name : names) {
        dumps.push_back(databaseDump(storage.projectFolder(name) / "project.sqlite"));
    }
    // Goes in last: the projects are compared by index below, and the registry through back().
    dumps.push_back(databaseDump(storage.storage() / "registry.sqlite"));
    const auto second = storage.migrate();
    EXPECT_TRUE(second.imported.empty());
    EXPECT_EQ(second.reused, inOrder);
    EXPECT_TRUE(second.failures.empty());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(databaseDump(storage.projectFolder(names[i]) / "project.sqlite"), dumps[i]);
    }
    EXPECT_EQ(databaseDump(storage.storage() / "registry.sqlite"), dumps.back());

    for (std::size_t i = 0; i < legacyFiles.size(); ++i) {
        EXPECT_EQ(fileDigest(legacyFiles[i]), digests[i]) << legacyFiles[i];
    }

    // The project database is also the native library's catalogue.
    char* reply = zorvik_catalog_json(
        (storage.projectFolder(catalog4.filename()) / "project.sqlite").c_str());
    // Copies the text before the buffer is given back to the library that allocated it.
    const std::string catalogue = reply;
    zorvik_free(reply);
    // Both files of Day 4 were catalogued, so the native reader must count two, under their full
    // original paths.
    EXPECT_NE(catalogue.find("\"total\":2"), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find(day4.string() + "/q1.ARW"), std::string::npos) << catalogue;
}

} // namespace
} // namespace zorvik::test
