/*
 * Renders the review card, the details popover and the hover card off real widgets in Chinese and
 * in English, grabs each as an image, and checks chosen pixels, label texts and fonts. Each turn
 * of the loop sets the language first, then builds a tab and a widget, puts the widget in a host
 * window, waits for its content and only then takes the picture. The helpers above the fixture
 * supply face regions, the font families really drawn, and blended colours to compare with. The
 * host window owns the widget under test, so dropping the host ends that widget too.
 */
#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/ReviewPanels/FaceAnalysisPanel.h"
#include "ZorvikApp/ReviewPanels/GridPhotoCard.h"
#include "ZorvikApp/ReviewPanels/HistogramPlot.h"
#include "ZorvikApp/ReviewPanels/PhotoInspector.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/Screenshot.h"

#include <QGlyphRun>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {

// Only the rectangle and the clarity vary between the faces of a test; probability and native
// detail are fixed, so differences between two faces come from these five arguments.
app::FaceAnalysisRegion box(double x, double y, double w, double h, double clarity) {
    app::FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    region.meanClarity = clarity;
    region.meanProbability = 0.93;
    region.nativeDetailFraction = 1;
    return region;
}

// The families the text of `label` is drawn with.
std::vector<QString> drawnFamilies(const QLabel& label) {
    // The text is laid out rather than asking the label for its font, because Qt falls back to
    // other families for characters the requested font lacks. Each glyph run names the font that
    // was really used, so mixed text can give several entries, and empty text gives none.
    QTextLayout layout(label.text(), label.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        families.push_back(run.rawFont().familyName());
    }
    return families;
}

// One matching run is enough, and an empty list gives false, so a label without text fails the
// check.
bool anyCjk(const std::vector<QString>& families) {
    return std::any_of(families.begin(), families.end(),
                       [](const QString& family) { return family.contains("CJK"); });
}

