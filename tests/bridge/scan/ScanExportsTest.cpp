/*
 * Runs the exported folder scan and the exported one-photo analysis on files made in a temporary
 * directory, compares their JSON replies word for word, and then reads the catalogue back to see
 * what was really stored. A scan is one call on a root folder, while an analysis passes one handle
 * through prepare, compute and commit, and commit refuses a handle that was not computed. Two scan
 * tests also call scanPhotos directly, because they set hooks in EngineOptions. The catalogue file
 * links the steps: a photo stored as complete is skipped next time, and one stored as failed is
 * due again.
 */
#include "Bridge/ZorvikBridge.h"

#include "native/core/engine/engine.h"
#include "native/core/io/file_snapshot.h"
#include "native/index/catalog/catalog.h"
#include "tests/bridge/scan/ScanFixtures.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/UnprivilegedChild.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::CameraJpeg;
using test::TempDirectory;

// A caller-owned reply, released with zorvik_free.
std::string take(char* reply) {
    // A null reply fails the test but goes on as empty text, since the ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_NE(reply, nullptr);
    // The text is copied before the reply is freed, because the caller gets a string that must
    // outlive the buffer.
    std::string text = reply != nullptr ? reply : "";
    zorvik_free(reply);
    return text;
}

// A deleter type, unlike a function pointer, lets a Request be built from the handle alone, and
// unique_ptr does not call it for a null handle.
struct RequestDeleter {
    void operator()(ZorvikScanRequest* request) const { zorvik_scan_request_free(request); }
};
using Request = std::unique_ptr<ZorvikScanRequest, RequestDeleter>;

struct AnalysisDeleter {
    void operator()(ZorvikCatalogAnalysis* analysis) const {
        zorvik_catalog_analysis_free(analysis);
    }
};
using Analysis = std::unique_ptr<ZorvikCatalogAnalysis, AnalysisDeleter>;

Request newRequest() {
    return Request(zorvik_scan_request_create());
}

std::string scan(const fs::path& root, const fs::path& catalog, const ZorvikScanRequest* request,
                 const std::vector<const char*>& exclusions = {}) {
    // With no exclusions the call gets a null pointer and a count of 0. The list holds borrowed C
    // strings, so the caller's strings must live until the call returns.
    return take(zorvik_scan_request_json(root.c_str(), catalog.c_str(), request,
                                         exclusions.empty() ? nullptr : exclusions.data(),
                                         exclusions.size()));
}

std::optional<PhotoRecord> row(const fs::path& catalogPath, const fs::path& photo) {
    // The catalogue is opened again for each lookup, so a check sees what was stored in the file
    // and not the state of a connection the test still holds.
    auto catalog = Catalog::open(catalogPath.string());
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    auto record = catalog->getPhoto(photo.string());
    EXPECT_TRUE(record.ok()) << record.error();
    // A failed read and a photo without a row both come back as nullopt; the expectation above
    // makes the failed read visible as a test failure.
    return record.ok() ? *record : std::nullopt;
}

Analysis prepare(const fs::path& photo, const fs::path& catalog, std::string* message = nullptr) {
    // Starts as null so that a successful prepare, which leaves no message, can be told from a
    // refusal.
    char* error = nullptr;
    Analysis analysis(zorvik_catalog_analysis_prepare(photo.c_str(), catalog.c_str(), &error));
    // The caller's string is overwritten even when there is no error, so a message from an earlier
    // call cannot be taken for this one's. The copy has to come before the free below.
    if (message != nullptr) {
        *message = error != nullptr ? error : "";
    }
    zorvik_free(error);
    return analysis;
}

