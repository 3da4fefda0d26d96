/*
 * Drives the C exports that freeze a photo file, extract its preview, develop it and read its
 * orientation, and the RAW photo decoder, with synthetic files written to a temporary directory. A
 * snapshot is made from an open descriptor, read through the data, preview, display and
 * orientation exports, and freed after its last use. Error texts, previews and bitmaps handed out
 * by the exports belong to the test, which returns them through zorvik_free. The success and
 * failure tests of the display exports loop over one shared table of callables, so both cover the
 * same forms. Outputs mostly start at odd non-zero values, which tells an output set to 0 from one
 * left alone.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/core/arw/libraw_adapter.h"
#include "native/core/io/optical_native/raw_af_photo.h"
#include "native/optical/request.h"
#include "tests/bridge/decoding/ToolRunner.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace zorvik {
namespace source_exports_test {

// Tests call this again for the expected bytes instead of keeping the first result, so they rely
// on equal arguments giving an equal JPEG.
std::vector<std::uint8_t> previewJpeg() {
    test::ExifBuilder exif;
    exif.model("Synthetic DNG");
    return test::testJpeg(96, 64, 5, exif.app1Payload());
}

// The orientation is written to the container only; the embedded preview stays 96 x 64 whatever
// its value. With orientation 8 a decoder must therefore turn the preview itself, to 64 x 96.
std::vector<std::uint8_t> dng(std::uint16_t orientation, bool withPreview = true) {
    test::DngOptions options;
    options.orientation = orientation;
    if (withPreview) {
        options.preview = previewJpeg();
    }
    return test::makeSyntheticDng(options);
}

// An open descriptor, closed with the object.
struct Descriptor {
    // A failed open is not reported here: fd is then -1. A folder opens too, since O_RDONLY is
    // allowed on directories, and the snapshot failure test needs that.
    explicit Descriptor(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd;
};

// Takes ownership of the text: it is copied before the free, and the caller's pointer must not be
// read afterwards. Null gives "", so a comparison with "" means that no reason was given.
std::string takeError(char* error) {
    std::string text = error == nullptr ? "" : error;
    zorvik_free(error);
    return text;
}

// The statistics name no snapshot and so may include others that are alive. The test reads them
// first and checks differences: one more snapshot, and as many more live bytes as the file has.
TEST(SourceSnapshotExports, FreezeTheFileAndCountIt) {
    test::TempDirectory dir;
    const auto bytes = dng(1);
    test::writeBytes(dir / "photo.nef", bytes);
    Descriptor file(dir / "photo.nef");
    size_t liveBefore = 0, countBefore = 0, peak = 0;
    zorvik_source_snapshot_statistics(&liveBefore, &countBefore, nullptr);

    // An invalid non-null pointer, so that the check for null below passes only if a successful
    // create clears the parameter itself. It is never dereferenced unless create fails, and then
    // the text should have replaced it.
    char* error = reinterpret_cast<char*>(1);
    ZorvikSourceSnapshot* snapshot = zorvik_source_snapshot_create(file.fd, nullptr, &error);
    ASSERT_NE(snapshot, nullptr) << takeError(error);
    EXPECT_EQ(error, nullptr);
    size_t length = 0;
    // The data is borrowed from the snapshot: it is not passed to zorvik_free and is not read once
    // the snapshot is freed.
    const uint8_t* data = zorvik_source_snapshot_data(snapshot, &length);
    ASSERT_EQ(length, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data));
    size_t live = 0, count = 0;
    zorvik_source_snapshot_statistics(&live, &count, &peak);
    EXPECT_EQ(live, liveBefore + bytes.size());
    EXPECT_EQ(count, countBefore + 1);
    // The peak can date from an earlier moment with more bytes alive, so it is only bounded from
    // below.
    EXPECT_GE(peak, live);

    // The snapshot answers the same after the file changes on disk.
    test::writeBytes(dir / "photo.nef", test::testJpeg(8, 8));
    // The path now holds an 8 x 8 JPEG, yet the expected bytes are those of the 96 x 64 preview
    // that was in the file when the snapshot was made.
    size_t previewLength = 0;
    uint8_t* preview = zorvik_preview_snapshot(snapshot, &previewLength);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(preview, preview + previewLength), previewJpeg());
    zorvik_free(preview);

    zorvik_source_snapshot_free(snapshot);
    zorvik_source_snapshot_statistics(&live, &count, nullptr);
    EXPECT_EQ(live, liveBefore);
    EXPECT_EQ(count, countBefore);
    // Freeing null is allowed, and each statistics output may be left out.
    zorvik_source_snapshot_free(nullptr);
    zorvik_source_snapshot_statistics(nullptr, nullptr, nullptr);
}

TEST(SourceSnapshotExports, FailuresComeThroughTheErrorParameter) {
    test::TempDirectory dir;
    test::writeBytes(dir / "photo.nef", dng(1));
    Descriptor file(dir / "photo.nef");
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    // Cancelled before the read starts, so the outcome does not depend on timing.
    zorvik_focus_request_cancel(request);
    char* error = nullptr;
    EXPECT_EQ(zorvik_source_snapshot_create(file.fd, request, &error), nullptr);
    EXPECT_EQ(takeError(error), "snapshot read cancelled");
    zorvik_focus_request_free(request);

    // Opening the folder succeeds, so the refusal comes from what the descriptor refers to and not
    // from a bad descriptor.
    Descriptor folder(dir.path());
    // error still holds the pointer freed by takeError, so create has to overwrite it when it
    // fails; otherwise the next takeError would read and free it again.
    EXPECT_EQ(zorvik_source_snapshot_create(folder.fd, nullptr, &error), nullptr);
    EXPECT_EQ(takeError(error), "snapshot requires a regular file within its byte limit");
    // A caller that wants no reason may pass null for the error, even when the call fails.
    EXPECT_EQ(zorvik_source_snapshot_create(-1, nullptr, nullptr), nullptr);

    size_t length = 7;
    EXPECT_EQ(zorvik_source_snapshot_data(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(zorvik_source_snapshot_data(nullptr, nullptr), nullptr);
}

TEST(PreviewExports, PathDescriptorAndSnapshotAgree) {
    test::TempDirectory dir;
    test::writeBytes(dir / "photo.dng", dng(1));
    test::writeBytes(dir / "photo.jpg", test::testJpeg(32, 32));
    size_t length = 0;
    uint8_t* byPath = zorvik_preview((dir / "photo.dng").c_str(), &length);
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(byPath, byPath + length), previewJpeg());
    zorvik_free(byPath);

    Descriptor file(dir / "photo.dng");
    uint8_t* byDescriptor = zorvik_preview_fd(file.fd, &length);
    ASSERT_NE(byDescriptor, nullptr);
    EXPECT_EQ(length, previewJpeg().size());
    zorvik_free(byDescriptor);

    // A JPEG is no RAW container, so there is no preview to extract; the failed call sets the
    // length from 9 to 0.
    Descriptor jpeg(dir / "photo.jpg");
    length = 9;
    EXPECT_EQ(zorvik_preview_fd(jpeg.fd, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 9;
    // A null path is turned away before the length is written, while the null snapshot below sets
    // it to 0.
    EXPECT_EQ(zorvik_preview(nullptr, &length), nullptr);
    EXPECT_EQ(length, 9u); // untouched
    EXPECT_EQ(zorvik_preview_snapshot(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(zorvik_preview((dir / "missing.dng").c_str(), &length), nullptr);
}

// The three ways of naming the photo, each in its two forms: the _v2 one
// that says why it failed, and the one hosts of interface 0 call, with four
// arguments, that gives no reason (ZorvikBridge.h, "Versions").
struct DisplayForm {
    const char* name;
    // Whether a failure must come with a text. The callables of interface 0 drop the error
    // parameter, so the null the test put there stays.
    bool givesReason;
    // The signature takes all three ways of naming the photo, and each callable uses one and
    // ignores the others. A loop can thus pass the same arguments to every form.
    std::function<uint8_t*(const std::filesystem::path&, int, const ZorvikSourceSnapshot*,
                           uint32_t*, uint32_t*, size_t*, char**)>
        call;
};

const std::vector<DisplayForm>& displayForms() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<DisplayForm> forms = {
        {"path, v2", true,
         [](const std::filesystem::path& path, int, const ZorvikSourceSnapshot*, uint32_t* width,
            uint32_t* height, size_t* length, char** error) {
             return zorvik_raw_display_v2(path.c_str(), width, height, length, error);
         }},
        {"descriptor, v2", true,
         [](const std::filesystem::path&, int fd, const ZorvikSourceSnapshot*, uint32_t* width,
            uint32_t* height, size_t* length, char** error) {
             return zorvik_raw_display_fd_v2(fd, width, height, length, error);
         }},
        {"snapshot, v2", true,
         [](const std::filesystem::path&, int, const ZorvikSourceSnapshot* snapshot,
            uint32_t* width, uint32_t* height, size_t* length, char** error) {
             return zorvik_raw_display_snapshot_v2(snapshot, width, height, length, error);
         }},
        {"path, interface 0", false,
         [](const std::filesystem::path& path, int, const ZorvikSourceSnapshot*, uint32_t* width,
            uint32_t* height, size_t* length, char**) {
             return zorvik_raw_display(path.c_str(), width, height, length);
         }},
        {"descriptor, interface 0", false,
         [](const std::filesystem::path&, int fd, const ZorvikSourceSnapshot*, uint32_t* width,
            uint32_t* height, size_t* length, char**) {
             return zorvik_raw_display_fd(fd, width, height, length);
         }},
        {"snapshot, interface 0", false,
         [](const std::filesystem::path&, int, const ZorvikSourceSnapshot* snapshot,
            uint32_t* width, uint32_t* height, size_t* length, char**) {
             return zorvik_raw_display_snapshot(snapshot, width, height, length);
         }},
    };
    return forms;
}

TEST(RawDisplayExports, DevelopIntoACallerOwnedBitmap) {
    test::TempDirectory dir;
    const auto bytes = dng(6);
    test::writeBytes(dir / "photo.dng", bytes);
    // The expected picture is developed from the same bytes in memory, so the forms are checked
    // against the adapter and not against a stored picture.
    const auto reference = renderDisplayWithLibRaw(FileView{bytes.data(), bytes.size()});
    ASSERT_TRUE(reference) << reference.error();

    Descriptor file(dir / "photo.dng");
    char* error = nullptr;
    ZorvikSourceSnapshot* snapshot = zorvik_source_snapshot_create(file.fd, nullptr, &error);
    ASSERT_NE(snapshot, nullptr) << takeError(error);
    for (const DisplayForm& form : displayForms()) {
        SCOPED_TRACE(form.name);
        uint32_t width = 0, height = 0;
        size_t length = 0;
        error = nullptr;
        uint8_t* bitmap =
            form.call(dir / "photo.dng", file.fd, snapshot, &width, &height, &length, &error);
        EXPECT_EQ(takeError(error), "");
        if (bitmap == nullptr) {
            // Not an ASSERT, which would leave the test at once: the remaining forms still run and
            // the snapshot is still freed.
            ADD_FAILURE() << "no bitmap";
            continue;
        }
        EXPECT_EQ(width, reference->width);
        EXPECT_EQ(height, reference->height);
        EXPECT_GT(height, width); // turned upright: orientation 6 of a landscape buffer
        // The length is compared first because std::equal reads as many bytes from the bitmap as
        // the reference has; a shorter bitmap would be read past its end.
        EXPECT_TRUE(length == reference->pixels.size() &&
                    std::equal(reference->pixels.begin(), reference->pixels.end(), bitmap));
        zorvik_free(bitmap);
    }

    for (const bool v2 : {true, false}) {
        SCOPED_TRACE(v2 ? "v2" : "interface 0");
        const auto bySnapshot = [v2](const ZorvikSourceSnapshot* from, uint32_t* width,
                                     uint32_t* height, size_t* length) {
            return v2 ? zorvik_raw_display_snapshot_v2(from, width, height, length, nullptr)
                      : zorvik_raw_display_snapshot(from, width, height, length);
        };
        // The three calls below share these variables, so the one that sets them to 0 must come
        // last. A missing output pointer or a null path leaves the 5s in place; a null snapshot
        // with all outputs present zeroes them.
        uint32_t width = 5, height = 5;
        size_t length = 5;
        EXPECT_EQ(bySnapshot(snapshot, &width, nullptr, &length), nullptr);
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(length, 5u);
        EXPECT_EQ(v2 ? zorvik_raw_display_v2(nullptr, &width, &height, &length, nullptr)
                     : zorvik_raw_display(nullptr, &width, &height, &length),
                  nullptr);
        EXPECT_EQ(height, 5u);
        EXPECT_EQ(bySnapshot(nullptr, &width, &height, &length), nullptr);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
        EXPECT_EQ(length, 0u);
    }
    zorvik_source_snapshot_free(snapshot);
}

// A file that is no RAW: every form fails with its outputs 0; the _v2 forms
// say why, and those of interface 0, which have no place for a reason,
// write nothing more.
TEST(RawDisplayExports, FailEachInItsOwnForm) {
    test::TempDirectory dir;
    test::writeBytes(dir / "photo.dng", std::vector<std::uint8_t>(4096, 0x5A));
    Descriptor file(dir / "photo.dng");
    char* error = nullptr;
    // Creating the snapshot succeeds even on these bytes: it does not judge the content, so the
    // failure shows up only when the picture is developed.
    ZorvikSourceSnapshot* snapshot = zorvik_source_snapshot_create(file.fd, nullptr, &error);
    ASSERT_NE(snapshot, nullptr) << takeError(error);
    for (const DisplayForm& form : displayForms()) {
        SCOPED_TRACE(form.name);
        uint32_t width = 7, height = 7;
        size_t length = 7;
        error = nullptr;
        uint8_t* bitmap =
            form.call(dir / "photo.dng", file.fd, snapshot, &width, &height, &length, &error);
        EXPECT_EQ(bitmap, nullptr);
        // Null is expected here; the call matters when a form wrongly returns a bitmap, since the
        // check above does not stop the loop.
        zorvik_free(bitmap);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(height, 0u);
        EXPECT_EQ(length, 0u);
        // For a _v2 form the text must not be empty, so both sides are false; for interface 0
        // error stays null, takeError gives "", and both sides are true.
        EXPECT_EQ(takeError(error).empty(), !form.givesReason);
    }
    zorvik_source_snapshot_free(snapshot);
}

TEST(RawOrientationExports, MapFlipsAndFailuresToZero) {
    test::TempDirectory dir;
    struct Case {
        std::uint16_t written;
        // Orientations 1, 3, 6 and 8 are pure rotations and come back as written. The mirrored
        // ones, 2, 4 and 7, are reported as 0.
        std::uint16_t expected;
    } const cases[] = {{1, 1}, {3, 3}, {6, 6}, {8, 8}, {2, 0}, {4, 0}, {7, 0}};
    for (const auto& c : cases) {
        test::writeBytes(dir / "photo.dng", dng(c.written));
        // Opened anew in each round, after the file has been rewritten for the case.
        Descriptor file(dir / "photo.dng");
        EXPECT_EQ(zorvik_raw_orientation_fd(file.fd), c.expected) << c.written;
        ZorvikSourceSnapshot* snapshot = zorvik_source_snapshot_create(file.fd, nullptr, nullptr);
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(zorvik_raw_orientation_snapshot(snapshot), c.expected) << c.written;
        zorvik_source_snapshot_free(snapshot);
    }
    // A JPEG, a null snapshot and an invalid descriptor give the same 0 as a mirrored RAW, so the
    // value alone does not tell a caller which it was.
    test::writeBytes(dir / "photo.jpg", test::testJpeg(16, 16));
    Descriptor jpeg(dir / "photo.jpg");
    EXPECT_EQ(zorvik_raw_orientation_fd(jpeg.fd), 0);
    EXPECT_EQ(zorvik_raw_orientation_snapshot(nullptr), 0);
    EXPECT_EQ(zorvik_raw_orientation_fd(-1), 0);
}

// Catches std::runtime_error and what derives from it; another exception passes through and fails
// the test in GoogleTest. Work that throws nothing yields "no failure", which matches none of the
// expected texts or prefixes.
std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

TEST(SyntheticRawPhotoDecoder, DecodesThePreviewTurnedAsTheContainerSays) {
    test::TempDirectory dir;
    rawaf::PhotoDecoder decoder(optical::JpegOptimization::CachedColorTable);
    test::writeBytes(dir / "upright.nef", dng(1));
    optical::JpegTimings timings;
    const OwnedImage upright = decoder.load((dir / "upright.nef").string(), &timings);
    EXPECT_EQ(upright.width, 96u);
    EXPECT_EQ(upright.height, 64u);
    // Both stages must have left an entry: taking the preview out of the container and decoding
    // it.
    EXPECT_TRUE(timings.durations.count("raw_preview"));
    EXPECT_TRUE(timings.durations.count("turbo_decode"));

    test::writeBytes(dir / "turned.arw", dng(8));
    Descriptor file(dir / "turned.arw");
    // A descriptor carries no file extension, so the caller passes a flag: true for the RAW file
    // here, false for the JPEG bytes below.
    const OwnedImage turned = decoder.loadDescriptor(file.fd, true, &timings);
    EXPECT_EQ(turned.width, 64u);
    EXPECT_EQ(turned.height, 96u);
    EXPECT_EQ(timings.orientation, 8);

    const auto jpeg = test::testJpeg(40, 30);
    // The upper-case extension is accepted as well, and a null timings pointer is allowed.
    test::writeBytes(dir / "photo.JPG", jpeg);
    EXPECT_EQ(decoder.load((dir / "photo.JPG").string(), nullptr).width, 40u);
    EXPECT_EQ(decoder.loadBytes(FileView{jpeg.data(), jpeg.size()}, false, nullptr).height, 30u);
}

TEST(SyntheticRawPhotoDecoder, FailuresFromATable) {
    test::TempDirectory dir;
    rawaf::PhotoDecoder decoder(optical::JpegOptimization::Baseline);
    // The extension picks the route and the content decides how far it gets. photo.png holds a
    // sound JPEG but is refused by name, while jpeg.nef is taken for a RAW and fails when it is
    // opened as one.
    test::writeBytes(dir / "mirrored.cr2", dng(2));
    test::writeBytes(dir / "bare.cr2", dng(1, false));
    test::writeBytes(dir / "photo.png", test::testJpeg(8, 8));
    test::writeBytes(dir / "jpeg.nef", test::testJpeg(8, 8));
    const auto path = [&](const char* name) {
        return (dir / name).string();
    };
    EXPECT_EQ(messageOf([&] { decoder.load(path("mirrored.cr2"), nullptr); }),
              "RAW AF unsupported LibRaw flip");
    EXPECT_EQ(messageOf([&] { decoder.load(path("photo.png"), nullptr); }),
              "Unsupported photo extension: " + path("photo.png"));
    EXPECT_EQ(
        messageOf([&] { decoder.load(path("bare.cr2"), nullptr); }).rfind("RAW AF preview:", 0),
        0u);
    EXPECT_EQ(messageOf([&] { decoder.load(path("jpeg.nef"), nullptr); }).rfind("RAW AF open:", 0),
              0u);
    // The extension is a known one, so the call gets as far as opening the file, and that step
    // fails.
    EXPECT_EQ(messageOf([&] { decoder.load(path("missing.nef"), nullptr); }).rfind("open ", 0), 0u);

    optical::Request request;
    // bare.cr2 has no preview and would fail for that reason too. The cancellation message shows
    // that the cancelled request is noticed before the preview is looked for.
    request.cancel();
    Descriptor file(dir / "bare.cr2");
    EXPECT_EQ(messageOf([&] {
                  decoder.loadDescriptor(file.fd, true, nullptr,
                                         optical::readCancellation(&request));
              }),
              "snapshot read cancelled");
}

} // namespace source_exports_test
} // namespace zorvik
