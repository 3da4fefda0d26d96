/*
 * Exercises the photo engine from one file on disk to a whole folder scan. A path is inspected
 * into a SourcePhoto that carries its size and modification time, analyzePhoto turns that into
 * measurements or an error, and storePhotoAnalysis writes either one to the catalogue after
 * checking that the revision still holds. scanPhotos runs these steps over a folder with worker
 * threads, a limit and a cancel callback. The tests build synthetic photos in a temporary
 * directory, damage or change them at chosen moments, and compare summaries, rows and exact
 * messages.
 */
#include "native/core/engine/engine.h"
#include "Bridge/ZorvikBridge.h"

#include "native/core/arw/libraw_worker_pool.h"
#include "native/core/io/file_snapshot.h"
#include "tests/bridge/scan/ScanFixtures.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/UnprivilegedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string_view>
#include <sys/stat.h>

namespace zorvik {
namespace {

namespace fs = std::filesystem;
using test::CameraJpeg;
using test::TempDirectory;

// A failed inspection is recorded as a test failure and an empty SourcePhoto goes on. The fatal
// ASSERT macros return without a value, so a helper with a result has to use EXPECT.
SourcePhoto inspect(const fs::path& path) {
    auto photo = inspectPhotoPath(path.string());
    EXPECT_TRUE(photo.ok()) << photo.error();
    return photo.ok() ? photo.take() : SourcePhoto{};
}

// The database sits at the top of the test's directory, while the scan tests keep their photos in
// a subfolder and scan only that.
Catalog openCatalog(const TempDirectory& dir) {
    auto catalog = Catalog::open((dir / "catalog.sqlite").string());
    EXPECT_TRUE(catalog.ok()) << catalog.error();
    return catalog.take();
}

// The lookup can fail, or succeed without finding a row. The double dereference unwraps the result
// first and the optional inside it second.
PhotoRecord row(Catalog& catalog, const fs::path& path) {
    auto record = catalog.getPhoto(path.string());
    EXPECT_TRUE(record.ok()) << record.error();
    EXPECT_TRUE(record.ok() && record->has_value()) << "no row for " << path;
    return record.ok() && record->has_value() ? **record : PhotoRecord{};
}

// A preview so dark that its exposure verdict is not Good.
std::vector<std::uint8_t> darkJpeg() {
    test::JpegOptions options;
    options.width = 96;
    options.height = 64;
    std::vector<std::uint8_t> pixels = test::makePhotoPixels(96, 64, 5);
    for (auto& value : pixels) {
        // Integer division brings every channel to 10 at most, as 255 / 24 is 10.
        value = static_cast<std::uint8_t>(value / 24);
    }
    return test::encodeJpeg(pixels.data(), options);
}

// The container cut off half-way through its embedded preview, as an
// interrupted card copy leaves it.
std::vector<std::uint8_t> cutInsidePreview(const std::vector<std::uint8_t>& raw) {
    const std::uint8_t soi[] = {0xff, 0xd8, 0xff};
    // Finds the first JPEG start marker, together with the 0xff that opens the next marker. What
    // lies before it is the container's own data.
    const auto preview = std::search(raw.begin(), raw.end(), std::begin(soi), std::end(soi));
    EXPECT_NE(preview, raw.end());
    // Everything ahead of the preview stays intact and 300 bytes of the preview remain, so the
    // container still opens and only the preview is broken.
    return std::vector<std::uint8_t>(raw.begin(), preview + 300);
}

// This string is stored with each row and compared by needsPhotoAnalysis, so changing any part of
// it makes every stored analysis out of date.
TEST(AnalysisVersion, IsTheRecipeThenTheLibraries) {
    EXPECT_EQ(analysisVersion(), "exposure-v1-focus-v1-raw-v1-libraw-turbojpeg");
}

TEST(AnalyzePhoto, JpegFilesGiveMetadataAndAnUprightPreviewOfAtMost512) {
    struct Case {
        const char* name;
        int width, height;
        std::uint16_t orientation;
        std::uint32_t previewWidth, previewHeight;
    };
    // The longer side is limited to 512 and smaller pictures keep their size. For
    // turned-large.JPEG, 1200x600 scales to 512x256, and orientation 8 then swaps the sides to
    // 256x512. The 1024x768 picture is simply halved to 512x384.
    const Case cases[] = {
        {"plain.jpg", 96, 64, 1, 96, 64},
        {"large.jpg", 1024, 768, 1, 512, 384},
        {"turned.jpg", 96, 64, 6, 64, 96},
        {"turned-large.JPEG", 1200, 600, 8, 256, 512},
    };
    TempDirectory dir;
    for (const Case& c : cases) {
        CameraJpeg photo;
        photo.width = c.width;
        photo.height = c.height;
        photo.orientation = c.orientation;
        test::writeBytes(dir / c.name, test::cameraJpeg(photo));
        auto analysis = analyzePhoto(inspect(dir / c.name), EngineOptions{});
        ASSERT_TRUE(analysis.ok()) << c.name << ": " << analysis.error();
        EXPECT_EQ(analysis->decoder, "jpeg") << c.name;
        EXPECT_EQ(analysis->metadata.cameraModel, "ILCE-7M3") << c.name;
        EXPECT_EQ(analysis->metadata.captureTime, "2024:05:06 10:00:00") << c.name;
        EXPECT_EQ(analysis->metadata.iso, 200u) << c.name;
        // The metadata keeps the dimensions as stored in the file, before any turning or scaling:
        // turned.jpg reports 96x64 here although its preview is 64x96.
        EXPECT_EQ(analysis->metadata.width, static_cast<std::uint32_t>(c.width)) << c.name;
        EXPECT_EQ(analysis->metadata.height, static_cast<std::uint32_t>(c.height)) << c.name;
        EXPECT_EQ(analysis->previewWidth, c.previewWidth) << c.name;
        EXPECT_EQ(analysis->previewHeight, c.previewHeight) << c.name;
        // Exposure is measured on each pixel of the preview and not of the full picture: 512 * 384
        // = 196608 for large.jpg. The braces widen the product to 64 bits.
        EXPECT_EQ(analysis->exposure.pixelCount, std::uint64_t{c.previewWidth} * c.previewHeight);
        EXPECT_GT(analysis->focus.samples, 0u) << c.name;
        // A JPEG has no sensor data to measure, so the result is absent and its time is exactly
        // zero.
        EXPECT_FALSE(analysis->rawExposure.has_value()) << c.name;
        EXPECT_EQ(analysis->rawNs, 0) << c.name;
        EXPECT_GT(analysis->decodeNs, 0) << c.name;
    }
}

TEST(AnalyzePhoto, RawFilesMeasureTheSensorOnlyWhenThePreviewIsNotWellExposed) {
    TempDirectory dir;
    // Both files come from the same synthetic container and differ in their preview and extension.
    // The preview's verdict alone decides whether the sensor is read.
    test::writeBytes(dir / "bright.ARW", test::cameraRaw(test::testJpeg(128, 96, 2)));
    test::writeBytes(dir / "dark.NEF", test::cameraRaw(darkJpeg()));

    auto bright = analyzePhoto(inspect(dir / "bright.ARW"), EngineOptions{});
    ASSERT_TRUE(bright.ok()) << bright.error();
    EXPECT_EQ(bright->decoder, "libraw");
    EXPECT_EQ(bright->metadata.cameraModel, "Synthetic DNG");
    EXPECT_EQ(bright->metadata.width, 128u);
    EXPECT_EQ(bright->metadata.height, 96u);
    EXPECT_EQ(bright->previewWidth, 128u);
    EXPECT_EQ(bright->exposure.verdict, ExposureVerdict::Good);
    // No result, no error text and no time together mean that the measure was not needed. A
    // measure that was tried and failed leaves an error text instead.
    EXPECT_FALSE(bright->rawExposure.has_value());
    EXPECT_EQ(bright->rawExposureError, "");
    EXPECT_EQ(bright->rawNs, 0);
    EXPECT_GT(bright->containerNs, 0);

    auto dark = analyzePhoto(inspect(dir / "dark.NEF"), EngineOptions{});
    ASSERT_TRUE(dark.ok()) << dark.error();
    EXPECT_NE(dark->exposure.verdict, ExposureVerdict::Good);
    ASSERT_TRUE(dark->rawExposure.has_value()) << dark->rawExposureError;
    // All 128 * 96 = 12288 photosites are counted, although the dark preview has only 96 * 64 =
    // 6144 pixels, so the figure cannot have come from the preview.
    EXPECT_EQ(dark->rawExposure->pixelCount, 128 * 96);
    EXPECT_EQ(dark->rawExposure->whiteLevel, 4095u);
    // The synthetic sensor holds red brightest and blue darkest on every
    // photosite of its colour (RawFixtures.cpp), so crossed colours show.
    EXPECT_GT(dark->rawExposure->red.p99Signal, dark->rawExposure->green.p99Signal);
    EXPECT_GT(dark->rawExposure->green.p99Signal, dark->rawExposure->blue.p99Signal);
    EXPECT_GT(dark->rawNs, 0);
}

// The sensor measure is an extra. When it fails, its message is kept beside a successful analysis
// and the preview's results are not thrown away.
TEST(AnalyzePhoto, ARawClippingFailureIsKeptWhileTheAnalysisSucceeds) {
    TempDirectory dir;
    // The dark preview is needed here too, since a Good verdict would skip the sensor and never
    // reach the failure.
    test::writeBytes(dir / "pattern.CR2", test::cameraRawWithBlackPattern(darkJpeg()));
    auto analysis = analyzePhoto(inspect(dir / "pattern.CR2"), EngineOptions{});
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    EXPECT_NE(analysis->exposure.verdict, ExposureVerdict::Good);
    EXPECT_FALSE(analysis->rawExposure.has_value());
    EXPECT_EQ(analysis->rawExposureError, "raw exposure: nonuniform black level is unsupported");

    Catalog catalog = openCatalog(dir);
    const SourcePhoto photo = inspect(dir / "pattern.CR2");
    auto stored = storePhotoAnalysis(photo, analysis, catalog);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->analyzed, 1u);
    const PhotoRecord record = row(catalog, dir / "pattern.CR2");
    // The row counts as Complete despite the message, so a later scan at the same version does not
    // try this photo again.
    EXPECT_EQ(record.analysisState, AnalysisState::Complete);
    EXPECT_EQ(record.rawExposureError, "raw exposure: nonuniform black level is unsupported");
    EXPECT_FALSE(record.rawExposure.has_value());
}

// Copies the characters without a terminating zero, so a one-letter text makes a file of exactly
// one byte.
std::vector<std::uint8_t> textBytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Each message says what is wrong with which file ("{}" stands for the
// photo's path).
TEST(AnalyzePhoto, DamagedFilesFailWithTheMessageOfTheStepThatFailed) {
    TempDirectory dir;
    // One good JPEG and one good RAW file supply the bytes that the cases below cut short at
    // different places.
    const auto jpeg = test::cameraJpeg(CameraJpeg{});
    const auto raw = test::cameraRaw(test::testJpeg(128, 96, 2));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // The length of each cut picks the step that fails. Forty bytes of the JPEG end inside a
    // marker segment, so reading the metadata fails; half of it leaves the header readable, so the
    // decoder fails. For RAW files, 200 bytes are not enough for the container, while a cut inside
    // the preview gets as far as unpacking it.
    const Case cases[] = {
        {"empty.jpg", {}, "photo file is empty: {}"},
        {"text.jpg",
         {'h', 'e', 'l', 'l', 'o'},
         "not a JPEG photo this program can read: {} (JPEG metadata: missing JPEG start marker)"},
        {"headless.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 40),
         "not a JPEG photo this program can read: {} (JPEG metadata: malformed JPEG marker "
         "segment)"},
        {"empty.ARW", {}, "RAW file is empty: {}"},
        // A short text file is read past its end by LibRaw, as a cut-off RAW
        // file is; it is no RAW file at all.
        {"notes.ARW", textBytes("call the client on Monday\n"),
         "not a RAW file this program can read: {}"},
        {"notes.CR3", textBytes("x"), "not a RAW file this program can read: {}"},
        {"garbage.ARW", std::vector<std::uint8_t>(4096, 0x5a),
         "not a RAW file this program can read: {} (LibRaw open_datastream: Unsupported file "
         "format "
         "or not RAW file)"},
        {"truncated.ARW", std::vector<std::uint8_t>(raw.begin(), raw.begin() + 200),
         "RAW file is truncated: {}"},
        {"cut-preview.ARW", cutInsidePreview(raw),
         "RAW file has no readable embedded preview: {} (LibRaw unpack_thumb: No thumbnail in "
         "file)"},
        {"half.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
         "JPEG photo is damaged or incomplete: {} (JPEG turbo decode: decompress pixels: "
         "Premature end of JPEG file)"},
    };
    for (const Case& c : cases) {
        // The damaged files stay in the directory, and the permission and link checks after the
        // loop use two of them again.
        test::writeBytes(dir / c.name, c.bytes);
        auto analysis = analyzePhoto(inspect(dir / c.name), EngineOptions{});
        ASSERT_FALSE(analysis.ok()) << c.name;
        std::string message = c.message;
        if (const auto at = message.find("{}"); at != std::string::npos) {
            // Puts the real path in place of the two characters of the placeholder. The whole
            // message is then compared, so any change of wording shows up here.
            message.replace(at, 2, (dir / c.name).string());
        }
        EXPECT_EQ(analysis.error(), message) << c.name;
    }

    // A photo this user may not read, JPEG or RAW, in a folder it may enter.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    for (const char* name : {"half.jpg", "truncated.ARW"}) {
        // Mode 0600 leaves the photo to its owner, while the folder's 0711 lets others pass
        // through without listing it. Opening the photo is therefore the step that is refused.
        ASSERT_EQ(::chmod((dir / name).c_str(), 0600), 0);
        // Inspected before the switch to the other user, so only the analysis runs without
        // permission.
        const SourcePhoto photo = inspect(dir / name);
        // Both files are damaged as well, yet the expected message is about opening: access is
        // settled before the content is judged.
        const std::string refused =
            test::runAsNobody([&] { return analyzePhoto(photo, EngineOptions{}).error(); });
        EXPECT_EQ(refused, "photo cannot be opened: " + (dir / name).string() + " (" +
                               std::strerror(EACCES) + ")");
    }

    // A scan root that is a link to one photo: the link is the photo found,
    // and reading it says why it is not read.
    fs::create_symlink(dir / "half.jpg", dir / "link.jpg");
    // The link points to a damaged photo, but the error names the link itself, so the target's
    // content played no part.
    auto linked = analyzePhoto(inspect(dir / "link.jpg"), EngineOptions{});
    EXPECT_EQ(linked.error(), "photo is a symbolic link, which scans do not follow: " +
                                  (dir / "link.jpg").string());
}

// LibRaw goes on after a data error and returns a black or white picture,
// printing to the program's standard error. Sensor data that ends early or
// holds impossible values fails the clipping measure with a clear message
// (the preview analysis stands), and nothing reaches standard error.
TEST(AnalyzePhoto, DamagedSensorDataIsRefusedQuietly) {
    TempDirectory dir;
    test::ArwOptions options;
    // Both embedded pictures are dark, so whichever one is analysed, the verdict is not Good and
    // the sensor data has to be read.
    options.preview = darkJpeg();
    options.thumbnail = darkJpeg();
    const auto raw = test::makeSyntheticArw(options);
    auto damaged = raw;
    // Overwrites the second half and keeps the length, so this file fails because of its values.
    // The other file fails because of its length.
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() / 2), damaged.end(),
              0xff);
    test::writeBytes(dir / "damaged.ARW", damaged);
    // Multiplying before dividing keeps the first nine tenths: 1000 bytes would become 900.
    test::writeBytes(dir / "truncated.ARW",
                     std::vector<std::uint8_t>(raw.begin(), raw.begin() + raw.size() * 9 / 10));
    // These are only the beginnings of the messages; the comparison below appends the path.
    const std::pair<const char*, const char*> cases[] = {
        {"damaged.ARW", "RAW image data is damaged: "},
        {"truncated.ARW", "RAW sensor data is missing or cut short: "},
    };
    for (const auto& [name, message] : cases) {
        // The capture spans the analysis and the display call. It is ended before the fatal check
        // on the analysis, because leaving the test early would otherwise keep standard error
        // redirected.
        testing::internal::CaptureStderr();
        auto analysis = analyzePhoto(inspect(dir / name), EngineOptions{});
        std::uint32_t width = 0, height = 0;
        std::size_t length = 0;
        char* error = nullptr;
        // Developing the same file for display must refuse it as well, and must not hand back a
        // black or white frame.
        std::uint8_t* frame =
            zorvik_raw_display_v2((dir / name).c_str(), &width, &height, &length, &error);
        EXPECT_EQ(frame, nullptr) << name << " developed to " << width << "x" << height;
        // The display says why it failed.
        EXPECT_NE(error, nullptr) << name;
        // The error text and the frame belong to the caller and are both given back through
        // zorvik_free.
        zorvik_free(error);
        zorvik_free(frame);
        // Pushes out anything still buffered, so that the capture holds all that was printed.
        std::fflush(stderr);
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(analysis.ok()) << name << ": " << analysis.error();
        EXPECT_NE(analysis->exposure.verdict, ExposureVerdict::Good) << name;
        EXPECT_FALSE(analysis->rawExposure.has_value()) << name;
        EXPECT_EQ(analysis->rawExposureError, message + (dir / name).string());
        EXPECT_EQ(printed, "") << name;
    }
}

