/*
 * Exercises a photo catalogue kept in a SQLite file, with a new file in a temporary folder for
 * each test. Photos are upserted first; results are then attached by path and source revision
 * (modification time and size), and cluster memberships are stored once the photos they name are
 * there. The tests read the outcome back through the catalogue's own calls, and through raw SQL on
 * its connection where those calls do not show the stored form. Calls distinguish two refusals:
 * invalid input comes back as an error with a message, while a valid request that no longer
 * matches the stored rows comes back as a plain false.
 */
#include "CatalogTestSupport.h"

#include "tests/support/TempDirectory.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace zorvik;
using zorvik::test::exec;
using zorvik::test::photo;
using zorvik::test::scalar;
using zorvik::test::TempDirectory;

// GoogleTest builds a new fixture object for each test, so no rows carry over from one test to the
// next. Rows do carry over within a test, which matters for the table-driven ones that run their
// cases against one catalogue.
class CatalogRecords : public ::testing::Test {
protected:
    // Must stay declared above `catalog`: members are initialised in declaration order and the
    // catalogue's path is built from this folder. Destruction runs in reverse, so the catalogue
    // goes before the folder does.
    TempDirectory dir;
    Catalog catalog = zorvik::test::openCatalog((dir / "catalog.sqlite").string());
    sqlite3* db() { return catalog.connection(); }

    // Uses EXPECT rather than ASSERT because a fatal assertion can stand only in a function
    // returning void. A path without a row is recorded as a failure and yields a default record,
    // so the caller's remaining checks still run.
    PhotoRecord get(const std::string& path) {
        auto record = catalog.getPhoto(path);
        EXPECT_TRUE(record.ok()) << record.error();
        EXPECT_TRUE(record->has_value()) << path;
        return record->value_or(PhotoRecord{});
    }

    // The samples of the three channels must add up to the pixel count, or the catalogue refuses
    // the evidence. Green takes what red and blue leave: with the default 4 pixels that is 1 + 2 +
    // 1. In each channel list the first value is the sample count, the third `nearWhite` and the
    // last `p99Signal`.
    static RawExposureEvidence evidence(std::int64_t pixels = 4) {
        RawExposureEvidence e;
        e.pixelCount = pixels;
        e.blackLevel = 512;
        e.whiteLevel = 16383;
        e.red = {1, 0.25f, 0.5f, 0.0f, 0.75f};
        e.green = {pixels - 2, 0.5f, 0.25f, 0.125f, 1.0f};
        e.blue = {1, 0.0f, 0.0f, 0.0f, 0.5f};
        return e;
    }

    // A photo with results in every family, and a membership.
    void completeEverything(const PhotoRecord& record) {
        // The row has to exist before any result is set, since the setters match on path, time and
        // size and return false when nothing matches. A failed ASSERT here leaves this helper but
        // not the test that called it, which goes on with a half-filled photo.
        ASSERT_TRUE(catalog.upsertPhoto(record).ok());
        // The tuple holds copies of the three fields, and binding it to a const reference keeps it
        // alive until the end of the function.
        const auto& [path, mtime, size] = std::tuple(record.path, record.mtimeNs, record.sizeBytes);
        ASSERT_TRUE(*catalog.setAnalysisResult(path, mtime, size, ExposureVerdict::Suspect, 0.5f,
                                               evidence(), "", "v1"));
        ASSERT_TRUE(*catalog.setFaceResult(path, mtime, size, 2, 0.9f, "face-v1"));
        ASSERT_TRUE(*catalog.setSemanticResult(path, mtime, size, "street", 0.7f, "sem-v1"));
        ASSERT_TRUE(*catalog.setEyeResult(path, mtime, size, EyeVerdict::Closed, 0.6f, "eye-v1"));
        ASSERT_TRUE(*catalog.setFocusResult(path, mtime, size, CatalogFocusVerdict::Soft,
                                            std::nullopt, "focus-v1"));
        // The list has to cover the whole catalogue, so this works only while `record` is the sole
        // photo stored. Tests that want more photos add them afterwards and store a longer list. A
        // singleton names its own path as the cluster.
        ASSERT_TRUE(*catalog.replaceClusters({ClusterMembership{
            path, mtime, static_cast<std::int64_t>(size), 0xabcU, "fp-v1", path, "singleton"}}));
    }
};

// A record is compared with the stored row by its revision, not by whether the path was listed
// before. The counts of one call add up to the records it was given.
TEST_F(CatalogRecords, UpsertCountsAndRoundTrip) {
    auto first = catalog.upsertPhotos(
        {photo("/p/a.jpg", 1, 10, "2024:05:17 10:11:12"), photo("/p/b.ARW", 2, 20)});
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->inserted, 2u);

    // One record of each outcome: a.jpg has the same time and size as before, b.ARW moves from
    // time 2 to 3, and c.jpg is new.
    auto second = catalog.upsertPhotos({photo("/p/a.jpg", 1, 10, "2024:05:17 10:11:12"),
                                        photo("/p/b.ARW", 3, 20), photo("/p/c.jpg")});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->inserted, 1u);
    EXPECT_EQ(second->changed, 1u);
    EXPECT_EQ(second->unchanged, 1u);

    const PhotoRecord a = get("/p/a.jpg");
    EXPECT_EQ(a.mtimeNs, 1);
    EXPECT_EQ(a.sizeBytes, 10u);
    EXPECT_EQ(a.cameraModel, "ILCE-7M3");
    EXPECT_EQ(a.captureTime, "2024:05:17 10:11:12");
    EXPECT_EQ(a.width, 6000u);
    EXPECT_EQ(a.height, 4000u);
    EXPECT_EQ(a.iso, 100u);
    EXPECT_EQ(a.analysisState, AnalysisState::Unknown);
    // A newly scanned photo has no results, and that is shown by empty optionals rather than by
    // zeros, so a count of 0 faces remains a result of its own.
    EXPECT_FALSE(a.exposure || a.focusScore || a.rawExposure || a.faceCount || a.clusterId);
    // The day is stored in a column of its own, with dashes, whatever separators the capture time
    // used. Of the three photos now stored only a.jpg was given a time, hence 1.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM photos WHERE capture_day='2024-05-17'"), 1);

    EXPECT_EQ(*catalog.upsertPhoto(photo("/p/d.jpg")), UpsertOutcome::Inserted);
    EXPECT_EQ(*catalog.upsertPhoto(photo("/p/d.jpg", 5)), UpsertOutcome::Changed);
    EXPECT_EQ(*catalog.upsertPhoto(photo("/p/d.jpg", 5)), UpsertOutcome::Unchanged);
    // Asking for an unknown path is a successful read with an empty optional. An error is left for
    // reads that really fail, so callers have to test both.
    auto missing = catalog.getPhoto("/p/none.jpg");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(CatalogRecords, CaptureDayTable) {
    // The day comes from the first ten characters: a four-digit year, two-digit month and
    // two-digit day, joined by two colons or two dashes but not one of each. The date must exist
    // in the calendar: 2000 is a leap year because 400 divides it, 1900 is not, and year 0000 is
    // refused. Whatever does not fit gives an empty day, not an error.
    const std::pair<const char*, const char*> cases[] = {{"2024:05:17 10:11:12", "2024-05-17"},
                                                         {"2024-02-29T10:00:00", "2024-02-29"},
                                                         {"2023-02-29 10:00:00", ""},
                                                         {"2024:02:30 08:00:00", ""},
                                                         {"2024/02/29", ""},
                                                         {"2024-05:17", ""},
                                                         {"2000-02-29", "2000-02-29"},
                                                         {"1900-02-29", ""},
                                                         {"0000-01-01", ""},
                                                         {"2024-13-01", ""},
                                                         {"2024-12-31", "2024-12-31"},
                                                         {"2024-04-31", ""},
                                                         {"2024-1-01x", ""},
                                                         {"", ""}};
    for (const auto& [captureTime, day] : cases) {
        EXPECT_EQ(captureDay(captureTime), day) << captureTime;
    }
}

