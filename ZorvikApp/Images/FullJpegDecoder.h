#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

// The full-resolution decode of a JPEG for the detail canvas: libjpeg
// (GuardedJpegDecode, TurboJPEG's layout) straight into the pixels the canvas
// paints (32-bit RGB, alpha 0xFF; CMYK converted as Qt's reader converts it),
// turned upright by the photo's EXIF orientation, tagged with the file's own
// ICC profile when it has an RGB one and with sRGB otherwise. A decode stops
// within a row of blocks of a cancel, and refuses a JPEG of more than 500
// scans.
//
// Why not Qt's reader: a 24-megapixel photo is about 96 MB of pixels, and
// most of a decode's cost went to first touching freshly mapped memory page by
// page (and to a second copy for the turn and the format change). Pixels here
// live in memory mapped on its own, 2 MiB aligned and advised for huge pages,
// and are unmapped when the last QImage sharing them goes; an upright image
// needs one pass more, into a second such buffer.
//
// Nothing means "not this way": bytes that do not start as a JPEG, for the
// caller's general road. A null image: a JPEG that gives nothing, the same as
// Qt's reader would give after a whole decode (a broken file, frames libjpeg
// does not decode such as 12-bit or lossless ones, an image beyond Qt's
// allocation limit, an EXIF orientation outside 1 ... 8, 0 and 9 included),
// or one of more than 500 scans. Throws CancellationError once
// `cancellation` (absent: never) is cancelled before the image is handed
// over: before or during the decode or the turn after it.
// Blocking; any thread.
namespace zorvik::app::FullJpegDecoder {

std::optional<QImage> decode(std::span<const std::uint8_t> jpeg, int orientation,
                             const NativeFocusRequest* cancellation = nullptr);

// Whether `bytes` start as a JPEG (its start-of-image marker), as Qt's reader
// tells one.
bool isJpeg(std::span<const std::uint8_t> bytes);

// An uninitialised image of `width` x `height` in `format` (32 bits a pixel)
// over memory of its own, as above; null when the size is unusable or the
// memory cannot be mapped.
QImage allocate(int width, int height, QImage::Format format);

// `image` (32 bits a pixel) turned upright for EXIF `orientation` 2 ... 8
// into a new image from allocate(); null for any other value.
QImage orient(const QImage& image, int orientation);

// The ICC profile a JPEG carries in its APP2 "ICC_PROFILE" segments, put
// together in their order; empty when there is none or the chunks do not
// add up (a missing, repeated or out-of-range chunk number).
QByteArray iccProfile(std::span<const std::uint8_t> jpeg);

} // namespace zorvik::app::FullJpegDecoder