// The sensor data is read from the file after the preview analysis: a stop
// request during that read stops the analysis, and a file rewritten
// meanwhile is not measured. Each LibRaw call asks the request as it starts
// and then at an interval while its worker reads; with the interval longer
// than the test, the last poll of an analysis is the sensor read's start, so
// each case acts there.
TEST(AnalyzePhoto, TheSensorReadStopsOnRequestAndRefusesAChangedFile) {
    // With an interval this long, no poll depends on timing and repeated analyses of the same file
    // poll equally often. The counting below relies on that.
    libraw_worker::setStopPollInterval(std::chrono::minutes(10));
    // A shared_ptr runs its deleter even when it holds a null pointer, so the interval is put back
    // on every way out of the test, including a failed ASSERT.
    const std::shared_ptr<void> restore(
        nullptr, [](void*) { libraw_worker::setStopPollInterval(std::chrono::milliseconds(0)); });
    TempDirectory dir;
    const fs::path path = dir / "dark.ARW";
    test::writeBytes(path, test::cameraRaw(darkJpeg()));
    // The first run never stops and only counts the polls. Its total tells the next two runs which
    // poll is the last.
    int polls = 0;
    EngineOptions counting;
    counting.cancelled = [&] {
        ++polls;
        return false;
    };
    auto plain = analyzePhoto(inspect(path), counting);
    // The sensor measure must really have run, or the last poll would belong to an earlier step.
    ASSERT_TRUE(plain.ok() && plain->rawExposure.has_value()) << plain.error();
    const int last = polls;

    int seen = 0;
    EngineOptions stopping;
    stopping.cancelled = [&] {
        // The answer stays true once the count is reached. If the first run polled 9 times, polls
        // 1 to 8 let the analysis go on and the ninth stops it.
        return ++seen >= last;
    };
    auto stopped = analyzePhoto(inspect(path), stopping);
    // A stop during the sensor read fails the whole analysis, unlike a sensor error, which only
    // leaves a message in the result.
    EXPECT_EQ(stopped.error(), "snapshot read cancelled");

    seen = 0;
    EngineOptions touching;
    touching.cancelled = [&] {
        // Equality makes the change happen once, at the start of the sensor read. The preview has
        // already been analysed from the unchanged file.
        if (++seen == last) {
            fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
        }
        return false;
    };
    // The photo is inspected before the analysis starts, so it carries the old modification time
    // that the sensor read is checked against.
    auto changed = analyzePhoto(inspect(path), touching);
    ASSERT_TRUE(changed.ok()) << changed.error();
    // Only the sensor measure is given up; the preview analysis was finished before the change and
    // stands.
    EXPECT_FALSE(changed->rawExposure.has_value());
    EXPECT_EQ(changed->rawExposureError, "snapshot source changed during read: " + path.string());
}

