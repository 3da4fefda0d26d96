/*
 * Renders a widget to an image, saves it as a PNG and returns it, so a test can probe the same
 * pixels that a person sees in the file. The other two functions read a colour at a widget
 * position and compare it with some slack.
 */
#include "tests/ZorvikApp/support/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <stdexcept>

namespace zorvik::test {

QImage takeScreenshot(QWidget& widget, const std::string& name) {
    if (!widget.isVisible()) {
        widget.show();
    }
    if (!QTest::qWaitForWindowExposed(widget.window())) {
        throw std::runtime_error("the window of screenshot " + name + " was never exposed");
    }
    // Layouts and queued refreshes settle over a few turns of the loop.
    for (int turn = 0; turn < 5; ++turn) {
        QApplication::processEvents();
    }
    QImage image = widget.grab().toImage();
    const char* folder = std::getenv("ZORVIK_SCREENSHOT_DIR");
    const QString directory =
        folder != nullptr ? QString::fromLocal8Bit(folder) : QDir::currentPath();
    // The result is not looked at here, since a folder that could not be made fails the save
    // below.
    QDir().mkpath(directory);
    const QString path =
        QDir(directory).filePath(QString::fromStdString(name) + QStringLiteral(".png"));
    if (!image.save(path, "PNG")) {
        throw std::runtime_error("could not save screenshot " + path.toStdString());
    }
    return image;
}

QColor pixelAt(const QImage& image, QPoint point) {
    // Points are in widget units and the image in device pixels: at a ratio of 2, (10, 5) reads
    // pixel (20, 10).
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(
        QPoint(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio)));
}

// Each channel must be within the tolerance by itself; alpha is not compared.
bool sameColour(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace zorvik::test
