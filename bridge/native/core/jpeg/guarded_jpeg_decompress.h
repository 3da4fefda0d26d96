#pragma once

#include "native/core/io/file_view.h"
#include "native/core/jpeg/jpeg_markers.h"
#include "native/core/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvik {

// The most scans a JPEG may have before its decode is refused. A camera's
// progressive JPEG has about ten (libjpeg's standard progression has ten, an
// optimised one a few more); each scan may walk the whole picture again, so
// a file of a few hundred kilobytes repeating one scan 20,000 times would
// otherwise hold a decode for tens of seconds. 500 is also the limit
// libjpeg-turbo's own tools and later TurboJPEG versions offer.
inline constexpr int kMaxJpegScans = 500;

// The failure of a decode that met its limit, and of one that was stopped.
inline constexpr std::string_view kTooManyJpegScans =
    "too many progressive scans (more than 500), which no camera writes";
inline constexpr std::string_view kJpegDecodeCancelled = "JPEG decode cancelled";

// One pixel decode by libjpeg (libjpeg-turbo's libjpeg interface).
struct JpegPixelDecode {
    ByteSpan bytes;
    // The DCT scale, numerator of eighths: 1 (1/8) ... 16 (2/1).
    int scaleEighths = 8;
    // Where the R, G, B rows go: `height` rows of `stride` bytes, each at
    // least width * 3, for the width and height the scale gives (checked).
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A warning (corrupt data, a file cut short) fails the decode with its
    // text; otherwise the decode goes on, the missing part grey.
    bool stopOnWarning = true;
    // Asked at every scan and every row of blocks read and written; a stop
    // fails the decode with kJpegDecodeCancelled.
    FileReadCancellation stop;
};

// Decodes as TurboJPEG's tjDecompress2 does with the same scale (same
// library code, same DCT and upsampling), but through libjpeg's own
// interface, which TurboJPEG 2.x does not open: its progress monitor counts
// the scans read and asks `stop`, and refuses a JPEG with more than
// kMaxJpegScans scans (kTooManyJpegScans) as soon as the next one starts.
// Errors leave the library by a jump back here and never print. Failures:
// the library's text, kTooManyJpegScans, kJpegDecodeCancelled, "decoded size
// differs from the expected size". Any thread; nothing is shared.
Status decompressJpegPixels(const JpegPixelDecode& decode);

} // namespace zorvik
