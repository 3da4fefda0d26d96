// A source folder that goes away and comes back, seen by a real project
// window offscreen: the window root with the browser as the program
// assembles it over a real project of six photos. While the folder is away
// every tile is greyed and the window says the folder is missing; once it is
// back under its path, whatever took it away, the window sees it by itself
// (nobody checks the folder for it) and every tile shows its picture again.
// A folder made again at its path is another folder: the window says so and
// offers to take it as the project's folder.

#include "tests/ZorvikApp/WindowShell/ProjectWindowFixture.h"

#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/WindowShell/ContentView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorvik::app {
namespace source_folder_return_test {

namespace fs = std::filesystem;

constexpr int kPhotos = 6;
// How the window begins to say that another folder stands at the source
// folder's path.
constexpr const char* kAnotherFolder =
    "Source identity changed: the folder now at this path is not the one this project was made "
    "from";

class SourceFolderOverWindow : public project_window_fixture::ProjectWindowOverHarness {
protected:
    SourceFolderOverWindow() : ProjectWindowOverHarness(kPhotos) {}

    void SetUp() override {
        harness.preferences.setValue("language", "en");
        harness.store = harness.makeStore();
        harness.run(harness.store->load());
        makeStores();
        makeWindow();
        showWindow();
        ASSERT_TRUE(step([this] { return tilesShowTheirPictures(); }))
            << "the grid shows every photo's picture: " << describe();
    }

    std::vector<PhotoGridTile*> tiles() const {
        std::vector<PhotoGridTile*> shown;
        // The tile declares no Q_OBJECT: findChildren cannot tell it apart.
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            auto* tile = dynamic_cast<PhotoGridTile*>(widget);
            if (tile != nullptr && tile->isVisible()) {
                shown.push_back(tile);
            }
        }
        return shown;
    }

    std::string describe() const {
        std::string text = std::to_string(tiles().size()) + " tiles:";
        for (PhotoGridTile* tile : tiles()) {
            text += std::string(" ") + (tile->inputs().available ? "a" : "u") +
                    (tile->image().shownBitmap() ? "p" : "-");
        }
        return text;
    }

    // Every photo has a tile, readable, painted with its picture.
    bool tilesShowTheirPictures() const {
        const std::vector<PhotoGridTile*> shown = tiles();
        return shown.size() == kPhotos &&
               std::all_of(shown.begin(), shown.end(), [](PhotoGridTile* tile) {
                   return tile->inputs().available && tile->image().shownBitmap() != nullptr;
               });
    }

    // Every tile greyed: its photo cannot be read.
    bool tilesGreyed() const {
        const std::vector<PhotoGridTile*> shown = tiles();
        return shown.size() == kPhotos &&
               std::none_of(shown.begin(), shown.end(), [](PhotoGridTile* tile) {
                   return tile->inputs().available || tile->image().shownBitmap() != nullptr;
               });
    }

    // The window's notice over the browser: empty while the folder is there.
    std::string sourceNotice() const {
        auto* notice = window->findChild<QWidget*>(QStringLiteral("source.unavailable"));
        return notice == nullptr || !notice->isVisible() ? std::string()
                                                         : notice->accessibleName().toStdString();
    }

    // Waits until the window shows the folder away, as its user sees it.
    void awaySeen() {
        ASSERT_TRUE(step([this] {
            return tilesGreyed() && sourceNotice() == "Source folder missing";
        })) << sourceNotice();
    }
};

// Moved into another folder, which a rename in place is not: the watch of
// the folder follows it there, but its path holds nothing any more.
TEST_F(SourceFolderOverWindow, AFolderMovedIntoAnotherFolderAndBackIsSeenBack) {
    const fs::path source = harness.shoot.source;
    const fs::path away = harness.shoot.disk.makeDirectory("Elsewhere/Deeper") / "Shoot";
    fs::rename(source, away);
    awaySeen();

    fs::rename(away, source);
    EXPECT_TRUE(step([this] { return tilesShowTheirPictures() && sourceNotice().empty(); }))
        << sourceNotice();
}

// The folder above it gone as well while it is away (a card's mount point
// removed with the card, a share's folder with the share), then made again
// and the folder put back into it: its place is looked for up the path, and
// followed down again as the folders come back.
TEST_F(SourceFolderOverWindow, AFolderWhoseParentWasRemovedAndMadeAgainIsSeenBack) {
    const fs::path source = harness.shoot.source;
    const fs::path parent = harness.shoot.disk.path();
    const test::TempDirectory elsewhere;
    fs::rename(source, elsewhere / "Shoot");
    awaySeen();

    const fs::path parentAside = parent.string() + "-aside";
    fs::rename(parent, parentAside);
    fs::create_directory(parent);
    fs::rename(elsewhere / "Shoot", source);
    EXPECT_TRUE(step([this] { return tilesShowTheirPictures() && sourceNotice().empty(); }))
        << sourceNotice();
    fs::remove_all(parentAside);
}

