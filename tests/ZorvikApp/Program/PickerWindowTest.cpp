// The project picker over a real application store in a private home: the
// start-up's progress, the empty state, the rows of recent folders, the
// delete buttons, the error area with Retry, and the window around it.

#include "tests/ZorvikApp/Stores/StoreTestSupport.h"
#include "tests/ZorvikApp/Stores/TestVolumeEvents.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"
#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Shell/WindowBridge.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/WindowShell/ProjectPickerView.h"

#include "ZorvikCore/Persistence/SQLiteConnection.h"
#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zorvik::app {
namespace picker_window_test {

namespace fs = std::filesystem;
using test::StoreRuntime;

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

QString labelText(const QWidget& root, const char* name) {
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label == nullptr ? QString() : label->text();
}

// An application store over a private home with the picker around it; the
// store's main thread is stepped by the test together with Qt's events.
class PickerOverStore : public ::testing::Test {
protected:
    PickerOverStore() {
        ProjectStoreServices services{runtime.runtime, clock,   preferences,
                                      noFaces,         noScore, nothing};
        store = ProjectAppStore::make(services, preloader, std::nullopt,
                                      (disk.path() / "Pictures").string(), nothing, {}, &events,
                                      test::withoutVolumeEvents());
    }

    ~PickerOverStore() override {
        delete window.data();
        do {
            runtime.runUntil([this] { return store.use_count() <= 1; });
        } while (runtime.main.runUntilIdle() > 0);
        // The stores end while the main executor still runs: a job left in
        // its queue could otherwise hold the last reference to a project
        // store, whose folder observer's thread would then post into the
        // executor as it is destroyed.
        store.reset();
        while (runtime.main.runUntilIdle() > 0) {
        }
    }

    ProjectPickerView& show() {
        ProjectPickerView::Environment environment{
            runtime.main,
            [this](const WindowID& id) { shownWindows.push_back(id); },
            [this] { window->close(); },
            [this] { ++appearances; },
            [this](std::function<void(const WindowID&)> completed) {
                chosen.push_back(std::move(completed));
            },
            [this](const ProjectSummary& summary, std::function<void(const WindowID&)> completed) {
                opened.push_back(summary.project.id);
                return !askStore ||
                       store->openFolderSummary(summary, nullptr, std::move(completed));
            },
            {}};
        view = new ProjectPickerView(store, preferences, environment);
        window = new PickerWindow(view);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        return *view;
    }

    bool pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            runtime.main.runUntilIdle();
            QCoreApplication::processEvents();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Settles the store and lets the view refresh.
    void settle() {
        ASSERT_TRUE(pump([this] { return store.use_count() <= 2; }));
        view->refresh();
    }

    ProjectSummary addProject(const std::string& name, double created) {
        const test::SampleProject sample = test::newProject(disk, name, Date{created});
        auto repository = syncWait(store->registry()->create(sample.project, sample.rules));
        return syncWait(repository->summary());
    }

    QPushButton* button(const QString& name) const { return window->findChild<QPushButton*>(name); }

