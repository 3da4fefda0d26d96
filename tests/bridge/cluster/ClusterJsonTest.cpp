#include "Bridge/ZorvikBridge.h"

#include "native/analysis/similarity/dhash.h"
#include "native/core/io/discovery.h"
#include "native/index/catalog/catalog.h"
#include "native/index/cluster/cluster_catalog.h"
#include "tests/bridge/scan/ScanFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::CameraJpeg;
using test::TempDirectory;

std::string take(char* reply) {
    EXPECT_NE(reply, nullptr);
    std::string text = reply != nullptr ? reply : "";
    zorvik_free(reply);
    return text;
}

std::string cluster(const fs::path& catalog) {
    return take(zorvik_cluster_json(catalog.c_str()));
}

// Scans `root` into the catalogue through the export the application uses.
void scan(const fs::path& root, const fs::path& catalog) {
    ZorvikScanRequest* request = zorvik_scan_request_create();
    const std::string reply =
        take(zorvik_scan_request_json(root.c_str(), catalog.c_str(), request, nullptr, 0));
    zorvik_scan_request_free(request);
    EXPECT_EQ(reply.find("\"failed\":0"), reply.find("\"failed\"")) << reply;
}

struct Membership {
    std::optional<std::string> clusterId;
    std::optional<std::string> kind;
};

Membership membership(const fs::path& catalog, const fs::path& photo) {
    auto opened = Catalog::open(catalog.string());
    EXPECT_TRUE(opened.ok()) << opened.error();
    auto record = opened->getPhoto(photo.string());
    EXPECT_TRUE(record.ok() && record->has_value()) << photo;
    if (!record.ok() || !record->has_value()) {
        return {};
    }
    return {(*record)->clusterId, (*record)->clusterKind};
}

std::vector<CachedFingerprint> storedFingerprints(const fs::path& catalog) {
    auto opened = Catalog::open(catalog.string());
    EXPECT_TRUE(opened.ok()) << opened.error();
    auto fingerprints = opened->getCachedFingerprints(kFingerprintVersion);
    EXPECT_TRUE(fingerprints.ok()) << fingerprints.error();
    return fingerprints.ok() ? *fingerprints : std::vector<CachedFingerprint>{};
}

// The same picture taken at `time`: identical pixels, its own Exif.
std::vector<std::uint8_t> sameShotAt(const std::string& time) {
    CameraJpeg photo;
    photo.width = 160;
    photo.height = 120;
    photo.seed = 7;
    photo.captureTime = time;
    return test::cameraJpeg(photo);
}

TEST(ClusterJson, AnEmptyCatalogueHasNoGroups) {
    TempDirectory dir;
    const fs::path catalog = dir / "catalog.sqlite";
    EXPECT_EQ(cluster(catalog), R"({"photos":0,"groups":0,"fingerprints_reused":0,"skipped":0})");
    EXPECT_TRUE(storedFingerprints(catalog).empty());
    EXPECT_EQ(take(zorvik_cluster_json(nullptr)), R"({"error":"database path missing"})");
}

