/*
 * Exercises the catalogue's C exports and the catalogJson function on real SQLite files in a
 * temporary directory. Most tests fill a catalogue in an inner block, so that its connection is
 * closed before the file is read back, then compare or parse the reply. The paging tests hand
 * catalogJson a callback that runs after a page, and use it to count pages or to write from a
 * second connection in the middle of a read. Discovery of badly named files and the cancel flag of
 * a scan request are checked as well.
 */
#include "CatalogTestSupport.h"

#include "Bridge/ZorvikBridge.h"
#include "native/core/io/discovery.h"
#include "native/core/scan_request.h"
#include "native/index/catalog/catalog_json.h"
#include "tests/support/TempDirectory.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <iterator>
#include <memory>
#include <set>

namespace {

using namespace zorvik;
using zorvik::test::exec;
using zorvik::test::photo;
using zorvik::test::RawConnection;
using zorvik::test::TempDirectory;

// A text the library returned, released with zorvik_free.
std::string take(char* text) {
    // A null text fails the expectation but is read as empty, so the test goes on. The copy has to
    // be made before the release, after which the caller's pointer must not be used again.
    EXPECT_NE(text, nullptr);
    std::string copy = text != nullptr ? text : "";
    zorvik_free(text);
    return copy;
}

std::vector<PhotoRecord> manyPhotos(int count) {
    std::vector<PhotoRecord> records;
    for (int i = 0; i < count; ++i) {
        // Counting from 100000 gives names of equal length, so byte order is also number order,
        // and the shared capture time leaves the path to decide. The last of 1500 photos is
        // 101499.jpg.
        records.push_back(
            photo("/p/" + std::to_string(100000 + i) + ".jpg", i, 1, "2024:01:01 10:00:00"));
    }
    return records;
}

class CatalogExports : public ::testing::Test {
protected:
    // Must stay declared before path, which is built from it. GoogleTest makes a new fixture
    // object for each test, so tests do not share a catalogue.
    TempDirectory dir;
    std::string path = (dir / "catalog.sqlite").string();
};

TEST_F(CatalogExports, NullPathsAndEmptyCatalogue) {
    EXPECT_EQ(take(zorvik_catalog_json(nullptr)), R"({"error":"database path missing"})");
    // Nothing has created the file yet: a missing catalogue reads as an empty one, while a missing
    // directory, as in the last check, gives SQLite's own message.
    EXPECT_EQ(take(zorvik_catalog_json(path.c_str())), R"({"total":0,"photos":[]})");
    EXPECT_EQ(take(zorvik_remove_photo(nullptr, "/a.jpg")), "catalog or photo path missing");
    EXPECT_EQ(take(zorvik_remove_photo(path.c_str(), nullptr)), "catalog or photo path missing");
    EXPECT_EQ(take(zorvik_catalog_json((dir / "no" / "c.sqlite").c_str())),
              R"({"error":"unable to open database file"})");
}

TEST_F(CatalogExports, RowsAreWrittenWithTheirKeysInOrder) {
    {
        auto catalog = zorvik::test::openCatalog(path);
        // The path mixes characters that JSON must escape with an é that goes out unchanged. The
        // empty camera model set next has to stay an empty text and not turn into null.
        PhotoRecord odd = photo("/p/\"q\"\\\t\x01\f/é.jpg", -5, 7, "2024:01:01 10:00:00");
        odd.cameraModel = "";
        ASSERT_TRUE(catalog
                        .upsertPhotos({photo("/p/a.jpg", 1, 2, "2024:01:02 00:00:00"), odd,
                                       photo("/p/b.jpg", 1, 2, "2024:01:03 00:00:00"),
                                       photo("/p/c.jpg", 1, 2, "2024:01:04 00:00:00")})
                        .ok());
        // The time and size passed with each path repeat those stored above. The 0.5 comes back as
        // preview_focus_score.
        ASSERT_TRUE(
            *catalog.setAnalysisResult("/p/a.jpg", 1, 2, ExposureVerdict::Suspect, 0.5f, "v"));
        ASSERT_TRUE(*catalog.setFaceResult("/p/a.jpg", 1, 2, 3, 0.5f, "f"));
        ASSERT_TRUE(*catalog.setEyeFailure("/p/a.jpg", 1, 2, "e", "v"));
        ASSERT_TRUE(*catalog.setFocusResult("/p/a.jpg", 1, 2, CatalogFocusVerdict::Soft,
                                            std::nullopt, "v"));
        ASSERT_TRUE(
            *catalog.setAnalysisResult("/p/b.jpg", 1, 2, ExposureVerdict::Good, 0.00001f, "v"));
        ASSERT_TRUE(
            *catalog.setAnalysisResult("/p/c.jpg", 1, 2, ExposureVerdict::Bad, 1.0f / 3.0f, "v"));
        ASSERT_TRUE(*catalog.replaceClusters(
            {ClusterMembership{"/p/a.jpg", 1, 2, std::nullopt, "v", "/p/a.jpg", "burst"},
             ClusterMembership{"/p/b.jpg", 1, 2, std::nullopt, "v", "/p/a.jpg", "burst"},
             ClusterMembership{"/p/c.jpg", 1, 2, std::nullopt, "v", "/p/c.jpg", "singleton"},
             ClusterMembership{odd.path, -5, 7, std::nullopt, "v", odd.path, "singleton"}}));
        // Why a photo's analysis failed travels with its row.
        ASSERT_TRUE(*catalog.setAnalysisFailure(odd.path, -5, 7, "Empty \"embedded\" JPEG"));
        // Removing an unknown path succeeds with the value false instead of an error, and the
        // total stays at 4.
        ASSERT_TRUE(*catalog.removePhoto("/p/none.jpg") == false);
        // The odd photo joined a cluster above and loses it here, so its row shows null for both
        // cluster fields. Its path is the one with a q in it.
        exec(catalog.connection(), "DELETE FROM cluster_memberships WHERE photo_path LIKE '%q%'");
    }
    const std::string expected =
        R"({"total":4,"photos":[)"
        R"({"path":"/p/\"q\"\\\t\u0001\u000c/é.jpg","mtime_ns":-5,"size_bytes":7,)"
        R"("capture_time":"2024:01:01 10:00:00","camera_model":"","width":6000,"height":4000,)"
        R"("iso":100,"analysis_state":"failed","analysis_error":"Empty \"embedded\" JPEG",)"
        R"("exposure":"unknown","face_state":"unknown",)"
        R"("face_count":null,"eye_state":"unknown","focus_state":"unknown",)"
        R"("preview_focus_score":null,"cluster_id":null,"cluster_kind":null},)"
        R"({"path":"/p/a.jpg","mtime_ns":1,"size_bytes":2,"capture_time":"2024:01:02 00:00:00",)"
        R"("camera_model":"ILCE-7M3","width":6000,"height":4000,"iso":100,)"
        R"("analysis_state":"complete","exposure":"suspect","face_state":"complete",)"
        R"("face_count":3,"eye_state":"failed","focus_state":"complete",)"
        R"("preview_focus_score":0.5,"cluster_id":"/p/a.jpg","cluster_kind":"burst"},)"
        R"({"path":"/p/b.jpg","mtime_ns":1,"size_bytes":2,"capture_time":"2024:01:03 00:00:00",)"
        R"("camera_model":"ILCE-7M3","width":6000,"height":4000,"iso":100,)"
        R"("analysis_state":"complete","exposure":"good","face_state":"unknown",)"
        R"("face_count":null,"eye_state":"unknown","focus_state":"unknown",)"
        R"("preview_focus_score":1e-05,"cluster_id":"/p/a.jpg","cluster_kind":"burst"},)"
        R"({"path":"/p/c.jpg","mtime_ns":1,"size_bytes":2,"capture_time":"2024:01:04 00:00:00",)"
        R"("camera_model":"ILCE-7M3","width":6000,"height":4000,"iso":100,)"
        R"("analysis_state":"complete","exposure":"bad","face_state":"unknown",)"
        R"("face_count":null,"eye_state":"unknown","focus_state":"unknown",)"
        R"("preview_focus_score":0.333333,"cluster_id":"/p/c.jpg","cluster_kind":"singleton"}]})";
    EXPECT_EQ(take(zorvik_catalog_json(path.c_str())), expected);
}

