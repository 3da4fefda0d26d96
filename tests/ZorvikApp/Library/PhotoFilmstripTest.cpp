// The filmstrip widget over a real project's tab, offscreen: pooled
// thumbnails for the rendered range, the frame of the current photo, the
// wheel and a click moving the hidden scroll bar, and placement after a
// keyboard step.

#include "tests/ZorvikApp/Images/DecodeGate.h"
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

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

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

// The paints of the thumbnails' pictures, by picture.
class PicturePaints final : public QObject {
public:
    PicturePaints() { qApp->installEventFilter(this); }
    ~PicturePaints() override { qApp->removeEventFilter(this); }
    std::map<const QObject*, int> counts;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && dynamic_cast<app::PhotoImage*>(object) != nullptr) {
            ++counts[object];
        }
        return false;
    }
};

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

// Stepping moves the strip's range by one photo at a time: a thumbnail whose
// photo stays in range keeps its picture at once, however busy the image
// road is (its blocking lane held here, so no load can answer), and one that
// comes into range shows what memory holds of its photo.
TEST_F(StripWidgetOverProject, SteppingKeepsThePicturesOfThumbnailsStillInRange) {
    auto tab = makeTab();
    auto strip = show(tab);
    strip->resize(200, 92);
    settle(harness.runtime.main);
    // Every photo's thumbnail was on screen once, as the grid shows them.
    for (const Photo& photo : store.photos.value()) {
        ASSERT_TRUE(photo.readRequest);
        ASSERT_TRUE(harness.run(thumbnails.service.displayThumbnail(*photo.readRequest, false)));
    }
    const auto allShown = [&strip] {
        for (const auto* button : strip->thumbnails()) {
            if (!button->content().image().shownBitmap()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(stepUntil(harness.runtime.main, allShown));

    DecodeGate road;
    road.close();
    for (int i = 0; i < 2; ++i) {
        thumbnails.blocking.lane(Lane::utility).post([&road] {
            const DecodeGate::Passage pass(road);
        });
    }
    road.awaitStart(harness.runtime.main, 2);
    // Per photo: the picture shown, and whether its load had answered.
    std::map<std::string, std::pair<app::PhotoImage::Bitmap, bool>> before;
    const auto note = [&before](const FilmstripThumbnailButton* button) {
        const app::PhotoImage& image = button->content().image();
        before[button->photo().id()] = {image.shownBitmap(),
                                        image.imageRequest() == button->photo().readRequest};
    };
    for (const auto* button : strip->thumbnails()) {
        note(button);
    }
    std::int64_t lowest = strip->state().renderedRange().lowerBound;
    for (int step = 1; step <= 7; ++step) {
        SCOPED_TRACE(step);
        tab->advance(1);
        settle(harness.runtime.main);
        const auto built = strip->thumbnails();
        ASSERT_FALSE(built.empty());
        for (const auto* button : built) {
            const std::string name = fileOf(button).toStdString();
            ASSERT_TRUE(button->content().image().shownBitmap()) << name << " went blank";
            const auto earlier = before.find(button->photo().id());
            if (earlier != before.end()) {
                EXPECT_EQ(button->content().image().shownBitmap(), earlier->second.first) << name;
                if (earlier->second.second) {
                    EXPECT_EQ(button->content().image().imageRequest(), button->photo().readRequest)
                        << name << " loads its photo again";
                }
            }
            note(button);
        }
        lowest = std::max(lowest, strip->state().renderedRange().lowerBound);
    }
    EXPECT_GT(lowest, 0) << "the range moved";
    road.open();
}

// A keyboard step moves the strip by one photo. The thumbnails are laid out
// for the placement and where the strip arrives, not at every report in
// between; their pixels move with the scroll instead of being painted
// again, so only the two frames that changed and what the move uncovers
// repaint; and the strip stepped to a photo equals one built there afresh.
TEST_F(StripWidgetOverProject, AStepMovesTheThumbnailsAndMatchesAFreshStrip) {
    auto tab = makeTab();
    auto strip = show(tab);
    strip->resize(600, 92);
    tab->advance(3);
    settle(harness.runtime.main);
    const auto allShown = [](const PhotoFilmstrip& shown) {
        for (const auto* button : shown.thumbnails()) {
            if (!button->content().image().shownBitmap()) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(stepUntil(harness.runtime.main, [&] { return allShown(*strip); }));
    const QRect inside = strip->viewport()->rect();

    PicturePaints paints;
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const int offset = strip->horizontalScrollBar()->value();
        const std::optional<std::int64_t> current = strip->state().currentItem();
        std::map<std::int64_t, QRect> seen;
        for (const auto* button : strip->thumbnails()) {
            if (button->geometry().intersects(inside)) {
                seen.emplace(button->item(), button->geometry());
            }
        }
        const std::uint64_t passes = strip->layoutPasses();
        const std::uint64_t scrolls = strip->contentScrolls();
        paints.counts.clear();
        tab->advance(1);
        settle(harness.runtime.main);
        const int moved = strip->horizontalScrollBar()->value() - offset;
        ASSERT_GT(moved, 0) << "the strip follows the step";
        EXPECT_EQ(strip->contentScrolls() - scrolls, 1U);
        EXPECT_LE(strip->layoutPasses() - passes, 2U)
            << "laid out for the placement and at the arrival only";
        for (const auto* button : strip->thumbnails()) {
            const QRect at = button->geometry();
            const auto before = seen.find(button->item());
            const bool framed = button->item() == current || button->isCurrent();
            const bool uncovered = at.right() >= inside.width() - moved;
            if (before == seen.end() || framed || uncovered || !at.intersects(inside)) {
                continue;
            }
            EXPECT_EQ(before->second.translated(-moved, 0), at) << fileOf(button).toStdString();
            EXPECT_EQ(paints.counts[&button->content().image()], 0)
                << fileOf(button).toStdString() << " was painted again";
        }
    }

    auto fresh = show(tab);
    fresh->resize(600, 92);
    settle(harness.runtime.main);
    EXPECT_EQ(fresh->horizontalScrollBar()->value(), strip->horizontalScrollBar()->value());
    const auto stepped = strip->thumbnails();
    const auto made = fresh->thumbnails();
    ASSERT_EQ(stepped.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        const std::string name = fileOf(made[i]).toStdString();
        EXPECT_EQ(stepped[i]->item(), made[i]->item()) << name;
        EXPECT_EQ(stepped[i]->photo().id(), made[i]->photo().id()) << name;
        EXPECT_EQ(stepped[i]->geometry(), made[i]->geometry()) << name;
        EXPECT_EQ(stepped[i]->isCurrent(), made[i]->isCurrent()) << name;
        EXPECT_EQ(stepped[i]->boundary(), made[i]->boundary()) << name;
        EXPECT_EQ(stepped[i]->content().badges().demand().visible,
                  made[i]->content().badges().demand().visible)
            << name;
    }
}

} // namespace photo_filmstrip_test
} // namespace zorvik::test