// A shoot as it comes off a card: good JPEGs and RAW files next to damaged
// and truncated ones, and files that are not photos.
struct Shoot {
    struct Broken {
        const char* name;
        const char* message;
    };
    // Paths relative to the root. The tests walk this list and the next to find rows, so both must
    // match the files the constructor writes; their lengths, 4 and 4, give the "discovered":8 in
    // the replies.
    static constexpr const char* kGood[] = {"DSC001.JPG", "DSC002.ARW", "day2/DSC003.jpg",
                                            "day2/DSC004.NEF"};
    // The messages are compared in full with the stored analysisError, including the part in
    // brackets that comes from the decoding library, so a change of wording in either fails the
    // tests.
    static constexpr Broken kBroken[] = {
        {"DSC005.JPG", "photo file is empty: {}"},
        {"DSC006.JPG", "JPEG photo is damaged or incomplete: {} (JPEG turbo decode: decompress "
                       "pixels: Premature end of JPEG file)"},
        {"DSC007.ARW", "not a RAW file this program can read: {} (LibRaw open_datastream: "
                       "Unsupported file format or not RAW file)"},
        {"day2/DSC008.CR2", "RAW file is truncated: {}"},
    };

    // Writes ten files: eight that count as photos and two that do not. The folder day2 holds
    // three of the eight, two good and one broken, and the counts expected after excluding it
    // depend on that split.
    explicit Shoot(const TempDirectory& dir) : root(dir / "shoot") {
        CameraJpeg photo;
        const auto jpeg = test::cameraJpeg(photo);
        const auto raw = test::cameraRaw(test::testJpeg(128, 96, 2));
        test::writeBytes(root / "DSC001.JPG", jpeg);
        test::writeBytes(root / "DSC002.ARW", raw);
        // The first JPEG is already encoded, so these changes reach DSC003.jpg alone and give it a
        // different picture and orientation from DSC001.JPG.
        photo.seed = 3;
        photo.orientation = 6;
        test::writeBytes(root / "day2/DSC003.jpg", test::cameraJpeg(photo));
        test::writeBytes(root / "day2/DSC004.NEF", test::cameraRaw(test::testJpeg(96, 64, 4)));
        test::writeBytes(root / "DSC005.JPG", {});
        // The first half of a good JPEG, which is expected to get as far as the pixel decode and
        // fail there, with the library's message in the stored text.
        test::writeBytes(root / "DSC006.JPG",
                         std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
        // One byte value repeated 8192 times has no RAW header at all, so it is reported as not
        // being a RAW file. The CR2 below is the first 200 bytes of a good RAW file and is
        // reported as truncated instead.
        test::writeBytes(root / "DSC007.ARW", std::vector<std::uint8_t>(8192, 0x5a));
        test::writeBytes(root / "day2/DSC008.CR2",
                         std::vector<std::uint8_t>(raw.begin(), raw.begin() + 200));
        // These two stand in the same folder but must not be counted: with them the scan would
        // report ten discovered.
        test::writeBytes(root / "DSC001.xmp", {'<', 'x', '/', '>'});
        test::writeBytes(root / "notes.txt", {'n'});
    }

    fs::path root;

    // The stored message of a broken photo ("{}" stands for its path).
    std::string message(const Broken& broken) const {
        // Puts the real path in place of the first "{}", so "photo file is empty: {}" becomes the
        // same words followed by the full path of DSC005.JPG under the root. A message without the
        // placeholder is returned as it is.
        std::string text = broken.message;
        if (const auto at = text.find("{}"); at != std::string::npos) {
            text.replace(at, 2, (root / broken.name).string());
        }
        return text;
    }
};

TEST(ScanRequestJson, CountsAFolderAndStoresFailuresWithTheirMessages) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();

