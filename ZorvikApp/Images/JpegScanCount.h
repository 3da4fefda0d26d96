#pragma once

#include <cstdint>
#include <span>

// How many scans a JPEG holds, and how much decoding it asks for against its
// size, read from its markers without decoding it. A progressive JPEG may
// repeat a scan any number of times, about 20 bytes each, and every repeat
// makes a decoder walk the whole picture again. The program's JPEG decode
// (GuardedJpegDecode) stops at the 501st scan, but only after 500 such walks,
// a second or more for a 24-megapixel picture; it refuses such a file before
// the library sees it. Counting reads each byte once (a search for 0xFF), far
// below a decode's cost.
namespace zorvik::app::JpegScanCount {

// The most scans a photo may have: a camera's progressive JPEG has about ten;
// libjpeg-turbo's own tools offer the same limit.
inline constexpr int maximumScans = 500;

// What decoding a JPEG walks and holds.
struct Cost {
    // Start-of-scan markers, as a decoder meets them.
    int scans = 0;
    // The 8 x 8 blocks of every component of the first frame, padded to whole
    // MCUs as a decoder keeps them (a progressive decode holds 128 bytes for
    // each).
    std::uint64_t blocks = 0;
    // For each scan, the blocks of the components it codes: a decoder walks
    // each of them once per scan, however few bytes the scan spends.
    std::uint64_t scanBlocks = 0;
};

// The cost of `jpeg`'s scans as a decoder meets them: marker segments are
// skipped by their lengths, and inside entropy-coded data only a 0xFF
// followed by neither 0x00 (a stuffed byte) nor a restart marker starts a
// marker. Counting stops at the end of the image, at bytes that are not a
// JPEG's, or on reaching `atMost` scans. Nothing for bytes that do not start
// as a JPEG.
Cost cost(std::span<const std::uint8_t> jpeg, int atMost = maximumScans + 1);

// The start-of-scan markers of `jpeg` (cost's count).
int scans(std::span<const std::uint8_t> jpeg, int atMost = maximumScans + 1);

// True when `jpeg` starts as a JPEG and holds more than maximumScans scans.
bool tooMany(std::span<const std::uint8_t> jpeg);

// Every block of every component is coded in the file at least once, in at
// least one bit (a Huffman code is one bit or more), so a file of N bytes
// holds at most 8 N blocks; a JPEG claiming more is cut short or made to
// cost memory. Its scans may walk at most scanBlocksPerBit blocks per bit of
// the file, and any file freeScanBlocks: photos of 5-16 MB walk 0.01-0.07
// blocks per bit, progressive ones too, a flat picture in libjpeg's standard
// progression two or three, and 500 scans of a 10000 x 9990 picture in
// 245 KB, which held a decode for seconds, 400. So a small file cannot cost
// what a large one may: a file of N bytes costs at most what 128 N blocks
// walked take.
inline constexpr std::uint64_t scanBlocksPerBit = 16;
inline constexpr std::uint64_t freeScanBlocks = std::uint64_t{2048} * maximumScans;

enum class Verdict {
    decodable,
    // More than maximumScans scans.
    tooManyScans,
    // Scans walking more blocks than the file's size allows.
    scansBeyondFileSize,
    // More blocks than the file's bytes can hold.
    pictureBeyondFileSize,
};

// Whether `jpeg` may be decoded, by the bounds above.
Verdict verdict(std::span<const std::uint8_t> jpeg);

} // namespace zorvik::app::JpegScanCount
