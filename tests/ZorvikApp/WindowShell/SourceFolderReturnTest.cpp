// A source folder that goes away and comes back, seen by a real project
// window offscreen: the window root with the browser as the program
// assembles it over a real project of six photos. While the folder is away
// every tile is greyed and the window says the folder is missing; once it is
// back under its path, whatever took it away, the window sees it by itself
// (nobody checks the folder for it) and every tile shows its picture again.

#include "tests/ZorvikApp/WindowShell/ProjectWindowFixture.h"

#include "ZorvikApp/Library/PhotoGridTile.h"
#include "ZorvikApp/Shell/ProjectWindow.h"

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

namespace fs = std::filesystem;

constexpr int kPhotos = 6;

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
    EXPECT_TRUE(step([this] { return sourceNotice() == "Source identity changed"; }))
        << sourceNotice();
    EXPECT_TRUE(tilesGreyed());
}

} // namespace source_folder_return_test
} // namespace zorvik::app
