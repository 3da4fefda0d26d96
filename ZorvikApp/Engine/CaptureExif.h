#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zorvik::app {

// The EXIF facts the program reads from a photo file itself: the capture
// fields the catalogue does not keep, the orientation, and the camera model,
// capture time and ISO for photos the catalogue could not analyse.
struct CaptureExif {
    // LensModel (0xA434), when stored as text.
    std::optional<std::string> lensModel;
    // FocalLength (0x920A), FNumber (0x829D), ExposureTime (0x829A), as
    // numbers (a zero denominator gives no value; the sign is kept).
    std::optional<double> focalLength;
    std::optional<double> fNumber;
    std::optional<double> exposureTime;
    // Orientation (0x0112) of the first image.
    std::optional<std::uint16_t> orientation;
    // Model (0x0110) of the first image, when stored as text.
    std::optional<std::string> cameraModel;
    // DateTimeOriginal (0x9003), else DateTime (0x0132) of the first image,
    // as stored ("2024:05:01 10:00:01").
    std::optional<std::string> captureTime;
    // ISOSpeedRatings (0x8827), the first value when there are several.
    std::optional<std::uint32_t> iso;

    friend bool operator==(const CaptureExif&, const CaptureExif&) = default;
};

// Where a JPEG picture that a file's Exif or TIFF structure names lies
// (JPEGInterchangeFormat 0x0201 and its length 0x0202): a JPEG's Exif
// thumbnail in IFD1, or the preview a TIFF-based RAW file names from one of
// its first directories. `offset` counts from the start of the file.
struct ExifJpegThumbnail {
    std::int64_t offset = 0;
    std::uint32_t length = 0;
    // Orientation (0x0112) of the first image, 1 when none or out of 1...8.
    std::uint16_t orientation = 1;

    friend bool operator==(const ExifJpegThumbnail&, const ExifJpegThumbnail&) = default;
};

// Random access to a file's bytes: reads at most buffer.size() bytes at the
// offset and returns how many were read (0 at the end). May throw; the
// reader passes the error on.
using ByteSource = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> buffer)>;

// The source of bytes in memory (read past them, nothing). Holds the span,
// not a copy: the bytes outlive the source.
ByteSource memoryByteSource(std::span<const std::uint8_t> bytes);

// A small EXIF reader over a random-access byte source of `size` bytes, for
// hostile files: a JPEG's APP1 "Exif" segment, a TIFF-based RAW file (ARW,
// NEF, CR2: the Exif IFD that IFD0 points to), or a CR3 (the CMT1 and CMT2
// TIFF blocks of its Canon box in "moov"). Every read is bounded by the file
// and by fixed limits; an IFD is read at most once, so a loop of IFD links
// ends. Absent when the file holds no Exif IFD or is not one of these forms;
// a field that is missing, of an unusable type or points outside the file is
// left absent. A refusal is fine, a crash is a bug (fuzz/CaptureExifFuzzer).
namespace captureExif {

std::optional<CaptureExif> read(const ByteSource& source, std::int64_t size);

// The same over bytes in memory.
std::optional<CaptureExif> read(std::span<const std::uint8_t> bytes);

// The JPEG picture named by the first directories (IFD0 and those it links
// to, at most four) of a JPEG's Exif segment or a TIFF-based file, read as
// bounded as read() is; absent when none names one or it does not lie wholly
// within its structure (the Exif segment, the TIFF file).
std::optional<ExifJpegThumbnail> jpegThumbnail(const ByteSource& source, std::int64_t size);

} // namespace captureExif

} // namespace zorvik::app
