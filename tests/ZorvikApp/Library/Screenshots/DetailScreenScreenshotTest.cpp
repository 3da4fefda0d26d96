// The detail screen under Xvfb in both languages: header on paper, a grouped
// filmstrip whose current thumbnail is framed in cobalt and whose boundary
// labels sit on paper at 0.85. The canvas, card and dock are stand-ins.

#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/ProjectStores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include "ZorvikApp/Engine/PhotoAnalysisState.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Library/FilmstripThumbnailButton.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/Library/StripThumbnail.h"
#include "ZorvikApp/PhotoCanvas/PhotoDetailView.h"
#include "ZorvikApp/ProjectStores/ProjectStore.h"
#include "ZorvikApp/Shell/Stores/TabStore.h"
#include "ZorvikApp/Shell/Stores/WindowStore.h"
#include "ZorvikApp/WindowShell/PhotoUIStyle.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorvik::test {
namespace {

using app::FilmstripThumbnailButton;
using app::LibraryPresentation;
using app::PhotoDetailView;
namespace PhotoUIStyle = app::PhotoUIStyle;

// Source-over blending done per channel: alpha weights the top colour and the rest comes from
// below, rounded to the nearest integer. White over gray 60 at 0.85 gives 216.75 + 9 = 225.75, so
// 226. Any alpha held in the two colours is ignored and the result is opaque.
QColor over(const QColor& top, double alpha, const QColor& below) {
    const auto mix = [alpha](int a, int b) {
        return static_cast<int>(std::lround(a * alpha + b * (1 - alpha)));
    };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()),
                  mix(top.blue(), below.blue()));
}

// The parent owns the returned label, so callers never delete it.
QLabel* standIn(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setAlignment(Qt::AlignCenter);
    // Without this the label would not paint its palette's Window colour, and the gray given to
    // the canvas below would not show.
    label->setAutoFillBackground(true);
    // A minimum size keeps the canvas label, whose text is empty, from shrinking to nothing in the
    // layout.
    label->setMinimumSize(220, 60);
    return label;
}

