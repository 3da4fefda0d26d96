#pragma once

#include "ZorvikApp/Engine/NativeFocusRequest.h"
#include "ZorvikApp/Engine/SourceInput.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include <QImage>

#include <memory>

// Makes the downscaled pictures of the image services from frozen bytes:
// JPEG (and anything not recognised as RAW) as Qt's reader reads it, with the
// container's own orientation applied; camera RAW files only through their
// embedded JPEG preview, turned upright by the orientation the native
// library reads from the RAW file. JPEG pixels come from libjpeg through
// GuardedJpegDecode, the picture Qt's reader gives pixel for pixel (its DCT
// scale, smoothing, format and tags), but stoppable; other formats from Qt's
// reader. Scaling in the DCT when asked for a smaller size, a 512-pixel
// picture of a 24-megapixel photo never decodes the whole image. Blocking,
// stateless, any thread.
namespace zorvik::app::ThumbnailDecoder {

// A picture whose long side is at most `maximum` (never enlarged), upright,
// in Qt's display format; nothing when there is no decodable picture, a RAW
// file has no embedded preview or states an unknown orientation, or a JPEG
// has more than 500 scans. Throws CancellationError once `cancellation`
// (absent: never) is cancelled before the picture is handed over; a JPEG's
// decode, and a RAW file's preview, stop within a row of blocks.
std::shared_ptr<const ThumbnailBitmap> decode(const SourceInput& input, int maximum,
                                              const NativeFocusRequest* cancellation = nullptr);

// `image` redrawn as EXIF orientation `exif` says it is to be shown, pixel
// for pixel (mirrors and quarter turns, no smoothing), in
// Format_ARGB32_Premultiplied: W x H for 2-4, H x W for 5-8. A null image
// for any other orientation. 5 is the transpose and 7 the transverse: the
// stored pixel at (x, y) lands at (y, x) and (H-1-y, W-1-x).
QImage orient(const QImage& image, int exif);

// The size to ask a reader for: `size` bounded by maximum x maximum, keeping
// its aspect, never enlarged, each side at least 1.
QSize boundedSize(QSize size, int maximum);

} // namespace zorvik::app::ThumbnailDecoder