// The rows come in SQLite's own ORDER BY capture_time, path order (texts by
// their bytes), whatever order they were written in: equal and empty capture
// times, both date spellings, times that differ only past their first 16
// bytes, that are a prefix of another or shorter than 8 bytes, or differ in
// a byte above 0x7f, paths that differ only past a shared prefix or in a byte
// above 0x7f, more rows than a page.
TEST_F(CatalogExports, RowsComeInCaptureTimeThenPathByteOrder) {
    const char* const kTimes[] = {"2024:01:01 10:00:00",
                                  "",
                                  "2024-01-01 10:00:00",
                                  "2024:01:01 09:59:59",
                                  "2023:12:31 23:59:59",
                                  "2024:01:01 10:00:00.5",
                                  "2024:01:01 10:00:01",
                                  "2024:01:01 10:0",
                                  "2024:01",
                                  "2024:01:01 1\xc3\xa9:00:00"};
    const char* const kNames[] = {"a.jpg", "A.jpg", "a.jpgx", "é.jpg", "e.jpg", "z/a.jpg", "b.JPG"};
    std::vector<PhotoRecord> records;
    for (int i = 0; i < 1500; ++i) {
        // 7919 shares no factor with 1500, so scrambled takes each value from 0 to 1499 once, in
        // mixed order. Photo 1 gets 419, hence folder 419 % 37 = 12, the name b.JPG and the last
        // capture time. The i at the end of the path keeps paths unique.
        const int scrambled = (i * 7919) % 1500;
        records.push_back(photo("/p/" + std::to_string(scrambled % 37) + "/" +
                                    kNames[scrambled % std::size(kNames)] + std::to_string(i),
                                1, 1, kTimes[scrambled % std::size(kTimes)]));
    }
    std::vector<std::string> expected;
    {
        auto catalog = zorvik::test::openCatalog(path);
        ASSERT_TRUE(catalog.upsertPhotos(records).ok());
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(catalog.connection(),
                                     "SELECT path FROM photos ORDER BY capture_time, path", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite owns this text and may drop it at the next step, so it is copied at once.
            expected.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        // A statement left open would keep the connection from closing fully at the end of the
        // block.
        sqlite3_finalize(statement);
    }
    const auto json = nlohmann::json::parse(take(zorvik_catalog_json(path.c_str())));
    std::vector<std::string> listed;
    for (const auto& row : json["photos"]) {
        listed.push_back(row["path"].get<std::string>());
    }
    // The step loop ends on an error as well as after the last row, so the count is checked before
    // the order.
    ASSERT_EQ(expected.size(), records.size());
    EXPECT_EQ(listed, expected);
}

// A path that is not UTF-8 is never stored; a camera model that is not
// UTF-8, or such a path in a catalogue written before that rule, must not
// make the reply unreadable: its bad bytes become U+FFFD.
TEST_F(CatalogExports, NonUtf8TextsStillGiveValidJson) {
    {
        auto catalog = zorvik::test::openCatalog(path);
        auto refused = catalog.upsertPhoto(photo("/p/caf\xE9.jpg"));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "invalid photo path or size");
        PhotoRecord model = photo("/p/cafe.jpg");
        model.cameraModel = "NIKON \xFF\xFE";
        ASSERT_TRUE(catalog.upsertPhoto(model).ok());
        // Plain SQL does not pass through the path check of upsertPhoto, and the cast stores the
        // bytes as text without looking at their encoding.
        exec(catalog.connection(),
             "INSERT INTO photos(path,mtime_ns,size_bytes) VALUES(CAST(X'2F702F636166E92E6A7067' "
             "AS TEXT),1,1)");
    }
    const std::string reply = take(zorvik_catalog_json(path.c_str()));
    const auto json = nlohmann::json::parse(reply); // throws on invalid UTF-8
    // Byte order: "cafe" sorts before "caf\xE9".
    EXPECT_EQ(json["photos"][0]["camera_model"], "NIKON \xEF\xBF\xBD\xEF\xBF\xBD");
    // Each bad byte becomes a U+FFFD of its own: two in the camera model, one here.
    EXPECT_EQ(json["photos"][1]["path"], "/p/caf\xEF\xBF\xBD.jpg");
}

