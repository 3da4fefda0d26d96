#include "ZorvikApp/Images/EmbeddedThumbnail.h"

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace embedded_thumbnail_test {

using namespace zorvik;
namespace EmbeddedThumbnail = app::EmbeddedThumbnail;

// A camera JPEG: `width` x `height` pixels whose Exif segment carries a
// 160 x 120 thumbnail (none when `withThumbnail` is false), stated turned by
// `orientation`.
std::vector<std::uint8_t> cameraJpeg(int width, int height, bool withThumbnail,
                                     std::uint16_t orientation = 1, bool bigEndian = false) {
    test::ExifBuilder exif(bigEndian);
    exif.make("SONY").model("ILCE-7M3").orientation(orientation);
    exif.dateTimeOriginal("2024:05:01 10:00:00");
    if (withThumbnail) {
        exif.thumbnail(test::testJpeg(160, 120, 7));
    }
    return test::testJpeg(width, height, 1, exif.app1Payload());
}

// A camera JPEG whose Exif thumbnail (480 x 360) is larger than the bytes
// read first.
std::vector<std::uint8_t> largeThumbnailJpeg() {
    test::ExifBuilder exif;
    exif.make("SONY").orientation(1);
    exif.thumbnail(test::testJpeg(480, 360, 5));
    const std::vector<std::uint8_t> payload = exif.app1Payload();
    EXPECT_GT(payload.size(), EmbeddedThumbnail::firstBytes);
    return test::testJpeg(400, 300, 1, payload);
}

std::filesystem::path written(const test::TempDirectory& dir, const std::string& name,
                              const std::vector<std::uint8_t>& bytes) {
    return dir.write(name, bytes.data(), bytes.size());
}

// The thumbnail a camera JPEG carries is read, upright as the photo states
// it (a quarter turn swaps its sides), bounded and never enlarged; a JPEG
// without one, and a TIFF structure naming one, are found as they are.
TEST(EmbeddedThumbnail, TheCamerasThumbnailIsReadUpright) {
    const test::TempDirectory dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int maximum;
        QSize size;
    };
    const Case kCases[] = {
        {"little-endian.jpg", cameraJpeg(400, 300, true), 2048, {160, 120}},
        {"big-endian.jpg", cameraJpeg(400, 300, true, 1, true), 2048, {160, 120}},
        {"turned.jpg", cameraJpeg(300, 400, true, 6), 2048, {120, 160}},
        {"bounded.jpg", cameraJpeg(400, 300, true), 80, {80, 60}},
        {"none.jpg", cameraJpeg(400, 300, false), 2048, {}},
        // Past the few kilobytes read first: the Exif segment after a large
        // segment of another kind, and a thumbnail larger than them.
        {"after-other-segments.jpg",
         test::insertSegments(cameraJpeg(400, 300, true),
                              {{0xE2, std::vector<std::uint8_t>(40'000, 0x20)}}),
         2048,
         {160, 120}},
        {"large-thumbnail.jpg", largeThumbnailJpeg(), 2048, {480, 360}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bitmap =
            EmbeddedThumbnail::read(written(dir, c.name, c.bytes).string(), c.maximum);
        if (c.size.isEmpty()) {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->image().size(), c.size);
    }

    // A TIFF-based RAW file points to its JPEG preview from a directory.
    test::ExifBuilder tiff;
    tiff.make("SONY").orientation(8);
    tiff.thumbnail(test::testJpeg(320, 212));
    const std::vector<std::uint8_t> raw = tiff.tiff();
    const auto bitmap = EmbeddedThumbnail::read(written(dir, "raw.arw", raw).string(), 2048);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->image().size(), QSize(212, 320));
}

// Offsets and lengths a damaged or hostile file states are bounded: by its
// Exif segment in a JPEG, by the file in a TIFF structure, and by the size
// read at most; none reads outside the bytes given.
TEST(EmbeddedThumbnail, AThumbnailOutsideItsBoundsIsNotLocated) {
    const std::vector<std::uint8_t> jpeg = cameraJpeg(320, 240, true);
    const std::optional<EmbeddedThumbnail::Location> found =
        EmbeddedThumbnail::locate(jpeg, jpeg.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(jpeg[found->offset], 0xFF);
    EXPECT_EQ(jpeg[found->offset + 1], 0xD8);

    // Every cut of the head short of the segment's end, and a file said to be
    // shorter than where the thumbnail ends.
    for (std::size_t cut = 0; cut < found->offset + found->length; cut += 7) {
        const std::span<const std::uint8_t> head(jpeg.data(), cut);
        EXPECT_FALSE(EmbeddedThumbnail::locate(head, jpeg.size()).has_value()) << cut;
    }

    test::ExifBuilder tiff;
    tiff.make("SONY");
    tiff.thumbnail(test::testJpeg(64, 48));
    const std::vector<std::uint8_t> raw = tiff.tiff();
    ASSERT_TRUE(EmbeddedThumbnail::locate(raw, raw.size()).has_value());
    EXPECT_FALSE(EmbeddedThumbnail::locate(raw, raw.size() - 1).has_value())
        << "the thumbnail would end past the file";
    const std::vector<std::uint8_t> nothing = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    EXPECT_FALSE(EmbeddedThumbnail::locate(nothing, nothing.size()).has_value());
}

} // namespace embedded_thumbnail_test
