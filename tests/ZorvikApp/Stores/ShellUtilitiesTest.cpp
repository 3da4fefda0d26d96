/*
 * Checks two helpers: profiling intervals that report to the trace sink, and the hub that passes
 * lifecycle events to observers. The interval tests swap the current sink through
 * tracing::install, let intervals go out of scope, then read what was recorded. Because install
 * replaces shared state, each test puts the former sink back. The hub test needs no sink: it sends
 * events and compares the order in which the callbacks ran.
 */
#include "ZorvikApp/Stores/LifecycleEvents.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvik::app {
namespace shell_utilities_test {

class TraceCapture {
public:
    TraceCapture() : sink_(std::make_shared<tracing::MemoryTraceSink>()) {
        // install returns the sink it replaced, which the destructor needs to restore.
        previous_ = tracing::install(sink_);
    }
    ~TraceCapture() { tracing::install(previous_); }
    std::vector<tracing::TraceEvent> events() const { return sink_->events(); }

private:
    std::shared_ptr<tracing::MemoryTraceSink> sink_;
    std::shared_ptr<tracing::TraceSink> previous_;
};

TEST(UIProfileIntervalTest, EachIntervalEndsWhenReleasedUnderItsOwnIdentifier) {
    TraceCapture capture;
    // The throw unwinds all three intervals before the events are read, so every one has ended by
    // then.
    try {
        UIProfileInterval outer("Tab.Presentation");
        UIProfileInterval inner("Tab.Presentation");
        EXPECT_NE(outer.id, inner.id);
        EXPECT_NE(outer.id, 0u);
        UIProfileInterval layout("Grid.Layout");
        throw std::runtime_error("stage cut short");
    } catch (const std::runtime_error&) {
    }
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 3u);
    // Released innermost first, all despite the exception.
    EXPECT_EQ(events[0].name, "Grid.Layout");
    EXPECT_EQ(events[1].name, "Tab.Presentation");
    EXPECT_EQ(events[2].name, "Tab.Presentation");
    for (const auto& event : events) {
        EXPECT_EQ(event.kind, tracing::TraceEvent::Kind::interval);
    }
    // The two intervals share a name, so only the detail can tell them apart.
    EXPECT_NE(events[1].detail, events[2].detail);
    EXPECT_FALSE(events[1].detail.empty());
}

TEST(UIProfileIntervalTest, RecordsNothingWhileTracingIsOff) {
    const auto previous = tracing::install(nullptr);
    {
        UIProfileInterval interval("Filmstrip.Layout");
        // Id 0 marks an interval opened with no sink installed.
        EXPECT_EQ(interval.id, 0u);
    }
    tracing::install(previous);
}

TEST(LifecycleEventHubTest, ObserversHearOnlyTheirEventUntilTheirSubscriptionEnds) {
    LifecycleEventHub hub;
    std::vector<std::string> heard;
    Subscription active =
        hub.observe(LifecycleEvent::applicationDidBecomeActive, [&] { heard.push_back("active"); });
    Subscription sleep =
        hub.observe(LifecycleEvent::systemWillSleep, [&] { heard.push_back("sleep"); });
    hub.send(LifecycleEvent::systemWillSleep);
    hub.send(LifecycleEvent::windowDidBecomeKey);
    hub.send(LifecycleEvent::applicationDidBecomeActive);
    sleep.cancel();
    hub.send(LifecycleEvent::systemWillSleep);
    // The window event has no observer, and the second sleep comes after the cancel, so neither
    // adds an entry.
    EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "active"}));
}

} // namespace shell_utilities_test
} // namespace zorvik::app