    // The four broken photos are counted in "failed", yet "failures" stays empty: their messages
    // are in their own rows. The list names entries that were left out and have no row, as the
    // next test shows.
    EXPECT_EQ(scan(shoot.root, catalog, request.get()),
              R"({"discovered":8,"analyzed":4,"failed":4,"cancelled":false,"failures":[]})");
    for (const char* name : Shoot::kGood) {
        const auto record = row(catalog, shoot.root / name);
        // An ASSERT, because the lines below read through the record and must not run without one.
        ASSERT_TRUE(record.has_value()) << name;
        EXPECT_EQ(record->analysisState, AnalysisState::Complete) << name;
        EXPECT_EQ(record->analysisError, "") << name;
    }
    for (const auto& broken : Shoot::kBroken) {
        const auto record = row(catalog, shoot.root / broken.name);
        ASSERT_TRUE(record.has_value()) << broken.name;
        EXPECT_EQ(record->analysisState, AnalysisState::Failed) << broken.name;
        EXPECT_EQ(record->analysisError, shoot.message(broken)) << broken.name;
    }
    // The model comes from the RAW file's own metadata, so this shows that its fields were read
    // and stored, beyond the row being marked complete.
    EXPECT_EQ(row(catalog, shoot.root / "DSC002.ARW")->cameraModel, "Synthetic DNG");

    // Nothing changed: the analysed photos are skipped, the failed ones are
    // tried again and fail the same way.
    EXPECT_EQ(scan(shoot.root, catalog, request.get()),
              R"({"discovered":8,"analyzed":0,"failed":4,"cancelled":false,"failures":[]})");
    for (const auto& broken : Shoot::kBroken) {
        EXPECT_EQ(row(catalog, shoot.root / broken.name)->analysisError, shoot.message(broken));
    }

    // An excluded folder is not discovered.
    const std::string excluded = (shoot.root / "day2").string();
    // Without day2 there are 8 - 3 = 5 photos, of which 4 - 1 = 3 are broken. The two good ones
    // left are already complete, so none is analysed.
    EXPECT_EQ(scan(shoot.root, catalog, request.get(), {excluded.c_str()}),
              R"({"discovered":5,"analyzed":0,"failed":3,"cancelled":false,"failures":[]})");
}

// A drive as a user mounts it: a root-owned 0700 lost+found, a photo the
// camera software deletes while the folder is listed, and a name that is not
// UTF-8. The scan (run as another user than root) analyses the rest and names
// what it left out; nothing stored holds a replacement character.
TEST(ScanRequestJson, OneBadEntryDoesNotStopTheScan) {
    TempDirectory dir;
    // The scan runs as another user, who must be able to create the catalogue in this directory,
    // along with the journal files SQLite puts beside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path root = dir / "card";
    const auto jpeg = test::cameraJpeg(CameraJpeg{});
    test::writeBytes(root / "DCIM/a.jpg", jpeg);
    test::writeBytes(root / "DCIM/gone.jpg", jpeg);
    // The hex escape ends at the dot, so the name holds the single byte E9. In UTF-8 that byte
    // opens a three-byte sequence, and the dot after it cannot continue one.
    test::writeBytes(root / "DCIM/caf\xE9.jpg", jpeg);
    test::writeBytes(root / "lost+found/b.jpg", jpeg);
    // Deleting a file needs write permission on its folder, and the hook below removes gone.jpg as
    // the unprivileged user.
    ASSERT_EQ(::chmod((root / "DCIM").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((root / "lost+found").c_str(), 0700), 0);
    const fs::path catalog = dir / "catalog.sqlite";

    // Errors are returned as text, so a catalogue that does not open or a scan that fails shows up
    // in the comparison below with its message.
    const std::string replies = test::runAsNobody([&] {
        auto opened = Catalog::open(catalog.string());
        if (!opened) {
            return opened.error();
        }
        EngineOptions options;
        // The hook runs after the folder was listed and before the photo is inspected, which makes
        // the deletion happen at the same point on every run instead of depending on timing.
        options.beforeInspection = [](const std::string& path) {
            if (path.ends_with("/gone.jpg")) {
                fs::remove(path);
            }
        };
        auto summary = scanPhotos(root.string(), *opened, 0, options);
        if (!summary) {
            return summary.error();
        }
        std::string text = std::to_string(summary->discovered) + " " +
                           std::to_string(summary->analyzed) + " " +
                           std::to_string(summary->failures.size()) + "\n";
        // The second scan goes through the export on the same catalogue, where a.jpg is already
        // complete, so its reply has "analyzed":0.
        const Request request = newRequest();
        return text + scan(root, catalog, request.get());
    });
    const std::string lostFound = (root / "lost+found").string();
    // The four backslashes in the source are two in the string, which JSON reads as one: the bad
    // byte is reported as the visible text \xE9.
    const std::string latin1 = (root / "DCIM").string() + "/caf\\\\xE9.jpg";
    // "1 1 2" is one photo discovered, one analysed and two entries left out. The deleted photo is
    // in none of these numbers: it is neither discovered nor named as a failure.
    EXPECT_EQ(replies, "1 1 2\n"
                       R"({"discovered":1,"analyzed":0,"failed":0,"cancelled":false,"failures":[)"
                       R"("folder left out, permission denied: )" +
                           lostFound + R"(","name is not valid UTF-8: )" + latin1 + R"("]})");
    const auto stored = row(catalog, root / "DCIM/a.jpg");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->analysisState, AnalysisState::Complete);
    auto opened = Catalog::open(catalog.string());
    ASSERT_TRUE(opened.ok());
    // One row in total shows that the deleted photo, the unreadable folder and the badly named
    // file left nothing in the catalogue.
    EXPECT_EQ(opened->stats()->total, 1);
}

