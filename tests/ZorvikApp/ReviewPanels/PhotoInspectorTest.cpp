#include "ZorvikApp/ReviewPanels/PhotoInspector.h"

#include "ZorvikApp/ReviewPanels/HistogramPanel.h"
#include "ZorvikApp/ReviewPanels/PhotoFileInfoView.h"
#include "ZorvikApp/ReviewPanels/ReviewPhotoCard.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace zorvik::test {
namespace {

using app::PhotoInspector;

TEST(PhotoInspectorTexts, ExposureVerdictsAndCaptureLine) {
    struct Case {
        const char* verdict;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {{"good", "Normal", "正常"},
                          {"suspect", "Review", "待复核"},
                          {"bad", "Possible issue", "可能异常"},
                          {"", "Pending analysis", "待分析"},
                          {"unknown", "Pending analysis", "待分析"},
                          {"Good", "Pending analysis", "待分析"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(PhotoInspector::exposure(c.verdict, true), c.english);
        EXPECT_EQ(PhotoInspector::exposure(c.verdict, false), c.chinese);
    }
    // An ISO of 0 is the catalogue's "none": left out, never "ISO 0".
    const std::tuple<const char*, std::int64_t, const char*> lines[] = {
        {"X", 200, "X · ISO 200"}, {"", 200, "ISO 200"}, {"X", 0, "X"}, {"", 0, ""}};
    for (const auto& [model, iso, line] : lines) {
        EXPECT_EQ(PhotoInspector::captureLine(model, iso), line) << model << " " << iso;
    }
}

class Inspector : public ReviewOverProject {
protected:
    void setOffset(app::TabStore& tab, double offset) {
        TabSnapshot next = tab.snapshot();
        next.inspectorOffsetPoints = offset;
        tab.setSnapshot(next);
    }
};

TEST_F(Inspector, ContentFollowsTheTabAndWritesOnlyItsSnapshot) {
    auto tab = makeTab([](TabSnapshot& s) { s.mode = BrowserMode::grid; });
    tab->select(photo("PAIR_0001.ARW"));
    PhotoInspector inspector(services, tab);
    inspector.resize(300, 420);
    inspector.show();
    pump();
    EXPECT_EQ(inspector.fileName().toPlainText(), "PAIR_0001.ARW");
    EXPECT_TRUE(inspector.clarityOverlay().isHidden()) << "grid mode: no switches";
    EXPECT_TRUE(inspector.conflictNotice().isHidden());
    EXPECT_FALSE(inspector.fileInfo().expanded()) << "unset: collapsed";

    tab->setShowDetail(true);
    pump();
    ASSERT_FALSE(inspector.clarityOverlay().isHidden());
    const bool faces = tab->faceOverlay();
    const bool clarity = tab->analysisOverlay();
    inspector.clarityOverlay().click();
    EXPECT_EQ(tab->analysisOverlay(), !clarity);
    EXPECT_EQ(tab->faceOverlay(), faces) << "one switch, one field";

    inspector.fileInfo().header().click();
    EXPECT_EQ(tab->snapshot().fileInfoExpanded, std::optional<bool>(true));
    pump();
    EXPECT_TRUE(inspector.fileInfo().expanded());
    // The source folder joined with the member's original relative path.
    const QPlainTextEdit* source = inspector.fileInfo().path("photo.source.path");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->toPlainText().toStdString(),
              (harness.shoot.source / "PAIR_0001.ARW").string());
    // A RAW, a JPEG and a sidecar: three files, a chooser of two; picking
    // the JPEG calls the tab once and the card follows.
    ASSERT_NE(inspector.fileInfo().chooser(), nullptr);
    EXPECT_EQ(inspector.fileInfo().chooser()->count(), 2);
    emit inspector.fileInfo().chooser()->activated(1);
    pump();
    EXPECT_EQ(std::filesystem::path(tab->current()->path).filename(), "PAIR_0001.JPG");
    EXPECT_EQ(inspector.fileName().toPlainText(), "PAIR_0001.JPG");
    EXPECT_EQ(inspector.fileInfo().chooser()->currentIndex(), 1);

    // The exposure line follows the card; nothing after it without a conflict.
    const auto items = inspector.shownItems();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items.back()->accessibleName().toStdString().rfind("曝光 · ", 0), 0u);
    EXPECT_EQ(items[items.size() - 2], &inspector.fileInfo());
}

TEST_F(Inspector, ALegacyConflictIsNoticedLast) {
    // The earlier generation picked the RAW and skipped the JPEG of one pair:
    // the import leaves the group undecided, in conflict.
    harness.run(harness.shoot.repository->importLegacyDecisions(
        {{(harness.shoot.source / "PAIR_0001.ARW").string(), "selected"},
         {(harness.shoot.source / "PAIR_0001.JPG").string(), "skipped"}}));
    harness.run(harness.store->reloadDecisionFacts());
    auto tab = makeTab();
    tab->select(photo("PAIR_0001.ARW"));
    ASSERT_TRUE(tab->current() && tab->current()->decisionConflict);
    PhotoInspector inspector(services, tab);
    inspector.resize(300, 420);
    inspector.show();
    pump();
    const auto items = inspector.shownItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), &inspector.conflictNotice());
    EXPECT_EQ(inspector.conflictNotice().accessibleName(), "旧决定存在冲突，请重新选择");
    harness.preferences.setValue("language", Json("en"));
    pump();
    EXPECT_EQ(inspector.conflictNotice().accessibleName(),
              "Conflicting legacy decisions; choose again");

    // Another photo has none.
    tab->select(photo("IMG_0002.JPG"));
    pump();
    EXPECT_TRUE(inspector.conflictNotice().isHidden());
    EXPECT_NE(inspector.shownItems().back(), &inspector.conflictNotice());
}

