#include "ZorvikApp/Library/GridScrollTracking.h"

#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"

#include "ZorvikCore/Runtime/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace grid_scroll_tracking_test {

using namespace zorvik;
using namespace std::chrono_literals;
using app::GridScrollTracking;
using Phase = GridScrollTracking::Phase;

Task<void> recordPrefetch(std::shared_ptr<std::vector<AssetReadRequest>> asked,
                          AssetReadRequest request) {
    asked->push_back(std::move(request));
    co_return;
}

// A grid 1000 points wide and 400 high over 40 photos in one section with a
// header: 5 columns of 180-point tiles, the header at 24, rows at 56, 248,
// 440, ... 1400, content 1604 high. Ten photos are visible at offset 0.
class GridScrollTrackingTest : public ::testing::Test {
protected:
    static constexpr double kWidth = 1000;
    static constexpr double kHeight = 400;

    void SetUp() override {
        harness.run(harness.store->load());
        TabSnapshot snapshot(TabID::random(), harness.store->definition->id);
        snapshot.thumbnailSize = 160;
        tab = app::TabStore::make(harness.store, snapshot, true, harness.runtime.main);
        harness.settle();
        ASSERT_EQ(tab->presentation->visiblePhotos.size(), 40u);
        prefetch = std::make_unique<app::ViewportThumbnailPrefetch>(
            harness.runtime.main, clock,
            [asked = asked](AssetReadRequest request) { return recordPrefetch(asked, request); });
        tracking = std::make_unique<GridScrollTracking>(*tab, *prefetch);
        tracking->evaluated();
    }

    BrowserGridLayout layout() { return tab->gridLayout(kWidth); }

    // File names, in order, of the photos at `indices` and of requests.
    std::vector<std::string> photos(const std::vector<int>& indices) {
        std::vector<std::string> result;
        for (const int index : indices) {
            result.push_back(name(*tab->presentation->visiblePhotos.at(index).readRequest));
        }
        return result;
    }
    static std::string name(const AssetReadRequest& request) {
        return std::filesystem::path(request.path).filename().string();
    }
    static std::vector<std::string> names(const std::vector<AssetReadRequest>& requests) {
        std::vector<std::string> result;
        for (const auto& request : requests) {
            result.push_back(name(request));
        }
        return result;
    }
    std::vector<std::string> planned() const { return names(prefetch->signature()); }

    static std::vector<int> span(int first, int last) {
        std::vector<int> result;
        for (int i = first; first <= last ? i <= last : i >= last; i += first <= last ? 1 : -1) {
            result.push_back(i);
        }
        return result;
    }

    // A report `seconds` after the previous one.
    void reportAfter(std::chrono::milliseconds elapsed, double offset) {
        clock.advance(elapsed);
        tracking->report(offset, kHeight, layout());
    }

    // Ends the restore a new grid starts with (no saved anchor: target 0).
    void finishRestore() {
        EXPECT_EQ(tracking->beginRestore(layout(), kHeight), 0);
        EXPECT_FALSE(tracking->restoring());
    }

    test::StoreHarness harness{40};
    FakeClock clock;
    std::shared_ptr<std::vector<AssetReadRequest>> asked =
        std::make_shared<std::vector<AssetReadRequest>>();
    std::shared_ptr<app::TabStore> tab;
    std::unique_ptr<app::ViewportThumbnailPrefetch> prefetch;
    std::unique_ptr<GridScrollTracking> tracking;
};

TEST_F(GridScrollTrackingTest, PrefetchFollowsSpeedAndDirection) {
    tracking->report(0, kHeight, layout());
    EXPECT_EQ(planned(), photos(span(10, 19)))
        << "the first report plans as many photos below as are visible";
    EXPECT_EQ(tab->snapshot().gridAnchor, GridAnchor()) << "nothing recorded while restoring";

    // Half a screen in 0.25 s is 2 screens per second: no prefetch at all.
    reportAfter(250ms, 200);
    EXPECT_TRUE(planned().empty());

    // Coming to rest: 12 ahead (15 photos are visible), nothing behind the top.
    tracking->phaseChanged(Phase::idle, kHeight, layout());
    EXPECT_EQ(planned(), photos(span(15, 26)));

    // Slowly down, then up: at rest the plan runs 12 above and 2 below.
    reportAfter(2s, 800);
    reportAfter(1s, 700);
    tracking->phaseChanged(Phase::idle, kHeight, layout());
    EXPECT_EQ(prefetch->direction(), -1);
    std::vector<int> upward = span(14, 3);
    upward.push_back(30);
    upward.push_back(31);
    EXPECT_EQ(planned(), photos(upward));
    EXPECT_EQ(planned().size(), app::ViewportThumbnailPrefetch::maximumRequests);

    // Moves of 0.1 point or less keep the direction; an unchanged list keeps
    // the running loop.
    const auto loops = prefetch->started();
    reportAfter(1s, 700.05);
    tracking->phaseChanged(Phase::idle, kHeight, layout());
    EXPECT_EQ(prefetch->direction(), -1);
    EXPECT_EQ(prefetch->started(), loops + 2) << "a moving plan, then the settled one again";
    tracking->phaseChanged(Phase::idle, kHeight, layout());
    EXPECT_EQ(prefetch->started(), loops + 2);
    EXPECT_EQ(planned(), photos(upward));

    // Leaving the grid stops the loop and forgets the history: the next
    // report has velocity 0, which plans downwards whatever the last
    // direction was.
    tracking->disappeared();
    EXPECT_TRUE(planned().empty());
    reportAfter(10ms, 0);
    EXPECT_EQ(planned(), photos(span(10, 19))) << "velocity 0, not a fast move";
}