// The scanned record carries no results, yet it must not wipe the stored ones: with the same
// revision and a complete analysis the row stays as it is. Without this, scanning a folder again
// would throw away finished work.
TEST_F(CatalogRecords, UnchangedCompleteRowIsNotWritten) {
    completeEverything(photo("/p/a.jpg"));
    auto counts = catalog.upsertPhotos({photo("/p/a.jpg")});
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->unchanged, 1u);
    const PhotoRecord a = get("/p/a.jpg");
    EXPECT_EQ(a.analysisState, AnalysisState::Complete);
    EXPECT_EQ(a.faceCount, 2u);
    EXPECT_TRUE(a.rawExposure.has_value());
    EXPECT_EQ(a.clusterKind, "singleton");
}

TEST_F(CatalogRecords, SameRevisionOfAnIncompleteRowKeepsClassifications) {
    completeEverything(photo("/p/a.jpg"));
    // Only the state text is altered, so the exposure, score, faces and RAW evidence are still in
    // place when the upsert comes. That lets the checks below tell what the upsert itself clears.
    exec(db(), "UPDATE photos SET analysis_state='Failed'");
    auto counts = catalog.upsertPhotos({photo("/p/a.jpg")});
    ASSERT_TRUE(counts.ok());
    // The count speaks of the file's revision, not of the row: it says unchanged although the
    // upsert has just reset the analysis and face results.
    EXPECT_EQ(counts->unchanged, 1u);
    const PhotoRecord a = get("/p/a.jpg");
    EXPECT_EQ(a.analysisState, AnalysisState::Unknown);
    // The focus score goes with the analysis results and is cleared, while the focus verdict
    // further down is a classification with its own state and version and is kept.
    EXPECT_FALSE(a.exposure || a.focusScore || a.rawExposure || a.faceCount);
    EXPECT_EQ(a.faceState, AnalysisState::Unknown);
    EXPECT_EQ(a.semanticCategory, "street");
    EXPECT_EQ(a.eyeVerdict, EyeVerdict::Closed);
    EXPECT_EQ(a.focusVerdict, CatalogFocusVerdict::Soft);
    EXPECT_EQ(a.focusVersion, "focus-v1");
    EXPECT_EQ(a.clusterId, "/p/a.jpg"); // an unchanged count keeps memberships
}

TEST_F(CatalogRecords, ChangedRevisionResetsEverythingAndDropsItsMembership) {
    completeEverything(photo("/p/a.jpg"));
    // Time 99 against the stored 1000, with the size left at 2000: a difference in one half of the
    // revision is enough to make the photo changed.
    ASSERT_EQ(*catalog.upsertPhoto(photo("/p/a.jpg", 99)), UpsertOutcome::Changed);
    const PhotoRecord a = get("/p/a.jpg");
    EXPECT_EQ(a.mtimeNs, 99);
    EXPECT_EQ(a.semanticState, AnalysisState::Unknown);
    // Unlike a rescan at the same revision, an edit clears the semantic, eye and focus
    // classifications too, because they were made from the earlier contents of the file.
    EXPECT_FALSE(a.semanticCategory || a.semanticConfidence || a.eyeVerdict || a.focusVerdict);
    EXPECT_EQ(a.eyeVersion, "");
    EXPECT_FALSE(a.clusterId.has_value());
    // The RAW evidence lives in a table of its own, so it is counted there directly; an empty
    // optional in the record would not prove that the row is gone.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM raw_exposure"), 0);
}

