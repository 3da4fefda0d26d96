#pragma once

#include "native/core/io/file_view.h"
#include "native/core/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvik {

// The capture facts of an EXIF block (the TIFF structure inside a JPEG's APP1
// "Exif" segment). Numbers are kept only when they lie in 1..4,294,967,295,
// as a single SHORT or LONG (ISOSpeedRatings: the first value of a SHORT or
// LONG array); texts only as ASCII tags of up to 1,024 bytes, ended at the
// first NUL or their count, trailing blanks and NULs trimmed. Each entry is
// read on its own: a malformed entry or sub-IFD is skipped and the rest
// stands. Only IFD0 and the EXIF IFD are read: IFD1 describes the thumbnail,
// not the picture.
struct ExifFacts {
    std::string model;                            // Model (272) of IFD0
    std::string dateTime;                         // DateTime (306)
    std::string dateTimeOriginal;                 // DateTimeOriginal (36867)
    std::optional<std::uint32_t> orientation;     // Orientation (274)
    std::optional<std::uint32_t> isoSpeedRatings; // ISOSpeedRatings (34855), first value
    std::optional<std::uint32_t> isoSpeed;        // ISOSpeed (34867)
};

// Reads an EXIF block with the bounded IFD walker of the ARW reader, with its
// limits, skipping what is malformed. Fails only on the header, with the
// walker's messages prefixed "EXIF TIFF: ". Pure; never reads outside the
// view.
Result<ExifFacts> readExif(FileView tiff);

} // namespace zorvik
