/*
 * Shows the picker window and checks its title and size, then that Ctrl+Q ends the event loop with
 * exit code 0. The main function below creates the one QApplication that application() hands to
 * the tests.
 */
#include "ZorvikApp/Shell/PickerWindow.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QApplication& application() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

TEST(PickerWindow, OpensAtItsSizeWithItsTitle) {
    application();
    zorvik::app::PickerWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Zorvik"));
    EXPECT_EQ(window.size(), QSize(740, 540));
}

TEST(PickerWindow, ControlQQuits) {
    auto& app = application();
    zorvik::app::PickerWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // quit() ends the event loop; run one so the queued quit is delivered.
    QTimer::singleShot(0, &window,
                       [&window] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    // Keeps a shortcut that does nothing from hanging the run: after five seconds the loop ends
    // with 2, which fails the check for 0.
    QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace

int main(int argc, char** argv) {
    // Test discovery runs this binary without CTest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Has to come before QApplication is constructed, because the constructor loads the
        // platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