TEST(ScanRequestJson, RefusesMissingArgumentsAndBadExclusions) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();
    const char* root = shoot.root.c_str();

    // The three calls leave out the root, the catalogue and the request in turn, and share one
    // message.
    EXPECT_EQ(take(zorvik_scan_request_json(nullptr, catalog.c_str(), request.get(), nullptr, 0)),
              R"({"error":"scan paths or request missing"})");
    EXPECT_EQ(take(zorvik_scan_request_json(root, nullptr, request.get(), nullptr, 0)),
              R"({"error":"scan paths or request missing"})");
    EXPECT_EQ(take(zorvik_scan_request_json(root, catalog.c_str(), nullptr, nullptr, 0)),
              R"({"error":"scan paths or request missing"})");

    // One more than the 256 exclusions accepted further down, so the two calls together fix the
    // limit.
    const std::vector<const char*> many(257, "/tmp");
    EXPECT_EQ(
        take(zorvik_scan_request_json(root, catalog.c_str(), request.get(), many.data(), 257)),
        R"({"error":"invalid scan exclusions"})");
    // A null list is accepted with a count of 0, as the scan helper passes it, but not with a
    // count of 1.
    EXPECT_EQ(take(zorvik_scan_request_json(root, catalog.c_str(), request.get(), nullptr, 1)),
              R"({"error":"invalid scan exclusions"})");
    const char* withNull[] = {"/tmp", nullptr};
    EXPECT_EQ(take(zorvik_scan_request_json(root, catalog.c_str(), request.get(), withNull, 2)),
              R"({"error":"null scan exclusion"})");
    const char* relative[] = {"day2"};
    EXPECT_EQ(take(zorvik_scan_request_json(root, catalog.c_str(), request.get(), relative, 1)),
              R"({"error":"excluded directory must be absolute"})");
    // Whether a refused call creates the catalogue file is left open. The row is looked up if the
    // file exists, and the test on the file comes first so that the lookup does not open a
    // catalogue that is not there.
    EXPECT_FALSE(fs::exists(catalog) && row(catalog, shoot.root / "DSC001.JPG").has_value())
        << "nothing is scanned after a refusal";

    // Exactly at the limit the scan runs. The path matches nothing in the shoot, so all eight
    // photos are found, and "analyzed":4 confirms that the refused calls stored none of them.
    const std::vector<const char*> full(256, "/nonexistent");
    EXPECT_EQ(
        take(zorvik_scan_request_json(root, catalog.c_str(), request.get(), full.data(), 256)),
        R"({"discovered":8,"analyzed":4,"failed":4,"cancelled":false,"failures":[]})");
    // A root that does not exist gives an error reply, not a scan with zero counts.
    EXPECT_EQ(scan(dir / "missing", catalog, request.get()),
              R"({"error":"not a file or directory: )" + (dir / "missing").string() + "\"}");
}