// One file added to, edited in or removed from a grouped folder: only the
// clusters that file belongs to lose their memberships (the whole cluster
// when the file is its anchor, which the other members name), never the
// groups of the photos that did not change.
TEST_F(CatalogRecords, OneFileDropsOnlyTheClustersItBelongsTo) {
    // Grouped below into three clusters: a, b and c are a burst anchored at a; d and e are near
    // duplicates anchored at d; f stands alone.
    const std::vector<std::string> all = {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg",
                                          "/p/d.jpg", "/p/e.jpg", "/p/f.jpg"};
    struct Case {
        const char* name;
        // Receives the catalogue as an argument, so the change is made inside the loop, once the
        // clusters have been set up again for that case.
        std::function<void(Catalog&)> change;
        // The photos that still have a cluster afterwards, in the order of `all`, since the two
        // lists are compared element by element.
        std::vector<std::string> kept;
    };
    // Editing or removing b costs only b its place, because a and c name a, which is still there.
    // Editing d also takes e, which names d, and so leaves a, b, c and f. The edited photo itself
    // stays in the catalogue but without a cluster.
    const Case cases[] = {
        {"a new file",
         [](Catalog& c) {
             ASSERT_EQ(*c.upsertPhoto(photo("/p/new.jpg")), UpsertOutcome::Inserted);
         },
         all},
        {"an edited member",
         [](Catalog& c) {
             ASSERT_EQ(*c.upsertPhoto(photo("/p/b.jpg", 5)), UpsertOutcome::Changed);
         },
         {"/p/a.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg", "/p/f.jpg"}},
        {"an edited anchor",
         [](Catalog& c) {
             ASSERT_EQ(*c.upsertPhoto(photo("/p/d.jpg", 5)), UpsertOutcome::Changed);
         },
         {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/f.jpg"}},
        {"an unchanged file scanned again",
         [](Catalog& c) { ASSERT_EQ(*c.upsertPhoto(photo("/p/f.jpg")), UpsertOutcome::Unchanged); },
         all},
        {"a removed member",
         [](Catalog& c) { ASSERT_TRUE(*c.removePhoto("/p/e.jpg")); },
         {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/f.jpg"}},
        {"a removed anchor",
         [](Catalog& c) { ASSERT_TRUE(*c.removePhoto("/p/a.jpg")); },
         {"/p/d.jpg", "/p/e.jpg", "/p/f.jpg"}},
    };
    for (const Case& c : cases) {
        // Each case needs exactly the six photos. Otherwise /p/new.jpg from the first case would
        // still be there, and the list of six memberships below would no longer cover the
        // catalogue and be refused.
        exec(db(), "DELETE FROM photos");
        for (const auto& path : all) {
            ASSERT_TRUE(catalog.upsertPhoto(photo(path)).ok());
        }
        // Time 1000 and size 2000 are the revision `photo` gives when none is passed. A membership
        // at another revision would be refused as stale.
        const auto member = [](const char* path, const char* cluster, const char* kind) {
            return ClusterMembership{path, 1000, 2000, std::nullopt, "v", cluster, kind};
        };
        ASSERT_TRUE(*catalog.replaceClusters({member("/p/a.jpg", "/p/a.jpg", "burst"),
                                              member("/p/b.jpg", "/p/a.jpg", "burst"),
                                              member("/p/c.jpg", "/p/a.jpg", "burst"),
                                              member("/p/d.jpg", "/p/d.jpg", "near_duplicate"),
                                              member("/p/e.jpg", "/p/d.jpg", "near_duplicate"),
                                              member("/p/f.jpg", "/p/f.jpg", "singleton")}));
        c.change(catalog);
        std::vector<std::string> kept;
        for (const auto& path : all) {
            auto record = catalog.getPhoto(path);
            ASSERT_TRUE(record.ok()) << c.name;
            // A removed photo reads as an empty optional and a dropped member as a record without
            // a cluster; both count as not kept.
            if (record->has_value() && (*record)->clusterId) {
                kept.push_back(path);
            }
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        // What stays is whole: every kept member's anchor is kept with it.
        EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM cluster_memberships m LEFT JOIN "
                               "cluster_memberships a ON a.photo_path=m.cluster_id "
                               "WHERE a.photo_path IS NULL OR a.kind<>m.kind"),
                  0)
            << c.name;
    }
}

TEST_F(CatalogRecords, AnInvalidRecordFailsTheWholeList) {
    PhotoRecord negative = photo("/p/c.jpg");
    // 2 to the 63rd is one more than the largest signed 64-bit integer, which is what SQLite
    // stores, so the size would turn negative on its way into the table.
    negative.sizeBytes = std::uint64_t{1} << 63;
    // The explicit length keeps the NUL inside the second path. Built from the bare literal, the
    // string would end at "/p/n" and be a valid path, and the case would test nothing.
    const PhotoRecord invalid[] = {photo(""), photo(std::string("/p/n\0ul.jpg", 10)), negative};
    for (const auto& record : invalid) {
        // The valid record stands first, so a call that wrote as it went would leave /p/first.jpg
        // behind. The count of 0 after the loop shows that the list is stored whole or not at all.
        auto counts = catalog.upsertPhotos({photo("/p/first.jpg"), record});
        EXPECT_EQ(counts.error(), "invalid photo path or size");
    }
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM photos"), 0);
    // An empty list is a valid request that does nothing, not an error, so callers need not check
    // for it.
    auto empty = catalog.upsertPhotos({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->inserted + empty->changed + empty->unchanged, 0u);
}

TEST_F(CatalogRecords, AnalysisResultAndFailure) {
    ASSERT_TRUE(catalog.upsertPhoto(photo("/p/a.ARW")).ok());
    // An unknown path and then a time of 999 against the stored 1000: both give false without an
    // error. This is how a result computed from an older version of the file is kept off the newer
    // row.
    EXPECT_FALSE(
        *catalog.setAnalysisResult("/p/other.ARW", 1000, 2000, ExposureVerdict::Good, 0.5f, "v1"));
    EXPECT_FALSE(
        *catalog.setAnalysisResult("/p/a.ARW", 999, 2000, ExposureVerdict::Good, 0.5f, "v1"));
    ASSERT_TRUE(*catalog.setAnalysisResult("/p/a.ARW", 1000, 2000, ExposureVerdict::Bad, 0.25f,
                                           evidence(), "", "v1"));
    PhotoRecord a = get("/p/a.ARW");
    EXPECT_EQ(a.analysisState, AnalysisState::Complete);
    EXPECT_EQ(a.exposure, ExposureVerdict::Bad);
    EXPECT_EQ(a.focusScore, 0.25f);
    EXPECT_EQ(a.analysisVersion, "v1");
    ASSERT_TRUE(a.rawExposure.has_value());
    EXPECT_EQ(a.rawExposure->pixelCount, 4);
    EXPECT_EQ(a.rawExposure->whiteLevel, 16383u);
    EXPECT_EQ(a.rawExposure->green.samples, 2);
    EXPECT_EQ(a.rawExposure->red.nearWhite, 0.5f);
    EXPECT_EQ(a.rawExposure->blue.p99Signal, 0.5f);

    // A RAW error without evidence replaces the earlier row.
    ASSERT_TRUE(*catalog.setAnalysisResult("/p/a.ARW", 1000, 2000, ExposureVerdict::Suspect,
                                           std::nullopt, std::nullopt, "LibRaw unpack: x", "v1"));
    a = get("/p/a.ARW");
    // The score of 0.25 from the earlier result is gone as well: a missing value in a new result
    // clears the stored one rather than leaving it.
    EXPECT_FALSE(a.rawExposure || a.focusScore);
    EXPECT_EQ(a.rawExposureError, "LibRaw unpack: x");

    ASSERT_TRUE(*catalog.setFaceResult("/p/a.ARW", 1000, 2000, 1, 0.5f, "f"));
    ASSERT_TRUE(*catalog.setSemanticResult("/p/a.ARW", 1000, 2000, "other", 0.5f, "s"));
    // A failed analysis reaches beyond its own columns. The face and semantic results were set
    // just before so that the checks below can show them cleared, along with the RAW error of the
    // previous result.
    ASSERT_TRUE(*catalog.setAnalysisFailure("/p/a.ARW", 1000, 2000, "empty JPEG preview"));
    a = get("/p/a.ARW");
    EXPECT_EQ(a.analysisState, AnalysisState::Failed);
    EXPECT_EQ(a.analysisError, "empty JPEG preview");
    EXPECT_FALSE(a.exposure || a.faceCount || a.semanticCategory);
    EXPECT_EQ(a.rawExposureError, "");
    EXPECT_FALSE(*catalog.setAnalysisFailure("/p/a.ARW", 1, 2000, "x"));
}

// Checks that bad values are refused before the row is touched. The photo exists at the revision
// most cases use, so a refusal comes from the one value that is wrong and not from a missing row.
TEST_F(CatalogRecords, SetterValidationTable) {
    ASSERT_TRUE(catalog.upsertPhoto(photo("/p/a.jpg")).ok());
    const std::string path = "/p/a.jpg";
    const std::uint64_t negative = std::uint64_t{1} << 63;
    // Every ordered comparison with NaN is false, so a range check written as "below 0 or above 1"
    // would let it through. The score, a RAW fraction and the semantic confidence are each tried
    // with it.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RawExposureEvidence short1 = evidence();
    // Red 1, green 1 and blue 1 now make 3 samples against a pixel count of 4.
    short1.green.samples -= 1;
    RawExposureEvidence white65536 = evidence();
    // One above the largest value 16 bits can hold, 65535.
    white65536.whiteLevel = 65536;
    RawExposureEvidence nanFraction = evidence();
    nanFraction.red.atWhite = nan;

    struct Case {
        const char* name;
        // Holds the outcome of a call already made: the setters run while the array below is being
        // built, before the loop looks at the first result.
        Result<bool> result;
        const char* message;
    };
    const char* exposureMessage = "invalid exposure source revision or version";
    const char* scoreMessage = "focus score must be finite and in 0..1";
    const char* rawMessage = "invalid RAW evidence or error";
    const char* faceMessage = "invalid face detection result or source revision";
    const char* faceFailure = "invalid face failure or source revision";
    const char* classification = "invalid classification result or source revision";
    const auto G = ExposureVerdict::Good;
    // The face cases fix how count and confidence go together: no faces must come without a
    // confidence, and one or more faces must come with one in 0..1. In the last case the length 3
    // keeps the NUL at the end of the path, which a plain literal would drop.
    Case cases[] = {
        {"empty path", catalog.setExposure("", 1000, 2000, G, "v"), exposureMessage},
        {"negative size", catalog.setExposure(path, 1000, negative, G, "v"), exposureMessage},
        {"empty version", catalog.setExposure(path, 1000, 2000, G, ""), exposureMessage},
        {"score 1.5", catalog.setAnalysisResult(path, 1000, 2000, G, 1.5f, "v"), scoreMessage},
        {"score NaN", catalog.setAnalysisResult(path, 1000, 2000, G, nan, "v"), scoreMessage},
        {"score -0.01", catalog.setAnalysisResult(path, 1000, 2000, G, -0.01f, "v"), scoreMessage},
        {"samples one short", catalog.setAnalysisResult(path, 1000, 2000, G, 0.5f, short1, "", "v"),
         rawMessage},
        {"white 65536", catalog.setAnalysisResult(path, 1000, 2000, G, 0.5f, white65536, "", "v"),
         rawMessage},
        {"NaN fraction", catalog.setAnalysisResult(path, 1000, 2000, G, 0.5f, nanFraction, "", "v"),
         rawMessage},
        {"evidence and error",
         catalog.setAnalysisResult(path, 1000, 2000, G, 0.5f, evidence(), "e", "v"), rawMessage},
        {"failure without error", catalog.setAnalysisFailure(path, 1000, 2000, ""),
         "invalid analysis failure source revision or error"},
        {"no faces with confidence", catalog.setFaceResult(path, 1000, 2000, 0, 0.5f, "v"),
         faceMessage},
        {"faces without confidence", catalog.setFaceResult(path, 1000, 2000, 2, std::nullopt, "v"),
         faceMessage},
        {"face confidence above 1", catalog.setFaceResult(path, 1000, 2000, 1, 1.01f, "v"),
         faceMessage},
        {"face empty version", catalog.setFaceResult(path, 1000, 2000, 1, 0.5f, ""), faceMessage},
        {"face failure empty error", catalog.setFaceFailure(path, 1000, 2000, "", "v"),
         faceFailure},
        {"unknown category", catalog.setSemanticResult(path, 1000, 2000, "city", 0.5f, "v"),
         "unsupported semantic category"},
        {"semantic NaN", catalog.setSemanticResult(path, 1000, 2000, "group", nan, "v"),
         classification},
        {"eye empty version",
         catalog.setEyeResult(path, 1000, 2000, EyeVerdict::Open, std::nullopt, ""),
         classification},
        {"focus failure empty error", catalog.setFocusFailure(path, 1000, 2000, "", "v"),
         classification},
        {"focus path with NUL",
         catalog.setFocusResult(std::string("/p\0", 3), 1000, 2000, CatalogFocusVerdict::Sharp,
                                0.5f, "v"),
         classification},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.result.error(), c.message) << c.name;
    }
    // Read after all the refused calls have run, so a single one that wrote a result before
    // failing would leave a state other than Unknown here.
    const PhotoRecord a = get(path);
    EXPECT_EQ(a.analysisState, AnalysisState::Unknown);
    EXPECT_EQ(a.faceState, AnalysisState::Unknown);
    EXPECT_EQ(a.semanticState, AnalysisState::Unknown);

    // Accepted edges: a negative zero score, count 0 without confidence.
    EXPECT_TRUE(*catalog.setAnalysisResult(path, 1000, 2000, G, -0.0f, "v"));
    // Finding no faces is a valid result, distinct from not having looked: it is stored as a count
    // of 0, with no confidence to go with it.
    EXPECT_TRUE(*catalog.setFaceResult(path, 1000, 2000, 0, std::nullopt, "v"));
}

// The three calls leave one row with a failed eye check, a complete focus check and a failed face
// check, which shows that writing one family leaves the state of the others alone.
TEST_F(CatalogRecords, ClassificationFamiliesWriteTheirOwnColumns) {
    ASSERT_TRUE(catalog.upsertPhoto(photo("/p/a.jpg")).ok());
    ASSERT_TRUE(*catalog.setEyeFailure("/p/a.jpg", 1000, 2000, "no eyes", "eye-v2"));
    ASSERT_TRUE(*catalog.setFocusResult("/p/a.jpg", 1000, 2000, CatalogFocusVerdict::Missed, 0.25f,
                                        "focus-v2"));
    ASSERT_TRUE(*catalog.setFaceFailure("/p/a.jpg", 1000, 2000, "model missing", "face-v2"));
    const PhotoRecord a = get("/p/a.jpg");
    EXPECT_EQ(a.eyeState, AnalysisState::Failed);
    EXPECT_EQ(a.eyeError, "no eyes");
    EXPECT_EQ(a.eyeVersion, "eye-v2");
    EXPECT_FALSE(a.eyeVerdict.has_value());
    EXPECT_EQ(a.focusState, AnalysisState::Complete);
    EXPECT_EQ(a.focusVerdict, CatalogFocusVerdict::Missed);
    EXPECT_EQ(a.focusConfidence, 0.25f);
    EXPECT_EQ(a.faceState, AnalysisState::Failed);
    EXPECT_EQ(a.faceError, "model missing");
    // The column and the record differ after a failure: eye_state holds 'Unknown' in the table
    // although the record reads Failed, as checked above. SQL that looks for failures cannot go by
    // this column alone.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM photos WHERE eye_state='Unknown'"), 1);
    EXPECT_FALSE(*catalog.setEyeResult("/p/a.jpg", 1, 2000, EyeVerdict::Open, std::nullopt, "v"));
}

TEST_F(CatalogRecords, QueryFiltersOrderAndPaging) {
    // Listed out of order, with a and b sharing one capture time, so the expected order can come
    // neither from insertion nor from the time alone. The photo without a time, d, sorts first,
    // which gives d, c, a, b, e.
    std::vector<PhotoRecord> records = {photo("/p/b.jpg", 1, 1, "2024:01:02 09:00:00"),
                                        photo("/p/a.jpg", 1, 1, "2024:01:02 09:00:00"),
                                        photo("/p/c.jpg", 1, 1, "2024:01:01 23:00:00"),
                                        photo("/p/d.jpg", 1, 1, ""),
                                        photo("/p/e.jpg", 1, 1, "2024:01:31 00:00:00")};
    ASSERT_TRUE(catalog.upsertPhotos(records).ok());
    ASSERT_TRUE(*catalog.setAnalysisResult("/p/a.jpg", 1, 1, ExposureVerdict::Bad, 0.9f, "v"));
    ASSERT_TRUE(*catalog.setAnalysisResult("/p/b.jpg", 1, 1, ExposureVerdict::Good, 0.1f, "v"));
    ASSERT_TRUE(*catalog.setFaceResult("/p/a.jpg", 1, 1, 3, 0.8f, "f"));
    ASSERT_TRUE(*catalog.setFaceResult("/p/c.jpg", 1, 1, 1, 0.8f, "f"));
    ASSERT_TRUE(*catalog.setSemanticResult("/p/e.jpg", 1, 1, "portrait", std::nullopt, "s"));
    ASSERT_TRUE(*catalog.setEyeResult("/p/c.jpg", 1, 1, EyeVerdict::Open, std::nullopt, "e"));
    ASSERT_TRUE(*catalog.setFocusResult("/p/d.jpg", 1, 1, CatalogFocusVerdict::Sharp, 1.0f, "x"));
    // All five photos are listed, as a list that leaves one out is refused. Two of them, a and b,
    // share the cluster the filter cases ask for.
    ASSERT_TRUE(*catalog.replaceClusters({
        ClusterMembership{"/p/a.jpg", 1, 1, std::nullopt, "v", "/p/a.jpg", "burst"},
        ClusterMembership{"/p/b.jpg", 1, 1, std::nullopt, "v", "/p/a.jpg", "burst"},
        ClusterMembership{"/p/c.jpg", 1, 1, std::nullopt, "v", "/p/c.jpg", "singleton"},
        ClusterMembership{"/p/d.jpg", 1, 1, std::nullopt, "v", "/p/d.jpg", "unknown_time"},
        ClusterMembership{"/p/e.jpg", 1, 1, std::nullopt, "v", "/p/e.jpg", "singleton"},
    }));

    // Runs a filter and returns the letters of the photos found, in order, so that a whole page
    // compares as one short string. A failed query is recorded and then reads as an empty page.
    const auto paths = [&](QueryFilter filter) {
        // The query refuses a limit of 0, so cases that leave the limit unset get 100, well above
        // the five photos.
        if (filter.limit == 0) {
            filter.limit = 100;
        }
        auto page = catalog.query(filter);
        EXPECT_TRUE(page.ok()) << page.error();
        std::string joined;
        for (const auto& record : page.ok() ? *page : std::vector<PhotoRecord>{}) {
            // Character 3 of "/p/a.jpg" is the letter that names the photo.
            joined += record.path.substr(3, 1);
        }
        return joined;
    };
    struct Case {
        const char* name;
        QueryFilter filter;
        const char* expected;
    };
    // Builds a filter inside an initialiser by passing a fresh one to the given lambda, so a case
    // spells out just the fields it sets.
    const auto with = [](auto set) {
        QueryFilter filter;
        set(filter);
        return filter;
    };
    // Results keep the capture-time order whichever filter applies, so the face state case gives
    // "ca" and not "ac". A date range includes both its ends: 1 to 2 January takes in c as well as
    // a and b. The minimums drop lower values: of the face counts 3 and 1, a minimum of 2 leaves
    // a.
    const Case cases[] = {
        {"all, capture time then path", {}, "dcabe"},
        {"one day", with([](auto& f) { f.date = "2024-01-02"; }), "ab"},
        {"range", with([](auto& f) { f.date = "2024-01-01..2024-01-02"; }), "cab"},
        {"single-day range", with([](auto& f) { f.date = "2024-01-31..2024-01-31"; }), "e"},
        {"complete", with([](auto& f) { f.analysisState = AnalysisState::Complete; }), "ab"},
        {"unknown", with([](auto& f) { f.analysisState = AnalysisState::Unknown; }), "dce"},
        {"exposure bad", with([](auto& f) { f.exposure = ExposureVerdict::Bad; }), "a"},
        {"focus score", with([](auto& f) { f.minimumFocusScore = 0.5f; }), "a"},
        {"face state", with([](auto& f) { f.faceState = AnalysisState::Complete; }), "ca"},
        {"face count", with([](auto& f) { f.minimumFaceCount = 2; }), "a"},
        {"semantic state", with([](auto& f) { f.semanticState = AnalysisState::Complete; }), "e"},
        {"semantic category", with([](auto& f) { f.semanticCategory = "portrait"; }), "e"},
        {"eye state", with([](auto& f) { f.eyeState = AnalysisState::Complete; }), "c"},
        {"eye verdict", with([](auto& f) { f.eyeVerdict = EyeVerdict::Open; }), "c"},
        {"focus state", with([](auto& f) { f.focusState = AnalysisState::Complete; }), "d"},
        {"focus verdict", with([](auto& f) { f.focusVerdict = CatalogFocusVerdict::Sharp; }), "d"},
        {"cluster", with([](auto& f) { f.clusterId = "/p/a.jpg"; }), "ab"},
        {"combined", with([](auto& f) {
             // Fields set together must all hold: the cluster gives a and b, and the good exposure
             // leaves b.
             f.clusterId = "/p/a.jpg";
             f.exposure = ExposureVerdict::Good;
         }),
         "b"},
        {"limit", with([](auto& f) { f.limit = 2; }), "dc"},
        {"offset", with([](auto& f) {
             // Skipping three of "dcabe" and taking two gives "be". An offset beyond the last row
             // is no error but an empty page.
             f.limit = 2;
             f.offset = 3;
         }),
         "be"},
        {"offset past the end", with([](auto& f) { f.offset = 50; }), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(c.filter), c.expected) << c.name;
    }
}

TEST_F(CatalogRecords, QueryValidationTable) {
    const auto with = [](auto set) {
        QueryFilter filter;
        // Starts from a valid limit so that each case breaks one rule; left at 0, the limit could
        // be what the query complains about.
        filter.limit = 10;
        set(filter);
        return filter;
    };
    const char* limitMessage = "query limit must be 1..10000 and offset must fit SQLite";
    const char* dateMessage = "query date must use YYYY-MM-DD or YYYY-MM-DD..YYYY-MM-DD";
    // The message tells the two kinds of bad date apart. With two dates joined by dots, an
    // impossible day or an end before the start is an invalid range; a lone date that is malformed
    // or not in the calendar gets the format message. Category names are case-sensitive, so
    // "Street" is refused where "street" is accepted elsewhere.
    const std::pair<QueryFilter, const char*> cases[] = {
        {with([](auto& f) { f.limit = 0; }), limitMessage},
        {with([](auto& f) { f.limit = 10001; }), limitMessage},
        {with([](auto& f) { f.offset = std::uint64_t{1} << 63; }), limitMessage},
        {with([](auto& f) { f.minimumFocusScore = 1.5f; }),
         "minimum focus score must be finite and in 0..1"},
        {with([](auto& f) { f.semanticCategory = "Street"; }), "unsupported semantic category"},
        {with([](auto& f) { f.clusterId = ""; }), "invalid cluster id"},
        {with([](auto& f) { f.date = "2024-01-31..2024-01-01"; }), "invalid query date range"},
        {with([](auto& f) { f.date = "2024-01-01..2024-02-30"; }), "invalid query date range"},
        {with([](auto& f) { f.date = "2024-13-01"; }), dateMessage},
        {with([](auto& f) { f.date = "2024:01:01"; }), dateMessage},
    };
    for (const auto& [filter, message] : cases) {
        EXPECT_EQ(catalog.query(filter).error(), message);
    }
    // The upper bound itself is allowed; 10001 above is the first value refused.
    EXPECT_TRUE(catalog.query(with([](auto& f) { f.limit = 10000; })).ok());
}

TEST_F(CatalogRecords, StatsCountStates) {
    auto empty = catalog.stats();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->total + empty->unknown + empty->complete + empty->failed, 0);
    ASSERT_TRUE(catalog.upsertPhotos({photo("/a.jpg"), photo("/b.jpg"), photo("/c.jpg")}).ok());
    // An exposure without a focus score is enough to make a photo complete. With b failed and c
    // untouched, the three states hold one photo each and add up to the total.
    ASSERT_TRUE(*catalog.setExposure("/a.jpg", 1000, 2000, ExposureVerdict::Good, "v"));
    ASSERT_TRUE(*catalog.setAnalysisFailure("/b.jpg", 1000, 2000, "broken"));
    const auto stats = *catalog.stats();
    EXPECT_EQ(stats.total, 3);
    EXPECT_EQ(stats.unknown, 1);
    EXPECT_EQ(stats.complete, 1);
    EXPECT_EQ(stats.failed, 1);
}

TEST_F(CatalogRecords, RemovePhoto) {
    completeEverything(photo("/p/a.jpg"));
    // Removing a path that is not stored returns false and leaves the other photo's membership in
    // place, as the count below confirms.
    EXPECT_FALSE(*catalog.removePhoto("/p/none.jpg"));
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM cluster_memberships"), 1);
    ASSERT_TRUE(catalog.upsertPhoto(photo("/p/b.jpg")).ok());
    // Adding b left the catalogue with a photo in no cluster, so both memberships are given again
    // in one list that covers both photos.
    ASSERT_TRUE(*catalog.replaceClusters(
        {ClusterMembership{"/p/a.jpg", 1000, 2000, std::nullopt, "v", "/p/a.jpg", "singleton"},
         ClusterMembership{"/p/b.jpg", 1000, 2000, std::nullopt, "v", "/p/b.jpg", "singleton"}}));
    EXPECT_TRUE(*catalog.removePhoto("/p/a.jpg"));
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM photos"), 1);
    // Removing the photo takes its rows in the other tables with it. Its RAW evidence came from
    // `completeEverything`; b never had any, so the table ends up empty.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM raw_exposure"), 0);
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM cluster_memberships"), 1);
    EXPECT_EQ(get("/p/b.jpg").clusterKind, "singleton");
}

// A list is refused with an error when it is malformed in itself, such as an unknown kind or the
// same photo twice. It is refused with a plain false when it does not fit: a photo left out, an
// old revision, or an anchor that is absent, of another kind or in another cluster.
TEST_F(CatalogRecords, ReplaceClustersChecksTheListAgainstTheCatalogue) {
    ASSERT_TRUE(catalog.upsertPhotos({photo("/a.jpg"), photo("/b.jpg")}).ok());
    const auto member = [](const char* path, const char* cluster, const char* kind,
                           std::int64_t mtime = 1000) {
        return ClusterMembership{path, mtime, 2000, 0x1fU, "fp-v1", cluster, kind};
    };
    struct Case {
        const char* name;
        std::vector<ClusterMembership> list;
        const char* message; // nullptr: expect a plain false
    };
    // In "anchor in another cluster" a names b and b names a, so neither photo that serves as an
    // anchor names itself. In "stale revision" only b is off, with time 5 against the stored 1000,
    // and that is enough to refuse a's membership too.
    const Case refused[] = {
        {"one short", {member("/a.jpg", "/a.jpg", "singleton")}, nullptr},
        {"stale revision",
         {member("/a.jpg", "/a.jpg", "burst"), member("/b.jpg", "/a.jpg", "burst", 5)},
         nullptr},
        {"missing anchor",
         {member("/a.jpg", "/c.jpg", "burst"), member("/b.jpg", "/c.jpg", "burst")},
         nullptr},
        {"anchor of another kind",
         {member("/a.jpg", "/a.jpg", "near_duplicate"), member("/b.jpg", "/a.jpg", "burst")},
         nullptr},
        {"anchor in another cluster",
         {member("/a.jpg", "/b.jpg", "burst"), member("/b.jpg", "/a.jpg", "burst")},
         nullptr},
        {"singleton naming another photo",
         {member("/a.jpg", "/a.jpg", "singleton"), member("/b.jpg", "/a.jpg", "singleton")},
         "invalid cluster membership"},
        {"unknown kind",
         {member("/a.jpg", "/a.jpg", "group"), member("/b.jpg", "/b.jpg", "singleton")},
         "invalid cluster membership"},
        {"empty version",
         {ClusterMembership{"/a.jpg", 1000, 2000, std::nullopt, "", "/a.jpg", "singleton"},
          member("/b.jpg", "/b.jpg", "singleton")},
         "invalid cluster membership"},
        {"one photo twice",
         {member("/a.jpg", "/a.jpg", "singleton"), member("/a.jpg", "/a.jpg", "singleton")},
         "duplicate photo in cluster memberships"},
    };
    // Gives b the kind unknown_time, which none of the refused lists gives it, so a refused list
    // that was stored after all would change what the loop reads back.
    ASSERT_TRUE(*catalog.replaceClusters(
        {member("/a.jpg", "/a.jpg", "singleton"), member("/b.jpg", "/b.jpg", "unknown_time")}));
    for (const auto& c : refused) {
        auto stored = catalog.replaceClusters(c.list);
        if (c.message == nullptr) {
            ASSERT_TRUE(stored.ok()) << c.name << ": " << stored.error();
            EXPECT_FALSE(*stored) << c.name;
        } else {
            EXPECT_EQ(stored.error(), c.message) << c.name;
        }
        // Nothing of a refused list is stored; the earlier clustering stays.
        EXPECT_EQ(get("/b.jpg").clusterKind, "unknown_time") << c.name;
    }
    ASSERT_TRUE(*catalog.replaceClusters(
        {member("/a.jpg", "/a.jpg", "burst"), member("/b.jpg", "/a.jpg", "burst")}));
    EXPECT_EQ(get("/b.jpg").clusterId, "/a.jpg");
    // The fingerprint 0x1f is stored as text: 16 lowercase hexadecimal digits, filled up with
    // zeros on the left. Both members carry it, hence 2.
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM cluster_memberships WHERE "
                           "fingerprint_hash='000000000000001f'"),
              2);
}

