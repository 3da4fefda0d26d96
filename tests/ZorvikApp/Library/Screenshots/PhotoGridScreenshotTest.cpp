#include "ZorvikApp/Library/PhotoGridView.h"

#include "ZorvikApp/ReviewPanels/GridPhotoCard.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "tests/ZorvikApp/Library/BrowserTestServices.h"
#include "tests/ZorvikApp/Library/GridViewTestSupport.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>

namespace photo_grid_screenshot_test {

using namespace zorvik;
using namespace std::chrono_literals;
using app::PhotoGridTile;

// The grid with a current tile (IMG_0001), a selected one (IMG_0002), a
// skipped one (IMG_0003), one with a decision conflict (IMG_0004) and the
// program's hover card beside IMG_0005, in both languages.
TEST(PhotoGridScreenshot, TilesMarksBordersCaptionsAndTheHoverCard) {
    for (const std::string language : {"en", "zh-Hans"}) {
        test::GridOverProject fixture(6);
        fixture.harness.preferences.setValue(app::UserPreferences::language, language);
        app::ProjectStore& store = *fixture.harness.store;
        // The decisions as the store publishes them (deciding for real would
        // also start the copy of the selected photo, which this picture does
        // not need).
        auto decisions = store.decisions.value();
        decisions[test::photoNamed(store, "IMG_0002.JPG").id()] = app::PhotoDecision::selected;
        decisions[test::photoNamed(store, "IMG_0003.JPG").id()] = app::PhotoDecision::skipped;
        store.decisions.set(decisions);
        fixture.settleAll();
        app::LibraryPresentation conflicted = fixture.tab->presentation.value();
        conflicted.visiblePhotos[3].decisionConflict = true;
        fixture.tab->presentation.set(conflicted);

        // The grid as the program makes it for a window (its hover card the
        // real one), its tiles and card over the fixture's services.
        test::BrowserTestServices program(
            fixture.main(), fixture.clock, fixture.harness.preferences, fixture.thumbnails,
            [calls = fixture.scoreCalls, score = fixture.score](AssetReadRequest request) {
                return test::fixedScore(calls, *score, std::move(request));
            });
        auto window =
            app::WindowStore::make({fixture.harness.runtime.runtime, fixture.clock},
                                   WindowID::random(), fixture.harness.store, std::nullopt, true);
        std::unique_ptr<app::PhotoGridView> grid(dynamic_cast<app::PhotoGridView*>(
            program.children(program.browser()).grid(window, fixture.tab)));
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(grid->showsInfo());
        grid->resize(1100, 700);
        grid->show();
        ASSERT_TRUE(test::stepUntil(fixture.main(), [&] {
            for (const PhotoGridTile* tile : grid->tiles()) {
                if (!tile->image().shownBitmap()) {
                    return false;
                }
            }
            return !grid->tiles().empty();
        }));
        const auto tiles = grid->tiles();
        ASSERT_GE(tiles.size(), 5u);
        tiles[4]->setHovering(true);
        test::settle(fixture.main());
        fixture.clock.advance(400ms);
        test::settle(fixture.main());
        ASSERT_NE(grid->hoverCard(), nullptr);
        // The program's card, its histogram and capture facts loaded.
        auto* card = dynamic_cast<app::GridPhotoCard*>(grid->hoverCard());
        if (card == nullptr) {
            card = grid->hoverCard()->findChild<app::GridPhotoCard*>();
        }
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(test::stepUntil(fixture.main(), [card] {
            return card->histogram().showsPlot() && card->capture().effectiveCapture();
        }));

        const QImage image = test::takeScreenshot(*grid, "photo-grid-" + language);
        const auto at = [&](const PhotoGridTile* tile, int x, int y) {
            return test::pixelAt(image, tile->mapTo(grid.get(), QPoint(x, y)));
        };
        const int side = tiles[0]->width();
        const QColor cobalt(5, 97, 255);
        // Borders: the current and the selected tile, not the skipped one.
        EXPECT_TRUE(test::sameColour(at(tiles[0], 0, side / 2), cobalt))
            << at(tiles[0], 0, side / 2).name().toStdString();
        EXPECT_TRUE(test::sameColour(at(tiles[1], side - 1, side / 3), cobalt));
        EXPECT_FALSE(test::sameColour(at(tiles[2], 0, side / 2), cobalt, 20));
        // The bars of a fitted 4:3 photo are gray 0.12; the caption band
        // darkens what lies under it by half.
        const QColor bar = at(tiles[2], side / 2, 3);
        EXPECT_TRUE(test::sameColour(bar, QColor(31, 31, 31))) << bar.name().toStdString();
        const QColor band = at(tiles[2], side - 3, side - 3);
        EXPECT_TRUE(test::sameColour(band, QColor(15, 15, 15))) << band.name().toStdString();
        // The selected tile's disc is cobalt at its rim.
        EXPECT_TRUE(test::sameColour(at(tiles[1], side - 5 - 10, 5 + 2), cobalt, 12));
        // The card sits right of the hovered tile, inside the grid, in the
        // language.
        EXPECT_GT(grid->hoverCard()->x(), tiles[4]->geometry().right());
        EXPECT_TRUE(
            grid->rect().contains(QRect(card->mapTo(grid.get(), QPoint(0, 0)), card->size())));
        EXPECT_EQ(card->fileName().text(), QStringLiteral("IMG_0005.JPG"));
        EXPECT_EQ(card->clarity().title(),
                  language == "en" ? QStringLiteral("Clarity") : QStringLiteral("整体清晰度"));
        grid.reset();
        window->closeBrowsers();
        fixture.harness.run(window->flush());
        fixture.settleAll();
    }
}

} // namespace photo_grid_screenshot_test
