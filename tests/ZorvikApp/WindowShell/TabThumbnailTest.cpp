/*
 * Shows a photo tab and then the library tab in the small tab views, with a real thumbnail service
 * delivering the bitmap. The photo's bitmap must arrive, stay within the preview size and be
 * entered in the ledger under its project and tab; the library must show the grid symbol instead.
 * The views take turns in one pointer and draw on the same service and ledger.
 */
#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/WindowShell/WindowShellTestSupport.h"

#include "ZorvikApp/WindowShell/TabPreviewView.h"
#include "ZorvikApp/WindowShell/TabThumbnail.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace tab_thumbnail_test {

using namespace zorvik::test;

// A window with its library tab and a tab on IMG_0002.JPG, and the real
// thumbnail service behind the small photo view.
struct ThumbnailFixture : WindowHarness {
    ThumbnailFixture() {
        (void)window->newTab(photoNamed(*harness.store, "IMG_0002.JPG"));
        settleUntil(harness, [&] { return window->tabs->size() == 2; });
    }
    ~ThumbnailFixture() {
        // The view goes first, so that nothing on screen still wants a bitmap while the service is
        // drained. The harness in the base class outlives both.
        shown.reset();
        drainThumbnails(harness.runtime.main, thumbnails.service, thumbnails.blocking, 2);
    }
    PhotoImage::Services services() {
        return PhotoImage::Services{harness.runtime.main, thumbnails.service, thumbnails.ledger};
    }

    ThumbnailEnvironment thumbnails{harness.runtime.main};
    std::unique_ptr<QWidget> shown;
};

TEST(TabThumbnail, APhotoTabShowsItsPreviewAccountedToTheTabAndALibraryTabTheGridSymbol) {
    ThumbnailFixture fixture;
    const auto library = fixture.window->tabs->at(0);
    const auto photo = fixture.window->tabs->at(1);

    fixture.shown = std::make_unique<TabPreviewView>(photo, fixture.services());
    fixture.shown->show();
    auto* image = child<PhotoImage>(*fixture.shown, QStringLiteral("tab.thumbnail.photo"));
    ASSERT_NE(image, nullptr);
    // The bitmap is loaded in the background and is null until then; the size check below
    // dereferences it.
    settleUntil(fixture.harness, [&] { return image->shownBitmap() != nullptr; });
    EXPECT_EQ(textOf(*fixture.shown, QStringLiteral("tabs.preview.title")).toStdString(),
              "IMG_0002.JPG");
    EXPECT_EQ(image->inputs().mode, PhotoContentMode::fit);
    EXPECT_LE(
        std::max(image->shownBitmap()->image().width(), image->shownBitmap()->image().height()),
        PhotoImage::previewPixels);
    const auto holders = fixture.thumbnails.ledger->holders();
    ASSERT_EQ(holders.size(), 1U);
    // The owner is the pair of project and tab, so what a preview holds can be told apart from
    // that of another tab.
    EXPECT_EQ(holders[0].owner,
              (DisplayResourceOwner{fixture.harness.store->definition->id, photo->id()}));
    EXPECT_EQ(holders[0].role, DisplayResourceRole::filmstrip);

    // The new view is built before the assignment destroys the preview, and the image pointer from
    // above dies with it.
    fixture.shown = std::make_unique<TabThumbnail>(library, fixture.services(), QSize(48, 32));
    fixture.shown->show();
    settleViews(fixture.harness);
    EXPECT_FALSE(static_cast<TabThumbnail&>(*fixture.shown).showsPhoto());
    EXPECT_TRUE(shownIn(*fixture.shown,
                        child<QLabel>(*fixture.shown, QStringLiteral("tab.thumbnail.grid"))));
}

} // namespace tab_thumbnail_test
} // namespace zorvik::app