// Runs a statement on the catalogue's own connection (tests only).
void exec(Catalog& catalog, const std::string& sql) {
    char* error = nullptr;
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on with its next line.
    ASSERT_EQ(sqlite3_exec(catalog.connection(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "");
}

// Starts from a row that is current and then changes one property at a time, so each expectation
// has a single cause.
TEST(NeedsPhotoAnalysis, OnlyACompleteAnalysisOfThisRevisionAndVersionIsCurrent) {
    TempDirectory dir;
    test::writeBytes(dir / "a.jpg", test::cameraJpeg(CameraJpeg{}));
    Catalog catalog = openCatalog(dir);
    const SourcePhoto photo = inspect(dir / "a.jpg");
    // The path goes straight into SQL text as a literal, which works as long as it holds no single
    // quote.
    const std::string quoted = "'" + photo.path + "'";

    EXPECT_TRUE(*needsPhotoAnalysis(photo, catalog)) << "a new photo";
    auto stored = storePhotoAnalysis(photo, analyzePhoto(photo, EngineOptions{}), catalog);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_FALSE(*needsPhotoAnalysis(photo, catalog)) << "stored Complete, current version";

    // Only the copy in memory changes. A difference of one nanosecond from the row is enough to
    // ask for a new analysis.
    SourcePhoto newer = photo;
    newer.mtimeNs += 1;
    EXPECT_TRUE(*needsPhotoAnalysis(newer, catalog)) << "another modification time";
    SourcePhoto larger = photo;
    larger.sizeBytes += 1;
    EXPECT_TRUE(*needsPhotoAnalysis(larger, catalog)) << "another size";

    exec(catalog, "UPDATE photos SET analysis_version='exposure-v0' WHERE path=" + quoted);
    EXPECT_TRUE(*needsPhotoAnalysis(photo, catalog)) << "another version";
    // The current version is written back along with the Failed state, so the state is the only
    // reason left for analysing again.
    exec(catalog, "UPDATE photos SET analysis_version='" + analysisVersion() +
                      "',analysis_state='Failed' WHERE path=" + quoted);
    EXPECT_TRUE(*needsPhotoAnalysis(photo, catalog)) << "a failed analysis";
}

TEST(StorePhotoAnalysis, StoresTheResultOrTheFailureWithTheRowsMetadata) {
    TempDirectory dir;
    test::writeBytes(dir / "a.jpg", test::cameraJpeg(CameraJpeg{}));
    test::writeBytes(dir / "b.jpg", {});
    Catalog catalog = openCatalog(dir);

    const SourcePhoto good = inspect(dir / "a.jpg");
    auto analysis = analyzePhoto(good, EngineOptions{});
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    auto stored = storePhotoAnalysis(good, analysis, catalog);
    ASSERT_TRUE(stored.ok()) << stored.error();
    // Storing a single photo fills the same summary type as a scan, with counts of one.
    EXPECT_EQ(stored->discovered, 1u);
    EXPECT_EQ(stored->inserted, 1u);
    EXPECT_EQ(stored->analyzed, 1u);
    EXPECT_EQ(stored->failed, 0u);
    EXPECT_GT(stored->catalogNs, 0);
    PhotoRecord record = row(catalog, dir / "a.jpg");
    EXPECT_EQ(record.analysisState, AnalysisState::Complete);
    EXPECT_EQ(record.analysisVersion, analysisVersion());
    EXPECT_EQ(record.cameraModel, "ILCE-7M3");
    EXPECT_EQ(record.captureTime, "2024:05:06 10:00:00");
    EXPECT_EQ(record.iso, 200u);
    EXPECT_EQ(record.exposure, analysis->exposure.verdict);
    ASSERT_TRUE(record.focusScore.has_value());
    EXPECT_FLOAT_EQ(*record.focusScore, analysis->focus.score);

    // Storing the same revision again finds the row unchanged.
    stored = storePhotoAnalysis(good, analysis, catalog);
    ASSERT_TRUE(stored.ok()) << stored.error();
    // The two counts answer different questions: the row already had this revision, and a
    // successful result was still written to it.
    EXPECT_EQ(stored->unchanged, 1u);
    EXPECT_EQ(stored->analyzed, 1u);

    const SourcePhoto empty = inspect(dir / "b.jpg");
    // A failed analysis is passed in like a successful one. Storing it succeeds, and the failure
    // goes into the row and the failed count.
    stored = storePhotoAnalysis(empty, analyzePhoto(empty, EngineOptions{}), catalog);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->failed, 1u);
    record = row(catalog, dir / "b.jpg");
    EXPECT_EQ(record.analysisState, AnalysisState::Failed);
    EXPECT_EQ(record.analysisError, "photo file is empty: " + (dir / "b.jpg").string());
}

// The file is altered after a successful analysis and before the store, so it is the store that
// has to look at the file again.
TEST(StorePhotoAnalysis, AFileChangedOrGoneSinceItsAnalysisIsStoredAsChanged) {
    TempDirectory dir;
    test::writeBytes(dir / "touched.jpg", test::cameraJpeg(CameraJpeg{}));
    test::writeBytes(dir / "gone.jpg", test::cameraJpeg(CameraJpeg{}));
    Catalog catalog = openCatalog(dir);
    for (const char* name : {"touched.jpg", "gone.jpg"}) {
        // This revision is fixed before the file is touched or removed, and it is the one the row
        // must keep.
        const SourcePhoto photo = inspect(dir / name);
        auto analysis = analyzePhoto(photo, EngineOptions{});
        ASSERT_TRUE(analysis.ok()) << analysis.error();
        // Turning the name into a string compares the characters; two plain pointers would compare
        // addresses.
        if (std::string(name) == "gone.jpg") {
            fs::remove(dir / name);
        } else {
            // The content stays as it was; a different modification time alone makes the result
            // invalid.
            test::setModificationTime(dir / name, 1'700'000'000);
        }
        auto stored = storePhotoAnalysis(photo, analysis, catalog);
        ASSERT_TRUE(stored.ok()) << stored.error();
        // The analysis itself succeeded, but the photo counts as failed because its result no
        // longer describes the file.
        EXPECT_EQ(stored->analyzed, 0u) << name;
        EXPECT_EQ(stored->failed, 1u) << name;
        const PhotoRecord record = row(catalog, dir / name);
        // With the old revision and a Failed state in the row, the next scan analyses the photo
        // again.
        EXPECT_EQ(record.mtimeNs, photo.mtimeNs) << "the analysed revision is kept";
        EXPECT_EQ(record.analysisState, AnalysisState::Failed) << name;
        EXPECT_EQ(record.analysisError, "source changed during analysis") << name;
    }
}

TEST(StorePhotoAnalysis, ARowRewrittenToAnotherRevisionRefusesTheResult) {
    TempDirectory dir;
    test::writeBytes(dir / "a.jpg", test::cameraJpeg(CameraJpeg{}));
    Catalog catalog = openCatalog(dir);
    const SourcePhoto photo = inspect(dir / "a.jpg");
    auto analysis = analyzePhoto(photo, EngineOptions{});
    ASSERT_TRUE(analysis.ok()) << analysis.error();
    // Another writer moves the row to another revision between the upsert and
    // the result: the trigger stands in for it.
    exec(catalog, "CREATE TEMP TRIGGER moved AFTER INSERT ON photos BEGIN "
                  "UPDATE photos SET mtime_ns=mtime_ns+1 WHERE path=NEW.path; END");
    // A TEMP trigger belongs to the connection that created it, and exec uses the catalogue's own.
    // It fires inside this call as soon as the row is inserted and adds one to its modification
    // time, so the result finds a row of another revision.
    auto stored = storePhotoAnalysis(photo, analysis, catalog);
    // A changed row is an error returned to the caller, while a changed file, as in the test
    // before, is stored as a failed photo.
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "catalog revision changed during analysis");
}

void writeFolder(const TempDirectory& dir, int count) {
    for (int i = 0; i < count; ++i) {
        CameraJpeg photo;
        // Each photo gets a seed of its own, starting at 1, so the files of a folder are not
        // copies of one another.
        photo.seed = static_cast<std::uint32_t>(i + 1);
        test::writeBytes(dir / ("photos/p" + std::to_string(i) + ".jpg"), test::cameraJpeg(photo));
    }
}

// If the statistics cannot be read, the test is marked as failed and the count is 0.
std::uint64_t rowCount(Catalog& catalog) {
    auto stats = catalog.stats();
    EXPECT_TRUE(stats.ok()) << stats.error();
    return stats.ok() ? static_cast<std::uint64_t>(stats->total) : 0;
}

TEST(ScanPhotos, ALimitStopsAfterThatManyPhotos) {
    TempDirectory dir;
    writeFolder(dir, 5);
    Catalog catalog = openCatalog(dir);
    auto summary = scanPhotos((dir / "photos").string(), catalog, 2, EngineOptions{});
    ASSERT_TRUE(summary.ok()) << summary.error();
    // Discovery covers the whole folder whatever the limit; the limit only bounds how many photos
    // are then handled.
    EXPECT_EQ(summary->discovered, 5u);
    EXPECT_EQ(summary->inserted, 2u);
    EXPECT_EQ(summary->analyzed, 2u);
    // Reaching the limit is a normal end and is not reported as a cancellation.
    EXPECT_FALSE(summary->cancelled);
    EXPECT_EQ(rowCount(catalog), 2u);
    // The limit takes photos in path order, so p0 and p1 are the two that have rows.
    EXPECT_TRUE(row(catalog, dir / "photos/p1.jpg").analysisState == AnalysisState::Complete);

    // Unchanged photos count toward the limit too, and are skipped.
    summary = scanPhotos((dir / "photos").string(), catalog, 3, EngineOptions{});
    ASSERT_TRUE(summary.ok()) << summary.error();
    // The limit of 3 is used up by p0 and p1, which are skipped, and p2, which is analysed. p3 and
    // p4 are still left for another scan.
    EXPECT_EQ(summary->skipped, 2u);
    EXPECT_EQ(summary->unchanged, 2u);
    EXPECT_EQ(summary->inserted, 1u);
    EXPECT_EQ(summary->analyzed, 1u);
}

TEST(ScanPhotos, SumsTheDurationsOfItsAnalyses) {
    TempDirectory dir;
    writeFolder(dir, 3);
    Catalog catalog = openCatalog(dir);
    // A limit of 0 means no limit: all three photos are analysed.
    auto summary = scanPhotos((dir / "photos").string(), catalog, 0, EngineOptions{});
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->analyzed, 3u);
    EXPECT_GT(summary->openNs, 0);
    EXPECT_GT(summary->decodeNs, 0);
    EXPECT_GT(summary->exposureNs, 0);
    EXPECT_GT(summary->focusNs, 0);
    EXPECT_GT(summary->catalogNs, 0);
    // The time of the whole analyses has to cover at least these steps within them.
    EXPECT_GE(summary->analysisNs, summary->openNs + summary->decodeNs + summary->focusNs);
    // The analyses run beside the stores, so only these add up.
    EXPECT_GE(summary->totalNs, summary->catalogNs + summary->discoveryNs);
}

