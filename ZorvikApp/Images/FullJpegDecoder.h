#pragma once

#include <QImage>

#include <cstdint>
#include <span>

// The full-resolution decode of an ordinary JPEG for the detail canvas:
// TurboJPEG straight into the pixels the canvas paints (32-bit RGB, alpha
// 0xFF), turned upright by the photo's EXIF orientation, tagged with the
// file's own ICC profile when it has an RGB one and with sRGB otherwise.
//
// Why not Qt's reader: a 24-megapixel photo is about 96 MB of pixels, and
// most of a decode's cost went to first touching freshly mapped memory page by
// page (and to a second copy for the turn and the format change). Pixels here
// live in memory mapped on its own, 2 MiB aligned and advised for huge pages,
// and are unmapped when the last QImage sharing them goes; an upright image
// needs one pass more, into a second such buffer.
//
// A null image means "not this way": a JPEG TurboJPEG does not decode into
// RGB (CMYK, 12-bit or lossless frames), a broken file, or an EXIF
// orientation outside 1 ... 8 (0 and 9 included); the caller then takes its
// general road, which refuses what it cannot show. Blocking; any thread.
namespace zorvik::app::FullJpegDecoder {

QImage decode(std::span<const std::uint8_t> jpeg, int orientation);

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
