#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include "tests/ZorvikApp/support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace application_appearance_screenshot_test {

// The test's main made the desktop palette dark before the program's
// appearance was applied: a window of the program is still drawn on paper
// with dark text.
TEST(ApplicationAppearanceScreenshot, AWindowIsDrawnOnPaperUnderADarkDesktopPalette) {
    QWidget window;
    window.resize(320, 120);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("还没有最近文件夹"));
    layout->addWidget(label);
    const QImage image = test::takeScreenshot(window, "appearance-paper");

    EXPECT_TRUE(test::sameColour(test::pixelAt(image, {4, 4}), PhotoUIStyle::paper()))
        << test::pixelAt(image, {4, 4}).name().toStdString();
    // The label's text is drawn darker than its paper somewhere.
    const QRect text = label->geometry();
    int darkest = 255;
    for (int y = text.top(); y < text.bottom(); ++y) {
        for (int x = text.left(); x < text.right(); ++x) {
            darkest = std::min(darkest, test::pixelAt(image, {x, y}).lightness());
        }
    }
    EXPECT_LT(darkest, 100);
}

} // namespace application_appearance_screenshot_test
} // namespace zorvik::app
