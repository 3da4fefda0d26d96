#include "ZorvikApp/ReviewPanels/HistogramPanel.h"

#include "ZorvikApp/ReviewPanels/HistogramPlot.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"

#include <QLabel>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace zorvik::test {
namespace {

using app::HistogramPanel;
using Content = HistogramPanel::Content;

class Histogram : public ReviewOverProject {};

TEST_F(Histogram, ExpandedShowsComputingThenThePlotAndCollapsingLetsItGo) {
    auto tab = makeTab();
    tab->select(photo("BIG_0001.JPG"));
    HistogramPanel panel(services, tab);
    panel.resize(268, 300);
    panel.show();
    pump();
    EXPECT_EQ(panel.content(), Content::loading);
    EXPECT_FALSE(panel.loadingLabel().isHidden());
    waitFor([&panel] { return panel.content() == Content::plot; });
    EXPECT_EQ(panel.caption().text(), "预览 · sRGB · 2048 × 1365");
    EXPECT_EQ(panel.plot().accessibleDescription(), "2048 × 1365");
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 1u);
    harness.preferences.setValue("language", Json("en"));
    pump();
    EXPECT_EQ(panel.caption().text(), "Preview · sRGB · 2048 × 1365");
    EXPECT_EQ(panel.header().text(), "Preview histogram");

    // The mode goes to the snapshot; another panel of the tab (a reopened
    // popover) shows it, another tab keeps its own.
    QTest::mouseClick(&panel.luminanceButton(), Qt::LeftButton);
    EXPECT_EQ(tab->snapshot().histogramMode, HistogramMode::luminance);
    pump();
    EXPECT_EQ(panel.plot().mode(), HistogramMode::luminance);
    {
        HistogramPanel reopened(services, tab);
        EXPECT_TRUE(reopened.luminanceButton().isChecked());
        auto other = makeTab();
        HistogramPanel elsewhere(services, other);
        EXPECT_TRUE(elsewhere.rgbButton().isChecked());
    }

    // Collapsed: nothing asked, nothing held.
    QTest::mouseClick(&panel.header(), Qt::LeftButton);
    EXPECT_FALSE(tab->snapshot().histogramExpanded);
    pump();
    EXPECT_FALSE(panel.demand());
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u);
    EXPECT_EQ(panel.header().accessibleDescription(), "Collapsed");

    // Expanded again: asked anew.
    QTest::mouseClick(&panel.header(), Qt::LeftButton);
    pump();
    EXPECT_NE(panel.content(), Content::unavailable);
    waitFor([&panel] { return panel.content() == Content::plot; });

    // A background tab asks for nothing and holds nothing.
    (void)tab->setForeground(false, 1);
    pump();
    EXPECT_FALSE(panel.demand());
    EXPECT_EQ(panel.content(), Content::unavailable);
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u);
}

TEST_F(Histogram, ExpandedAndModeComeBackWithTheWindowSessionFromTheDatabase) {
    auto window = makeWindow();
    const TabID tabID = window->activeTab().id();
    {
        auto tab = window->activeTabStore();
        tab->select(photo("BIG_0001.JPG"));
        HistogramPanel panel(services, tab);
        panel.resize(268, 300);
        panel.show();
        pump();
        QTest::mouseClick(&panel.luminanceButton(), Qt::LeftButton);
        QTest::mouseClick(&panel.header(), Qt::LeftButton);
        ASSERT_EQ(tab->snapshot().histogramMode, HistogramMode::luminance);
        ASSERT_FALSE(tab->snapshot().histogramExpanded);
    }
    closeWindow(window);

    // The project's window opened again from what its database holds.
    const SessionLoadResult stored = harness.run(harness.shoot.repository->loadSession());
    ASSERT_TRUE(stored.snapshot);
    auto restored = makeWindow(stored.snapshot);
    auto tab = restored->activeTabStore();
    ASSERT_EQ(tab->id(), tabID);
    HistogramPanel panel(services, tab);
    panel.resize(268, 300);
    panel.show();
    pump();
    EXPECT_EQ(panel.header().accessibleDescription(), "已折叠");
    EXPECT_FALSE(panel.demand()) << "collapsed: nothing asked";
    EXPECT_TRUE(panel.luminanceButton().isChecked());
    QTest::mouseClick(&panel.header(), Qt::LeftButton);
    waitFor([&panel] { return panel.content() == Content::plot; });
    EXPECT_EQ(panel.plot().mode(), HistogramMode::luminance);
}

TEST_F(Histogram, AnotherPhotoNeverShowsThePreviousCurvesAndFailuresStayTooltips) {
    auto tab = makeTab();
    tab->select(photo("BIG_0001.JPG"));
    HistogramPanel panel(services, tab);
    panel.resize(268, 300);
    panel.show();
    waitFor([&panel] { return panel.content() == Content::plot; });
    const auto first = panel.value();

    tab->select(photo("IMG_0002.JPG"));
    EXPECT_EQ(panel.value(), nullptr) << "the previous curves go at once";
    pump();
    EXPECT_NE(panel.plot().histogram(), first);
    waitFor([&panel] { return panel.content() == Content::plot; });
    EXPECT_NE(panel.value(), first);

    // A file that no longer gives a preview: the label, the message only as
    // its tooltip. It is rewritten in place (a removal could reach the
    // project first, and a photo the project knows to be missing is not
    // asked for at all); the folder watcher reports the rewrite, and the
    // project reads the file's new version before the steps below.
    const app::Photo rewritten = photo("IMG_0003.JPG");
    std::ofstream(rewritten.path, std::ios::binary | std::ios::trunc) << "not a photo";
    waitFor([&] {
        const auto member = harness.store->member(rewritten);
        return member && member->sourceVersion &&
               member->sourceVersion->byteCount == std::int64_t{11};
    });
    pump();
    const app::Photo gone = photo("IMG_0003.JPG");
    tab->select(gone);
    waitFor([&panel] { return panel.content() == Content::unavailable; });
    EXPECT_FALSE(panel.unavailableLabel().isHidden());
    EXPECT_EQ(panel.unavailableLabel().toolTip(), "Photo preview is unavailable");
    for (const QLabel* label : panel.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isVisible() && label->text() == "Photo preview is unavailable");
    }
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u);

    // Once the project knows the file cannot be read, the photo may not be
    // read: nothing is asked for and there is no message to show. (A
    // missing file's photo leaves the tab altogether.)
    const auto member = harness.store->member(gone);
    ASSERT_TRUE(member);
    harness.run(harness.shoot.repository->updateMemberLocation(
        member->id, member->currentPath, std::nullopt, AssetAvailability::inaccessible,
        member->sourceVersion));
    harness.run(harness.store->reloadDecisionFacts());
    pump();
    ASSERT_TRUE(tab->current());
    ASSERT_FALSE(harness.store->canRead(*tab->current()));
    EXPECT_FALSE(panel.demand());
    EXPECT_EQ(panel.content(), Content::unavailable);
    EXPECT_TRUE(panel.unavailableLabel().toolTip().isEmpty());
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u);
}

} // namespace
} // namespace zorvik::test