TEST(ClusterJson, ABurstOfIdenticalShotsIsOneNearDuplicateThenItsFingerprintsAreReused) {
    TempDirectory dir;
    const fs::path root = dir / "shoot";
    const fs::path catalog = dir / "catalog.sqlite";
    test::writeBytes(root / "a.jpg", sameShotAt("2024:05:06 10:00:00"));
    test::writeBytes(root / "b.jpg", sameShotAt("2024:05:06 10:00:01"));
    test::writeBytes(root / "c.jpg", sameShotAt("2024:05:06 10:00:03"));
    test::writeBytes(root / "d.jpg", sameShotAt("2024:05:06 10:00:09"));
    test::writeBytes(root / "e.jpg", sameShotAt("2024:05:06T10:00:02"));
    CameraJpeg flat;
    flat.captureTime = "2024:05:06 10:00:04";
    test::writeBytes(root / "f.jpg", test::greyJpeg(flat));
    scan(root, catalog);

    EXPECT_EQ(cluster(catalog), R"({"photos":6,"groups":1,"fingerprints_reused":0,"skipped":0})");
    const std::string anchor = (root / "a.jpg").string();
    const std::pair<const char*, Membership> expected[] = {
        {"a.jpg", {anchor, "near_duplicate"}},
        {"b.jpg", {anchor, "near_duplicate"}},
        {"c.jpg", {anchor, "near_duplicate"}},
        {"d.jpg", {(root / "d.jpg").string(), "singleton"}},
        {"e.jpg", {(root / "e.jpg").string(), "unknown_time"}},
        {"f.jpg", {(root / "f.jpg").string(), "unknown_fingerprint"}},
    };
    for (const auto& [name, want] : expected) {
        const Membership got = membership(catalog, root / name);
        EXPECT_EQ(got.clusterId, want.clusterId) << name;
        EXPECT_EQ(got.kind, want.kind) << name;
    }
    const auto fingerprints = storedFingerprints(catalog);
    ASSERT_EQ(fingerprints.size(), 6u);
    const auto hash = photoFingerprint((root / "a.jpg").string());
    ASSERT_TRUE(hash.has_value());
    for (const auto& entry : fingerprints) {
        const std::string name = fs::path(entry.path).filename().string();
        if (name == "e.jpg" || name == "f.jpg") {
            EXPECT_FALSE(entry.fingerprint.has_value()) << name;
        } else {
            EXPECT_EQ(entry.fingerprint, hash) << name;
        }
    }

    // Unchanged files keep their fingerprints; the photo without one is
    // tried again, and the photo without a usable time never is.
    EXPECT_EQ(cluster(catalog), R"({"photos":6,"groups":1,"fingerprints_reused":4,"skipped":0})");
    EXPECT_EQ(membership(catalog, root / "c.jpg").clusterId, anchor);

    // A rescan that changes a photo drops only that photo's membership
    // (it anchored only itself): the others keep their groups until the next
    // run and their fingerprints are reused; the changed one is made again.
    test::writeBytes(root / "d.jpg", sameShotAt("2024:05:06 10:00:05"));
    scan(root, catalog);
    EXPECT_EQ(membership(catalog, root / "c.jpg").clusterId, anchor);
    EXPECT_FALSE(membership(catalog, root / "d.jpg").clusterId.has_value());
    EXPECT_EQ(cluster(catalog), R"({"photos":6,"groups":1,"fingerprints_reused":3,"skipped":0})");
    EXPECT_EQ(membership(catalog, root / "d.jpg").clusterId, anchor)
        << "10:00:05 is within 2 s of 10:00:03 and 8 s of 10:00:00";
    EXPECT_EQ(membership(catalog, root / "f.jpg").kind, "unknown_fingerprint");
}

