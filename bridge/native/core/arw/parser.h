#pragma once

#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <string>

namespace zorvik {

// What parseA7M3 learns about one Sony ILCE-7M3 ARW file.
struct A7M3Info {
    std::string model;       // the first Model tag (272) read
    std::string captureTime; // DateTimeOriginal, else the first DateTime; else empty
    // EXIF PixelX/YDimension when both are present, else the RAW strip's size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Last non-zero ISOSpeedRatings or RecommendedExposureIndex; 0 when none.
    std::uint32_t iso = 0;
    // The largest embedded JPEG (first met on a tie): byte range and the size
    // its start-of-frame segment states.
    std::uint64_t jpegOffset = 0;
    std::uint64_t jpegLength = 0;
    std::uint32_t jpegWidth = 0;
    std::uint32_t jpegHeight = 0;
    // The largest CFA strip (first met on a tie).
    std::uint64_t rawOffset = 0;
    std::uint64_t rawLength = 0;
    std::uint32_t rawWidth = 0;
    std::uint32_t rawHeight = 0;
    std::uint16_t bitsPerSample = 0;
    // 1: Sony compressed (compression 32767, byte count width * height, 12 or
    // 14 bits); 2: uncompressed 16-bit samples (compression 1, byte count at
    // least 2 * width * height, 12, 14 or 16 bits); 0: any other layout.
    std::uint32_t rawBytesPerPixel = 0;
};

// Reads the TIFF structure of a whole ARW file in memory without any RAW
// library, within the limits of tiff_reader.h. Refuses files of any camera
// other than "ILCE-7M3" once the walk has succeeded. Every failure message
// starts with "ARW TIFF: ". Pure; never reads outside the view.
Result<A7M3Info> parseA7M3(FileView view);

} // namespace zorvik