TEST(ScanRequestJson, ACancelledRequestScansNothing) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();
    // Cancelled before the scan starts: the counts are zero because the folder's photos are not
    // even discovered, and the reply is still a normal one, without an error.
    zorvik_scan_request_cancel(request.get());
    EXPECT_EQ(scan(shoot.root, catalog, request.get()),
              R"({"discovered":0,"analyzed":0,"failed":0,"cancelled":true,"failures":[]})");
    EXPECT_FALSE(row(catalog, shoot.root / "DSC001.JPG").has_value());
    // Both functions accept null; there is no result to compare, so the check is that the calls
    // return.
    zorvik_scan_request_cancel(nullptr);
    zorvik_scan_request_free(nullptr);
}

// The scan analyses on several cores and stores in path order. Stopped
// mid-way (here after a fixed number of polls, which the reads of the photos
// in hand make from their workers), it stores a gapless prefix of the photos
// (those whose analyses were complete and every one before them), nothing as
// failed, and reports cancelled with what it stored.
TEST(ScanRequestJson, CancelledMidwayStoresAPrefixOfThePhotos) {
    constexpr int kPhotos = 40;
    TempDirectory dir;
    // The names run from p100 to p139. With three digits throughout, path order is the same as
    // number order, which the search for gaps below relies on.
    for (int i = 0; i < kPhotos; ++i) {
        CameraJpeg photo;
        photo.seed = static_cast<std::uint32_t>(i + 1);
        const fs::path path = dir / ("shoot/p" + std::to_string(100 + i) + ".jpg");
        test::writeBytes(path, test::cameraJpeg(photo));
        fs::resize_file(path, 2 << 20); // two chunks: at least three polls per read
    }
    const fs::path catalog = dir / "catalog.sqlite";
    auto opened = Catalog::open(catalog.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EngineOptions options;
    // With four workers a later photo can be finished before an earlier one, which is the case
    // where storing results as they arrive would leave a gap.
    options.threads = 4;
    // Atomic because the workers poll at the same time.
    std::atomic<int> polls{0};
    options.cancelled = [&polls] {
        // Polls 1 to 60 answer no; the 61st and later ones answer yes. Forty photos at three polls
        // or more make at least 120, so the stop falls before the reads are done.
        return ++polls > 60;
    };
    auto summary = scanPhotos((dir / "shoot").string(), *opened, 0, options);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_TRUE(summary->cancelled);
    // Photos whose work was cut short by the stop must not be counted as failed.
    EXPECT_EQ(summary->failed, 0u);

    std::uint64_t complete = 0;
    std::uint64_t rows = 0;
    bool gap = false;
    for (int i = 0; i < kPhotos; ++i) {
        const auto record = row(catalog, dir / ("shoot/p" + std::to_string(100 + i) + ".jpg"));
        EXPECT_FALSE(gap && record.has_value()) << "photo " << i << " stored after a gap";
        // Once set, the flag stays set: with rows for p100 and p101 and none for p102, a row for
        // p103 fails the expectation above.
        gap = gap || !record.has_value();
        rows += record.has_value() ? 1 : 0;
        complete += record && record->analysisState == AnalysisState::Complete ? 1 : 0;
    }
    // Equal counts mean that no row was stored in a state other than complete.
    EXPECT_EQ(rows, complete);
    EXPECT_EQ(summary->analyzed, complete);
    // Fewer rows than photos shows that the stop took effect; without this, a scan that ignored it
    // would pass the checks for gaps.
    EXPECT_LT(rows, static_cast<std::uint64_t>(kPhotos));
}

TEST(CatalogAnalysis, PrepareComputeCommitThenNothingIsNeeded) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();
    for (const char* name : Shoot::kGood) {
        std::string message;
        Analysis analysis = prepare(shoot.root / name, catalog, &message);
        ASSERT_NE(analysis, nullptr) << message;
        EXPECT_EQ(message, "");
        EXPECT_TRUE(zorvik_catalog_analysis_needed(analysis.get()));
        // A commit before compute is refused but does not use up the handle: the same one is
        // computed and committed below.
        EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str())),
                  R"({"error":"analysis was not computed"})");
        EXPECT_TRUE(zorvik_catalog_analysis_compute(analysis.get(), request.get()));
        // The second compute returns false and leaves the first result in place, as the commit
        // after it still succeeds.
        EXPECT_FALSE(zorvik_catalog_analysis_compute(analysis.get(), request.get()))
            << "compute runs once";
        EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str())),
                  R"({"discovered":1,"analyzed":1,"failed":0,"cancelled":false})");
    }
    for (const auto& broken : Shoot::kBroken) {
        Analysis analysis = prepare(shoot.root / broken.name, catalog);
        ASSERT_NE(analysis, nullptr);
        // True means there is a result to commit, even if that result is a failure; the failure
        // appears in the commit's reply and in the row.
        EXPECT_TRUE(zorvik_catalog_analysis_compute(analysis.get(), request.get()))
            << "a failed analysis is data for commit";
        EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str())),
                  R"({"discovered":1,"analyzed":0,"failed":1,"cancelled":false})");
        EXPECT_EQ(row(catalog, shoot.root / broken.name)->analysisError, shoot.message(broken));
    }

    // A new handle on a photo stored as complete and unchanged since: compute declines the work,
    // so commit has nothing to store and gives the same error as for a handle that was skipped.
    Analysis again = prepare(shoot.root / "DSC002.ARW", catalog);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(zorvik_catalog_analysis_needed(again.get()));
    EXPECT_FALSE(zorvik_catalog_analysis_compute(again.get(), request.get()));
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(again.get(), catalog.c_str())),
              R"({"error":"analysis was not computed"})");
    // A stored failure does not settle a photo. It stays due even though the file is unchanged.
    Analysis failedBefore = prepare(shoot.root / "DSC005.JPG", catalog);
    EXPECT_TRUE(zorvik_catalog_analysis_needed(failedBefore.get()));
}

