#include "ZorvikApp/Stores/ProjectSourceWatch.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace project_source_watch_test {

using namespace zorvik;
using app::ProjectSourceWatch;

// A watch whose reaction to a change waits on a gate the test opens, so
// changes can arrive while a refresh runs.
struct WatchFixture {
    ManualExecutor main;
    int refreshes = 0;
    bool open = true;
    std::vector<OneShot<>> gates;
    ProjectSourceWatch watch{main, [this](Task<void> body) { return spawn(main, std::move(body)); },
                             [this] { return refresh(); },
                             [this] {
                                 return open;
                             }};

    Task<void> refresh() {
        ++refreshes;
        const OneShot<> gate;
        gates.push_back(gate);
        co_await gate;
    }

    void finishRefresh() {
        gates.back().resume();
        main.runUntilIdle();
    }
};

// However many changes arrive while a refresh runs, one more run follows it
// (it may have walked past their files); none follows once the project may
// no longer refresh, and a change after the refresh ended starts a new one.
TEST(ProjectSourceWatch, ChangesDuringARefreshMakeOneMoreRun) {
    WatchFixture fixture;
    fixture.watch.changed();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 1);
    fixture.watch.changed();
    fixture.watch.changed();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.refreshes, 1) << "one refresh at a time";
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 2);
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 2);
    EXPECT_FALSE(fixture.watch.refreshing());

    fixture.watch.changed();
    fixture.main.runUntilIdle();
    fixture.watch.changed();
    fixture.open = false;
    fixture.finishRefresh();
    EXPECT_EQ(fixture.refreshes, 3) << "closing: the change is not replayed";
    EXPECT_FALSE(fixture.watch.refreshing());
}

// Overlapping checks publish newest-first only: a check that ends after a
// later one has published is dropped.
TEST(ProjectSourceWatch, AnOlderCheckNeverPublishesAfterANewerOne) {
    WatchFixture fixture;
    const std::uint64_t load = fixture.watch.checkStarted();
    const std::uint64_t event = fixture.watch.checkStarted();
    EXPECT_TRUE(fixture.watch.mayPublish(event));
    EXPECT_FALSE(fixture.watch.mayPublish(load));
    EXPECT_TRUE(fixture.watch.mayPublish(event)) << "the same check may publish again";
    const std::uint64_t later = fixture.watch.checkStarted();
    EXPECT_TRUE(fixture.watch.mayPublish(later));
}

} // namespace project_source_watch_test
