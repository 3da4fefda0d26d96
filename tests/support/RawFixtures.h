#pragma once

// Synthetic RAW containers made by the tests: a small DNG with a CFA image
// and an embedded JPEG preview, and a small TIFF laid out like a Sony
// ILCE-7M3 ARW file, with the Sony focus-location maker note.

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik::test {

struct DngOptions {
    // Size of the raw buffer, margins included.
    std::uint32_t rawWidth = 128;
    std::uint32_t rawHeight = 96;
    // ActiveArea margins: the visible area starts at (top, left).
    std::uint32_t top = 0;
    std::uint32_t left = 0;
    std::uint16_t orientation = 1;
    std::uint32_t whiteLevel = 4095;
    // An embedded JPEG preview (IFD0); empty for none.
    std::vector<std::uint8_t> preview;
};

// The sample a synthetic DNG holds at visible row y, column x. The CFA is
// R G / G B from the visible area's corner, so colour = pattern of (y, x).
std::uint16_t syntheticDngSample(std::uint32_t y, std::uint32_t x);
// The colour letter at visible (y, x): 'R', 'G' or 'B'.
char syntheticDngColour(std::uint32_t y, std::uint32_t x);

std::vector<std::uint8_t> makeSyntheticDng(const DngOptions& options);

struct ArwOptions {
    std::string model = "ILCE-7M3";
    std::uint32_t rawWidth = 160;
    std::uint32_t rawHeight = 120;
    std::uint16_t orientation = 1;
    // Sony maker note: FocusLocation (0x2027) {width, height, x, y} and the
    // focus mode byte (0x201b); focusMode < 0 omits both tags.
    std::uint16_t focusLocation[4] = {6000, 4000, 3000, 1000};
    int focusMode = 2;
    std::vector<std::uint8_t> preview;   // IFD0 JPEGInterchangeFormat; empty: made here
    std::vector<std::uint8_t> thumbnail; // IFD1 JPEG; empty: made here
    std::string dateTime = "2024:01:02 03:04:05";
    std::string dateTimeOriginal = "2024:05:06 07:08:09";
    std::uint16_t iso = 400;
    // Capture fields of the Exif IFD, written only when set: LensModel, and
    // FocalLength, FNumber and ExposureTime as {numerator, denominator}.
    std::string lensModel = "";
    std::vector<std::int32_t> focalLength = {};
    std::vector<std::int32_t> fNumber = {};
    std::vector<std::int32_t> exposureTime = {};
};

std::vector<std::uint8_t> makeSyntheticArw(const ArwOptions& options);

// A photo-like JPEG of the given size (JpegFixture), with an optional APP1
// Exif body.
std::vector<std::uint8_t> testJpeg(int width, int height, std::uint32_t seed = 1,
                                   std::vector<std::uint8_t> exif = {});

} // namespace zorvik::test