TEST(CatalogAnalysis, AFileChangedBetweenComputeAndCommitIsStoredAsChanged) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const fs::path photo = shoot.root / "DSC001.JPG";
    const Request request = newRequest();
    Analysis analysis = prepare(photo, catalog);
    ASSERT_NE(analysis, nullptr);
    ASSERT_TRUE(zorvik_catalog_analysis_compute(analysis.get(), request.get()));
    // The contents stay the same; the new time alone makes the file another revision. It has to be
    // set after compute and before commit, so that commit is the step that notices.
    test::setModificationTime(photo, 1'700'000'000, 5);

    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str())),
              R"({"discovered":1,"analyzed":0,"failed":1,"cancelled":false})");
    const auto record = row(catalog, photo);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->analysisState, AnalysisState::Failed);
    EXPECT_EQ(record->analysisError, "source changed during analysis");
    // 1,700,000,000 seconds and 5 nanoseconds, written as nanoseconds. If the row held this time,
    // the failure would be tied to a revision that was not analysed.
    EXPECT_NE(record->mtimeNs, std::int64_t{1'700'000'000'000'000'005})
        << "the row keeps the analysed revision";

    // The new revision is due again and analyses normally.
    Analysis fresh = prepare(photo, catalog);
    ASSERT_TRUE(zorvik_catalog_analysis_needed(fresh.get()));
    ASSERT_TRUE(zorvik_catalog_analysis_compute(fresh.get(), request.get()));
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(fresh.get(), catalog.c_str())),
              R"({"discovered":1,"analyzed":1,"failed":0,"cancelled":false})");
}

