#pragma once

#include "ZorvikApp/Images/JpegScanCount.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <span>

// One JPEG pixel decode through libjpeg (libjpeg-turbo's own interface: the
// same code and SIMD that TurboJPEG and Qt's JPEG reader run) that can be
// bounded and stopped. TurboJPEG 2.x and Qt's reader offer neither, and a
// progressive JPEG may repeat a scan any number of times, about 20 bytes
// each, every repeat walking the whole picture again. libjpeg's progress
// monitor, called as each scan is read and before each row of blocks is read
// or written, refuses a JPEG of more than maximumScans scans as its next one
// starts and ends the decode as soon as `cancelled` says so, within one row
// of blocks. Before that, and before anything is allocated, the file's
// markers are walked (JpegScanCount::verdict): a JPEG of more scans than the
// limit, or of more scans or blocks than its size can hold, is refused.
// Errors leave the library by a jump back here and never print; warnings
// (corrupt data, a file cut short) are silent and the decode goes on, grey
// where data is missing, as TurboJPEG and Qt's reader go on by default.
// Blocking; any thread; nothing is shared.
namespace zorvik::app::GuardedJpegDecode {

// The most scans decode takes, counted by the markers before anything is
// decoded (a camera's progressive JPEG has about ten scans).
inline constexpr int maximumScans = JpegScanCount::maximumScans;

// tooManyScans: more than maximumScans, or more than the file's size allows.
enum class Outcome { decoded, failed, tooManyScans, cancelled };

// How the pixels are laid out and tagged.
enum class Style {
    // As TurboJPEG decodes into BGRA: RGB32 (alpha 0xFF) for colour and grey
    // JPEGs alike, at full size, untagged.
    turboJpeg,
    // As Qt's JPEG reader reads with a scaled size: grey JPEGs as
    // Grayscale8, others RGB32; with `scaledSize` set, decoded at the DCT
    // scale (n/8) Qt's reader picks and smoothed to that size as it does;
    // tagged with the colour space of the APP2 "ICC_PROFILE" segments put
    // together in file order, the comments as texts and the JFIF density, as
    // Qt's reader tags them.
    qtReader,
};

struct Options {
    Style style = Style::turboJpeg;
    // qtReader only; invalid: full size.
    QSize scaledSize;
    // Makes the image to decode into, of the decoded size and format (its
    // contents are all written); a null image fails the decode. Empty:
    // QImageIOHandler::allocateImage, which keeps Qt's allocation limit.
    std::function<QImage(QSize, QImage::Format)> allocate;
    // Asked at every scan and before every row of blocks; true ends the
    // decode as cancelled. Must not throw. Empty: never.
    std::function<bool()> cancelled;
};

struct Decoded {
    Outcome outcome = Outcome::failed;
    // The whole image once decoded; null otherwise.
    QImage image;
};

// Colour JPEGs become RGB32 with alpha 0xFF; CMYK and YCCK ones are converted
// as Qt's reader converts them (each of C, M and Y times K / 255, stored as
// RGB), in both styles. Bytes that do not start as a JPEG fail.
Decoded decode(std::span<const std::uint8_t> jpeg, const Options& options);

} // namespace zorvik::app::GuardedJpegDecode