    test::TemporaryHome home;
    test::TempDirectory disk;
    StoreRuntime runtime;
    FakeClock clock;
    InMemoryUserPreferences preferences;
    FocusModelPreloader preloader{runtime.main, nothing, {}};
    LifecycleEventHub events;
    std::shared_ptr<ProjectAppStore> store;
    ProjectPickerView* view = nullptr;
    QPointer<PickerWindow> window;
    std::vector<WindowID> shownWindows;
    int appearances = 0;
    std::vector<std::function<void(const WindowID&)>> chosen;
    std::vector<ProjectID> opened;
    // Whether a row's opening asks the store which projects its folder has
    // (else every row counts as opened).
    bool askStore = false;
};

TEST_F(PickerOverStore, OpensAtItsSizeAndShowsTheStartUpThenTheEmptyState) {
    show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvik"));
    EXPECT_EQ(window->size(), QSize(740, 540));
    EXPECT_EQ(appearances, 1);
    // Before the start-up ends: the progress and a disabled Open button.
    EXPECT_EQ(labelText(*window, "project.loading"), QStringLiteral("正在读取文件夹…"));
    EXPECT_TRUE(window->findChild<QWidget*>("project.loading")->isVisible());
    EXPECT_FALSE(button("project.create")->isEnabled());

    ASSERT_TRUE(pump([this] { return store->ready.value(); }));
    settle();
    EXPECT_FALSE(window->findChild<QWidget*>("project.loading")->isVisible());
    EXPECT_TRUE(button("project.create")->isEnabled());
    EXPECT_EQ(labelText(*window, "project.empty"), QStringLiteral("还没有最近文件夹"));
    EXPECT_TRUE(window->findChild<QWidget*>("project.empty")->isVisible());
    EXPECT_FALSE(window->findChild<QScrollArea*>("project.picker")->isVisible());

    preferences.setValue(UserPreferences::language, "en");
    ASSERT_TRUE(
        pump([this] { return labelText(*window, "project.empty") == "No recent folders"; }));
    EXPECT_EQ(button("project.create")->text(), QStringLiteral("Open folder…"));

    // Open asks the store to choose a folder; its completion shows the
    // project window and closes the picker.
    QTest::mouseClick(button("project.create"), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1U);
    const WindowID shown = WindowID::random();
    chosen.front()(shown);
    EXPECT_EQ(shownWindows, std::vector<WindowID>{shown});
    ASSERT_TRUE(pump([this] { return window.isNull(); }));
}

TEST_F(PickerOverStore, ElevenFoldersGiveTenRowsWithTheirCounts) {
    show();
    ASSERT_TRUE(pump([this] { return store->ready.value(); }));
    std::vector<ProjectSummary> added;
    for (int index = 0; index < 11; ++index) {
        added.push_back(addProject("Folder" + std::to_string(index), 1000.0 + index));
    }
    spawnDetached(runtime.main, store->refreshSummaries());
    ASSERT_TRUE(pump([this] { return store->summaries->size() == 11; }));
    settle();

    const auto* list = window->findChild<QScrollArea*>("project.picker");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    int rows = 0;
    for (const ProjectSummary& summary : added) {
        if (button(QString::fromStdString("project.row." + summary.project.id.description()))) {
            ++rows;
        }
    }
    EXPECT_EQ(rows, 10);
    // The newest folder comes first, with its counts and name.
    const QPushButton* newest =
        button(QString::fromStdString("project.row." + added.back().project.id.description()));
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(labelText(*newest, "project.row.name"), QStringLiteral("Folder10"));
    EXPECT_EQ(labelText(*newest, "project.row.counts"), QStringLiteral("0 / 0"));
    const auto* remove = window->findChild<QToolButton*>(
        QString::fromStdString("project.delete." + added.back().project.id.description()));
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), QStringLiteral("删除历史进度和缓存，保留照片"));
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("删除历史记录: Folder10"));

    QTest::mouseClick(const_cast<QPushButton*>(newest), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<ProjectID>{added.back().project.id});

    // The bin asks first: the history holds every decision of the folder.
    // Cancelled, nothing goes; answered with its delete button, the newest
    // folder's history goes and its row with it.
    const QString newestRow =
        QString::fromStdString("project.row." + added.back().project.id.description());
    const auto question = [&] {
        return window->findChild<QMessageBox*>("project.delete.confirm");
    };
    QTest::mouseClick(const_cast<QToolButton*>(remove), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    EXPECT_TRUE(question()->isVisible());
    EXPECT_EQ(question()->text(), QStringLiteral("删除“Folder10”的历史记录？"));
    QTest::mouseClick(question()->findChild<QPushButton*>("project.delete.confirm.cancel"),
                      Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return question() == nullptr; }));
    EXPECT_EQ(store->summaries->size(), 11U);
    EXPECT_NE(button(newestRow), nullptr);

    preferences.setValue(UserPreferences::language, "en");
    const QString removeName =
        QString::fromStdString("project.delete." + added.back().project.id.description());
    ASSERT_TRUE(pump([&] {
        const auto* again = window->findChild<QToolButton*>(removeName);
        return again != nullptr &&
               again->toolTip() == QStringLiteral("Delete saved progress and caches; keep photos");
    }));
    QTest::mouseClick(window->findChild<QToolButton*>(removeName), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->text(), QStringLiteral("Delete the history of “Folder10”?"));
    EXPECT_EQ(store->summaries->size(), 11U) << "nothing goes while it asks";
    QPushButton* confirm = question()->findChild<QPushButton*>("project.delete.confirm.delete");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete History"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return !button(newestRow); }));
    EXPECT_EQ(store->summaries->size(), 10U);
}