// After a shoot is culled some files are gone (moved, trashed) and some were
// edited in place. Clustering leaves those out, counts them and groups the
// rest; their rows stay. A rescan re-analyses the edited file, and the next
// run groups it again; the deleted photo's row is still there.
TEST(ClusterJson, ChangedAndVanishedFilesAreLeftOutAndCounted) {
    TempDirectory dir;
    const fs::path root = dir / "shoot";
    const fs::path catalog = dir / "catalog.sqlite";
    test::writeBytes(root / "a.jpg", sameShotAt("2024:05:06 10:00:00"));
    test::writeBytes(root / "b.jpg", sameShotAt("2024:05:06 10:00:01"));
    test::writeBytes(root / "c.jpg", sameShotAt("2024:05:06 10:00:02"));
    test::writeBytes(root / "d.jpg", sameShotAt("2024:05:06 10:00:03"));
    scan(root, catalog);
    ASSERT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":0,"skipped":0})");

    fs::remove(root / "a.jpg");                                          // the anchor goes
    test::writeBytes(root / "c.jpg", sameShotAt("2024:05:06 10:00:30")); // rewritten
    EXPECT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":2,"skipped":2})");
    const std::string anchor = (root / "b.jpg").string();
    EXPECT_EQ(membership(catalog, root / "b.jpg").clusterId, anchor);
    EXPECT_EQ(membership(catalog, root / "d.jpg").clusterId, anchor);
    EXPECT_EQ(membership(catalog, root / "a.jpg").kind, std::nullopt);
    EXPECT_EQ(membership(catalog, root / "c.jpg").kind, std::nullopt);
    // Nothing changed since: the same answer, and nothing is written (another
    // connection would see any commit as a new data version).
    sqlite3* watcher = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.c_str(), &watcher), SQLITE_OK);
    const auto dataVersion = [watcher] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &statement, nullptr);
        sqlite3_step(statement);
        const auto version = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return version;
    };
    const auto before = dataVersion();
    EXPECT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":2,"skipped":2})");
    EXPECT_EQ(dataVersion(), before);
    sqlite3_close(watcher);

    // Scans never remove rows; the rescan of the rewritten file keeps the
    // other photos' memberships, so their fingerprints are reused.
    scan(root, catalog);
    EXPECT_EQ(membership(catalog, root / "d.jpg").clusterId, anchor);
    EXPECT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":2,"skipped":1})");
    EXPECT_EQ(membership(catalog, root / "c.jpg").kind, "singleton")
        << "10:00:30 is far from the others";
    EXPECT_EQ(membership(catalog, root / "a.jpg").kind, std::nullopt);
    EXPECT_EQ(membership(catalog, root / "d.jpg").clusterId, anchor);
}

// Files are checked by name inside their folders: a photo in a folder that
// is gone, or reached through a folder replaced by a link, is treated as its
// path is, and two folders' photos of one name stay apart.
TEST(ClusterJson, PhotosOfSeveralFoldersAreCheckedEachInItsOwnFolder) {
    TempDirectory dir;
    const fs::path root = dir / "shoot";
    const fs::path catalog = dir / "catalog.sqlite";
    test::writeBytes(root / "a.jpg", sameShotAt("2024:05:06 10:00:00"));
    test::writeBytes(root / "day1" / "a.jpg", sameShotAt("2024:05:06 10:00:01"));
    test::writeBytes(root / "day2" / "a.jpg", sameShotAt("2024:05:06 10:00:03"));
    test::writeBytes(root / "day3" / "a.jpg", sameShotAt("2024:05:06 10:00:02"));
    scan(root, catalog);
    ASSERT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":0,"skipped":0})");

    fs::remove_all(root / "day2");
    // The same file reached through a link that replaced its folder: the
    // file is what is checked, as a path would reach it.
    fs::rename(root / "day3", dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root / "day3");
    test::writeBytes(root / "day1" / "a.jpg", sameShotAt("2024:05:06 10:00:01"));
    EXPECT_EQ(cluster(catalog), R"({"photos":4,"groups":1,"fingerprints_reused":2,"skipped":2})");
    const std::string anchor = (root / "a.jpg").string();
    EXPECT_EQ(membership(catalog, root / "day3" / "a.jpg").clusterId, anchor);
    EXPECT_EQ(membership(catalog, root / "day1" / "a.jpg").kind, std::nullopt);
    EXPECT_EQ(membership(catalog, root / "day2" / "a.jpg").kind, std::nullopt);
}