// A clustering run reads the rows in capture-time, then path order, compared
// by their bytes as SQLite compares TEXT (a photo without a time first, "é"
// after "z"), each with its stored membership.
TEST_F(CatalogRecords, ClusterSourcesAreInTimeThenPathOrderWithTheirMemberships) {
    // Inserted out of order on purpose. Three photos share the time 10:00:01 and are ordered by
    // path alone; in UTF-8 "é" begins with byte 0xc3, which is above "z" at 0x7a.
    ASSERT_TRUE(catalog
                    .upsertPhotos({photo("/z.jpg", 1000, 2000, "2024:05:06 10:00:01"),
                                   photo("/\xc3\xa9.jpg", 1000, 2000, "2024:05:06 10:00:01"),
                                   photo("/b.jpg", 1000, 2000, "2024:05:06 10:00:00"),
                                   photo("/c.jpg", 7, 3000),
                                   photo("/a.jpg", 1000, 2000, "2024:05:06 10:00:01")})
                    .ok());
    // Written with raw SQL because the catalogue takes fingerprints as numbers and could not
    // produce the unreadable text ending in "fg". The photos a and é get no row, to show that
    // photos without a membership are still listed.
    exec(db(), "INSERT INTO cluster_memberships VALUES"
               "('/z.jpg',1000,2000,'00000000000000ff','v1','/b.jpg','burst'),"
               "('/b.jpg',1000,2000,'00000000000000fg','v1','/b.jpg','burst'),"
               "('/c.jpg',7,3000,NULL,'v1','/c.jpg','unknown_time')");
    ClusterSources read;
    auto status = catalog.clusterSources(read);
    ASSERT_TRUE(status.ok()) << status.error();
    const auto& rows = read.rows;
    const char* order[] = {"/c.jpg", "/b.jpg", "/a.jpg", "/z.jpg", "/\xc3\xa9.jpg"};
    ASSERT_EQ(rows.size(), std::size(order));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].path, order[i]) << i;
        // Looks one place past the last character: a path handed to a system call must end in a
        // NUL, which the length alone does not promise.
        EXPECT_EQ(rows[i].path.data()[rows[i].path.size()], '\0') << "the system reads it";
    }
    EXPECT_EQ(rows[0].mtimeNs, 7);
    EXPECT_EQ(rows[0].sizeBytes, 3000u);
    EXPECT_EQ(rows[0].captureTime, "");
    ASSERT_TRUE(rows[0].stored.has_value());
    EXPECT_EQ(rows[0].stored->kind, "unknown_time");
    // A NULL fingerprint is a valid stored state: the fingerprint is empty but its version "v1" is
    // kept, unlike the unreadable one in the next row.
    EXPECT_FALSE(rows[0].stored->fingerprint.has_value());
    EXPECT_EQ(rows[0].stored->fingerprintVersion, "v1");
    ASSERT_TRUE(rows[1].stored.has_value());
    // The membership itself is still returned, but with its version blanked. An empty version is
    // refused when memberships are stored, so it cannot pass for the version of a usable
    // fingerprint.
    EXPECT_EQ(rows[1].stored->fingerprintVersion, "") << "an unreadable fingerprint is no use";
    EXPECT_FALSE(rows[2].stored.has_value());
    ASSERT_TRUE(rows[3].stored.has_value());
    EXPECT_EQ(rows[3].stored->fingerprint, 0xffU);
    EXPECT_EQ(rows[3].stored->clusterId, "/b.jpg");
    EXPECT_EQ(rows[3].stored->sourceSizeBytes, 2000);
    EXPECT_FALSE(rows[4].stored.has_value());
}

