/*
 * Checks the process-wide tracing switch and the two kinds of sink behind it. Intervals are
 * recorded when their scope ends, counters and instants at the call, and they go to the sink that
 * is installed. The memory sink is read back directly; the file sink has to be released first, so
 * that its JSON is complete before it is parsed. Because the installed sink is shared by the whole
 * process, the tests begin with a guard that takes it out again.
 */
#include "ZorvikCore/Foundation/Tracing.h"
#include "ZorvikCore/Foundation/Json.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvik {
namespace {

using tracing::TraceEvent;

// Tracing is process-wide: every test leaves it off.
struct TracingOff {
    // Being a destructor, it also runs when a failed ASSERT returns from the test early.
    ~TracingOff() { tracing::install(nullptr); }
};

TEST(Tracing, OffByDefaultAndRecordsNothing) {
    TracingOff off;
    EXPECT_FALSE(tracing::enabled());
    auto sink = std::make_shared<tracing::MemoryTraceSink>();
    {
        tracing::Interval interval("Thumbnail.Request");
        EXPECT_FALSE(interval.active());
        tracing::counter("Thumbnail.Cache.Hits", 3);
        // Installed while the interval runs: it began off and stays unrecorded.
        tracing::install(sink);
    }
    EXPECT_TRUE(sink->events().empty());
    // Holding the sink here does not keep it in use: once it is uninstalled, the next counter must
    // not reach it.
    tracing::install(nullptr);
    tracing::counter("Thumbnail.Cache.Hits", 4);
    EXPECT_TRUE(sink->events().empty());
}

TEST(Tracing, IntervalsCountersAndInstantsReachTheSink) {
    TracingOff off;
    auto sink = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(sink);
    ASSERT_TRUE(tracing::enabled());
    {
        tracing::Interval outer("Clarity.Score");
        outer.setDetail("IMG_0001.ARW");
        // Locals are destroyed in reverse order, so this interval is recorded before the outer one
        // and its time lies within the outer's.
        tracing::Interval inner("FullImage.Decode");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tracing::counter("Scheduler.Waiting", 7);
    tracing::instant("Memory.Pressure", "critical");
    // Joined at once, so the event is in the sink before the events are read, and it comes last.
    std::thread([] { tracing::Interval other("Optical.Stage"); }).join();

    const auto events = sink->events();
    ASSERT_EQ(events.size(), 5u);
    // The inner interval ends first.
    EXPECT_EQ(events[0].name, "FullImage.Decode");
    EXPECT_EQ(events[1].name, "Clarity.Score");
    EXPECT_EQ(events[1].kind, TraceEvent::Kind::interval);
    EXPECT_EQ(events[1].detail, "IMG_0001.ARW");
    // The 2 ms sleep is a lower bound for the inner interval: 2,000,000 ns. No upper bound is
    // checked, since the scheduler may add any delay.
    EXPECT_GE(events[0].durationNanoseconds, 2'000'000);
    EXPECT_LE(events[1].startNanoseconds, events[0].startNanoseconds);
    EXPECT_GE(events[1].durationNanoseconds, events[0].durationNanoseconds);
    EXPECT_EQ(events[2].kind, TraceEvent::Kind::counter);
    EXPECT_EQ(events[2].value, 7);
    EXPECT_EQ(events[3].kind, TraceEvent::Kind::instant);
    EXPECT_EQ(events[3].detail, "critical");
    EXPECT_EQ(events[4].name, "Optical.Stage");
    EXPECT_NE(events[4].threadID, events[0].threadID);
    EXPECT_EQ(events[0].threadID, events[1].threadID);
}

TEST(Tracing, ThreadsRecordWhileSinksChange) {
    TracingOff off;
    auto first = std::make_shared<tracing::MemoryTraceSink>();
    auto second = std::make_shared<tracing::MemoryTraceSink>();
    tracing::install(first);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The threads spin until released, so that their recording overlaps the sink changes
            // below rather than finishing before them.
            while (!go.load()) {
            }
            for (int i = 0; i < 1000; ++i) {
                tracing::Interval interval("Thumbnail.Decode");
                tracing::counter("Thumbnail.Inflight", i);
            }
        });
    }
    go = true;
    for (int swap = 0; swap < 50; ++swap) {
        // The sink is replaced by the other one, never by null, so there is no moment when an
        // event would go unrecorded. 4 threads times 1000 rounds times 2 events gives the 8000
        // expected below, even for intervals that begin under one sink and end under the other.
        tracing::install(swap % 2 ? first : second);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    tracing::install(nullptr);
    // Every event went to exactly one of the sinks.
    EXPECT_EQ(first->events().size() + second->events().size(), 8000u);
}

TEST(Tracing, ChromeTraceFileIsValidJson) {
    TracingOff off;
    test::TempDirectory dir;
    test::ScopedEnvironment env;
    const auto path = dir / "trace.json";
    env.set(tracing::fileVariable, path.string());
    ASSERT_TRUE(tracing::installFromEnvironment());
    {
        tracing::Interval interval("Grid.Layout");
        // The lone byte E9 is not valid UTF-8. The file must hold U+FFFD in its place, since JSON
        // text has to be valid Unicode, and the quotes must come back unescaped after parsing.
        interval.setDetail("caf\xe9 \"quoted\"");
    }
    tracing::counter("Thumbnail.Memory", -12);
    tracing::instant("Tab.Presentation");
    tracing::install(nullptr); // the sink is released and closes its file

    const Json trace = json::parse(test::readFile(path));
    const auto& events = trace.at("traceEvents");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].at("name"), "Grid.Layout");
    // In the Chrome trace format X is a complete event with a duration, C a counter and i an
    // instant.
    EXPECT_EQ(events[0].at("ph"), "X");
    EXPECT_TRUE(events[0].at("dur").is_number());
    EXPECT_EQ(events[0].at("args").at("detail"), "caf\xef\xbf\xbd \"quoted\"");
    EXPECT_EQ(events[1].at("ph"), "C");
    EXPECT_EQ(events[1].at("args").at("value"), -12);
    EXPECT_EQ(events[2].at("ph"), "i");
    EXPECT_LE(events[0].at("ts").get<double>(), events[2].at("ts").get<double>());
}

TEST(Tracing, NoFileVariableLeavesTracingOff) {
    TracingOff off;
    test::ScopedEnvironment env;
    // An empty variable counts as no file and returns false, whereas a path that cannot be opened
    // throws. Tracing stays off in both cases.
    env.set(tracing::fileVariable, "");
    EXPECT_FALSE(tracing::installFromEnvironment());
    env.set(tracing::fileVariable, "/nonexistent-zorvik/trace.json");
    EXPECT_THROW(tracing::installFromEnvironment(), std::runtime_error);
    EXPECT_FALSE(tracing::enabled());
}

} // namespace
} // namespace zorvik
