// Quitting and closing with project windows open, in the program as main()
// builds it: two real projects of small photographs opened through the
// application store into real windows, sessions written to their databases.

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/MainThreadExecutor.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace zorvik::app {
namespace program_quit_test {

namespace fs = std::filesystem;
// In milliseconds, so one minute. It bounds the long waits below and also the forced exit in
// quitWithControlQ.
constexpr int kWait = 60000;

// A QApplication must exist before this is called, because the cast result is dereferenced
// directly.
QApplication& application() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// The program in a private home with two folders of three photos each,
// both opened into project windows.
class ProgramWithTwoWindows : public ::testing::Test {
protected:
    // The environment is complete before the program is constructed, so it never sees the real
    // home. Folders are opened only once the store reports ready, and the loop order fixes the
    // indexes: Morning is windows[0], Evening is windows[1].
    void SetUp() override {
        fs::create_directories(home.path() / "run");
        // The XDG rules require the runtime directory to be accessible by its owner alone, that
        // is, mode 0700.
        fs::permissions(home.path() / "run", fs::perms::owner_all);
        // With the XDG variables unset, standard lookups fall back to directories below HOME,
        // which is set to the temporary folder next.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            environment.unset(name);
        }
        environment.set("HOME", home.path().string());
        environment.set("XDG_RUNTIME_DIR", (home.path() / "run").string());
        program = std::make_unique<ZorvikApp>(application());
        ASSERT_TRUE(program->start());
        ASSERT_TRUE(QTest::qWaitFor([this] { return program->store()->ready.value(); }, kWait));
        for (const char* name : {"Morning", "Evening"}) {
            windows.push_back(open(makeFolder(name)));
            ASSERT_TRUE(windows.back());
        }
    }

    // Destroys the program while `windows` still holds the stores. Left to member order, `windows`
    // would be released first and the program after it.
    void TearDown() override { program.reset(); }

    // Writes IMG_0001.JPG to IMG_0003.JPG. Each has its own seed and a capture time one minute
    // after the last, so index 2 gives seed 2 and 10:02:00.
    fs::path makeFolder(const std::string& name) {
        const fs::path folder = home.path() / name;
        fs::create_directories(folder);
        for (int index = 1; index <= 3; ++index) {
            test::ExifBuilder exif;
            exif.dateTimeOriginal("2026:05:01 10:0" + std::to_string(index) + ":00");
            test::JpegOptions options;
            options.seed = static_cast<std::uint32_t>(index);
            options.exif = exif.app1Payload();
            const auto jpeg = test::makeJpeg(options);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the folder is handed to the program.
            std::ofstream(folder / ("IMG_000" + std::to_string(index) + ".JPG"), std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()),
                       static_cast<std::streamsize>(jpeg.size()));
        }
        return folder;
    }

    // Opens the folder as the picker does, into a window of the program.
    std::shared_ptr<WindowStore> open(const fs::path& folder) {
        std::optional<WindowID> shown;
        // The task is not awaited here. Its callback opens the window first and sets `shown`
        // afterwards, and the wait below runs the event loop until both have happened.
        spawnDetached(mainThread, program->store()->openChosenFolder(
                                      folder.string(), nullptr, [this, &shown](const WindowID& id) {
                                          program->openProjectWindow(id);
                                          shown = id;
                                      }));
        // `shown` is tested first because the window lookup dereferences it. A timeout gives null,
        // which SetUp turns into a failure.
        if (!QTest::qWaitFor([&] { return shown && program->projectWindow(*shown); }, kWait)) {
            return nullptr;
        }
        ProjectWindow* window = program->projectWindow(*shown);
        const auto store = window->store();
        // The new project's rules sheet is dismissed as the user would.
        auto* root = dynamic_cast<ProjectWindowRoot*>(window->centralWidget());
        // If no rules sheet becomes visible within kWait, the block is skipped and the store is
        // returned as it is. Once the sheet is up, creatingProject has to become false, otherwise
        // the result is null.
        if (store && root &&
            QTest::qWaitFor(
                [root] { return root->rulesSheet() && root->rulesSheet()->isVisible(); }, kWait)) {
            // Found by object name, so renaming the button means nothing is clicked and the wait
            // on creatingProject decides the outcome.
            auto* cancel =
                root->rulesSheet()->findChild<QPushButton*>(QStringLiteral("folder.rules.cancel"));
            if (cancel != nullptr) {
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
            if (!QTest::qWaitFor([&] { return !store->creatingProject.value(); }, kWait)) {
                return nullptr;
            }
        }
        return store;
    }

    // Reads the geometry back from the project's database rather than from the window's memory.
    // The tests call it after the project has closed. Without a saved session the fallback
    // snapshot has no geometry, so the result is empty.
    static std::optional<WindowGeometry> storedGeometry(const WindowStore& window) {
        const auto repository = window.project.value()->repository();
        return syncWait(repository->loadSession())
            .snapshot
            .value_or(WindowSessionSnapshot(window.project.value()->definition->id, window.id(),
                                            std::nullopt))
            .geometry;
    }

    // Puts the saver's generation at the largest 64-bit value, 9223372036854775807, which leaves
    // no higher number for the next save. The failing quit test relies on this to get its "Session
    // generation exhausted" error.
    void exhaust(WindowStore& window) {
        syncWait(window.saver()->setGenerationForTesting(std::numeric_limits<std::int64_t>::max()));
    }

    // Runs the event loop until the program exits; its exit code.
    // Ctrl+Q pressed in `target`, which the user has brought to the front.
    int quitWithControlQ(QWidget* target) {
        // The shortcut is sent only to an active window. The result -1 means activation failed,
        // which no caller can mistake for the expected exit code 0.
        target->activateWindow();
        if (!QTest::qWaitForWindowActive(target)) {
            return -1;
        }
        // A zero timer delivers the key once exec() is running. Pressed earlier, a quit could be
        // lost, since exit() has no effect before the event loop starts.
        QTimer::singleShot(0, target,
                           [target] { QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier); });
        // Ends a quit that never finishes with code 2, so the test fails instead of hanging.
        QTimer::singleShot(kWait, &application(), [] { QCoreApplication::exit(2); });
        return QApplication::exec();
    }

    // Declared first and therefore destroyed last, so the folder outlives everything that uses
    // files in it.
    test::TempDirectory home;
    test::ScopedEnvironment environment;
    MainThreadExecutor mainThread;
    std::unique_ptr<ZorvikApp> program;
    // These shared references keep the stores alive after their windows have gone, which lets the
    // tests inspect project and isClosing() after quitting.
    std::vector<std::shared_ptr<WindowStore>> windows;
};

