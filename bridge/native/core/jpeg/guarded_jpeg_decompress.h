#pragma once

#include "native/core/io/file_view.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zorvik {

// The most scans a JPEG may have before its decode is refused. A camera's
// progressive JPEG has about ten (libjpeg's standard progression has ten, an
// optimised one a few more); each scan may walk the whole picture again, so
// a file of a few hundred kilobytes repeating one scan 20,000 times would
// otherwise hold a decode for tens of seconds. 500 is also the limit
// libjpeg-turbo's own tools and later TurboJPEG versions offer.
inline constexpr int kMaxJpegScans = 500;

// Every block of every component is coded in the file at least once, in at
// least one bit (a Huffman code is one bit or more: a sequential scan spends
// a DC and an AC code on each block, a progressive DC scan one code), so a
// file of N bytes holds at most 8 N blocks. A JPEG claiming more is cut short
// or made to cost memory (a progressive decode holds 128 bytes for every
// block, coded or not). Arithmetic coding, which no camera writes, can spend
// less on a flat block; such a file is refused as well.
//
// The blocks a decode walks, over all its scans, per bit of the file. A
// scan of empty blocks costs about 15 bits per 32,767 of them, so scans
// within the scan limit could still walk the picture hundreds of times for
// its size: 500 scans of a 10000 x 9990 picture in 245 KB walk 400 blocks
// per bit and held an analysis 7-10 s and 476 MB. Photos of 5-16 MB walk
// 0.01-0.07 blocks per bit, progressive ones too; a flat picture in
// libjpeg's standard progression two or three (every block costs a bit in
// its DC scan and one in its DC refinement, over six or ten scans). A file
// may walk 16, and any file kJpegFreeScanBlocks (2,048 blocks, a picture of
// about 360 x 360 pixels, taking every scan the limit allows: milliseconds),
// so cost follows size: a file of N bytes costs at most what 128 N blocks
// walked take.
inline constexpr std::uint64_t kJpegScanBlocksPerBit = 16;
inline constexpr std::uint64_t kJpegFreeScanBlocks = std::uint64_t{2048} * kMaxJpegScans;

// The failures of a decode that met its limits, and of one that was stopped.
inline constexpr std::string_view kTooManyJpegScans =
    "too many progressive scans (more than 500), which no camera writes";
inline constexpr std::string_view kJpegScansBeyondFileSize =
    "too many progressive scans for a file of its size";
inline constexpr std::string_view kJpegPictureBeyondFileSize =
    "picture larger than a file of its size can hold";
inline constexpr std::string_view kJpegDecodeCancelled = "JPEG decode cancelled";

// Whether a decode's failure `message` is a refusal for its scans (either
// of the two above).
bool isJpegScanRefusal(std::string_view message);

// Refuses, from the markers alone (jpegDecodeCost), a JPEG of more than
// kMaxJpegScans scans (kTooManyJpegScans), one claiming more blocks than its
// bytes can hold (kJpegPictureBeyondFileSize), and one whose scans walk more
// blocks than its size allows (kJpegScansBeyondFileSize). Checked before a
// decode allocates anything.
Status checkJpegDecodeBounds(ByteSpan jpeg);

// One pixel decode by libjpeg (libjpeg-turbo's libjpeg interface).
struct JpegPixelDecode {
    ByteSpan bytes;
    // Set by a caller that has had checkJpegDecodeBounds pass these bytes
    // already (a walk over a photo's megabytes is not repeated).
    bool boundsChecked = false;
    // The DCT scale, numerator of eighths: 1 (1/8) ... 16 (2/1).
    int scaleEighths = 8;
    // Where the R, G, B rows go, tightly packed, for the width and height the
    // scale gives (checked). Emptied and its room reserved once the bounds
    // and the stop have been asked (std::bad_alloc escapes when it cannot
    // be), then grown a band of rows at a time just before the library writes
    // them: the picture's memory is touched only as the decode reaches it,
    // and a stop is asked at every row in between.
    std::vector<std::uint8_t>* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A warning (corrupt data, a file cut short) fails the decode with its
    // text; otherwise the decode goes on, the missing part grey.
    bool stopOnWarning = true;
    // Asked before anything is allocated, at every scan and every row of
    // blocks read and written (while a progressive file's scans are read,
    // too); a stop fails the decode with kJpegDecodeCancelled.
    FileReadCancellation stop;
};

// Decodes as TurboJPEG's tjDecompress2 does with the same scale (same
// library code, same DCT and upsampling), but through libjpeg's own
// interface, which TurboJPEG 2.x does not open: checkJpegDecodeBounds first
// (unless boundsChecked), then the library, whose progress monitor counts
// the scans read (refusing the one past kMaxJpegScans, should the markers
// have hidden it) and asks `stop`. Errors leave the library by a jump back
// here and never print. Failures: checkJpegDecodeBounds's, the library's
// text, kTooManyJpegScans, kJpegDecodeCancelled, "decoded size differs from
// the expected size". Any thread; nothing is shared.
Status decompressJpegPixels(const JpegPixelDecode& decode);

} // namespace zorvik