// A real file whose name is Latin-1: discovery leaves it out and names it
// with its bad byte escaped, so nothing stored or sent holds U+FFFD.
TEST_F(CatalogExports, DiscoveryLeavesOutALatin1FileNameAndNamesIt) {
    // Needs a file system that takes such a byte in a name; one that insists on UTF-8 would refuse
    // the file.
    dir.write("shoot/caf\xE9.jpg", "jpeg bytes");
    const auto good = dir.write("shoot/cafe.jpg", "jpeg bytes");
    auto found = zorvik::discoverPhotos((dir / "shoot").string(), {});
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->photos.size(), 1u);
    EXPECT_EQ(found->photos[0].path, good.string());
    ASSERT_EQ(found->failures.size(), 1u);
    // The call as a whole succeeds, and the skipped file is listed here. Its byte is spelled out
    // as four plain characters: a backslash, x, E and 9.
    EXPECT_EQ(found->failures[0],
              "name is not valid UTF-8: " + (dir / "shoot").string() + "/caf\\xE9.jpg");
    EXPECT_EQ(found->failures[0].find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(CatalogExports, PagesListEveryRowOnce) {
    // A page holds 1000 rows, so the three sizes end on a full page, a single row and a
    // half-filled page, with 2, 2 and 3 calls of the callback.
    for (int count : {1000, 1001, 2500}) {
        const std::string file = (dir / ("c" + std::to_string(count) + ".sqlite")).string();
        {
            auto catalog = zorvik::test::openCatalog(file);
            ASSERT_TRUE(catalog.upsertPhotos(manyPhotos(count)).ok());
        }
        int pages = 0;
        auto reply = catalogJson(file, [&](std::uint64_t) { ++pages; });
        ASSERT_TRUE(reply.ok()) << reply.error();
        const auto json = nlohmann::json::parse(*reply);
        EXPECT_EQ(json["total"], count);
        std::set<std::string> paths;
        for (const auto& row : json["photos"]) {
            paths.insert(row["path"].get<std::string>());
        }
        EXPECT_EQ(json["photos"].size(), static_cast<std::size_t>(count));
        // The array size alone would hide a row sent twice in place of another; the set of paths
        // shows it.
        EXPECT_EQ(paths.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(pages, count / 1000 + 1) << count; // a full last page asks once more
    }
}

// Another connection commits between two pages: a photo that sorts first is
// added and one is removed. Read in one transaction, the reply is still one
// consistent state: no row twice, none skipped, and the total matches.
TEST_F(CatalogExports, ACommitWhilePagingIsNotSeenInWalMode) {
    {
        auto catalog = zorvik::test::openCatalog(path);
        ASSERT_TRUE(catalog.upsertPhotos(manyPhotos(1500)).ok());
        // WAL mode is stored in the file, so connections opened later use it too. It lets a writer
        // commit while a reader keeps its snapshot.
        exec(catalog.connection(), "PRAGMA journal_mode=WAL");
    }
    RawConnection other(path);
    bool committed = false;
    auto reply = catalogJson(path, [&](std::uint64_t written) {
        if (written == 1000) {
            // Runs after the first 1000 rows are written. The new photo sorts before rows already
            // sent, and the deleted one lies in the page still to be read, so a read of the new
            // state would miss both.
            exec(other.get(), "BEGIN IMMEDIATE;"
                              "INSERT INTO photos(path,mtime_ns,size_bytes) VALUES('/p/0.jpg',1,1);"
                              "DELETE FROM photos WHERE path='/p/101499.jpg';"
                              "COMMIT");
            committed = true;
        }
    });
    // If the commit did not happen, the checks below would say nothing about paging.
    ASSERT_TRUE(committed);
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto json = nlohmann::json::parse(*reply);
    EXPECT_EQ(json["total"], 1500);
    std::set<std::string> paths;
    for (const auto& row : json["photos"]) {
        paths.insert(row["path"].get<std::string>());
    }
    EXPECT_EQ(json["photos"].size(), 1500u);
    EXPECT_EQ(paths.size(), 1500u);
    EXPECT_EQ(paths.count("/p/0.jpg"), 0u);
    EXPECT_EQ(paths.count("/p/101499.jpg"), 1u);
    // The next reply sees the commit.
    EXPECT_EQ(nlohmann::json::parse(take(zorvik_catalog_json(path.c_str())))["total"], 1500);
    // One photo added and one removed leave the total at 1500, so it takes the first row to show
    // that the commit is visible.
    EXPECT_EQ(nlohmann::json::parse(take(zorvik_catalog_json(path.c_str())))["photos"][0]["path"],
              "/p/0.jpg");
}

// In the default journal mode a writer cannot commit while the pages are
// being read; it is refused (here without waiting) instead of shifting them.
TEST_F(CatalogExports, AWriterWaitsForThePagingInRollbackMode) {
    {
        auto catalog = zorvik::test::openCatalog(path);
        ASSERT_TRUE(catalog.upsertPhotos(manyPhotos(1200)).ok());
    }
    RawConnection other(path);
    // Starts as SQLITE_OK, so the check for SQLITE_BUSY also fails if the callback does not run at
    // 1000.
    int writeResult = SQLITE_OK;
    auto reply = catalogJson(path, [&](std::uint64_t written) {
        if (written == 1000) {
            // The reader holds a shared lock on the file, and a commit in this mode needs an
            // exclusive one, so the insert fails and is undone.
            writeResult = sqlite3_exec(other.get(),
                                       "INSERT INTO photos(path,mtime_ns,size_bytes) "
                                       "VALUES('/p/0.jpg',1,1)",
                                       nullptr, nullptr, nullptr);
        }
    });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(writeResult, SQLITE_BUSY);
    const auto json = nlohmann::json::parse(*reply);
    EXPECT_EQ(json["total"], 1200);
    EXPECT_EQ(json["photos"].size(), 1200u);
}

TEST_F(CatalogExports, RemovePhotoReturnsAnEmptyTextOrTheMessage) {
    {
        auto catalog = zorvik::test::openCatalog(path);
        ASSERT_TRUE(catalog.upsertPhotos({photo("/p/a.jpg"), photo("/p/b.jpg")}).ok());
    }
    // Success is an empty text and not null, and the caller still has to free it.
    char* removed = zorvik_remove_photo(path.c_str(), "/p/a.jpg");
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed, "");
    zorvik_free(removed);
    // An unknown path gives the same reply as a removed one, so the text does not tell whether a
    // row went.
    EXPECT_EQ(take(zorvik_remove_photo(path.c_str(), "/p/none.jpg")), "");
    EXPECT_EQ(nlohmann::json::parse(take(zorvik_catalog_json(path.c_str())))["total"], 1);

    const std::string future = (dir / "future.sqlite").string();
    {
        RawConnection db(future);
        // The file gets a version number but no tables. Both exports must stop at the version,
        // before a missing table can cause another error.
        exec(db.get(), "PRAGMA user_version=8");
    }
    EXPECT_EQ(take(zorvik_remove_photo(future.c_str(), "/p/a.jpg")),
              "unsupported catalog schema version");
    EXPECT_EQ(take(zorvik_catalog_json(future.c_str())),
              R"({"error":"unsupported catalog schema version"})");
}

TEST_F(CatalogExports, ScanRequestFlag) {
    // Both calls accept null, so a caller without a request needs no test of its own.
    zorvik_scan_request_cancel(nullptr);
    zorvik_scan_request_free(nullptr);
    ZorvikScanRequest* request = zorvik_scan_request_create();
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(zorvik::isCancelled(request));
    zorvik_scan_request_cancel(request);
    EXPECT_TRUE(zorvik::isCancelled(request));
    // Cancelling twice leaves the flag set; it does not toggle.
    zorvik_scan_request_cancel(request);
    EXPECT_TRUE(zorvik::isCancelled(request));
    zorvik_scan_request_free(request);
    // Having no request counts as not cancelled.
    EXPECT_FALSE(zorvik::isCancelled(nullptr));
}

} // namespace