// Several computed analyses commit in one transaction: each gets its own
// reply, and a refused lot stores none of them.
TEST(CatalogAnalysis, CommitAllStoresEveryAnalysisOrNone) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();
    // Gives a handle ready to commit, its result held in memory: nothing is in the catalogue until
    // a commit succeeds.
    const auto computed = [&](const char* name) {
        Analysis analysis = prepare(shoot.root / name, catalog);
        EXPECT_NE(analysis, nullptr) << name;
        EXPECT_TRUE(zorvik_catalog_analysis_compute(analysis.get(), request.get())) << name;
        return analysis;
    };
    // Takes plain pointers, so the Analysis objects keep ownership and can be offered again after
    // a refusal.
    const auto commitAll = [&](const std::vector<const ZorvikCatalogAnalysis*>& handles,
                               const char* path) {
        return take(zorvik_catalog_analysis_commit_all_json(
            handles.empty() ? nullptr : handles.data(), handles.size(), path));
    };
    Analysis good = computed("DSC001.JPG");
    Analysis raw = computed("DSC002.ARW");
    Analysis broken = computed("DSC005.JPG");
    Analysis notComputed = prepare(shoot.root / "day2/DSC003.jpg", catalog);

    // Each lot has a good handle in first place, so a commit that stored as it went would leave a
    // row for DSC001.JPG, which is checked below. In the last lot the repeated handle is not next
    // to its twin, so comparing neighbours would miss it.
    const std::pair<std::vector<const ZorvikCatalogAnalysis*>, const char*> kRefused[] = {
        {{good.get(), nullptr}, R"({"error":"analysis handle or database missing"})"},
        {{good.get(), notComputed.get()}, R"({"error":"analysis was not computed"})"},
        {{good.get(), raw.get(), good.get()}, R"({"error":"same analysis twice in one commit"})"},
    };
    for (const auto& [handles, reply] : kRefused) {
        EXPECT_EQ(commitAll(handles, catalog.c_str()), reply);
    }
    EXPECT_EQ(commitAll({good.get()}, nullptr),
              R"({"error":"analysis handle or database missing"})");
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_all_json(nullptr, 1, catalog.c_str())),
              R"({"error":"analysis handle or database missing"})");
    // The folder "absent" does not exist, so a catalogue could not be opened there; the normal
    // reply shows that an empty lot returns before that.
    EXPECT_EQ(commitAll({}, (dir / "absent/catalog.sqlite").c_str()), R"({"commits":[]})")
        << "nothing to commit opens nothing";
    EXPECT_FALSE(row(catalog, shoot.root / "DSC001.JPG").has_value())
        << "a refused lot stores nothing";

    // A catalogue that refuses the third photo's row: the two before it are
    // rolled back with it.
    {
        auto opened = Catalog::open(catalog.string());
        ASSERT_TRUE(opened.ok()) << opened.error();
        // The trigger is part of the database file, so it also acts on the connection the commit
        // opens for itself. It aborts the insert for the one path that ends in DSC005.JPG.
        ASSERT_EQ(sqlite3_exec(opened->connection(),
                               "CREATE TRIGGER refuse BEFORE INSERT ON photos "
                               "WHEN NEW.path LIKE '%DSC005.JPG' "
                               "BEGIN SELECT RAISE(ABORT, 'disk refused the row'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    EXPECT_NE(commitAll({good.get(), raw.get(), broken.get()}, catalog.c_str())
                  .find("disk refused the row"),
              std::string::npos);
    // The first two inserts met no trigger, so their missing rows show the rollback.
    for (const char* name : {"DSC001.JPG", "DSC002.ARW", "DSC005.JPG"}) {
        EXPECT_FALSE(row(catalog, shoot.root / name).has_value()) << name;
    }
    {
        // The trigger must go before the next commit, which includes the same photo.
        auto opened = Catalog::open(catalog.string());
        ASSERT_TRUE(opened.ok()) << opened.error();
        ASSERT_EQ(
            sqlite3_exec(opened->connection(), "DROP TRIGGER refuse", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }

    // The same handles commit after the rollback, so a failed commit leaves their results usable.
    // The replies follow the order of the handles, here good, broken, good, and the broken photo's
    // failure does not hold back the others.
    EXPECT_EQ(commitAll({good.get(), broken.get(), raw.get()}, catalog.c_str()),
              R"({"commits":[{"discovered":1,"analyzed":1,"failed":0,"cancelled":false},)"
              R"({"discovered":1,"analyzed":0,"failed":1,"cancelled":false},)"
              R"({"discovered":1,"analyzed":1,"failed":0,"cancelled":false}]})");
    EXPECT_EQ(row(catalog, shoot.root / "DSC001.JPG")->analysisState, AnalysisState::Complete);
    EXPECT_EQ(row(catalog, shoot.root / "DSC002.ARW")->analysisState, AnalysisState::Complete);
    EXPECT_EQ(row(catalog, shoot.root / "DSC005.JPG")->analysisState, AnalysisState::Failed);
}

TEST(CatalogAnalysis, ACancelledRequestComputesNothing) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    const Request request = newRequest();
    zorvik_scan_request_cancel(request.get());
    Analysis analysis = prepare(shoot.root / "DSC001.JPG", catalog);
    ASSERT_NE(analysis, nullptr);
    // Prepare takes no request and so still works; the cancelled request stops the work at
    // compute.
    EXPECT_FALSE(zorvik_catalog_analysis_compute(analysis.get(), request.get()));
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), catalog.c_str())),
              R"({"error":"analysis was not computed"})");
    // The cancel belongs to the request and not to the handle, so a new request can compute the
    // same analysis.
    const Request live = newRequest();
    EXPECT_TRUE(zorvik_catalog_analysis_compute(analysis.get(), live.get()))
        << "the refused compute left the handle not computed";
}