TEST_F(Inspector, RestoresTheSavedOffsetAndSavesOnlyWhenTracking) {
    auto tab = makeTab([](TabSnapshot& s) { s.fileInfoExpanded = true; });
    tab->select(photo("BIG_0001.JPG"));
    setOffset(*tab, 600);
    {
        // Closed before the restore read the offset: it stays.
        PhotoInspector closing(services, tab);
        closing.resize(300, 160);
        closing.show();
        QApplication::processEvents();
        EXPECT_TRUE(closing.restoring());
    }
    pump();
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, 600);

    PhotoInspector inspector(services, tab);
    inspector.resize(300, 160);
    inspector.show();
    pump();
    QScrollBar* bar = inspector.scrollArea().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_LT(bar->maximum(), 600);
    // Heading for 600, the content ends first: the restore ends there and
    // saves that offset instead.
    EXPECT_FALSE(inspector.restoring());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, bar->maximum());

    bar->setValue(10);
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, 10) << "tracking saves";

    // A tab sent to the background writes nothing.
    (void)tab->setForeground(false, 1);
    bar->setValue(20);
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, 10);
}

TEST_F(Inspector, DraggingDuringARestoreAbandonsIt) {
    auto tab = makeTab([](TabSnapshot& s) { s.fileInfoExpanded = true; });
    tab->select(photo("BIG_0001.JPG"));
    setOffset(*tab, 600);
    // Tall enough that nothing scrolls while the restore runs: it heads for
    // 600 and stays on its way when the room shrinks.
    PhotoInspector inspector(services, tab);
    inspector.resize(300, 2000);
    inspector.show();
    pump();
    inspector.resize(300, 160);
    pump();
    QScrollBar* bar = inspector.scrollArea().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(inspector.restoring());
    EXPECT_EQ(inspector.restoreTarget(), std::optional<double>(600));
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, 600) << "nothing saved on the way";

    emit bar->sliderPressed();
    EXPECT_FALSE(inspector.restoring());
    bar->setValue(30);
    EXPECT_EQ(tab->snapshot().inspectorOffsetPoints, 30);
}

TEST_F(Inspector, ThePopoverOfTheCardOpensAndAClickOutsideClosesIt) {
    auto tab = makeTab();
    tab->select(photo("IMG_0002.JPG"));
    app::ReviewPhotoCard card(services, tab, analysis);
    card.setPhoto(photo("IMG_0002.JPG"));
    card.show();
    pump();
    QTest::mouseClick(&card.moreButton(), Qt::LeftButton);
    pump();
    ASSERT_TRUE(card.more());
    ASSERT_NE(card.inspector(), nullptr);
    EXPECT_EQ(card.popover()->size(), QSize(300, 420));
    card.popover()->close();
    pump();
    EXPECT_FALSE(card.more());
    EXPECT_EQ(card.inspector(), nullptr);
}

// A wrapped path made the file information card taller than the popover's
// content said, so the scroll stopped before its last lines ("Current" was
// the last one reached); a file name longer than the popover widened the
// content past its edge. Both wrap, and the last item can be scrolled to.
TEST_F(Inspector, ScrollsToItsLastItemWhenNamesAndPathsWrap) {
    const std::string name = "ASTRO_0001_a_rather_long_file_name_from_the_camera_export_tool.JPG";
    std::filesystem::copy_file(harness.shoot.source / "BIG_0001.JPG", harness.shoot.source / name);
    harness.run(harness.store->load());
    auto tab = makeTab([](TabSnapshot& s) { s.fileInfoExpanded = true; });
    tab->select(photo(name));
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        harness.preferences.setValue("language", Json(language));
        PhotoInspector inspector(services, tab);
        inspector.resize(PhotoInspector::popoverWidth, PhotoInspector::popoverHeight);
        inspector.show();
        pump();
        const QScrollArea& scroll = inspector.scrollArea();
        const QWidget& column = *scroll.widget();
        const QWidget& last = *inspector.shownItems().back();
        const int bottom = last.mapTo(&column, QPoint(0, last.height())).y();
        EXPECT_LE(bottom, scroll.verticalScrollBar()->maximum() + scroll.viewport()->height());
        EXPECT_LE(column.width(), scroll.viewport()->width());
        EXPECT_EQ(describe(cutTexts(inspector)), "");
    }
}

TEST_F(Inspector, NoPhotoShowsThePlaceholderAlone) {
    auto tab = makeTab();
    TabSnapshot empty = tab->snapshot();
    empty.searchText = "no photo is named like this";
    tab->setSnapshot(empty);
    PhotoInspector inspector(services, tab);
    inspector.show();
    pump();
    ASSERT_FALSE(tab->current());
    const auto items = inspector.shownItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], &inspector.placeholder());
    EXPECT_EQ(inspector.placeholder().text(), "选择一张照片");
}

} // namespace
} // namespace zorvik::test