// With one analysis at a time, a stop between two photos (before the third
// photo's read) keeps the two before it and nothing after.
TEST(ScanPhotos, CancellingBetweenPhotosKeepsTheCountsSoFar) {
    TempDirectory dir;
    writeFolder(dir, 4);
    Catalog catalog = openCatalog(dir);
    EngineOptions options;
    // With one worker the reads follow each other, so the callback can tell them apart by watching
    // a single live snapshot.
    options.threads = 1;
    // Polled by the worker and by the scanning thread.
    std::mutex polls;
    // Counts reads that have ended. A poll that sees no live snapshot right after one that did
    // marks such an end: inside, outside gives 1, and the next inside, outside gives 2, which
    // requests the stop.
    int finished = 0;
    bool reading = false;
    options.cancelled = [&] {
        const std::lock_guard lock(polls);
        // The snapshot count comes from a static function and is not tied to this scan, so the
        // method relies on no other snapshot being alive during the test.
        const bool inside = FileSnapshot::statistics().liveCount > 0;
        if (!inside && reading) {
            ++finished;
        }
        reading = inside;
        // At least two, and not exactly two, so the request stays in force for every later poll.
        return finished >= 2;
    };
    auto summary = scanPhotos((dir / "photos").string(), catalog, 0, options);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_TRUE(summary->cancelled);
    // Discovery had finished before the stop, so all four photos are counted although only two
    // were analysed.
    EXPECT_EQ(summary->discovered, 4u);
    EXPECT_EQ(summary->analyzed, 2u);
    EXPECT_EQ(summary->failed, 0u);
    EXPECT_EQ(rowCount(catalog), 2u);
}

