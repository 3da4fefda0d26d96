#pragma once

#include "ZorvikCore/Caches/EncodedCacheReader.h"
#include "ZorvikCore/Caches/EncodedCacheWriter.h"

#include <QImage>

#include <cstdint>

namespace zorvik::app {

// The PNG images inside "ZVIMGV01" entries (EncodedImageCache.h), streamed
// into and out of the disk cache's writer and reader without a copy of the
// whole image file.
namespace encodedImagePng {

// Appends `image` to the payload as one PNG file (zlib level 1: a preview
// encodes about ten times and decodes about three times faster than at Qt's
// default, for a somewhat larger entry). An image whose every pixel is
// opaque is written without alpha. Throws EncodedDiskCacheError
// (invalidPayload) when Qt cannot write it; a failed append is kept by the
// writer, which then fails the store.
void write(const QImage& image, EncodedCacheWriter& writer);

// Decodes the PNG file at payload bytes [offset, offset + count), which must
// be width x height pixels. Before decoding, a walk over its chunks checks
// what Qt does not report: the signature, IHDR first with this size and bit
// depth 8, no animation (acTL), no EXIF (eXIf) orientation other than 1, and
// an IEND inside the range. Throws EncodedDiskCacheError (invalidPayload)
// for any failed check or decode, or the reader's own error. The image comes
// back as Qt decodes it (Format_RGB32 without alpha, Format_ARGB32 with),
// colour space included.
QImage read(const EncodedCacheReader& reader, std::int64_t offset, std::int64_t count,
            std::int64_t width, std::int64_t height);

} // namespace encodedImagePng

} // namespace zorvik::app
