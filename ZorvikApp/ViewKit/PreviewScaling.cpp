/*
 * Scales a preview to device pixels, either whole inside the frame or cropped to cover it.
 * scaledPreview() picks the source part and target size, halves the part while it is at least
 * twice the target, and leaves the remainder to Qt's smooth scaling.
 */
#include "ZorvikApp/ViewKit/PreviewScaling.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zorvik::app {

namespace {

// Both hold four 8-bit channels in 32 bits, as mean() needs. Straight-alpha ARGB32 is left out,
// since a plain mean would mix in the colours of transparent pixels.
bool averagesByChannel(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// The rounded mean of four pixels, each of their bytes apart: the upper six
// bits and the lower two of each byte are summed separately, so no sum
// carries into the next byte.
std::uint32_t mean(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    constexpr std::uint32_t low = 0x03030303U;
    constexpr std::uint32_t high = 0x3F3F3F3FU;
    const std::uint32_t upper =
        ((a >> 2) & high) + ((b >> 2) & high) + ((c >> 2) & high) + ((d >> 2) & high);
    // Adding 2 before the shift rounds to nearest, and the final mask drops bits shifted in from
    // the next byte. Bytes 255, 255, 255, 254 give upper 252 and lower 13 >> 2 = 3, so 255.
    const std::uint32_t lower =
        (((a & low) + (b & low) + (c & low) + (d & low) + 0x02020202U) >> 2) & low;
    return upper + lower;
}

} // namespace

// Needs a 32-bit format; an odd last row or column is dropped.
QImage halvedPreview(const QImage& image) {
    const int width = image.width() / 2;
    const int height = image.height() / 2;
    QImage half(width, height, image.format());
    for (int y = 0; y < height; ++y) {
        const auto* upper = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y));
        const auto* lower = reinterpret_cast<const std::uint32_t*>(image.constScanLine(2 * y + 1));
        auto* out = reinterpret_cast<std::uint32_t*>(half.scanLine(y));
        for (int x = 0; x < width; ++x) {
            out[x] = mean(upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]);
        }
    }
    return half;
}

QImage scaledPreview(const QImage& image, QSize device, bool fill) {
    if (image.isNull() || device.isEmpty()) {
        return {};
    }
    QRect shown = image.rect();
    QSize target = image.size().scaled(device, Qt::KeepAspectRatio);
    if (fill) {
        // The centred part of the image with the frame's aspect.
        const double scale = std::max(static_cast<double>(device.width()) / image.width(),
                                      static_cast<double>(device.height()) / image.height());
        // A 512 x 341 image filling 100 x 100 has scale 0.293, so the centred 341 x 341 part is
        // taken. The clamp keeps rounding from giving zero or more than the image has.
        const int width =
            std::clamp(static_cast<int>(std::lround(device.width() / scale)), 1, image.width());
        const int height =
            std::clamp(static_cast<int>(std::lround(device.height() / scale)), 1, image.height());
        shown = QRect((image.width() - width) / 2, (image.height() - height) / 2, width, height);
        target = device;
    }
    // Fitting a very long, thin image can round its short side to 0.
    target = target.expandedTo(QSize(1, 1));
    QImage part = shown == image.rect() ? image : image.copy(shown);
    if (averagesByChannel(part.format())) {
        // Both sides must allow it, so halving never undershoots the target: 341 becomes 170 for a
        // target of 100, then stops.
        while (part.width() >= 2 * target.width() && part.height() >= 2 * target.height()) {
            part = halvedPreview(part);
        }
    }
    if (part.size() == target) {
        return part;
    }
    return part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace zorvik::app
