/*
 * Checks the list of faces found in a photo from three sides: the static text helpers, rows filled
 * from hand-made analyses, and crops cut from a preview. The fixture wraps regions in an analysis
 * and offers services whose preview call counts itself. A test hands the panel an analysis, a read
 * request and an owner through setInputs, lets pending work settle with pump or waitFor, then
 * reads the rows, the held preview and the regions given to the click callback. The panel's labels
 * are Chinese until the language preference is set, so tests that read English ones set it first.
 */
#include "ZorvikApp/ReviewPanels/FaceAnalysisPanel.h"

#include "ZorvikApp/ReviewPanels/FaceRegionThumbnail.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/TextFit.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {

using app::FaceAnalysisPanel;
using app::FaceAnalysisRegion;

// Edges and sizes are fractions of the image, not pixels: x 0.85 with width 0.15 ends exactly at
// the right edge. The probability of 0.9 is a filler for tests about geometry and clicks; tests
// that read the confidence overwrite it.
FaceAnalysisRegion face(double x, double y, double w, double h) {
    FaceAnalysisRegion region;
    region.x = x;
    region.y = y;
    region.width = w;
    region.height = h;
    region.meanProbability = 0.9;
    return region;
}

TEST(FaceAnalysisTexts, OneTableForBothLanguages) {
    struct Case {
        std::optional<double> clarity;
        double probability;
        double detail;
        const char* clarityEnglish;
        const char* clarityChinese;
        bool clear;
        const char* confidence;
        const char* evidence;
    };
    // The rows sit on the borders. Clarity 0.5 is clear and 0.4999 is soft although both print as
    // 0.50, so the verdict must come from the unrounded value. A detail fraction of 0.99 still
    // counts as local detail alone, 0.989 and 0.01 name both sources, and 0 names the overview
    // alone. A missing clarity has its own text, unlike 0.0, and does not look clear.
    const Case cases[] = {
        {0.5, 0.966, 1, "Model: clear · 0.50", "模型判断：清晰 · 0.50", true,
         "Detection confidence · 0.97", "Clarity evidence: local detail"},
        {0.4999, 0.5, 0.99, "Model: soft, review · 0.50", "模型判断：偏虚，建议复核 · 0.50", false,
         "Detection confidence · 0.50", "Clarity evidence: local detail"},
        {std::nullopt, 1, 0.989, "Clarity unknown", "清晰度未知", false,
         "Detection confidence · 1.00", "Clarity evidence: local detail and overview"},
        {0.91, 0.004, 0.01, "Model: clear · 0.91", "模型判断：清晰 · 0.91", true,
         "Detection confidence · 0.00", "Clarity evidence: local detail and overview"},
        {0.0, 0.2, 0, "Model: soft, review · 0.00", "模型判断：偏虚，建议复核 · 0.00", false,
         "Detection confidence · 0.20", "Clarity evidence: overview"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clarityEnglish);
        FaceAnalysisRegion region = face(0, 0, 0.1, 0.1);
        region.meanClarity = c.clarity;
        region.meanProbability = c.probability;
        region.nativeDetailFraction = c.detail;
        EXPECT_EQ(FaceAnalysisPanel::clarityLabel(region, true), c.clarityEnglish);
        EXPECT_EQ(FaceAnalysisPanel::clarityLabel(region, false), c.clarityChinese);
        EXPECT_EQ(FaceAnalysisPanel::looksClear(region), c.clear);
        EXPECT_EQ(FaceAnalysisPanel::confidenceText(region, true), c.confidence);
        EXPECT_EQ(FaceAnalysisPanel::evidenceText(region, true), c.evidence);
    }
    // The number is put into a fixed phrase with no singular form, which the panel's own count
    // label shows again further down.
    EXPECT_EQ(FaceAnalysisPanel::countText(1, true), "1 face candidates");
    EXPECT_EQ(FaceAnalysisPanel::countText(12, false), "识别到 12 个人脸候选");
}

// Adds to the review project a preview service that counts its calls, so a test can tell a preview
// used again from one asked for twice.
class FacesPanel : public ReviewOverProject {
protected:
    // Member initialisers have run by now, so counted is already a copy and replacing its preview
    // leaves the fixture's own services as they were. The lambda captures this: a panel built from
    // counted must not outlive the fixture.
    FacesPanel() {
        counted.preview = [this](AssetReadRequest request) {
            ++previews;
            return thumbnails.image(std::move(request), 2048);
        };
    }
    // Regions may be empty, which makes an analysis that found no face; the panel must treat it
    // like having no analysis at all.
    std::shared_ptr<app::FocusAnalysis> analysisWith(std::vector<FaceAnalysisRegion> regions) {
        auto made = std::make_shared<app::FocusAnalysis>();
        made->metadata.imageWidth = 3000;
        made->metadata.imageHeight = 2000;
        made->metadata.regions = std::move(regions);
        return made;
    }