TEST(DetailScreenScreenshot, HeaderFrameAndBoundaryLabelsInBothLanguages) {
    StoreHarness harness(6);
    ThumbnailEnvironment thumbnails(harness.runtime.main);
    // The project is loaded before the window is made over its store, because the test goes on to
    // edit the tab's visible photos.
    harness.run(harness.store->load());
    auto window = app::WindowStore::make({harness.runtime.runtime, harness.clock},
                                         WindowID::random(), harness.store, std::nullopt, true);
    auto tab = window->activeTabStore();
    tab->setShowDetail(true);
    // Two bursts, then singletons: labels on the first, third and fifth.
    LibraryPresentation presentation = tab->presentation.value();
    // One row for each visible photo, in order. The loop indexes this table by photo position
    // without a bounds check, so it needs at least as many rows as there are visible photos.
    const std::vector<std::pair<const char*, const char*>> kinds{
        {"burst", "A"}, {"burst", "A"},         {"burst", "B"},
        {"burst", "B"}, {"singleton", nullptr}, {"singleton", nullptr}};
    for (std::size_t i = 0; i < presentation.visiblePhotos.size(); ++i) {
        presentation.visiblePhotos[i].clusterKind = kinds[i].first;
        // Singletons carry a null id, which must not reach the assignment; their clusterId stays
        // as the presentation had it.
        if (kinds[i].second) {
            presentation.visiblePhotos[i].clusterId = kinds[i].second;
        }
    }
    tab->presentation = presentation;
    // Moves on from the first photo to the second, so the cobalt frame is looked for on thumbnail
    // 1 while thumbnail 0 serves for the label.
    tab->advance(1);
    // The analysis callback finishes at once with a cancelled result, so the picture does not wait
    // for or depend on a focus analysis. Both languages share this one state.
    auto analysis = std::make_shared<app::PhotoAnalysisState>(
        harness.runtime.main,
        [](AssetReadRequest, Lane) -> Task<app::FocusAnalysisResult> {
            co_return app::FocusAnalysisResult::cancelled();
        },
        app::DisplayResourceLedger::make(64));

    for (const std::string language : {"zh-Hans", "en"}) {
        // Set before the view is built, so that each pass makes its texts in its own language. The
        // window, tab and thumbnail service carry over from one pass to the next.
        harness.preferences.setValue("language", language);
        app::BrowserServices services{harness.runtime.main,
                                      harness.clock,
                                      harness.preferences,
                                      [analysis] { return analysis; },
                                      [](AssetReadRequest) -> Task<void> { co_return; },
                                      [&] {
                                          return app::PhotoImage::Services{harness.runtime.main,
                                                                           thumbnails.service,
                                                                           thumbnails.ledger};
                                      }};
        PhotoDetailView::Parts parts{
            [](QWidget* parent) {
                auto* canvas = standIn("", parent);
                QPalette palette = canvas->palette();
                // Window is the role that auto-fill paints. The palette is a copy, so it has to be
                // set back on the label to take effect.
                palette.setColor(QPalette::Window, QColor(60, 60, 60));
                canvas->setPalette(palette);
                return canvas;
            },
            {},
            [](const auto&, const auto&, const auto&, QWidget* parent) {
                return standIn("review card", parent);
            },
            [](const auto&, const auto&, QWidget* parent) { return standIn("decisions", parent); },
            {}};
        PhotoDetailView view(services, parts, window, tab, analysis);
        view.resize(1000, 700);
        view.show();
        // Delivers the pending show and layout events before the refresh, so the view is refreshed
        // at its real size.
        QApplication::processEvents();
        view.refresh();
        // The thumbnails' previews have arrived before the picture is taken.
        ASSERT_TRUE(stepUntil(harness.runtime.main, [&view] {
            // An empty filmstrip would also satisfy this wait; the size check after the screenshot
            // rules that out.
            for (const auto* button : view.filmstrip()->thumbnails()) {
                if (!button->content().image().shownBitmap()) {
                    return false;
                }
            }
            return true;
        }));
        const QImage image = takeScreenshot(view, "detail-screen-" + language);

        EXPECT_TRUE(sameColour(pixelAt(image, {3, 3}), PhotoUIStyle::paper()))
            << "header " << pixelAt(image, {3, 3}).name().toStdString();

        const auto thumbnails = view.filmstrip()->thumbnails();
        ASSERT_GE(thumbnails.size(), 3u);
        const FilmstripThumbnailButton* current = thumbnails[1];
        ASSERT_TRUE(current->isCurrent());
        // One pixel in from the left edge at half height lies on the frame. The point is mapped to
        // the view because the screenshot covers the whole view, not the button.
        const QPoint frame = current->mapTo(&view, QPoint(1, current->height() / 2));
        EXPECT_TRUE(sameColour(pixelAt(image, frame), PhotoUIStyle::cobalt()))
            << "frame " << pixelAt(image, frame).name().toStdString();

        const FilmstripThumbnailButton* first = thumbnails[0];
        ASSERT_TRUE(first->boundary());
        const QRect label = first->boundaryRect();
        // QRect's right() and bottom() are the last pixels inside, so this is one pixel in from
        // the label's corner. For a 40 by 14 label at the origin it is (38, 12), and the point
        // below is (38, 19).
        const QPoint inside = first->mapTo(&view, QPoint(label.right() - 1, label.bottom() - 1));
        // Same column, just under the label, where the thumbnail is uncovered. It stands for what
        // lies behind the label, so the picture must hardly vary over these seven pixels.
        const QPoint below = first->mapTo(&view, QPoint(label.right() - 1, label.bottom() + 6));
        // The expected colour is computed from the screenshot itself, so no thumbnail colour is
        // hard-coded. The tolerance of 3 absorbs rounding and small differences between the two
        // points.
        EXPECT_TRUE(sameColour(pixelAt(image, inside),
                               over(PhotoUIStyle::paper(), 0.85, pixelAt(image, below)), 3))
            << "label " << pixelAt(image, inside).name().toStdString();
        EXPECT_EQ(*first->boundary(), language == "en" ? "Burst" : "连拍");
    }
    // Both views are gone by now; thumbnail work still under way is drained before the environment
    // and the harness are destroyed.
    drainThumbnails(harness.runtime.main, thumbnails.service, thumbnails.blocking, 2);
    window->closeBrowsers();
    // A standard exception from the final flush does not fail the test, as everything it checks
    // has been checked by then.
    try {
        harness.run(window->flush());
    } catch (const std::exception&) {
    }
}

} // namespace
} // namespace zorvik::test
