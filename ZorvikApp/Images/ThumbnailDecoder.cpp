#include "ZorvikApp/Images/ThumbnailDecoder.h"

#include "ZorvikApp/Engine/DescriptorImageSource.h"
#include "ZorvikApp/Engine/NativePhotoImages.h"
#include "ZorvikApp/Images/JpegScanCount.h"

#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/ProjectModel/AssetMemberKind.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace zorvik::app::ThumbnailDecoder {

namespace {

QImage readScaled(QImageReader& reader, int maximum, bool applyOrientation) {
    reader.setAutoTransform(applyOrientation);
    const QSize size = reader.size();
    if (size.isValid()) {
        const QSize bounded = boundedSize(size, maximum);
        if (bounded != size) {
            reader.setScaledSize(bounded);
        }
    }
    return reader.read();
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

std::shared_ptr<const ThumbnailBitmap> decode(const SourceInput& input, int maximum) {
    const tracing::Interval interval("Thumbnail.Decode");
    const auto kind = assetMemberKind(input.proof().lease->request().path);
    // Qt's reader cannot be stopped: a JPEG (or RAW preview) of thousands of
    // scans is refused before it starts.
    if (kind != AssetMemberKind::raw) {
        if (JpegScanCount::tooMany(input.data().bytes)) {
            return nullptr;
        }
        QImage image = readScaled(DescriptorImageSource::make(input)->reader(), maximum, true);
        if (image.isNull()) {
            return nullptr;
        }
        return ThumbnailBitmap::make(std::move(image));
    }

    const auto preview = EngineBridge::rawPreview(input);
    if (!preview) {
        return nullptr;
    }
    if (JpegScanCount::tooMany({preview->owner.get(), preview->size})) {
        return nullptr;
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(preview->owner.get()),
                                               static_cast<qsizetype>(preview->size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = readScaled(reader, maximum, false);
    if (image.isNull()) {
        return nullptr;
    }
    const int orientation = zorvik_raw_orientation_snapshot(input.snapshot());
    if (orientation == 1) {
        return ThumbnailBitmap::make(std::move(image));
    }
    QImage upright = orient(image, orientation);
    if (upright.isNull()) {
        return nullptr;
    }
    return ThumbnailBitmap::make(std::move(upright));
}

} // namespace zorvik::app::ThumbnailDecoder