// A project whose folder the legacy import found missing is stored by its
// path alone. Its row cannot open while the folder is away: the click says
// why, where the folder was looked for and what to do, in either language,
// and offers "Locate source…".
TEST_F(PickerOverStore, ARowWhoseFolderCannotBeFoundSaysWhyAndOffersToLocateIt) {
    askStore = true;
    show();
    ASSERT_TRUE(pump([this] { return store->ready.value(); }));
    test::SampleProject sample = test::newProject(disk, "Holiday", Date{1000});
    const fs::path folder = disk / "Holiday";
    sample.project.source = SourceReference{folder.string(), {}, {}, {}, true, {}};
    const ProjectID id = sample.project.id;
    syncWait(store->registry()->create(sample.project, sample.rules));
    fs::remove(folder);
    spawnDetached(runtime.main, store->refreshSummaries());
    ASSERT_TRUE(pump([this] { return store->summaries->size() == 1; }));
    settle();

    const QString row = QString::fromStdString("project.row." + id.description());
    const auto notice = [&] {
        return window->findChild<QMessageBox*>("project.unavailable");
    };
    struct Texts {
        const char* language;
        QString title;
        QString text;
        QString informative;
        QString locate;
        QString cancel;
    };
    const QString path = QString::fromStdString(folder.string());
    const Texts languages[] = {
        {"zh-Hans", QStringLiteral("无法打开文件夹"),
         QStringLiteral("无法打开“Holiday”：源文件夹不存在。"),
         QStringLiteral("Zorvik 在此处查找过它：") + path +
             QStringLiteral("。请把文件夹放回原处，或连接它所在的磁盘，然后再次打开；也可以选择"
                            "“重新定位源…”并选中它。"),
         QStringLiteral("重新定位源…"), QStringLiteral("取消")},
        {"en", QStringLiteral("Folder Cannot Be Opened"),
         QStringLiteral("“Holiday” cannot be opened: Source folder missing."),
         QStringLiteral("Zorvik looked for it at ") + path +
             QStringLiteral(". Put the folder back in that place or connect the disk it is on, "
                            "then open it again; or choose “Locate source…” and select the "
                            "folder."),
         QStringLiteral("Locate source…"), QStringLiteral("Cancel")},
    };
    for (const Texts& expected : languages) {
        SCOPED_TRACE(expected.language);
        preferences.setValue(UserPreferences::language, expected.language);
        settle();
        ASSERT_NE(button(row), nullptr);
        QTest::mouseClick(button(row), Qt::LeftButton);
        ASSERT_NE(notice(), nullptr);
        EXPECT_TRUE(notice()->isVisible());
        EXPECT_EQ(notice()->windowTitle(), expected.title);
        EXPECT_EQ(notice()->text(), expected.text);
        EXPECT_EQ(notice()->informativeText(), expected.informative);
        QPushButton* locate = notice()->findChild<QPushButton*>("project.unavailable.relocate");
        ASSERT_NE(locate, nullptr);
        EXPECT_EQ(locate->text(), expected.locate);
        QPushButton* cancel = notice()->findChild<QPushButton*>("project.unavailable.cancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), expected.cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        ASSERT_TRUE(pump([&] { return notice() == nullptr; }));
        EXPECT_TRUE(store->windows->empty());
    }

    // Back in its place, the folder opens from its row; nothing to explain.
    fs::create_directory(folder);
    QTest::mouseClick(button(row), Qt::LeftButton);
    EXPECT_EQ(notice(), nullptr);
    ASSERT_TRUE(pump([this] { return !store->windows->empty(); }));
    runtime.run(store->closeAllProjects());
}

TEST_F(PickerOverStore, AFailedStartUpShowsItsErrorAndRetryRunsItAgain) {
    // A registry of a newer schema refuses the start-up.
    const fs::path storage = home.dataHome() / "Zorvik";
    fs::create_directories(storage);
    const fs::path registryFile = storage / "registry.sqlite";
    {
        SQLiteConnection db(registryFile.string(), false);
        db.execute("PRAGMA user_version = 3");
    }
    show();
    ASSERT_TRUE(pump([this] { return store->error.value().has_value(); }));
    settle();
    EXPECT_FALSE(store->ready.value());
    EXPECT_TRUE(window->findChild<QWidget*>("project.loading")->isVisible());
    EXPECT_TRUE(window->findChild<QWidget*>("project.error")->isVisible());
    // In words, naming the folder, with the registry's own text after it.
    const QString folder = QString::fromStdString(storage.string());
    EXPECT_EQ(store->error.value(), "Unsupported registry schema");
    EXPECT_EQ(labelText(*window, "project.error"),
              QStringLiteral("“") + folder +
                  QStringLiteral("”中的文件夹列表由更新版本的 Zorvik 写入。请用该版本打开。\n"
                                 "详情：Unsupported registry schema"));
    EXPECT_EQ(button("project.retry")->text(), QStringLiteral("重试"));
    preferences.setValue(UserPreferences::language, "en");
    settle();
    EXPECT_EQ(labelText(*window, "project.error"),
              QStringLiteral("The list of folders in “") + folder +
                  QStringLiteral("” was written by a newer version of Zorvik. Open it with that "
                                 "version.\nDetails: Unsupported registry schema"));

    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(registryFile.string() + suffix);
    }
    QTest::mouseClick(button("project.retry"), Qt::LeftButton);
    ASSERT_TRUE(pump([this] { return store->ready.value(); }));
    settle();
    EXPECT_TRUE(button("project.create")->isEnabled());
}

