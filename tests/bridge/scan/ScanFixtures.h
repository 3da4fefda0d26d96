/*
 * Builds photo files in memory as byte vectors and puts them on disk with chosen times. CameraJpeg
 * holds the settings; cameraExif turns them into metadata, which both JPEG builders embed, so a
 * textured and a flat photo can agree in all but their pixels. The RAW builders take finished JPEG
 * bytes as the preview, so the result of cameraJpeg can be passed on to them. Call writeBytes
 * before setModificationTime, since writing the file again gives it a new time.
 */
#pragma once

// Photo files for the scan and clustering tests: small TurboJPEG-encoded
// JPEGs with camera Exif, and RAW containers (DNG structure under a camera
// RAW extension) with an embedded JPEG preview.

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zorvik::test {

struct CameraJpeg {
    int width = 96;
    int height = 64;
    std::uint32_t seed = 1;
    std::string model = "ILCE-7M3";
    std::string captureTime = "2024:05:06 10:00:00"; // empty: none
    std::uint16_t orientation = 1;
    std::uint16_t iso = 200;
};

inline std::vector<std::uint8_t> cameraExif(const CameraJpeg& photo) {
    ExifBuilder exif;
    exif.make("SONY").model(photo.model).orientation(photo.orientation);
    // An empty captureTime leaves the tag out altogether instead of writing an empty string.
    if (!photo.captureTime.empty()) {
        exif.dateTimeOriginal(photo.captureTime);
    }
    exif.addShort(ExifBuilder::Ifd::exif, 0x8827, photo.iso);
    return exif.app1Payload();
}

inline std::vector<std::uint8_t> cameraJpeg(const CameraJpeg& photo) {
    JpegOptions options;
    options.width = photo.width;
    options.height = photo.height;
    options.seed = photo.seed;
    options.exif = cameraExif(photo);
    return makeJpeg(options);
}

// A JPEG of one flat grey: no fingerprint can be made of it.
inline std::vector<std::uint8_t> greyJpeg(const CameraJpeg& photo) {
    // photo.seed is not copied: photos that differ in their seed alone get the same flat pixels
    // here.
    JpegOptions options;
    options.width = photo.width;
    options.height = photo.height;
    options.exif = cameraExif(photo);
    // Three bytes a pixel: the default 96 x 64 gives 18,432. The sides are widened first, so the
    // product is not computed in int.
    const std::vector<std::uint8_t> pixels(
        static_cast<std::size_t>(photo.width) * static_cast<std::size_t>(photo.height) * 3, 128);
    return encodeJpeg(pixels.data(), options);
}

// A RAW container with an embedded preview of the given pixels' JPEG.
inline std::vector<std::uint8_t> cameraRaw(std::vector<std::uint8_t> preview) {
    DngOptions options;
    options.preview = std::move(preview);
    return makeSyntheticDng(options);
}

// A RAW container whose sensor black level differs from photosite to
// photosite (a 2 x 2 BlackLevel pattern), which the clipping measure refuses.
inline std::vector<std::uint8_t> cameraRawWithBlackPattern(std::vector<std::uint8_t> preview) {
    constexpr std::uint32_t kWidth = 64;
    constexpr std::uint32_t kHeight = 48;
    TiffBuilder tiff;
    const int ifd0 = tiff.addIfd();
    const int raw = tiff.addIfd();
    tiff.addLong(ifd0, 254, 1);
    tiff.addAscii(ifd0, 271, "Zorvik");
    tiff.addAscii(ifd0, 272, "Black Pattern DNG");
    tiff.addShort(ifd0, 274, 1);
    tiff.addBytes(ifd0, 50706, {1, 4, 0, 0});
    tiff.addBytes(ifd0, 50707, {1, 1, 0, 0});
    tiff.addAscii(ifd0, 50708, "Zorvik Black Pattern");
    tiff.addRationals(ifd0, 50721,
                      {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415,
                       10000, 557, 10000, -2040, 10000, 10570, 10000},
                      true);
    tiff.addShort(ifd0, 50778, 21);
    tiff.addBlobOffset(ifd0, 513, tiff.addBlob(std::move(preview)), 514);
    tiff.addIfdPointer(ifd0, 330, raw);
    std::vector<std::uint8_t> strip;
    for (std::uint32_t r = 0; r < kHeight; ++r) {
        for (std::uint32_t c = 0; c < kWidth; ++c) {
            // Samples stay within 300 to 499 (row 1, column 2 gives 300 + 13 = 313), above all
            // four black levels set below.
            tiff.put16(strip, static_cast<std::uint16_t>(300 + (r * 7 + c * 3) % 200));
        }
    }
    // Taken now because strip is moved into its blob before tag 279 needs the length.
    const auto stripBytes = static_cast<std::uint32_t>(strip.size());
    tiff.addLong(raw, 254, 0);
    tiff.addLong(raw, 256, kWidth);
    tiff.addLong(raw, 257, kHeight);
    tiff.addShort(raw, 258, 16);
    tiff.addShort(raw, 259, 1);
    tiff.addShort(raw, 262, 32803);
    tiff.addBlobOffset(raw, 273, tiff.addBlob(std::move(strip)));
    tiff.addShort(raw, 277, 1);
    tiff.addLong(raw, 278, kHeight);
    tiff.addLong(raw, 279, stripBytes);
    tiff.addShort(raw, 284, 1);
    tiff.addShorts(raw, 33421, {2, 2});
    tiff.addBytes(raw, 33422, {0, 1, 1, 2});
    tiff.addShorts(raw, 50713, {2, 2});
    // One level for each place of the 2 x 2 repeat declared above. They must not all be equal, or
    // the black level would no longer differ between photosites.
    tiff.addLongs(raw, 50714, {100, 140, 120, 160});
    tiff.addLong(raw, 50717, 4095);
    return tiff.build();
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT_TRUE returns from this helper alone; the calling test goes on unless it
    // checks for the failure itself.
    ASSERT_TRUE(out.good()) << path;
}

// Sets the file's modification time (seconds and nanoseconds since 1970).
inline void setModificationTime(const std::filesystem::path& path, std::int64_t seconds,
                                long nanoseconds = 0) {
    // utimensat takes the access time first and the modification time second; both get the same
    // moment.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace zorvik::test
