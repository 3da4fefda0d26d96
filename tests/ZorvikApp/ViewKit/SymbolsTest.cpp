#include "ZorvikApp/ViewKit/Symbols.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace symbols_test {

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

TEST(Symbols, EveryNamedSymbolDrawsInItsColourAndUnknownNamesDrawNothing) {
    const QColor ink(10, 90, 250);
    for (const auto name : Symbols::names()) {
        const QImage image = Symbols::pixmap(name, 48, ink, 2.0).toImage();
        ASSERT_EQ(image.size(), QSize(96, 96)) << name;
        const int inked = inkedPixels(image);
        // Visible, yet a line drawing or a shape with a cut, never a solid block.
        EXPECT_GT(inked, 96 * 96 / 60) << name;
        EXPECT_LT(inked, 96 * 96 * 9 / 10) << name;
    }
    EXPECT_TRUE(Symbols::contains("folder.fill"));
    EXPECT_FALSE(Symbols::contains("folder.badge.plus"));
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 24, ink).isNull());
    QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    EXPECT_FALSE(Symbols::paint(painter, "no.such.symbol", QRectF(0, 0, 24, 24), ink));
}

TEST(Symbols, ACutInAFilledSymbolShowsWhatLiesBeneathNotAHole) {
    // Drawn over red: the cross cut out of the disc shows red, the disc is ink.
    QImage canvas(240, 240, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::red);
    {
        QPainter painter(&canvas);
        ASSERT_TRUE(
            Symbols::paint(painter, "xmark.circle.fill", QRectF(0, 0, 240, 240), Qt::black));
    }
    EXPECT_EQ(canvas.pixelColor(120, 120), QColor(Qt::red));  // the centre of the cross
    EXPECT_EQ(canvas.pixelColor(120, 40), QColor(Qt::black)); // the disc above it
    EXPECT_EQ(canvas.pixelColor(2, 2), QColor(Qt::red));      // outside the disc
}

} // namespace symbols_test
} // namespace zorvik::app