// A damaged catalogue of the earlier version is told as the photo folder
// whose progress could not be brought over (its file name is that folder's
// path in Base64), in words and in either language, with the technical line
// after it, which names the catalogue once; never a temporary file of the
// import.
TEST_F(PickerOverStore, ADamagedLegacyCatalogueIsToldByItsPhotoFolder) {
    const fs::path storage = home.dataHome() / "Zorvik";
    fs::create_directories(storage);
    const std::string folder = (disk.path() / "Holiday 2023").string();
    const std::string name =
        QByteArray::fromStdString(folder).toBase64().replace('/', '_').toStdString() + ".sqlite";
    std::ofstream(storage / name) << std::string(8192, 'x');

    show();
    ASSERT_TRUE(pump([this] { return store->ready.value(); }));
    settle();
    const std::string line =
        "SQLite backup " + (storage / name).string() + ": file is not a database";
    EXPECT_EQ(store->error.value(), line);
    const QString expected[] = {
        QString::fromStdString("旧版本为文件夹“" + folder +
                               "”保存的进度无法导入：其文件已损坏或无法读取。照片未受影响；"
                               "Zorvik 会在下次启动时再试。\n详情：" +
                               line),
        QString::fromStdString(
            "The progress that the earlier version saved for the folder “" + folder +
            "” could not be brought over: its file is damaged or cannot be read. The photos "
            "are untouched; Zorvik tries again at the next start.\nDetails: " +
            line),
    };
    EXPECT_EQ(labelText(*window, "project.error"), expected[0]);
    preferences.setValue(UserPreferences::language, "en");
    settle();
    EXPECT_EQ(labelText(*window, "project.error"), expected[1]);
    // Another failure replaces the report and is shown as it stands.
    store->error = std::string("Folder registry unavailable");
    settle();
    EXPECT_EQ(labelText(*window, "project.error"), QStringLiteral("Folder registry unavailable"));
}

TEST_F(PickerOverStore, ShowingAProjectWindowClosesThePicker) {
    show();
    QMainWindow other;
    const WindowID open = WindowID::random();
    WindowBridge::attach(open, &other);
    // A window already open is not opened again; an unknown one is.
    view->showProject(open);
    EXPECT_TRUE(shownWindows.empty());
    ASSERT_TRUE(pump([this] { return window.isNull(); }));
    WindowBridge::detach(open);
    show();
    const WindowID fresh = WindowID::random();
    view->showProject(fresh);
    EXPECT_EQ(shownWindows, std::vector<WindowID>{fresh});
}

} // namespace picker_window_test
} // namespace zorvik::app