TEST_F(ProgramWithTwoWindows, ControlQWritesBothSessionsThenClosesBothProjects) {
    // Sizes the debounced save has not written yet.
    program->projectWindow(windows[0]->id())->resize(1000, 700);
    // The two widths differ, 1000 and 1100, so a session stored under the wrong project would show
    // up in the final checks.
    program->projectWindow(windows[1]->id())->resize(1100, 750);
    // Makes sure the resize has reached the window's session in memory before the quit starts.
    ASSERT_TRUE(QTest::qWaitFor([this] { return windows[1]->session().geometry.has_value(); }));
    EXPECT_EQ(quitWithControlQ(program->projectWindow(windows[0]->id())), 0);
    for (const auto& window : windows) {
        EXPECT_FALSE(window->project.value()->valid());
        EXPECT_TRUE(window->isClosing());
    }
    EXPECT_EQ(storedGeometry(*windows[0])->width, 1000);
    EXPECT_EQ(storedGeometry(*windows[1])->width, 1100);
}

TEST_F(ProgramWithTwoWindows, AFailingQuitKeepsEverythingOpenOnceThenQuitsAllTheSame) {
    // Both windows are set to fail, so neither session can be written during the quit.
    exhaust(*windows[0]);
    exhaust(*windows[1]);
    program->openPicker();
    ProjectWindow* first = program->projectWindow(windows[0]->id());
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    // Sent without exec(), because this quit is expected to fail. The waits that follow process
    // the events.
    QTest::keyClick(first, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return program->store()->error.value().has_value(); }, kWait));
    EXPECT_EQ(*program->store()->error.value(), "Session generation exhausted");
    // Shown in the picker and in every project window; nothing closed.
    auto* pickerError = program->picker()->findChild<QLabel*>(QStringLiteral("project.error"));
    ASSERT_NE(pickerError, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerError->isVisible(); }));
    for (const auto& window : windows) {
        auto* root =
            dynamic_cast<ProjectWindowRoot*>(program->projectWindow(window->id())->centralWidget());
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([root] { return root->alert() != nullptr; }));
        EXPECT_TRUE(window->project.value()->valid());
        EXPECT_FALSE(window->isClosing());
    }

    // The user acknowledges the alert; the same failure again: every
    // project is closed and the program exits.
    auto* root = dynamic_cast<ProjectWindowRoot*>(first->centralWidget());
    // The alert must be acknowledged and the store's error cleared before the second attempt, so
    // that attempt starts from the same state as the first.
    QTest::mouseClick(root->alert()->findChild<QPushButton*>(QStringLiteral("project.alert.ok")),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !program->store()->error.value(); }));
    ASSERT_TRUE(QTest::qWaitFor([root] { return root->alert() == nullptr; }));
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    // Capturing starts only now, so the message found below must come from the second quit.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quitWithControlQ(first), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Session generation exhausted"),
              std::string::npos);
    for (const auto& window : windows) {
        EXPECT_FALSE(window->project.value()->valid());
    }
}

