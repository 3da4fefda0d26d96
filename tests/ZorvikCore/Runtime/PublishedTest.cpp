#include "ZorvikCore/Runtime/Published.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik {
namespace {

// A holder as the stores write them: the change signal first, then the
// properties that announce through it.
struct Holder {
    ChangeSignal willChange;
    Published<int> count{0, &willChange};
    Published<std::string> title{"", &willChange};
};

TEST(Published, SubscribersGetTheCurrentValueAtOnceAndEveryNewValueBeforeItIsTaken) {
    Holder holder;
    std::vector<std::string> events;
    auto signal = holder.willChange.subscribe(
        [&] { events.push_back("will change, count " + std::to_string(*holder.count)); });
    auto counts = holder.count.subscribe([&](const int& value) {
        events.push_back("value " + std::to_string(value) + " while holding " +
                         std::to_string(*holder.count));
    });
    holder.count = 3;
    holder.count = 3; // same value: still announced
    holder.title = "x";
    EXPECT_EQ(*holder.count, 3);
    EXPECT_EQ(events,
              (std::vector<std::string>{"value 0 while holding 0", "will change, count 0",
                                        "value 3 while holding 0", "will change, count 3",
                                        "value 3 while holding 3", "will change, count 3"}));
}

TEST(Published, CancelledOrDestroyedSubscriptionsHearNothingMoreEvenMidNotification) {
    Published<int> value{1};
    std::vector<int> first;
    std::vector<int> second;
    Subscription secondSubscription;
    auto firstSubscription = value.subscribe([&](const int& v) {
        first.push_back(v);
        if (v == 2) {
            secondSubscription.cancel(); // the second observer is later in the list
        }
    });
    secondSubscription = value.subscribe([&](const int& v) { second.push_back(v); });
    value = 2;
    value = 3;
    firstSubscription = Subscription{};
    value = 4;
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{1}));
}

TEST(Published, ObserversMaySubscribeAndAssignWhileNotifiedAndSubscriptionsMayOutliveTheProperty) {
    Subscription late;
    std::vector<int> lateValues;
    {
        Published<int> value{0};
        std::vector<int> seen;
        auto subscription = value.subscribe([&](const int& v) {
            seen.push_back(v);
            if (v == 1) {
                late = value.subscribe([&](const int& w) { lateValues.push_back(w); });
            }
            if (v == 2) {
                value = 5; // nested assignment: announced, then the outer one lands
            }
        });
        value = 1;
        value = 2;
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 5}));
        // The nested value was taken first; the outer assignment finished last.
        EXPECT_EQ(*value, 2);
    }
    late.cancel(); // the property is gone: nothing happens
    // Subscribed while 1 was being announced, so the value it found was still
    // 0; it then heard the nested 5 and the outer 2, in that order.
    EXPECT_EQ(lateValues, (std::vector<int>{0, 5, 2}));
}

} // namespace
} // namespace zorvik
