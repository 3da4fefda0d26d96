// The main() of the program's widget tests: one QApplication on main's stack,
// drawn as the program draws. Offscreen tests get a 1920 x 1080 screen (Qt's
// default offscreen screen is smaller than a project window's minimum);
// screenshot tests run on Xvfb, where the desktop's palette is made dark
// first so a picture proves the program's own palette wins.
#include "ZorvikApp/Shell/ApplicationAppearance.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"

namespace {

const char offscreenConfiguration[] = R"({"screens": [{"name": "screen", "x": 0, "y": 0,
    "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

QPalette darkDesktopPalette() {
    QPalette palette;
    const QColor window(32, 32, 36);
    const QColor text(230, 230, 230);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, QColor(20, 20, 22));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

} // namespace

int main(int argc, char** argv) {
    // Test discovery runs this binary without CTest's environment.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        platform = "offscreen";
    }
    QTemporaryDir configuration;
    if (platform == "offscreen" && configuration.isValid()) {
        const QString path = QDir(configuration.path()).filePath(QStringLiteral("offscreen.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(offscreenConfiguration);
            file.close();
            platform += ":configfile=" + QFile::encodeName(path);
        }
    }
    qputenv("QT_QPA_PLATFORM", platform);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    if (!platform.startsWith("offscreen")) {
        QApplication::setPalette(darkDesktopPalette());
    }
    zorvik::app::applyAppearance(application);
    zorvik::test::initTests(&argc, argv);
    return zorvik::test::runTests();
}