TEST_F(GridScrollTrackingTest, PrefetchLeavesOutWhatCannotBeShownOrRead) {
    const ThumbnailDemandPlan plan(IndexRange{0, 10}, 40, 0, true, false);
    ASSERT_EQ(plan.prefetch.size(), 10u);

    // Without a parsable group or a read request a photo is left out.
    app::LibraryPresentation changed = tab->presentation.value();
    changed.visiblePhotos[10].readRequest.reset();
    changed.visiblePhotos[11].assetGroupID = "not-a-uuid";
    changed.visiblePhotos[12].assetGroupID.reset();
    tab->presentation.set(changed);
    EXPECT_EQ(names(tracking->prefetchRequests(plan, layout())), photos(span(13, 19)));

    // A collapsed section shows no rows: none of its photos is prefetched.
    tab->toggleGroup(tab->presentation->groups.front().id);
    harness.settle();
    EXPECT_TRUE(names(tracking->prefetchRequests(plan, layout())).empty());
}

TEST_F(GridScrollTrackingTest, AnchorsFollowTheUserAndSurviveRelayout) {
    finishRestore();
    tracking->report(600, kHeight, layout());
    const GridAnchor saved = tab->snapshot().gridAnchor;
    EXPECT_EQ(saved, layout().anchor(600));
    ASSERT_TRUE(saved.groupID);

    // A new grid at another width (4 columns) restores the same photo to
    // the top, then records nothing until it arrives there.
    GridScrollTracking fresh(*tab, *prefetch);
    fresh.evaluated();
    const BrowserGridLayout narrow = tab->gridLayout(820);
    ASSERT_EQ(narrow.columns(), 4);
    const double target = fresh.beginRestore(narrow, kHeight);
    EXPECT_TRUE(fresh.restoring());
    EXPECT_EQ(fresh.restoreTarget(), target);
    // The saved photo's row is the one at the top again.
    const IndexRange top = narrow.visibleRange(target, kHeight);
    EXPECT_LE(top.lowerBound, saved.fallbackIndex);
    EXPECT_LT(saved.fallbackIndex, top.lowerBound + narrow.columns());
    EXPECT_EQ(narrow.restoredOffset(narrow.anchor(target)), target);
    fresh.report(0, kHeight, narrow);
    EXPECT_EQ(tab->snapshot().gridAnchor, saved) << "a report from before the restore's scroll";
    fresh.report(target + 0.5, kHeight, narrow);
    EXPECT_FALSE(fresh.restoring()) << "arrived within a point";

    // Beyond the end of a shorter content the target is clamped.
    GridAnchor far = saved;
    far.groupID = GroupID::parse(*tab->presentation->visiblePhotos.back().assetGroupID);
    far.offsetPoints = 170;
    TabSnapshot next = tab->snapshot();
    next.gridAnchor = far;
    tab->setSnapshot(next);
    GridScrollTracking again(*tab, *prefetch);
    EXPECT_EQ(again.beginRestore(layout(), kHeight), layout().contentHeight() - kHeight);
    EXPECT_EQ(again.beginRestore(layout(), 5000), 0) << "content shorter than the grid";
}

TEST_F(GridScrollTrackingTest, TheUserTakingHoldAbandonsARestore) {
    TabSnapshot next = tab->snapshot();
    next.gridAnchor = layout().anchor(900);
    tab->setSnapshot(next);
    EXPECT_EQ(tracking->beginRestore(layout(), kHeight), 900);
    ASSERT_TRUE(tracking->restoring());

    tracking->phaseChanged(Phase::tracking, kHeight, layout());
    EXPECT_FALSE(tracking->restoring());
    EXPECT_EQ(tracking->restoreTarget(), std::nullopt);
    tracking->report(300, kHeight, layout());
    EXPECT_EQ(tab->snapshot().gridAnchor, layout().anchor(300));
}

TEST_F(GridScrollTrackingTest, ReportsOutsideTheForegroundChangeNothing) {
    finishRestore();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case kCases[] = {
        {"inactive tab",
         [&] {
             tab->setForeground(false, 0);
         }},
        {"evaluated before a restore",
         [&] {
             tab->setForeground(true, 1);
             harness.settle();
         }},
    };
    tracking->report(100, kHeight, layout());
    const GridAnchor before = tab->snapshot().gridAnchor;
    for (const Case& c : kCases) {
        c.change();
        const auto loops = prefetch->started();
        reportAfter(1s, 700);
        EXPECT_EQ(tracking->measuredOffset(), 100) << c.name;
        EXPECT_EQ(prefetch->started(), loops) << c.name;
        EXPECT_EQ(tab->snapshot().gridAnchor, before) << c.name;
    }
    tracking->evaluated();
    reportAfter(1s, 700);
    EXPECT_EQ(tracking->measuredOffset(), 700) << "evaluated again under the new generation";
}

TEST(GridScrollTrackingValues, ReportedOffsetsAndRestoreKeys) {
    const std::pair<double, double> kOffsets[] = {
        {12.5, 12.5}, {0, 0}, {-30, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [given, reported] : kOffsets) {
        EXPECT_EQ(GridScrollTracking::reportedOffset(given), reported) << given;
    }
    const BrowserGridLayout layout({}, 1000, 160, {});
    EXPECT_EQ(GridScrollTracking::restoreKey(layout, 7, 400.5),
              layout.signature() + ":7:400.5:48.0");
}

} // namespace grid_scroll_tracking_test
