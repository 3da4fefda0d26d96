/*
 * Follows capture information from the bytes of a file to the text made of it. EXIF fields are
 * read from JPEG, ARW and CR3 files built in memory, and a separate table checks how the numbers
 * are written out. Broken files must yield no result or fewer fields. The last two tests run the
 * whole asynchronous read on a real file, with a request that pins the file's version and a pool
 * with a single slot. They drive the main executor by hand, which fixes the moment at which a read
 * waits or is cancelled.
 */
#include "ZorvikApp/Engine/PhotoCaptureInfo.h"
#include "ZorvikApp/Engine/CaptureExif.h"

#include "ZorvikApp/Images/ThumbnailSlots.h"
#include "ZorvikCore/Platform/VolumeIdentity.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Sources/AssetDiscovery.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace photo_capture_info_test {

using namespace zorvik;
using app::CaptureExif;
using app::PhotoCaptureInfo;
using test::ExifBuilder;
namespace fs = std::filesystem;

constexpr auto kExif = ExifBuilder::Ifd::exif;

// Times under a second are written as one over the reciprocal, with at most one decimal: 0.3 gives
// 3.33 and so 1/3.3 s, while 0.8 gives 1.25, whose half goes up to 1/1.3 s. From one second on,
// the seconds themselves are written.
TEST(PhotoCaptureInfo, Formats) {
    struct Case {
        CaptureExif exif;
        PhotoCaptureInfo expected;
    };
    const auto shutter = [](double t) {
        return CaptureExif{std::nullopt, std::nullopt, std::nullopt, t, {}, {}, {}, {}};
    };
    const auto info = [](const char* text) {
        return PhotoCaptureInfo{{}, {}, {}, std::string(text), {}, {}, {}};
    };
    // A number that cannot be shown leaves its field empty: zero, negative, NaN, or a time so
    // small that its reciprocal overflows. Focal lengths keep six significant digits, hence
    // 1.23457e+08. The orientation has no text of its own.
    const Case kCases[] = {
        {shutter(0.004), info("1/250 s")},
        {shutter(1.0 / 8000), info("1/8000 s")},
        {shutter(0.1), info("1/10 s")},
        {shutter(0.3), info("1/3.3 s")},
        {shutter(0.4), info("1/2.5 s")},
        {shutter(0.5), info("1/2 s")},
        {shutter(0.6), info("1/1.7 s")},
        {shutter(0.8), info("1/1.3 s")},
        {shutter(1), info("1 s")},
        {shutter(2.5), info("2.5 s")},
        {shutter(30), info("30 s")},
        {shutter(0), {}},
        {shutter(-0.5), {}},
        {shutter(std::numeric_limits<double>::quiet_NaN()), {}},
        {shutter(std::numeric_limits<double>::denorm_min()), {}},
        {CaptureExif{"FE 24-70mm F2.8 GM", 23.5, 1.8, 0.004, 1, {}, {}, {}},
         PhotoCaptureInfo{"FE 24-70mm F2.8 GM", "23.5 mm", "\xc6\x92/1.8", "1/250 s", {}, {}, {}}},
        {CaptureExif{std::nullopt, 50, 0, -1, {}, {}, {}, {}},
         PhotoCaptureInfo{{}, "50 mm", {}, {}, {}, {}, {}}},
        {CaptureExif{{}, {}, {}, {}, {}, "Canon EOS 450D", "2009:03:14 15:09:26", 800},
         PhotoCaptureInfo{{}, {}, {}, {}, "Canon EOS 450D", "2009:03:14 15:09:26", 800}},
        {CaptureExif{{}, {}, {}, {}, {}, {}, {}, 0}, PhotoCaptureInfo{}},
        {CaptureExif{std::nullopt, 123456789.0, 16, {}, {}, {}, {}, {}},
         PhotoCaptureInfo{{}, "1.23457e+08 mm", "\xc6\x92/16", {}, {}, {}, {}}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(PhotoCaptureInfo::from(c.exif), c.expected)
            << c.exif.exposureTime.value_or(-99) << " " << c.exif.focalLength.value_or(-99);
    }
}

// Most significant byte first, the order of box sizes: 72 becomes 0, 0, 0, 72.
std::vector<std::uint8_t> be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> box(const char* type, const std::vector<std::uint8_t>& body) {
    // The size counts the box's own header, four bytes of size and four of type, so a body of 64
    // bytes gives 72.
    auto out = be32(static_cast<std::uint32_t>(body.size() + 8));
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(type[i]));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A CR3 as far as the EXIF goes: ftyp "crx ", and in moov the Canon box with
// CMT1 (IFD0) and CMT2 (the Exif IFD as its first IFD).
std::vector<std::uint8_t> cr3(const ExifBuilder& ifd0, const ExifBuilder& exif) {
    std::vector<std::uint8_t> uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const auto cmt1 = box("CMT1", ifd0.tiff());
    const auto cmt2 = box("CMT2", exif.tiff());
    // The two inner boxes follow the 16-byte identifier directly, within the body of the same box.
    uuid.insert(uuid.end(), cmt1.begin(), cmt1.end());
    uuid.insert(uuid.end(), cmt2.begin(), cmt2.end());
    auto file =
        box("ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    const auto moov = box("moov", box("uuid", uuid));
    file.insert(file.end(), moov.begin(), moov.end());
    const auto data = box("mdat", std::vector<std::uint8_t>(64, 0));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The caller picks the directory because the formats differ: a JPEG keeps these tags in the Exif
// IFD, whereas CMT2 has them in its first one. The fractions come to 23.5 mm, 1.8 and 0.8 s.
ExifBuilder captureFields(ExifBuilder::Ifd ifd) {
    ExifBuilder exif;
    exif.addAscii(ifd, 0xa434, "RF24-105mm F4 L IS USM")
        .addRational(ifd, 0x920a, 235, 10)
        .addRational(ifd, 0x829d, 18, 10)
        .addRational(ifd, 0x829a, 4, 5);
    return exif;
}

std::vector<std::uint8_t> jpegWith(std::vector<std::uint8_t> exif) {
    test::JpegOptions options;
    options.exif = std::move(exif);
    return test::makeJpeg(options);
}

TEST(CaptureExif, ReadsJpegArwAndCr3) {
    const CaptureExif expected{"RF24-105mm F4 L IS USM", 23.5, 1.8, 0.8, 6, {}, {}, {}};

    auto jpegExif = captureFields(kExif);
    jpegExif.orientation(6);
    EXPECT_EQ(app::captureExif::read(jpegWith(jpegExif.app1Payload())), expected);

    // The RAW forms also give model, capture time and ISO, which stand in
    // for a catalogue that could not analyse the file.
    test::ArwOptions arw;
    // The same values as in captureFields(), so the expected result can be reused with only the
    // RAW additions.
    arw.orientation = 6;
    arw.lensModel = "RF24-105mm F4 L IS USM";
    arw.focalLength = {235, 10};
    arw.fNumber = {18, 10};
    arw.exposureTime = {4, 5};
    CaptureExif fromArw = expected;
    fromArw.cameraModel = "ILCE-7M3";
    fromArw.captureTime = "2024:05:06 07:08:09"; // DateTimeOriginal over DateTime
    fromArw.iso = 400;
    EXPECT_EQ(app::captureExif::read(test::makeSyntheticArw(arw)), fromArw);

    ExifBuilder ifd0;
    // Orientation, model and date go into CMT1 and the rest into CMT2, so the expected result
    // comes about only if both boxes are read and merged.
    ifd0.orientation(6)
        .model("Canon EOS R5")
        .addAscii(ExifBuilder::Ifd::zero, 0x0132, "2023:01:02 03:04:05");
    auto cr3Exif = captureFields(ExifBuilder::Ifd::zero);
    // Two little-endian shorts: 0x0320 is 800 and 0x0640 is 1600.
    cr3Exif.addRaw(ExifBuilder::Ifd::zero, 0x8827, ExifBuilder::Type::short_, 2,
                   {0x20, 0x03, 0x40, 0x06});
    CaptureExif fromCr3 = expected;
    fromCr3.cameraModel = "Canon EOS R5";
    fromCr3.captureTime = "2023:01:02 03:04:05"; // no DateTimeOriginal: IFD0's DateTime
    fromCr3.iso = 800;                           // the first of two values
    EXPECT_EQ(app::captureExif::read(cr3(ifd0, cr3Exif)), fromCr3);
}

// Accepts either outcome for a damaged file, no result at all or a result without these four
// fields. The other fields are not looked at.
bool noCaptureField(const std::optional<CaptureExif>& exif) {
    return !exif ||
           (!exif->lensModel && !exif->focalLength && !exif->fNumber && !exif->exposureTime);
}

// Hostile files give no field (or no result), never a crash.
TEST(CaptureExif, BrokenFilesGiveNothing) {
    auto withExif = captureFields(kExif);
    const auto good = jpegWith(withExif.app1Payload());
    const auto tiff = withExif.tiff();

    // IFD0's Exif pointer aimed at IFD0 itself: the loop is read once.
    auto looping = tiff;
    {
        ExifBuilder loop;
        // 8 is where the first directory starts, right after the TIFF header.
        loop.addLong(ExifBuilder::Ifd::zero, 0x8769, 8);
        looping = loop.tiff();
    }
    ExifBuilder outside;
    // An offset of almost 2 GB, far past the end of this small file.
    outside.addLong(ExifBuilder::Ifd::zero, 0x8769, 0x7ffffff0);
    ExifBuilder farValue;
    // A rational takes eight bytes and does not fit into its entry, so these four are read as an
    // offset, again 0x7ffffff0.
    farValue.addRaw(kExif, 0x829a, ExifBuilder::rational, 1, {0xf0, 0xff, 0xff, 0x7f});

    EXPECT_FALSE(app::captureExif::read(jpegWith({})));
    EXPECT_FALSE(app::captureExif::read(std::vector<std::uint8_t>{}));
    EXPECT_FALSE(app::captureExif::read(std::vector<std::uint8_t>(100, 0)));
    // Sixty bytes end inside the file's EXIF block.
    EXPECT_TRUE(noCaptureField(app::captureExif::read(std::span(good.data(), 60))));
    const auto loop = app::captureExif::read(looping);
    // The first directory itself is readable, so there is a result, though an empty one.
    ASSERT_TRUE(loop);
    EXPECT_EQ(*loop, CaptureExif{});
    EXPECT_TRUE(noCaptureField(app::captureExif::read(outside.tiff())));
    const auto far = app::captureExif::read(farValue.tiff());
    ASSERT_TRUE(far);
    // A value out of reach costs only its own field; the result as a whole remains.
    EXPECT_FALSE(far->exposureTime);
    // Every cut of a good file: a refusal or fewer fields, never a crash.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        (void)app::captureExif::read(std::span(good.data(), cut));
    }
    // The bare TIFF block is cut at every length, the longer JPEG only at every seventh.
    for (std::size_t cut = 0; cut < tiff.size(); ++cut) {
        (void)app::captureExif::read(std::span(tiff.data(), cut));
    }
}

// Runs a read with its main part on the test's own thread and its file access on one worker
// thread. The pool has a single slot, so one holder is enough to make the next read wait.
class CaptureRead : public ::testing::Test {
protected:
    // Records volume and version as they are at the time of the call. A request kept while the
    // file is replaced therefore no longer fits the file. The file must exist already, since
    // fs::canonical throws otherwise.
    AssetReadRequest requestFor(const fs::path& file) {
        const std::string path = fs::canonical(file).string();
        return AssetReadRequest{ProjectID::random(), MemberID::random(), path,
                                currentVolumeIdentity()->volumeID(path),
                                AssetDiscovery::fileVersion(path)};
    }

    std::optional<PhotoCaptureInfo> read(std::optional<AssetReadRequest> request) {
        auto task = spawn(main, PhotoCaptureInfo::read(std::move(request), slotPool,
                                                       blocking.lane(Lane::utility)));
        // The worker hands its result back through the main executor, so an empty queue means
        // waiting for work, not the end of the read.
        while (!task.isDone()) {
            if (!main.runOne()) {
                main.waitForWork();
            }
        }
        // Lets whatever the finished read still has queued run before the next step of the test.
        main.runUntilIdle();
        return task.get();
    }

    test::TempDirectory dir;
    ThreadPool blocking{1, "test-io"};
    // Declared before slotPool, which is built with it, and so also destroyed after it.
    ManualExecutor main;
    app::ThumbnailSlots slotPool{main, 1, true};
};

TEST_F(CaptureRead, ReadsThroughALeaseAndGivesNothingForAReplacedFile) {
    const auto bytes = jpegWith(captureFields(kExif).app1Payload());
    const auto path = dir.write("A.JPG", bytes.data(), bytes.size());
    const auto request = requestFor(path);
    EXPECT_EQ(read(request),
              (PhotoCaptureInfo{
                  "RF24-105mm F4 L IS USM", "23.5 mm", "\xc6\x92/1.8", "1/1.3 s", {}, {}, {}}));

    const auto plain = jpegWith({});
    // A readable photo without EXIF gives no information at all, not a record with empty fields.
    EXPECT_EQ(read(requestFor(dir.write("B.JPG", plain.data(), plain.size()))), std::nullopt);
    EXPECT_EQ(read(std::nullopt), std::nullopt);

    // Same path and same bytes, yet a new file: the older request has to be refused by its
    // version, not by its content.
    fs::remove(path);
    dir.write("A.JPG", bytes.data(), bytes.size());
    EXPECT_EQ(read(request), std::nullopt) << "another file under the same name";
}

TEST_F(CaptureRead, CancelledWhileWaitingGivesNothingAndHoldsNoSlot) {
    const auto bytes = jpegWith(captureFields(kExif).app1Payload());
    const auto request = requestFor(dir.write("A.JPG", bytes.data(), bytes.size()));
    // The lambda must stay a named variable: the coroutine reaches the captured this through the
    // closure, which therefore has to outlive the task.
    auto holder = [this]() -> Task<bool> {
        co_return co_await slotPool.acquire(false, false);
    };
    auto held = spawn(main, holder());
    main.runUntilIdle();
    ASSERT_TRUE(held.get());

    auto waiting =
        spawn(main, PhotoCaptureInfo::read(request, slotPool, blocking.lane(Lane::utility)));
    // Takes the read as far as the slot it cannot get; the check below makes sure it really is
    // waiting when it is cancelled.
    main.runUntilIdle();
    EXPECT_FALSE(waiting.isDone());
    waiting.cancel();
    main.runUntilIdle();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.get(), std::nullopt);

    // Gives back the slot taken through holder(), whose task ended without releasing it.
    slotPool.release();
    main.runUntilIdle();
    auto free = [this]() -> Task<bool> {
        // Does not wait, so it answers false if the cancelled read had been given the released
        // slot.
        co_return co_await slotPool.acquireIfAvailable();
    };
    auto asked = spawn(main, free());
    main.runUntilIdle();
    EXPECT_TRUE(asked.get()) << "the cancelled read took no slot";
}

} // namespace photo_capture_info_test
using namespace photo_capture_info_test;
