// The filmstrip widget over a real project's tab, offscreen: pooled
// thumbnails for the rendered range, the frame of the current photo, the
// wheel and a click moving the hidden scroll bar, and placement after a
// keyboard step.

#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/PhotoCanvas/ViewTestLoop.h"
#include "tests/ZorvikApp/Stores/TabStoreFixture.h"

#include "ZorvikApp/Library/FilmstripThumbnailButton.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/Library/StripThumbnail.h"

#include "ZorvikCore/Runtime/FakeClock.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace zorvik::test {
namespace photo_filmstrip_test {

using app::FilmstripThumbnailButton;
using app::PhotoFilmstrip;

class StripWidgetOverProject : public TabOverProject {
public:
    std::unique_ptr<PhotoFilmstrip> show(std::shared_ptr<TabStore> tab) {
        app::BrowserServices services{harness.runtime.main,
                                      clock,
                                      harness.preferences,
                                      {},
                                      [](AssetReadRequest) -> Task<void> { co_return; },
                                      [this] {
                                          return app::PhotoImage::Services{harness.runtime.main,
                                                                           thumbnails.service,
                                                                           thumbnails.ledger};
                                      }};
        auto strip = std::make_unique<PhotoFilmstrip>(services, std::move(tab));
        strip->setMaximumSide(92);
        strip->resize(400, 92);
        strip->show();
        QApplication::processEvents();
        harness.runtime.main.runUntilIdle();
        return strip;
    }

    void TearDown() override {
        drainThumbnails(harness.runtime.main, thumbnails.service, thumbnails.blocking, 2);
    }

    FakeClock clock;
    ThumbnailEnvironment thumbnails{harness.runtime.main};
};

QString fileOf(const FilmstripThumbnailButton* button) {
    return button->objectName().section(QLatin1Char('/'), -1);
}

TEST_F(StripWidgetOverProject, ThumbnailsFollowTheRangeTheWheelAndClicks) {
    auto tab = makeTab();
    auto strip = show(tab);
    EXPECT_FALSE(strip->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(strip->verticalScrollBar()->isVisible());
    auto built = strip->thumbnails();
    // The items up to one width past the 400 visible points: nine of ten.
    ASSERT_EQ(built.size(), 9u);
    EXPECT_EQ(fileOf(built.front()), QStringLiteral("IMG_0001.JPG"));
    EXPECT_TRUE(built.front()->objectName().startsWith(QStringLiteral("photo.filmstrip./")));
    EXPECT_TRUE(built.front()->isCurrent());
    EXPECT_FALSE(built[1]->isCurrent());

    // Each built thumbnail loads its preview, held under the tab as "filmstrip".
    const auto filmstripHolders = [this] {
        std::size_t count = 0;
        for (const auto& holder : thumbnails.ledger->holders()) {
            count += holder.role == app::DisplayResourceRole::filmstrip ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(stepUntil(harness.runtime.main, [&] { return filmstripHolders() == built.size(); }))
        << filmstripHolders();
    EXPECT_TRUE(built.front()->content().image().shownBitmap());
    // Badges ask for scores only for thumbnails inside the strip.
    EXPECT_TRUE(built.front()->content().badges().demand().visible);
    EXPECT_EQ(built.front()->content().badges().demand().request,
              built.front()->photo().readRequest);
    EXPECT_FALSE(built.back()->content().badges().demand().visible) << "beyond the width";

    QWheelEvent down(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &down);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 40);
    EXPECT_FALSE(strip->state().selectionTracking.followsSelection);

    // A click on the sixth thumbnail selects it and centres it.
    built = strip->thumbnails();
    FilmstripThumbnailButton* sixth = nullptr;
    for (auto* button : built) {
        if (fileOf(button) == QStringLiteral("IMG_0006.JPG")) {
            sixth = button;
        }
    }
    ASSERT_NE(sixth, nullptr);
    sixth->click();
    QApplication::processEvents();
    harness.runtime.main.runUntilIdle();
    EXPECT_EQ(fileName(tab->current()), "IMG_0006.JPG");
    const double centred = strip->state().viewport().centeredOffset(store.group(*tab->current()));
    EXPECT_EQ(strip->horizontalScrollBar()->value(), static_cast<int>(std::lround(centred)));
    EXPECT_TRUE(sixth->isCurrent());

    // A keyboard step re-centres on the next photo once the yield has run.
    tab->advance(2);
    QApplication::processEvents();
    harness.runtime.main.runUntilIdle();
    const double next = strip->state().viewport().centeredOffset(store.group(*tab->current()));
    EXPECT_EQ(strip->horizontalScrollBar()->value(), static_cast<int>(std::lround(next)));
    EXPECT_EQ(tab->snapshot().filmstripOffsetPoints, std::lround(next))
        << "the arrived position is recorded";
}

} // namespace photo_filmstrip_test
} // namespace zorvik::test