// A run that read the catalogue stores only the memberships it changed, as
// long as no other connection committed since its read; otherwise it writes
// nothing and says so, and the caller compares its whole list again.
TEST_F(CatalogRecords, ChangedMembershipsAreStoredOnlyAtTheVersionTheyWereReadAt) {
    ASSERT_TRUE(catalog.upsertPhotos({photo("/a.jpg"), photo("/b.jpg")}).ok());
    const auto member = [](const char* path, const char* cluster, const char* kind) {
        return ClusterMembership{path, 1000, 2000, 0x1fU, "fp-v1", cluster, kind};
    };
    ASSERT_TRUE(*catalog.replaceClusters(
        {member("/a.jpg", "/a.jpg", "singleton"), member("/b.jpg", "/b.jpg", "singleton")}));
    // Taken before each group of calls, the way a run notes the version at which it read the
    // catalogue. An error is recorded and gives -1.
    const auto readVersion = [&] {
        auto version = catalog.dataVersion();
        EXPECT_TRUE(version.ok()) << version.error();
        return version.ok() ? *version : -1;
    };
    const auto burst =
        std::vector{member("/a.jpg", "/a.jpg", "burst"), member("/b.jpg", "/a.jpg", "burst")};

    // Another connection commits after the read: nothing is written.
    auto version = readVersion();
    {
        Catalog other = zorvik::test::openCatalog((dir / "catalog.sqlite").string());
        // The other connection changes b's analysis and no membership at all, yet the store is
        // refused: what counts is that something was committed, not whether it touches the
        // clusters.
        ASSERT_TRUE(*other.setAnalysisFailure("/b.jpg", 1000, 2000, "unreadable"));
    }
    auto stored = catalog.storeClusterChanges(burst, {}, version);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_FALSE(*stored);
    EXPECT_EQ(get("/b.jpg").clusterKind, "singleton");

    // Nothing committed since the read: only the listed memberships change.
    version = readVersion();
    // The member b is listed before its anchor a, so the clusters have to be judged once the whole
    // list is in place, not entry by entry.
    stored = catalog.storeClusterChanges(
        {member("/b.jpg", "/a.jpg", "burst"), member("/a.jpg", "/a.jpg", "burst")}, {}, version);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_TRUE(*stored);
    EXPECT_EQ(get("/b.jpg").clusterId, "/a.jpg");
    EXPECT_EQ(get("/a.jpg").clusterKind, "burst");

    // A left-out photo loses its membership; a change that would break a
    // cluster is not stored; an invalid one is refused before anything.
    version = readVersion();
    // The check covers memberships that are not in the list as well: b is not mentioned, but its
    // stored row names a as a burst, and that no longer fits the new kind of a.
    stored =
        catalog.storeClusterChanges({member("/a.jpg", "/a.jpg", "near_duplicate")}, {}, version);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_FALSE(*stored) << "/b.jpg still names /a.jpg as a burst";
    EXPECT_EQ(get("/a.jpg").clusterKind, "burst");
    EXPECT_EQ(
        catalog.storeClusterChanges({member("/a.jpg", "/b.jpg", "singleton")}, {}, version).error(),
        "invalid cluster membership");
    // The second argument lists photos whose membership is taken away. With b gone, nothing names
    // a any more and it can become a singleton. The version read before the two refused calls
    // still holds, as they wrote nothing.
    stored =
        catalog.storeClusterChanges({member("/a.jpg", "/a.jpg", "singleton")}, {"/b.jpg"}, version);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_TRUE(*stored);
    EXPECT_EQ(get("/a.jpg").clusterKind, "singleton");
    // A photo may be left without a membership here, whereas `replaceClusters` insists on a list
    // that covers the whole catalogue.
    EXPECT_EQ(get("/b.jpg").clusterKind, std::nullopt);
}