    int previews = 0;
    app::ReviewPanelServices counted = services;
};

// Takes one panel through no faces, two faces, a new analysis, a language change and hiding. The
// preview count must reach one with the first faces and stay there.
TEST_F(FacesPanel, CropsOneSharedPreviewAndSelectsTheClickedFace) {
    auto tab = makeTab();
    const app::Photo big = photo("BIG_0001.JPG");
    const app::DisplayResourceOwner owner{harness.store->definition->id, tab->id()};
    // Declared before the panel, whose callback holds a reference to it, so that it is destroyed
    // after the panel.
    std::vector<FaceAnalysisRegion> picked;
    FaceAnalysisPanel panel(counted,
                            [&picked](const FaceAnalysisRegion& r) { picked.push_back(r); });
    panel.resize(222, 400);
    panel.show();

    // Without regions: nothing shown, no preview asked.
    panel.setInputs(nullptr, big.readRequest, owner);
    panel.setInputs(analysisWith({}), big.readRequest, owner);
    pump();
    EXPECT_FALSE(panel.showsContent());
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(held(app::DisplayResourceRole::inspector), 0u);

    const auto faces = analysisWith({face(0.85, 0.0, 0.15, 0.10), face(0.2, 0.3, 0.1, 0.1)});
    panel.setInputs(faces, big.readRequest, owner);
    waitFor([&panel] { return panel.heldPreview() != nullptr; });
    EXPECT_EQ(previews, 1);
    // The longer side is held to 2048: an image of 3000 by 2000, as analysisWith states it, gets a
    // height of 2000 × 2048 / 3000 = 1365.3, so 1365.
    EXPECT_EQ(panel.heldPreview()->image().size(), QSize(2048, 1365));
    EXPECT_EQ(held(app::DisplayResourceRole::inspector), 1u);
    ASSERT_EQ(panel.rows().size(), 2u);
    EXPECT_EQ(panel.rows()[0]->objectName(), "face.region.0");
    EXPECT_EQ(child<QLabel>(panel, "face.region-count")->text(), "识别到 2 个人脸候选");
    const auto* first = panel.rows()[0]->findChild<app::FaceRegionThumbnail*>();
    ASSERT_TRUE(first && first->crop());
    EXPECT_EQ(first->bitmap(), panel.heldPreview()) << "every crop from the one preview";
    // Crops are in pixels of the preview, not of the photo: 0.85 × 2048 = 1740.8 and 0.15 × 2048 =
    // 307.2. They stay fractional, hence the comparison with a tolerance.
    EXPECT_NEAR(first->crop()->x, 1740.8, 1e-9);
    EXPECT_NEAR(first->crop()->y, 0, 1e-9);
    EXPECT_NEAR(first->crop()->width, 307.2, 1e-9);

    // The second row is clicked so that a callback which always gave the first face would fail.
    QTest::mouseClick(panel.rows()[1], Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], faces->metadata.regions[1]);

    // A new analysis of the same request reuses the preview.
    panel.setInputs(analysisWith({face(0.1, 0.1, 0.2, 0.2)}), big.readRequest, owner);
    pump();
    EXPECT_EQ(previews, 1);
    EXPECT_NE(panel.heldPreview(), nullptr);
    harness.preferences.setValue("language", Json("en"));
    pump();
    EXPECT_EQ(child<QLabel>(panel, "face.region-count")->text(), "1 face candidates");

    panel.hide();
    pump();
    EXPECT_EQ(held(app::DisplayResourceRole::inspector), 0u) << "released when it goes";
}