TEST(CatalogAnalysis, RefusesMissingArgumentsAndUnsupportedFiles) {
    TempDirectory dir;
    const Shoot shoot(dir);
    const fs::path catalog = dir / "catalog.sqlite";
    std::string message;
    // The file exists, so the refusal is due to its extension, before a handle is made.
    EXPECT_EQ(prepare(shoot.root / "notes.txt", catalog, &message), nullptr);
    EXPECT_EQ(message, "unsupported photo extension: " + (shoot.root / "notes.txt").string());
    EXPECT_EQ(prepare(shoot.root / "gone.jpg", catalog, &message), nullptr);
    EXPECT_NE(message, "");

    // Starts as a value that is neither null nor a real string, to show that the export writes its
    // own message there. The pointer must be replaced before it is compared and freed below.
    char* error = reinterpret_cast<char*>(1);
    EXPECT_EQ(zorvik_catalog_analysis_prepare(nullptr, catalog.c_str(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "analysis paths missing");
    zorvik_free(error);
    // A caller that does not want the message may pass null for it and still gets the refusal as a
    // null handle.
    EXPECT_EQ(zorvik_catalog_analysis_prepare(shoot.root.c_str(), nullptr, nullptr), nullptr);

    EXPECT_FALSE(zorvik_catalog_analysis_needed(nullptr));
    EXPECT_FALSE(zorvik_catalog_analysis_compute(nullptr, nullptr));
    Analysis analysis = prepare(shoot.root / "DSC001.JPG", catalog);
    ASSERT_NE(analysis, nullptr);
    // A valid handle without a request is refused as well: compute needs both.
    EXPECT_FALSE(zorvik_catalog_analysis_compute(analysis.get(), nullptr));
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(nullptr, catalog.c_str())),
              R"({"error":"analysis handle or database missing"})");
    EXPECT_EQ(take(zorvik_catalog_analysis_commit_json(analysis.get(), nullptr)),
              R"({"error":"analysis handle or database missing"})");
    zorvik_catalog_analysis_free(nullptr);
}

} // namespace
} // namespace zorvik