// Plain source-over blending on an opaque ground, per channel. With alpha 0.15, a top channel of 0
// over a bottom channel of 1 gives 0.85. The alpha stored in either colour is ignored, and the
// result is opaque.
QColor over(const QColor& top, double alpha, const QColor& bottom) {
    return QColor::fromRgbF(
        static_cast<float>(top.redF() * alpha + bottom.redF() * (1 - alpha)),
        static_cast<float>(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
        static_cast<float>(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

class PanelsScreenshots : public ReviewOverProject {
protected:
    // A paper host, as the detail screen gives the card.
    QWidget& host(QWidget& inner, QSize size) {
        // A second call replaces the previous host and deletes the widget inside it, so references
        // from an earlier call must not be used afterwards.
        hostWidget = std::make_unique<QWidget>();
        hostWidget->setAutoFillBackground(true);
        QPalette palette = hostWidget->palette();
        palette.setColor(QPalette::Window, app::PhotoUIStyle::paper());
        hostWidget->setPalette(palette);
        auto layout = new QVBoxLayout(hostWidget.get());
        layout->setContentsMargins(16, 16, 16, 16);
        // Adding to the layout makes the host the parent of the widget, which is why the tests
        // create widgets with plain new and never delete them. The alignment keeps the widget at
        // the top left instead of stretching it over the host.
        layout->addWidget(&inner, 0, Qt::AlignTop | Qt::AlignLeft);
        hostWidget->resize(size);
        return *hostWidget;
    }
    std::unique_ptr<QWidget> hostWidget;
};

TEST_F(PanelsScreenshots, ReviewCardWithFacesInBothLanguages) {
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        harness.preferences.setValue("language", Json(language));
        auto tab = makeTab();
        const app::Photo pair = photo("PAIR_0001.ARW");
        const app::Photo big = photo("BIG_0001.JPG");
        tab->select(big);
        analyse(big, {box(0.40, 0.20, 0.12, 0.18, 0.82), box(0.7, 0.3, 0.08, 0.12, 0.31)});
        auto* card = new app::ReviewPhotoCard(services, tab, analysis);
        card->setPhoto(big);
        QWidget& window = host(*card, QSize(300, 900));
        window.show();
        // The plot and the face preview arrive after the window is shown, so the picture has to
        // wait for both. The null test on the panel comes before its use because the panel may not
        // exist yet.
        waitFor([card] {
            return card->histogram().showsPlot() && card->facesPanel() &&
                   card->facesPanel()->heldPreview();
        });
        scores.answer("BIG_0001.JPG", 0.73);
        pump();
        const QImage image = takeScreenshot(window, std::string("review-card-") + language);

        // The last curve of the RGB plot is blue: some plot pixel is clearly
        // blue where the three overlap.
        const QWidget& plot = card->histogram().plot();
        const QPoint origin = plot.mapTo(&window, QPoint(0, 0));
        bool blue = false;
        for (int y = 0; y < plot.height() && !blue; ++y) {
            for (int x = 0; x < plot.width() && !blue; ++x) {
                const QColor c = pixelAt(image, origin + QPoint(x, y));
                // Blue must lead both other channels, which rules out white, greys and paper-like
                // tones. For instance (100, 120, 170) passes, as 170 exceeds 160 and 150, while
                // (150, 150, 170) does not. The flag in both loop conditions ends the scan at the
                // first hit.
                blue = c.blue() > c.red() + 60 && c.blue() > c.green() + 30;
            }
        }
        EXPECT_TRUE(blue);

        // The selected chip's fill: cobalt at 0.15 over the card's paper.
        tab->select(pair);
        // The same card is given the second photo, so this part also covers changing the photo of
        // a card already on screen.
        card->setPhoto(pair);
        pump();
        const QImage chips = takeScreenshot(window, std::string("review-card-chips-") + language);
        ASSERT_EQ(card->chips().size(), 2u);
        QPushButton* selected = card->chips()[0];
        ASSERT_TRUE(selected->isChecked());
        // Four pixels in from the left edge at half height keeps the sample on the fill, away from
        // the corners. It is mapped to the window because the image covers the whole window.
        const QPoint inside = selected->mapTo(&window, QPoint(4, selected->height() / 2));
        const QColor expected =
            over(app::PhotoUIStyle::cobalt(), 38.0 / 255, app::PhotoUIStyle::paper());
        EXPECT_TRUE(sameColour(pixelAt(chips, inside), expected, 4))
            << pixelAt(chips, inside).name().toStdString() << " " << expected.name().toStdString()
            << " beside "
            << pixelAt(chips, selected->mapTo(&window, QPoint(-3, 2))).name().toStdString()
            << " card " << pixelAt(chips, card->mapTo(&window, QPoint(6, 6))).name().toStdString();
        // The conversion to std::string makes this compare characters; two plain C strings would
        // compare as pointers.
        if (std::string(language) != "en") {
            const auto* clarityTitle = card->clarityReadout().findChildren<QLabel*>().front();
            EXPECT_EQ(clarityTitle->text(), "清晰度");
            EXPECT_TRUE(anyCjk(drawnFamilies(*clarityTitle)));
        }
        // The window and the card in it go first, so the card built on this analysis is gone
        // before the analysis is released and the next language begins.
        hostWidget.reset();
        analysis->release();
    }
}

TEST_F(PanelsScreenshots, DetailsPopoverAndHoverCardInBothLanguages) {
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        harness.preferences.setValue("language", Json(language));
        auto tab = makeTab([](TabSnapshot& s) { s.fileInfoExpanded = true; });
        tab->select(photo("PAIR_0001.ARW"));
        auto* inspector = new app::PhotoInspector(services, tab);
        inspector->setFixedSize(300, 420);
        // The host size is the inspector's 300 by 420 plus the 16 pixel margin on each side,
        // giving 332 by 452. The hover card below follows the same sum: 340 by 190 becomes 372 by
        // 222.
        QWidget& window = host(*inspector, QSize(332, 452));
        window.show();
        pump();
        const QImage popover = takeScreenshot(window, std::string("details-popover-") + language);
        EXPECT_TRUE(sameColour(pixelAt(popover, inspector->mapTo(&window, QPoint(2, 2))),
                               app::PhotoUIStyle::paper()));
        if (std::string(language) != "en") {
            EXPECT_TRUE(anyCjk(drawnFamilies(inspector->placeholder())));
        }
        hostWidget.reset();

        // Both readers are coroutines that return fixed values without waiting, so no image is
        // analysed here. The 0.64 is what the card must later show as "64".
        auto state = std::make_shared<app::ThumbnailQualityState>(
            harness.runtime.main,
            [](AssetReadRequest) -> Task<std::optional<double>> { co_return 0.64; },
            [](AssetReadRequest) -> Task<std::optional<app::FaceClarityResult>> {
                co_return app::FaceClarityResult(0.5, 0.88);
            });
        const app::Photo big = photo("BIG_0001.JPG");
        auto* card = new app::GridPhotoCard(services, tab);
        card->setFixedSize(340, 190);
        card->setPhoto(big, state);
        QWidget& hover = host(*card, QSize(372, 222));
        hover.show();
        // The card already holds the state when the load is run to its end. The histogram has its
        // own wait because the load finishing does not say that the plot is ready.
        harness.run(state->load(big.readRequest));
        waitFor([card] { return card->histogram().showsPlot(); });
        const QImage image = takeScreenshot(hover, std::string("hover-card-") + language);
        EXPECT_EQ(card->clarity().valueLabel(), "64");
        if (std::string(language) != "en") {
            const auto* title = card->clarity().findChildren<QLabel*>().front();
            EXPECT_EQ(title->text(), "整体清晰度");
            EXPECT_TRUE(anyCjk(drawnFamilies(*title)));
        }
        (void)image;
        hostWidget.reset();
    }
}

} // namespace
} // namespace zorvik::test