// The next photo's analysis (a step through the photos) fills the rows the
// panel has again instead of making them anew: every row then shows the
// texts of its face in the new analysis, whatever the one before had, and a
// click on it selects that face.
TEST_F(FacesPanel, RowsFilledAgainShowAndSelectTheFacesOfTheNewAnalysis) {
    const auto region = [](double x, std::optional<double> clarity, double probability, bool focus,
                           double detail) {
        FaceAnalysisRegion made = face(x, 0.3, 0.1, 0.1);
        made.meanClarity = clarity;
        made.meanProbability = probability;
        made.containsFocus = focus;
        made.nativeDetailFraction = detail;
        return made;
    };
    struct Step {
        const char* name;
        std::vector<FaceAnalysisRegion> regions;
    };
    // Going from three rows to two and then four covers dropping, refilling and adding. At the
    // first two places clarity, confidence, focus and evidence all change with each step, so a
    // text left from the step before would show up.
    const std::vector<Step> steps{
        {"three faces",
         {region(0.1, 0.9, 0.99, true, 1), region(0.3, 0.2, 0.5, false, 0),
          region(0.5, std::nullopt, 0.7, false, 0.5)}},
        {"two other faces", {region(0.6, 0.1, 0.3, false, 0), region(0.7, 0.95, 0.8, true, 1)}},
        {"four faces",
         {region(0.2, 0.5, 0.6, true, 0.99), region(0.4, 0.49, 0.61, false, 0.01),
          region(0.6, 0.7, 0.62, false, 1), region(0.8, 0.3, 0.63, true, 0)}},
    };
    std::vector<FaceAnalysisRegion> picked;
    FaceAnalysisPanel panel(services,
                            [&picked](const FaceAnalysisRegion& r) { picked.push_back(r); });
    // Rows are made as they come into view, so the panel is made tall enough for all four to exist
    // without scrolling.
    panel.resize(222, 1600);
    panel.show();
    harness.preferences.setValue("language", Json("en"));
    std::vector<QPushButton*> before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto analysis = analysisWith(step.regions);
        panel.setInputs(analysis, std::nullopt, std::nullopt);
        pump();
        const std::vector<QPushButton*>& rows = panel.rows();
        ASSERT_EQ(rows.size(), step.regions.size()) << "every row in view";
        // The first step has no earlier rows to compare. After it both changes share two places,
        // from three rows to two and from two to four, and the buttons there must be the same
        // objects.
        for (std::size_t i = 0; i < std::min(before.size(), rows.size()); ++i) {
            EXPECT_EQ(rows[i], before[i]) << "row " << i << " was made again";
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FaceAnalysisRegion& shown = step.regions[i];
            // Finds a text line of the row by its object name. A missing label gives an empty
            // string, so the comparison fails with a message instead of reading through a null
            // pointer.
            const auto line = [&rows, i](int n) {
                const auto* label = rows[i]->findChild<QLabel*>(QStringLiteral("line%1").arg(n));
                return label != nullptr ? label->text().toStdString() : std::string();
            };
            EXPECT_EQ(rows[i]->objectName().toStdString(), "face.region." + std::to_string(i));
            EXPECT_EQ(line(0), "Face candidate " + std::to_string(i + 1)) << i;
            EXPECT_EQ(line(1), FaceAnalysisPanel::confidenceText(shown, true)) << i;
            EXPECT_EQ(line(2), FaceAnalysisPanel::clarityLabel(shown, true)) << i;
            EXPECT_EQ(line(3), shown.containsFocus ? "Focus: inside" : "Focus: outside") << i;
            EXPECT_EQ(line(4), FaceAnalysisPanel::evidenceText(shown, true)) << i;
            const auto* thumbnail = rows[i]->findChild<app::FaceRegionThumbnail*>();
            EXPECT_TRUE(thumbnail != nullptr && thumbnail->region() == shown) << i;
        }
        // Emptied in each step, so that the size check below counts this step's click alone.
        picked.clear();
        QTest::mouseClick(rows.back(), Qt::LeftButton);
        ASSERT_EQ(picked.size(), 1u);
        EXPECT_EQ(picked[0], step.regions.back());
        // A copy is needed: rows refers to the panel's own vector, which the next setInputs
        // changes.
        before = rows;
    }
}

TEST_F(FacesPanel, RowsAreMadeAsTheyComeIntoView) {
    auto tab = makeTab();
    const app::Photo big = photo("BIG_0001.JPG");
    std::vector<FaceAnalysisRegion> many;
    for (int i = 0; i < 1000; ++i) {
        // Narrow strips side by side; the last starts at 0.4995 and ends at 0.5, so all thousand
        // lie inside the image.
        many.push_back(face(0.0005 * i, 0.5, 0.0005, 0.0005));
    }
    QScrollArea area;
    area.resize(240, 400);
    area.setWidgetResizable(true);
    // The scroll area takes ownership in setWidget, so nothing here deletes the panel.
    auto* panel = new FaceAnalysisPanel(services, {});
    area.setWidget(panel);
    panel->setInputs(analysisWith(many), std::nullopt, std::nullopt);
    area.show();
    pump();
    const std::size_t first = panel->rows().size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 20u) << "only what is in view, and a page more";
    // First the last row made so far, then 1500 pixels further: this brings the stretch without
    // rows into view, which is what has to make more of them.
    area.ensureWidgetVisible(panel->rows().back(), 0, 0);
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->value() + 1500);
    pump();
    EXPECT_GT(panel->rows().size(), first);
    EXPECT_LT(panel->rows().size(), 1000u);
    // Rows made late stand where their wrapped lines put them: one below the
    // other, each showing its lines whole.
    for (std::size_t i = 1; i < panel->rows().size(); ++i) {
        // QRect::bottom() is the last pixel inside the row, so 1 leads to its edge and 10 is the
        // gap. A row at y 0 with height 90 has bottom 89, and the next must start at 100.
        ASSERT_EQ(panel->rows()[i]->y(), panel->rows()[i - 1]->geometry().bottom() + 1 + 10) << i;
    }
    EXPECT_EQ(describe(cutTexts(*panel)), "");
    // No request: no preview, every row waits on its placeholder.
    EXPECT_EQ(panel->heldPreview(), nullptr);
}

} // namespace
} // namespace zorvik::test