TEST(ClusterJson, ARawFileIsFingerprintedFromItsEmbeddedPreview) {
    TempDirectory dir;
    const auto preview = sameShotAt("2024:05:06 10:00:00");
    test::writeBytes(dir / "shot.jpg", preview);
    test::writeBytes(dir / "shot.ARW", test::cameraRaw(preview));
    test::writeBytes(dir / "shot.dng", test::cameraRaw(preview));
    test::writeBytes(dir / "broken.ARW", std::vector<std::uint8_t>(4096, 1));
    const auto jpeg = photoFingerprint((dir / "shot.jpg").string());
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(photoFingerprint((dir / "shot.ARW").string()), jpeg);
    EXPECT_FALSE(photoFingerprint((dir / "shot.dng").string()).has_value())
        << "an unknown extension is decoded as a JPEG";
    EXPECT_FALSE(photoFingerprint((dir / "broken.ARW").string()).has_value());
    EXPECT_FALSE(photoFingerprint((dir / "missing.jpg").string()).has_value());

    // A clustering run reads a RAW file's preview through its descriptor
    // rather than the whole file: the same fingerprint. A RAW without a
    // readable preview is grouped without one, not left out.
    const fs::path catalog = dir / "catalog.sqlite";
    {
        auto opened = Catalog::open(catalog.string());
        ASSERT_TRUE(opened.ok()) << opened.error();
        std::vector<PhotoRecord> records;
        const std::pair<const char*, const char*> photos[] = {
            {"shot.jpg", "2024:05:06 10:00:00"},
            {"shot.ARW", "2024:05:06 10:00:01"},
            {"broken.ARW", "2024:05:06 10:00:02"},
        };
        for (const auto& [name, time] : photos) {
            auto found = inspectPhotoPath((dir / name).string());
            ASSERT_TRUE(found.ok()) << found.error();
            PhotoRecord& record = records.emplace_back();
            record.path = found->path;
            record.mtimeNs = found->mtimeNs;
            record.sizeBytes = found->sizeBytes;
            record.captureTime = time;
        }
        ASSERT_TRUE(opened->upsertPhotos(records).ok());
    }
    EXPECT_EQ(cluster(catalog), R"({"photos":3,"groups":1,"fingerprints_reused":0,"skipped":0})");
    const std::string anchor = (dir / "shot.jpg").string();
    EXPECT_EQ(membership(catalog, dir / "shot.ARW").clusterId, anchor);
    EXPECT_EQ(membership(catalog, dir / "shot.ARW").kind, "near_duplicate");
    EXPECT_EQ(membership(catalog, dir / "broken.ARW").kind, "unknown_fingerprint");
    for (const auto& entry : storedFingerprints(catalog)) {
        if (fs::path(entry.path).filename() != "broken.ARW") {
            EXPECT_EQ(entry.fingerprint, jpeg) << entry.path;
        }
    }
}

TEST(CaptureSeconds, ReadsCameraTimesAsUtcAndRefusesAnythingElse) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970:01:01 00:00:00", 0},
        {"2024:05:06 10:00:03", 1714989603},
        {"2024-05-06 10:00:03", 1714989603},
        {"2024:05:06 10:00:03.250+02:00", 1714989603},
        {"1969:12:31 23:59:59", -1},
        {"0000:03:01 00:00:00", -62162035200},
        {"2024:02:29 12:00:00", 1709208000},
        {"2000:02:29 00:00:00", 951782400},
        {"2023:02:29 00:00:00", std::nullopt},
        {"1900:02:29 00:00:00", std::nullopt},
        {"2024:04:31 00:00:00", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt},
        {"2024:00:01 00:00:00", std::nullopt},
        {"2024:01:00 00:00:00", std::nullopt},
        {"2024:01:01 24:00:00", std::nullopt},
        {"2024:01:01 23:60:00", std::nullopt},
        {"2024:01:01 23:59:60", std::nullopt},
        {"2024:05-06 10:00:03", std::nullopt},
        {"2024/05/06 10:00:03", std::nullopt},
        {"2024:05:06T10:00:03", std::nullopt},
        {"2024:05:06 10-00-03", std::nullopt},
        {"2024:05:06 10:00:0", std::nullopt},
        {"2024:05:06 1a:00:03", std::nullopt},
        {"+024:05:06 10:00:03", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(captureSeconds(text), seconds) << text;
    }
}

} // namespace
} // namespace zorvik
