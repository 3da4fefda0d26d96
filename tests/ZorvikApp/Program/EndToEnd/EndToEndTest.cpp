// Two runs of the program on one private home ($HOME and every XDG folder in
// it, no user-dirs.dirs, so Pictures is ~/Pictures) and one folder of twelve
// 1500 x 1000 TurboJPEG photographs with noise and capture times. The test
// starts this binary again once per run, with only that run's step enabled:
// each run builds the program exactly as main() does, offscreen, and ends
// as the user ends it.
//
// Run 1: the empty picker; Open folder answered in the real folder chooser;
// the project window with its storage rules; the background analysis; one
// photo picked with "p" and copied into ~/Pictures/Zorvik/<folder>_selected;
// a second tab filtered to the picks; the window resized; Ctrl+Q.
// Run 2: the picker's one row; the window restored as it was left; the copy
// untouched and nothing left to do.

#include "tests/support/ChildProcess.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Program/PickerWindow.h"
#include "ZorvikApp/Program/ZorvikApp.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ContentView.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include "ZorvikCore/Foundation/SHA256.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zorvik::app {
namespace end_to_end_test {

namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "ZORVIK_END_TO_END_FOLDER";
constexpr int kPhotos = 12;
// Larger than the grid's previews and the window, so every image road scales
// down as it does for a camera's files; drawing the noise of larger ones was
// most of this test's time, and nothing here depends on the size.
constexpr int kPhotoWidth = 1500;
constexpr int kPhotoHeight = 1000;
constexpr int kWaitMilliseconds = 120000;

QApplication& application() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

std::string fileDigest(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return SHA256::digest(bytes.str()).hex();
}

// The folder the run was given, and the copy of its first photo.
fs::path shootFolder() {
    return fs::path(qEnvironmentVariable(kFolderVariable).toStdString());
}
fs::path copyFolder() {
    return fs::path(qEnvironmentVariable("HOME").toStdString()) / "Pictures" / "Zorvik" /
           (shootFolder().filename().string() + "_selected");
}

bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kWaitMilliseconds);
}

template <class T>
T* named(QWidget* root, const char* name) {
    return root == nullptr ? nullptr : root->findChild<T*>(QString::fromLatin1(name));
}

// The file names of the photos whose tiles the window's grid shows inside
// its viewport: what a user sees, not what the tab holds.
std::multiset<std::string> tilesShown(QWidget* window) {
    std::multiset<std::string> names;
    for (QWidget* candidate : window->findChildren<QWidget*>(QStringLiteral("library.scroll"))) {
        auto* grid = dynamic_cast<PhotoGridView*>(candidate);
        if (grid == nullptr || !grid->isVisible()) {
            continue;
        }
        const QRect viewport = grid->viewport()->rect();
        for (PhotoGridTile* tile : grid->tiles()) {
            const QRect shown(tile->mapTo(grid->viewport(), QPoint(0, 0)), tile->size());
            if (tile->isVisible() && viewport.contains(shown)) {
                names.insert(fs::path(tile->inputs().photo.path).filename().string());
            }
        }
    }
    return names;
}

// "DSC0001.JPG" onward.
std::string photoName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC%04d.JPG", index);
    return name;
}

// The one project window of the program, once the store has it.
std::shared_ptr<WindowStore> onlyWindow(const ZorvikApp& program) {
    const auto& windows = program.store()->windows.value();
    return windows.size() == 1 ? windows.begin()->second : nullptr;
}

// Answers the folder chooser, once it is up, with `folder`.
void answerFolderChooser(const fs::path& folder) {
    QTimer::singleShot(50, [folder] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) {
            answerFolderChooser(folder);
            return;
        }
        // Typed in full into the chooser's name field, as a user may.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            answerFolderChooser(folder);
            return;
        }
        name->setText(QString::fromStdString(folder.string()));
        QMetaObject::invokeMethod(chooser, "accept");
    });
}