TEST_F(CatalogRecords, CachedFingerprintsOfCurrentRevisions) {
    ASSERT_TRUE(catalog
                    .upsertPhotos({photo("/a.jpg"), photo("/b.jpg"), photo("/c.jpg"),
                                   photo("/d.jpg"), photo("/e.jpg")})
                    .ok());
    // One row for each way a stored fingerprint can fare: a is usable and shows that uppercase
    // digits are read too, b has none, c is not hexadecimal, d has another version, and e was made
    // at time 999 while its photo is at 1000.
    exec(db(), "INSERT INTO cluster_memberships VALUES"
               "('/a.jpg',1000,2000,'00000000000000FF','v1','/a.jpg','singleton'),"
               "('/b.jpg',1000,2000,NULL,'v1','/b.jpg','unknown_fingerprint'),"
               "('/c.jpg',1000,2000,'00000000000000fg','v1','/c.jpg','singleton'),"
               "('/d.jpg',1000,2000,'0000000000000001','v0','/d.jpg','singleton'),"
               "('/e.jpg',999,2000,'0000000000000002','v1','/e.jpg','singleton')");
    auto fingerprints = catalog.getCachedFingerprints("v1");
    ASSERT_TRUE(fingerprints.ok()) << fingerprints.error();
    // Only a and b come back. The NULL of b is worth returning, since it records that the current
    // file gave no fingerprint; c, d and e are left out without an error.
    ASSERT_EQ(fingerprints->size(), 2u);
    EXPECT_EQ((*fingerprints)[0].path, "/a.jpg");
    EXPECT_EQ((*fingerprints)[0].fingerprint, 0xffU);
    EXPECT_EQ((*fingerprints)[1].path, "/b.jpg");
    EXPECT_FALSE((*fingerprints)[1].fingerprint.has_value());
    EXPECT_EQ(catalog.getCachedFingerprints("").error(), "invalid fingerprint version");
}

} // namespace
