/*
 * Checks that RepaintAdapter gathers the changes of one event-loop turn into a single refresh
 * callback that runs after them. A change to a watched signal or property queues the refresh and
 * processEvents() delivers it; clear() or the end of the view stops the watching.
 */
#include "ZorvikApp/ViewKit/RepaintAdapter.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::app {
namespace repaint_adapter_test {

struct Store {
    // Declared first because both properties take its address: it is built before them and
    // destroyed after them.
    ChangeSignal objectWillChange;
    Published<int> count{0, &objectWillChange};
    Published<std::string> title{"", &objectWillChange};
};

TEST(RepaintAdapter, ManyChangesInOneTurnRefreshOnceAfterTheyLanded) {
    Store store;
    QWidget view;
    std::vector<std::pair<int, std::string>> seen;
    RepaintAdapter adapter(&view, [&] { seen.emplace_back(*store.count, *store.title); });
    adapter.watch(store.objectWillChange);
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty()); // watching is not a change

    store.count = 1;
    store.title = "a";
    store.count = 2;
    EXPECT_TRUE(seen.empty()); // nothing inline: the values are still changing
    QCoreApplication::processEvents();
    // Three assignments give one entry, read after the last of them, so the passing value 1 does
    // not appear.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{2, "a"}}));

    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 1U);
}

TEST(RepaintAdapter, APropertyWatchIgnoresItsFirstDeliveryAndClearingStopsIt) {
    Store store;
    QWidget view;
    int refreshes = 0;
    RepaintAdapter adapter(&view, [&] { ++refreshes; });
    adapter.watch(store.count);
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
    store.count = 5;
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1);
    adapter.clear();
    store.count = 6;
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 1);
}

TEST(RepaintAdapter, AQueuedRefreshForAViewThatIsGoneIsDropped) {
    Store store;
    int refreshes = 0;
    {
        auto* view = new QWidget;
        auto* adapter = new RepaintAdapter(view, [&] { ++refreshes; });
        adapter->watch(store.objectWillChange);
        store.count = 1;
        EXPECT_TRUE(adapter->pending());
        // The refresh is still queued at this point; delivered later, it would run for an adapter
        // that no longer exists.
        delete view; // takes the adapter with it
    }
    store.count = 2; // the subscription ended with the adapter
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
}

} // namespace repaint_adapter_test
} // namespace zorvik::app