TEST_F(ProgramWithTwoWindows, ClosingTheLastWindowShowsThePickerAndKeepsRunning) {
    // The picker is removed first, so the one found at the end must have been opened by closing
    // the last window.
    program->dismissPicker();
    ASSERT_TRUE(QTest::qWaitFor([this] { return program->picker() == nullptr; }));
    for (const auto& window : windows) {
        program->projectWindow(window->id())->close();
    }
    // An empty window list shows that both closes have completed, not merely been requested.
    ASSERT_TRUE(QTest::qWaitFor([this] { return program->store()->windows->empty(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([this] { return program->picker() != nullptr; }));
    EXPECT_TRUE(program->picker()->isVisible());
    for (const auto& window : windows) {
        EXPECT_FALSE(window->project.value()->valid());
    }
}

} // namespace program_quit_test
} // namespace zorvik::app

namespace zorvik::app {
namespace program_quit_test {

TEST_F(ProgramWithTwoWindows, ThePickerKeepsShownFoldersAndRaisesTheirWindows) {
    program->openPicker();
    PickerWindow* picker = program->picker();
    // Both folders must be listed before their rows are looked up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program->store()->summaries->size() == 2; }, kWait));
    const ProjectID shown = windows[0]->project.value()->definition->id;
    // Row and delete button carry the project id in their object names, which ties each lookup to
    // the folder of windows[0].
    const QString row = QString::fromStdString("project.row." + shown.description());
    const QString remove = QString::fromStdString("project.delete." + shown.description());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return picker->findChild<QToolButton*>(remove) != nullptr; }));
    // The folder is still open in a window, so its record cannot be deleted. The tooltip says that
    // the record can be deleted after this folder is closed.
    const auto* button = picker->findChild<QToolButton*>(remove);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("关闭此文件夹后可删除记录"));

    // Opening the folder a minimised window shows raises that window, opens
    // no other, and closes the picker.
    ProjectWindow* window = program->projectWindow(windows[0]->id());
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }));
    QTest::mouseClick(picker->findChild<QPushButton*>(row), Qt::LeftButton);
    // The picker closing is the signal that the click was handled. `picker` must not be used after
    // this point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return program->picker() == nullptr; }, kWait));
    EXPECT_FALSE(window->isMinimized());
    // Still the two windows from SetUp, so the existing one was reused.
    EXPECT_EQ(program->store()->windows->size(), 2U);
}

} // namespace program_quit_test
} // namespace zorvik::app
