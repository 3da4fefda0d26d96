// The bars' shared pieces, painted offscreen with the fonts the program
// finds on the system (a Latin font and the Chinese one it falls back to).

#include "ZorvikApp/ViewKit/FrameParts.h"

#include <QImage>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace frame_parts_test {

// The lowest pixel row holding ink of an elided label painted with `text`
// at its own size, or -1 when nothing was drawn.
int lowestInkRow(const QString& text) {
    app::ElidedLabel label;
    label.setTextColour(Qt::black);
    label.setFullText(text);
    label.resize(label.sizeHint());
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    label.render(&image);
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                return y;
            }
        }
    }
    return -1;
}

// A folder named in Chinese made the line taller (the fallback font's line
// box), which pushed the underscore of "婚礼 2024_selected" out of the
// output bar: it read "婚礼 2024 selected".
TEST(ElidedLabel, AChineseNameKeepsTheLineOnTheLabelsOwnBaseline) {
    const int latin = lowestInkRow(QStringLiteral("2024_selected"));
    ASSERT_GE(latin, 0);
    EXPECT_EQ(lowestInkRow(QStringLiteral("婚礼 2024_selected")), latin);
    EXPECT_EQ(lowestInkRow(QStringLiteral("~/Pictures/Zorvik/新娘_selected")), latin);
}

} // namespace frame_parts_test
} // namespace zorvik::test
