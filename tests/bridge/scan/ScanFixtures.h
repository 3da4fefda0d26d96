#pragma once

// Photo files for the scan and clustering tests: small TurboJPEG-encoded
// JPEGs with camera Exif, and RAW containers (DNG structure under a camera
// RAW extension) with an embedded JPEG preview.

#include "tests/bridge/decoding/RawFixtures.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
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
    JpegOptions options;
    options.width = photo.width;
    options.height = photo.height;
    options.exif = cameraExif(photo);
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

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Sets the file's modification time (seconds and nanoseconds since 1970).
inline void setModificationTime(const std::filesystem::path& path, std::int64_t seconds,
                                long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace zorvik::test