// Runs this binary for one step of the test, in the private home; fails the
// test (with the step's output) unless every check of the step held.
void runStep(const char* step, const fs::path& home, const fs::path& folder) {
    SCOPED_TRACE(step);
    const auto run =
        test::runProgram(test::childStepCommand(std::string("EndToEndChildStep.") + step),
                         {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                          "XDG_DATA_HOME=" + (home / ".local/share").string(),
                          "XDG_CACHE_HOME=" + (home / ".cache").string(),
                          "XDG_RUNTIME_DIR=" + (home / "run").string(),
                          std::string(kFolderVariable) + "=" + folder.string()});
    EXPECT_TRUE(run.answer) << run.reason;
}

TEST(EndToEnd, TwoRunsOfTheProgramAsAUserSeesThem) {
    test::TempDirectory home;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const fs::path folder = home.path() / "Shoot 2026";
    fs::create_directories(folder);
    for (int index = 1; index <= kPhotos; ++index) {
        test::ExifBuilder exif;
        char captured[32];
        std::snprintf(captured, sizeof captured, "2026:05:%02d 10:%02d:00", 1 + index / 10, index);
        exif.make("SONY").model("ILCE-7M4").orientation(1).dateTimeOriginal(captured);
        test::JpegOptions options;
        options.width = kPhotoWidth;
        options.height = kPhotoHeight;
        options.seed = static_cast<std::uint32_t>(index);
        options.exif = exif.app1Payload();
        const std::vector<std::uint8_t> jpeg = test::makeJpeg(options);
        std::ofstream(folder / photoName(index), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
    }

    runStep("FirstRun", home.path(), folder);
    if (HasFailure()) {
        return;
    }
    runStep("SecondRun", home.path(), folder);
}

// ---- The steps, each run by the test above in a process of its own --------

TEST(EndToEndChildStep, FirstRun) {
    ZorvikApp program(application());
    ASSERT_TRUE(program.start());
    PickerWindow* picker = program.picker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitFor([&] {
        auto* empty = named<QLabel>(picker, "project.empty");
        return empty != nullptr && empty->isVisible() && empty->text() == "还没有最近文件夹";
    }));

    // Open folder, answered in the real chooser.
    auto* create = named<QPushButton>(picker, "project.create");
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());
    answerFolderChooser(shootFolder());
    QTest::mouseClick(create, Qt::LeftButton);

    // The project window opens, offering the storage rules of the new
    // project; the picker closes.
    ASSERT_TRUE(waitFor([&] { return onlyWindow(program) != nullptr; }));
    const std::shared_ptr<WindowStore> store = onlyWindow(program);
    ASSERT_TRUE(waitFor([&] { return program.projectWindow(store->id()) != nullptr; }));
    ProjectWindow* window = program.projectWindow(store->id());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitFor([&] { return program.picker() == nullptr; }));
    EXPECT_TRUE(store->creatingProject.value());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Shoot 2026"));
    // The storage and culling rules sheet is up; saving the offered rules
    // closes it.
    auto* root = dynamic_cast<ProjectWindowRoot*>(window->centralWidget());
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(
        waitFor([&] { return root->rulesSheet() != nullptr && root->rulesSheet()->isVisible(); }));
    auto* save = named<QPushButton>(root->rulesSheet(), "folder.rules.save");
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return !store->creatingProject.value() && root->rulesSheet() == nullptr; }));

    // The background analysis of the twelve photos.
    ProjectStore& project = *store->project.value();
    ASSERT_TRUE(waitFor([&] { return project.status.value() == "已分析 12，失败 0"; }))
        << project.status.value();
    ASSERT_EQ(project.photos->size(), 12U);
    // The grid shows a tile of each of the twelve, all inside the window.
    std::multiset<std::string> everyPhoto;
    for (int index = 1; index <= kPhotos; ++index) {
        everyPhoto.insert(photoName(index));
    }
    ASSERT_TRUE(waitFor([&] { return tilesShown(window) == everyPhoto; }))
        << tilesShown(window).size() << " tiles";
    auto* all = named<QPushButton>(window, "filter.all");
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(waitFor([&] { return all->text() == QStringLiteral("全部  12"); }))
        << all->text().toStdString();

    // "p" picks the current photo; its copy lands in the Pictures folder.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const std::optional<Photo> current = store->activeTab().current();
    ASSERT_TRUE(current.has_value());
    QTest::keyClick(window, Qt::Key_P);
    auto* picked = named<QLabel>(window, "output.picked");
    ASSERT_NE(picked, nullptr);
    ASSERT_TRUE(waitFor([&] { return picked->text() == QStringLiteral("已选 1 张"); }))
        << picked->text().toStdString();
    ASSERT_TRUE(waitFor([&] { return project.fileOperations->completed() == 1; }));
    ASSERT_TRUE(waitFor([&] {
        auto* status = named<QToolButton>(window, "file.operations.status");
        return status != nullptr && status->text() == QStringLiteral("文件已完成 1 组");
    }));
    const fs::path photo(current->path);
    const fs::path copy = copyFolder() / photo.filename();
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(fileDigest(copy), fileDigest(photo));

    // A second tab, filtered to the picks; the window made smaller.
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] {
        return store->tabs->size() == 2 && &store->activeTab() == store->tabs->back().get();
    }));
    // The new tab's frame, then its Picks filter.
    ASSERT_TRUE(waitFor([&] {
        return root->frame() != nullptr && root->frame()->tab() == store->activeTabStore();
    }));
    auto* picks = named<QPushButton>(root->frame(), "filter.selected");
    ASSERT_NE(picks, nullptr);
    QTest::mouseClick(picks, Qt::LeftButton);
    ASSERT_TRUE(
        waitFor([&] { return store->activeTab().snapshot().filter == BrowserFilter::selected; }));
    window->resize(1200, 800);
    ASSERT_TRUE(waitFor([&] {
        const auto& geometry = store->session().geometry;
        return geometry && geometry->width == 1200 && geometry->height == 800;
    }));

    // Ctrl+Q: the sessions are written, the project closed, exit 0.
    QTimer::singleShot(0, window,
                       [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(kWaitMilliseconds, &application(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(project.valid());
}

TEST(EndToEndChildStep, SecondRun) {
    const std::vector<fs::path> copies(fs::directory_iterator(copyFolder()),
                                       fs::directory_iterator{});
    ASSERT_EQ(copies.size(), 1U);
    const std::string digest = fileDigest(copies.front());
    const auto modified = fs::last_write_time(copies.front());

    ZorvikApp program(application());
    ASSERT_TRUE(program.start());
    PickerWindow* picker = program.picker();
    ASSERT_TRUE(waitFor([&] { return program.store()->summaries->size() == 1; }));
    const ProjectSummary summary = program.store()->summaries->front();
    const QString row = QString::fromStdString("project.row." + summary.project.id.description());
    ASSERT_TRUE(waitFor([&] { return picker->findChild<QPushButton*>(row) != nullptr; }));
    auto* counts = picker->findChild<QPushButton*>(row)->findChild<QLabel*>("project.row.counts");
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->text(), QStringLiteral("1 / 12"));

    QTest::mouseClick(picker->findChild<QPushButton*>(row), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return onlyWindow(program) != nullptr; }));
    const std::shared_ptr<WindowStore> store = onlyWindow(program);
    ASSERT_TRUE(waitFor([&] { return program.projectWindow(store->id()) != nullptr; }));
    ProjectWindow* window = program.projectWindow(store->id());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    ASSERT_EQ(store->tabs->size(), 2U);
    EXPECT_EQ(&store->activeTab(), store->tabs->back().get());
    EXPECT_EQ(store->activeTab().snapshot().filter, BrowserFilter::selected);
    // Its grid shows the one decided photo.
    const std::multiset<std::string> decided{copies.front().filename().string()};
    ASSERT_TRUE(waitFor([&] { return tilesShown(window) == decided; }))
        << tilesShown(window).size() << " tiles";

    // The copy is untouched and nothing is left to do.
    EXPECT_EQ(fileDigest(copies.front()), digest);
    EXPECT_EQ(fs::last_write_time(copies.front()), modified);
    ProjectStore& project = *store->project.value();
    EXPECT_EQ(project.fileOperations->pending(), 0);

    QTimer::singleShot(0, window,
                       [window] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(kWaitMilliseconds, &application(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
}

} // namespace end_to_end_test
} // namespace zorvik::app
