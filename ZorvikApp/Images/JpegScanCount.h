#pragma once

#include <cstdint>
#include <span>

// How many scans a JPEG holds, counted from its markers without decoding it.
// A progressive JPEG may repeat a scan any number of times, about 20 bytes
// each, and every repeat makes a decoder walk the whole picture again. The
// program's JPEG decode (GuardedJpegDecode) stops at the 501st scan, but only
// after 500 such walks, a second or more for a 24-megapixel picture; the
// image services refuse such a file before any decoder sees it. Counting
// reads each byte once (a search for 0xFF), far below a decode's cost.
namespace zorvik::app::JpegScanCount {

// The most scans a photo may have: a camera's progressive JPEG has about ten;
// libjpeg-turbo's own tools offer the same limit.
inline constexpr int maximumScans = 500;

// The start-of-scan markers of `jpeg`, as a decoder meets them: marker
// segments are skipped by their lengths, and inside entropy-coded data only
// a 0xFF followed by neither 0x00 (a stuffed byte) nor a restart marker starts
// a marker. Counting stops at the end of the image, at bytes that are not a
// JPEG's, or on reaching `atMost`. 0 for bytes that do not start as a JPEG.
int scans(std::span<const std::uint8_t> jpeg, int atMost = maximumScans + 1);

// True when `jpeg` starts as a JPEG and holds more than maximumScans scans.
bool tooMany(std::span<const std::uint8_t> jpeg);

} // namespace zorvik::app::JpegScanCount
