// A source folder that goes away and comes back, seen by a real project
// window offscreen: the window root with the browser as the program
// assembles it over a real project of six photos. While the folder is away
// every tile is greyed and the window says the folder is missing; once it is
// back under its path, whatever took it away, the window sees it by itself
// (nobody checks the folder for it) and every tile shows its picture again.

#include "tests/ZorvikApp/Library/BrowserTestServices.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/NoAnalysis.h"

#include "ZorvikApp/Browser/ForegroundBrowserContent.h"
#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Shell/ProjectWindow.h"
#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/ProjectWindowRoot.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zorvik::app {
namespace source_folder_return_test {

using test::StoreHarness;
namespace fs = std::filesystem;

using test::no_analysis::noFaces;
using test::no_analysis::noScore;
using test::no_analysis::nothing;

constexpr int kPhotos = 6;

class SourceFolderOverWindow : public ::testing::Test {
protected:
    void SetUp() override {
        harness.preferences.setValue("language", "en");
        harness.store = harness.makeStore();
        harness.run(harness.store->load());
        app = ProjectAppStore::make({harness.runtime.runtime, harness.clock, harness.preferences,
                                     noFaces, noScore, nothing},
                                    preloader, std::nullopt, std::nullopt, nothing);
        store = WindowStore::make({harness.runtime.runtime, harness.clock}, id, harness.store,
                                  std::nullopt, true);
        window = std::make_unique<ProjectWindow>(
            id, ProjectWindow::Environment{
                    harness.runtime.main, [](WindowID) -> Task<void> { co_return; }, {}});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* root = new ProjectWindowRoot(
            app, harness.preferences, *window,
            {[this](const WindowID& wanted) {
                 return wanted == id ? store : std::shared_ptr<WindowStore>();
             },
             harness.runtime.main,
             {},
             {},
             [this](const std::shared_ptr<WindowStore>& shown,
                    const std::shared_ptr<TabStore>& tab) -> QWidget* {
                 const BrowserServices services = body.browser();
                 return new ForegroundBrowserContent(services, body.children(services), shown, tab);
             },
             body.images()});
        window->setCentralWidget(root);
        window->resize(ProjectWindow::defaultWidth, ProjectWindow::defaultHeight);
        window->show();
        ASSERT_TRUE(step([this] { return tilesShowTheirPictures(); }))
            << "the grid shows every photo's picture: " << describe();
    }

    void TearDown() override {
        window.reset();
        store->closeBrowsers();
        harness.run(store->flush());
        store.reset();
        app.reset();
        thumbnails.drain(harness.runtime.main);
        thumbnails.pool_.reset();
        harness.runtime.main.runUntilIdle();
    }

    bool step(const std::function<bool()>& done) {
        return test::stepUntil(harness.runtime.main, done);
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

    StoreHarness harness{kPhotos};
    FocusModelPreloader preloader{harness.runtime.main, nothing, {}};
    test::ThumbnailEnvironment thumbnails{harness.runtime.main};
    test::BrowserTestServices body{harness.runtime.main, harness.clock, harness.preferences,
                                   thumbnails};
    std::shared_ptr<ProjectAppStore> app;
    const WindowID id = WindowID::random();
    std::shared_ptr<WindowStore> store;
    std::unique_ptr<ProjectWindow> window;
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
    EXPECT_TRUE(step([this] { return sourceNotice() == "Source identity changed"; }))
        << sourceNotice();
    EXPECT_TRUE(tilesGreyed());
}

} // namespace source_folder_return_test
} // namespace zorvik::app
