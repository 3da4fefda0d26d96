#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "ZorvikApp/Engine/DescriptorImageSource.h"
#include "ZorvikApp/Engine/NativePhotoImages.h"
#include "ZorvikApp/Images/GuardedJpegDecode.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"
#include "ZorvikCore/Runtime/CancellationError.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace zorvik::app::ThumbnailDecoder {

namespace {

// Qt's reader turning a picture for its EXIF orientation: mirrors first,
// then a quarter turn, each keeping the format and the metadata.
QImage transformAsQtReader(QImage image, QImageIOHandler::Transformations transformation) {
    if (transformation == QImageIOHandler::TransformationRotate270) {
        return image.transformed(QTransform().rotate(270));
    }
    const bool mirror = transformation & QImageIOHandler::TransformationMirror;
    const bool flip = transformation & QImageIOHandler::TransformationFlip;
    if (mirror || flip) {
        image = std::move(image).mirrored(mirror, flip);
    }
    if (transformation & QImageIOHandler::TransformationRotate90) {
        image = image.transformed(QTransform().rotate(90));
    }
    return image;
}

// What `reader` reads at most `maximum` pixels a side (applying the
// container's orientation when asked). A JPEG, told as Qt's reader tells one,
// is decoded from `bytes` by libjpeg with the stop of `cancellation`, into
// the picture Qt's reader gives of it; anything else by the reader itself.
QImage readScaled(QImageReader& reader, std::span<const std::uint8_t> bytes, int maximum,
                  bool applyOrientation, const NativeFocusRequest* cancellation) {
    reader.setAutoTransform(applyOrientation);
    const QSize size = reader.size();
    QSize scaled;
    if (size.isValid()) {
        if (const QSize bounded = boundedSize(size, maximum); bounded != size) {
            scaled = bounded;
        }
    }
    if (reader.format() != "jpeg") {
        if (scaled.isValid()) {
            reader.setScaledSize(scaled);
        }
        return reader.read();
    }
    GuardedJpegDecode::Options options;
    options.style = GuardedJpegDecode::Style::qtReader;
    options.scaledSize = scaled;
    if (cancellation != nullptr) {
        options.cancelled = [cancellation] {
            return cancellation->canceled();
        };
    }
    GuardedJpegDecode::Decoded decoded = GuardedJpegDecode::decode(bytes, options);
    if (decoded.outcome == GuardedJpegDecode::Outcome::cancelled) {
        throw CancellationError();
    }
    if (decoded.outcome != GuardedJpegDecode::Outcome::decoded) {
        return {};
    }
    if (!applyOrientation) {
        return std::move(decoded.image);
    }
    return transformAsQtReader(std::move(decoded.image), reader.transformation());
}

// Asked once more before a picture is handed over: after the last row of
// blocks a large photo is still scaled and turned, and a stop that came
// meanwhile ends the decode as one that came during it.
void throwIfCancelled(const NativeFocusRequest* cancellation) {
    if (cancellation != nullptr && cancellation->canceled()) {
        throw CancellationError();
    }
}

} // namespace

QSize boundedSize(QSize size, int maximum) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= maximum || longest <= 0) {
        return size;
    }
    const double scale = static_cast<double>(maximum) / longest;
    const auto side = [scale, maximum](int length) {
        return std::clamp(static_cast<int>(std::lround(length * scale)), 1, maximum);
    };
    return QSize(side(size.width()), side(size.height()));
}

QImage orient(const QImage& image, int exif) {
    if (exif < 2 || exif > 8 || image.isNull()) {
        return {};
    }
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto turned = [](const QImage& from, int degrees) {
        return from.transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    };
    switch (exif) {
    case 2:
        return source.mirrored(true, false);
    case 3:
        return source.mirrored(true, true);
    case 4:
        return source.mirrored(false, true);
    case 5:
        // Transpose: a mirror, then a quarter turn anticlockwise.
        return turned(source.mirrored(true, false), 270);
    case 6:
        return turned(source, 90);
    case 7:
        // Transverse: a mirror, then a quarter turn clockwise.
        return turned(source.mirrored(true, false), 90);
    default:
        return turned(source, 270);
    }
}

std::shared_ptr<const ThumbnailBitmap> decode(const SourceInput& input, int maximum,
                                              const NativeFocusRequest* cancellation) {
    const tracing::Interval interval("Thumbnail.Decode");
    const auto kind = assetMemberKind(input.proof().lease->request().path);
    if (kind != AssetMemberKind::raw) {
        const SourceInputData data = input.data();
        QImage image = readScaled(DescriptorImageSource::make(input)->reader(), data.bytes, maximum,
                                  true, cancellation);
        if (image.isNull()) {
            return nullptr;
        }
        throwIfCancelled(cancellation);
        return ThumbnailBitmap::make(std::move(image));
    }

    const auto preview = EngineBridge::rawPreview(input);
    if (!preview) {
        return nullptr;
    }
    const std::span<const std::uint8_t> previewBytes(preview->owner.get(), preview->size);
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(preview->owner.get()),
                                               static_cast<qsizetype>(preview->size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = readScaled(reader, previewBytes, maximum, false, cancellation);
    if (image.isNull()) {
        return nullptr;
    }
    const int orientation = zorvik_raw_orientation_snapshot(input.snapshot());
    if (orientation != 1) {
        throwIfCancelled(cancellation);
        image = orient(image, orientation);
        if (image.isNull()) {
            return nullptr;
        }
    }
    throwIfCancelled(cancellation);
    return ThumbnailBitmap::make(std::move(image));
}

} // namespace zorvik::app::ThumbnailDecoder