// Removed and made again under its path, with its photos put back: the
// window sees it within moments, as another folder than the project's
// (its identity is not the one recorded, so nothing is read from it until
// the user accepts it as the project's folder).
TEST_F(SourceFolderOverWindow, AFolderRemovedAndMadeAgainIsSeen) {
    const fs::path source = harness.shoot.source;
    const fs::path aside = harness.shoot.disk.makeDirectory("Aside") / "Photos";
    fs::rename(source, aside);
    awaySeen();

    fs::create_directory(source);
    for (const auto& entry : fs::directory_iterator(aside)) {
        fs::rename(entry.path(), source / entry.path().filename());
    }
    EXPECT_TRUE(step([this] { return sourceNotice().starts_with(kAnotherFolder); }))
        << sourceNotice();
    EXPECT_TRUE(tilesGreyed());
}

// Removed as a whole and made again at its path with the same files (`rm
// -rf`, then `cp -a` from a backup or from the card again), the watch having
// read some of the removals while the folder still stood, as it does while a
// large folder is deleted: the list keeps every photo of the project (greyed
// while the folder is away), no notice says an operation failed, the window
// says in words what happened and offers the folder now at the path, and
// taking it makes it the project's folder: every photo shows again.
TEST_F(SourceFolderOverWindow, AFolderRemovedAndMadeAgainKeepsItsPhotosAndIsTakenWhenChosen) {
    // The window's store as the program has it: the application store's,
    // which relocates the source of the project it shows.
    harness.run(app->bootstrap());
    ASSERT_TRUE(app->ready.value());
    app->windows.update([this](ProjectAppStore::Windows& windows) { windows[id] = store; });
    const fs::path source = harness.shoot.source;
    const test::TempDirectory backup;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(source)) {
        names.push_back(entry.path().filename().string());
        fs::copy_file(entry.path(), backup.path() / entry.path().filename());
    }
    ASSERT_EQ(names.size(), std::size_t{kPhotos});
    const auto noFailure = [this] {
        return harness.store->error.pending().empty() && root->frame()->errorAlert() == nullptr;
    };
    const auto notices = [this] {
        std::string text;
        for (const ProjectNotice& notice : harness.store->error.pending()) {
            text += notice.message + "; ";
        }
        return text;
    };

    // The first files go, and the list follows them; then the folder goes.
    for (int photo = 1; photo <= 3; ++photo) {
        fs::remove(source / (test::ShootProject::key(photo) + ".JPG"));
    }
    ASSERT_TRUE(step([this] { return harness.store->photos->size() == kPhotos - 3; }))
        << harness.store->photos->size();
    fs::remove_all(source);
    awaySeen();
    EXPECT_EQ(harness.store->photos->size(), std::size_t{kPhotos}) << "every photo still listed";
    EXPECT_TRUE(noFailure()) << notices();

    // Made again with the same files, their times kept.
    fs::create_directory(source);
    for (const std::string& name : names) {
        fs::copy_file(backup / name, source / name);
        fs::last_write_time(source / name, fs::last_write_time(backup / name));
    }
    auto* use = window->findChild<QPushButton*>(QStringLiteral("source.useFolder"));
    ASSERT_NE(use, nullptr);
    ASSERT_TRUE(step([this, use] {
        return sourceNotice().starts_with(kAnotherFolder) && use->isVisible();
    })) << sourceNotice();
    EXPECT_TRUE(tilesGreyed()) << "nothing read from a folder made again: " << describe();
    EXPECT_EQ(harness.store->photos->size(), std::size_t{kPhotos});
    EXPECT_TRUE(noFailure()) << notices();
    EXPECT_EQ(use->text(), QStringLiteral("Use This Folder"));
    harness.preferences.setValue("language", "zh-Hans");
    EXPECT_TRUE(step([this, use] {
        return sourceNotice().starts_with("源身份不匹配：这个路径上现在的文件夹不是本项目原来的") &&
               use->text() == QStringLiteral("使用这个文件夹");
    })) << sourceNotice();

    QTest::mouseClick(use, Qt::LeftButton);
    EXPECT_TRUE(step([this] { return tilesShowTheirPictures() && sourceNotice().empty(); }))
        << describe() << " " << sourceNotice();
    EXPECT_EQ(harness.store->photos->size(), std::size_t{kPhotos});
    EXPECT_TRUE(harness.store->sourceStatus->available());
    EXPECT_EQ(harness.store->definition->source.lastKnownPath, source.string());
    EXPECT_EQ(app->error.value(), std::nullopt);
    EXPECT_TRUE(noFailure()) << notices();
    app->windows.update([this](ProjectAppStore::Windows& windows) { windows.erase(id); });
}

} // namespace source_folder_return_test
} // namespace zorvik::app