// On several cores the results are stored in path order, in the order and
// with the counts of a scan on one core.
TEST(ScanPhotos, ParallelAnalysesAreStoredInPathOrder) {
    TempDirectory dir;
    // Writes p0 to p11. The p05 added next is a new name and does not replace p5, which makes 13
    // photos in all.
    writeFolder(dir, 12);
    test::writeBytes(dir / "photos/p05.jpg", {'x'}); // a failure among them
    Catalog catalog = openCatalog(dir);
    EngineOptions options;
    options.threads = 4;
    auto summary = scanPhotos((dir / "photos").string(), catalog, 0, options);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_FALSE(summary->cancelled);
    EXPECT_EQ(summary->discovered, 13u);
    // A photo counts as either analysed or failed, so the two add up to 12 + 1.
    EXPECT_EQ(summary->analyzed + summary->failed, 13u);
    EXPECT_EQ(summary->failed, 1u);
    EXPECT_EQ(rowCount(catalog), 13u);
    // Stored in path order: SQLite's row ids follow the inserts.
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(catalog.connection(), "SELECT path FROM photos ORDER BY rowid", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    std::vector<std::string> order;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite's text pointer is valid only until the next step or the finalize, so the path is
        // copied into a string at once.
        order.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    // The order is by bytes and not by number: p0, p05, p1, p10, p11, p2. A scan that stored
    // results as the workers finished could break it.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // An empty list also counts as sorted, so the size is checked as well.
    EXPECT_EQ(order.size(), 13u);
}

TEST(ScanPhotos, APhotoWhoseReadWasStoppedIsNotStoredAsFailed) {
    TempDirectory dir;
    writeFolder(dir, 3);
    Catalog catalog = openCatalog(dir);
    EngineOptions options;
    options.threads = 1;
    // Polls with a snapshot alive come from inside a file read; stop inside
    // the second photo's read.
    std::mutex polls; // polled by the worker and by the scanning thread
    // Counts reads that have begun, at the first poll that sees a live snapshot after one that did
    // not. The stop therefore falls inside the second read, where the earlier cancellation test
    // waits for that read to end.
    int reads = 0;
    bool reading = false;
    options.cancelled = [&] {
        const std::lock_guard lock(polls);
        const bool inside = FileSnapshot::statistics().liveCount > 0;
        if (inside && !reading) {
            ++reads;
        }
        reading = inside;
        // Becomes true at the first poll inside the second read and stays true from then on.
        return reads >= 2;
    };
    auto summary = scanPhotos((dir / "photos").string(), catalog, 0, options);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_TRUE(summary->cancelled);
    // Only the first photo is stored. The interrupted one adds to neither count and gets no row,
    // so a later scan meets it as a new photo.
    EXPECT_EQ(summary->analyzed, 1u);
    EXPECT_EQ(summary->failed, 0u) << "a stopped read is not a broken photo";
    EXPECT_EQ(rowCount(catalog), 1u);
    // The third photo was never opened after the stop.
    ASSERT_EQ(reads, 2);
}

TEST(ScanPhotos, CancelledDuringDiscoveryAnalysesNothing) {
    TempDirectory dir;
    writeFolder(dir, 3);
    Catalog catalog = openCatalog(dir);
    EngineOptions options;
    // The stop is requested from the very first poll, so the scan ends while it is still looking
    // for photos.
    options.cancelled = [] {
        return true;
    };
    auto summary = scanPhotos((dir / "photos").string(), catalog, 0, options);
    // A cancelled scan still returns a summary with its flag set; cancellation is not an error.
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_TRUE(summary->cancelled);
    EXPECT_EQ(summary->discovered, 0u);
    EXPECT_EQ(summary->inserted + summary->analyzed + summary->failed, 0u);
    EXPECT_EQ(rowCount(catalog), 0u);
}

} // namespace
} // namespace zorvik
