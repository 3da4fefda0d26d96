// The small pictures' scaled copies: the size and the part of the preview
// they show, and that the cheap halving gives Qt's smooth scale's picture.

#include "ZorvikApp/ViewKit/PreviewScaling.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zorvik::app {
namespace {

// A preview-like picture: gradients with grain, and waves a few dozen pixels
// long, so both a shift and a lost average show.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525U + 1013904223U;
            const int grain = static_cast<int>(noise >> 30) - 2;
            const double wave = std::sin(x / 7.0) * std::cos(y / 9.0);
            line[x] = qRgb(std::clamp(x * 255 / width + grain, 0, 255),
                           std::clamp(y * 255 / height + grain, 0, 255),
                           static_cast<int>(std::lround(128 + 100 * wave)));
        }
    }
    return image;
}

// The mean and the largest difference of two equal-sized pictures, over
// every channel of every pixel.
std::pair<double, int> difference(const QImage& a, const QImage& b) {
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                sum += std::abs(d);
                largest = std::max(largest, std::abs(d));
            }
        }
    }
    return {sum / (3.0 * a.width() * a.height()), largest};
}

TEST(PreviewScaling, HalvingAveragesEachBlockChannelByChannel) {
    QImage image(3, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 255, 10));
    image.setPixel(1, 0, qRgb(1, 255, 20));
    image.setPixel(0, 1, qRgb(2, 254, 30));
    image.setPixel(1, 1, qRgb(3, 255, 41));
    image.setPixel(2, 0, qRgb(99, 99, 99));
    image.setPixel(2, 1, qRgb(99, 99, 99));
    const QImage half = halvedPreview(image);
    ASSERT_EQ(half.size(), QSize(1, 1)) << "the odd last column is left out";
    // (0+1+2+3)/4 = 1.5 and (10+20+30+41)/4 = 25.25 rounded; 254.75 rounded.
    EXPECT_EQ(half.pixel(0, 0), qRgb(2, 255, 25));
}

// Each row: the preview, the frame, fit or fill. The copy has the size Qt's
// aspect rules give and looks like Qt's own smooth scale, cut as it cuts.
TEST(PreviewScaling, CopiesMatchQtsSmoothScaleOfTheShownPart) {
    struct Case {
        const char* name;
        QSize preview;
        QSize device;
        bool fill;
    };
    const Case cases[] = {
        {"filmstrip: landscape filling a square", {512, 341}, {136, 136}, true},
        {"grid: landscape fitting a square", {512, 341}, {200, 200}, false},
        {"portrait filling a wide frame", {341, 512}, {180, 90}, true},
        {"exactly half", {512, 384}, {256, 192}, false},
        {"a quarter, halved twice", {512, 384}, {128, 96}, true},
        {"larger than the preview", {512, 341}, {700, 700}, true},
        {"hardly smaller", {512, 341}, {500, 500}, false},
    };
    for (const Case& row : cases) {
        const QImage image = pattern(row.preview.width(), row.preview.height());
        const QImage copy = scaledPreview(image, row.device, row.fill);
        // What Qt's own smooth scale makes of the same frame.
        QImage expected = image.scaled(
            row.device, row.fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio,
            Qt::SmoothTransformation);
        if (row.fill) {
            expected = expected.copy((expected.width() - row.device.width()) / 2,
                                     (expected.height() - row.device.height()) / 2,
                                     row.device.width(), row.device.height());
        }
        if (copy.size() != expected.size()) {
            ADD_FAILURE() << row.name << ": " << copy.width() << " x " << copy.height()
                          << " instead of " << expected.width() << " x " << expected.height();
            continue;
        }
        // The copy may lie up to a source pixel apart from Qt's at its far
        // edge (an odd last column is left out when halving): a few levels
        // on average, more where the waves are steepest. A wrong part or a
        // lost average is tens of levels off.
        const auto [mean, largest] = difference(copy, expected.convertToFormat(copy.format()));
        EXPECT_LE(mean, 3.0) << row.name;
        EXPECT_LE(largest, 32) << row.name;
    }
}

// Fill keeps the middle: a wide preview whose outer thirds are red and blue
// shows only its green middle in a square.
TEST(PreviewScaling, FillCutsTheOverflowEvenlyFromBothSides) {
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(Qt::green);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
            image.setPixel(599 - x, y, qRgb(0, 0, 255));
        }
    }
    const QImage copy = scaledPreview(image, {50, 50}, true);
    ASSERT_EQ(copy.size(), QSize(50, 50));
    for (const QPoint at : {QPoint(1, 25), QPoint(25, 25), QPoint(48, 25)}) {
        const QColor colour = copy.pixelColor(at);
        EXPECT_GT(colour.green(), 200) << at.x();
        EXPECT_LT(colour.red() + colour.blue(), 60) << at.x();
    }
    const QImage whole = scaledPreview(image, {50, 50}, false);
    ASSERT_EQ(whole.size(), QSize(50, 16)) << "fit keeps all of it";
    EXPECT_GT(whole.pixelColor(1, 8).red(), 200);
    EXPECT_GT(whole.pixelColor(48, 8).blue(), 200);
}

} // namespace
} // namespace zorvik::app
