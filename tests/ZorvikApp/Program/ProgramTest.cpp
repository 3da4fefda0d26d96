// The program as a user runs it: one instance per user, the picker at
// launch, Quit with only the picker. Each test builds the program exactly as
// main() does, in a private home.

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/ProjectCommands.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::app {
namespace program_test {

// A private home whose runtime folder holds the program's socket.
class ProgramHome {
public:
    ProgramHome() : runtime_(home_.home() / "run") {
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        variable_.set("XDG_RUNTIME_DIR", runtime_.string());
    }

private:
    test::TemporaryHome home_;
    std::filesystem::path runtime_;
    test::ScopedEnvironment variable_;
};

QApplication& application() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

TEST(Program, LaunchShowsOnlyThePickerAndASecondLaunchReopensIt) {
    ProgramHome home;
    ZorvikApp program(application());
    ASSERT_TRUE(program.start());
    ASSERT_NE(program.picker(), nullptr);
    EXPECT_TRUE(program.picker()->isVisible());
    EXPECT_EQ(program.picker()->size(), QSize(740, 540));
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The picker starts the store's start-up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.store()->ready.value(); }, 30000));

    program.dismissPicker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.picker() == nullptr; }));

    // The second launch finds this one, asks it to reopen and exits.
    QProcess second;
    second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    second.start(QStringLiteral(ZORVIK_APP_BINARY), {});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.picker() != nullptr; }));
    EXPECT_TRUE(program.picker()->isVisible());
}

TEST(Program, QuitWithOnlyThePickerExitsAtOnce) {
    ProgramHome home;
    ZorvikApp program(application());
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.store()->ready.value(); }, 30000));
    QTimer::singleShot(0, program.picker(), [&program] {
        QTest::keyClick(program.picker(), Qt::Key_Q, Qt::ControlModifier);
    });
    QTimer::singleShot(20000, &application(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace program_test
} // namespace zorvik::app
