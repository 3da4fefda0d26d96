/*
 * Checks the tracing layer from the marker object down to the file it leaves behind. A marker
 * opens an interval when it is built and closes it when it goes out of scope, and both events pass
 * through a log to whichever sink is installed. The fixture swaps a memory sink into the shared
 * optical log, so its tests can read the events back. The later tests write trace files instead
 * and parse them as JSON, one of them in a child process where an environment variable asks for
 * the trace.
 */
#include "native/optical/stage_marker.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using zorvik::optical::signpostLog;
using zorvik::optical::StageMarker;
using zorvik::trace::Event;
using zorvik::trace::MemorySink;

// Installs a memory sink on the optical log for one test.
class StageMarkerTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces. Keeping that one lets TearDown undo the swap, even
    // after a test has installed a null sink itself.
    void SetUp() override { previous_ = signpostLog().setSink(sink_); }
    void TearDown() override { signpostLog().setSink(previous_); }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // sink.
    std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
    std::shared_ptr<zorvik::trace::Sink> previous_;
};

TEST_F(StageMarkerTest, NestedStagesAreMatchedIntervals) {
    {
        StageMarker outer("RawAF.PhotoPrepare");
        // Locals are destroyed in reverse order, so the expected sequence is begin outer, begin
        // inner, end inner, end outer.
        StageMarker inner("RawAF.Resize");
        EXPECT_NE(outer.id(), inner.id());
    }
    const auto events = sink_->events();
    // This has to be fatal, because the lines below index four events.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].phase, Event::Phase::Begin);
    EXPECT_EQ(events[0].message, "RawAF.PhotoPrepare");
    EXPECT_EQ(events[1].message, "RawAF.Resize");
    // Inner closes first, each end with its begin's identifier and no message.
    EXPECT_EQ(events[2].phase, Event::Phase::End);
    EXPECT_EQ(events[2].id, events[1].id);
    EXPECT_EQ(events[3].id, events[0].id);
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "Optical.Stage");
        // Neither end of the 64-bit range may be handed out as an identifier.
        EXPECT_NE(event.id, 0u);
        EXPECT_NE(event.id, ~std::uint64_t{0});
        EXPECT_LE(events[0].timeNs, event.timeNs);
    }
    EXPECT_TRUE(events[2].message.empty());
    EXPECT_LE(events[1].timeNs, events[2].timeNs);
}

TEST_F(StageMarkerTest, NothingIsRecordedWhileTracingIsOff) {
    // The fixture's own pointer keeps the memory sink alive after the log lets go of it, so the
    // last line can still show that nothing arrived.
    signpostLog().setSink(nullptr);
    EXPECT_FALSE(signpostLog().enabled());
    std::uint64_t first = 0;
    {
        StageMarker marker("JPEG.TurboDecode");
        first = marker.id();
    }
    StageMarker second("JPEG.TurboDecode");
    // Identifiers are still handed out, and still differ, while no sink is installed.
    EXPECT_NE(second.id(), first);
    EXPECT_TRUE(sink_->events().empty());
}

// Linux keeps 15 bytes of a thread name; traces keep the whole name.
TEST_F(StageMarkerTest, WorkerThreadsKeepTheirFullNameInTheTrace) {
    std::string systemName;
    std::thread worker([&] {
        // The short name has 14 characters and fits the system's limit; the full one has 18 and
        // would not.
        zorvik::trace::setCurrentThreadName("Zorvik AF crit", "Zorvik AF critical");
        // Room for 15 characters and the terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        systemName = name;
        StageMarker marker("RawAF.Merge");
    });
    // The join comes before systemName and the events are read; by then the marker in the thread
    // has closed its interval too.
    worker.join();
    EXPECT_EQ(systemName, "Zorvik AF crit");
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].threadName, "Zorvik AF critical");
    EXPECT_EQ(events[0].threadId, events[1].threadId);
    EXPECT_NE(events[0].threadId, zorvik::trace::currentThreadId());
}

TEST(ChromeTraceSink, WritesLoadableIntervalsWithThreadNames) {
    zorvik::test::TempDirectory directory;
    const std::string path = (directory.path() / "trace.json").string();
    zorvik::trace::Log log("Zorvik", "PointsOfInterest");
    {
        // The inner scope makes sure that both the log and this pointer have released the sink
        // before the file is read, since the text must parse as a complete array.
        auto sink = std::make_shared<zorvik::trace::ChromeTraceSink>(path);
        log.setSink(sink);
        std::thread worker([&] {
            zorvik::trace::setCurrentThreadName("Zorvik AF prep", "Zorvik AF prepare");
            // The quotes in the message check that the sink escapes text for JSON.
            log.begin(7, "Optical.Stage", "RawAF.Decode \"quoted\"");
            log.end(7, "Optical.Stage");
        });
        worker.join();
        log.setSink(nullptr);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto trace = nlohmann::json::parse(text.str());
    ASSERT_TRUE(trace.is_array());
    ASSERT_EQ(trace.size(), 3u);
    // The thread's name comes first as a metadata record, followed by the begin and the end. The
    // message becomes the interval's name and the event name becomes its category.
    EXPECT_EQ(trace[0]["ph"], "M");
    EXPECT_EQ(trace[0]["args"]["name"], "Zorvik AF prepare");
    EXPECT_EQ(trace[1]["ph"], "B");
    EXPECT_EQ(trace[1]["name"], "RawAF.Decode \"quoted\"");
    EXPECT_EQ(trace[1]["cat"], "Optical.Stage");
    EXPECT_EQ(trace[2]["ph"], "E");
    EXPECT_EQ(trace[1]["tid"], trace[2]["tid"]);
    EXPECT_LE(trace[1]["ts"].get<double>(), trace[2]["ts"].get<double>());
}

TEST(ChromeTraceSink, UnwritablePathIsRefused) {
    // The constructor itself reports the bad path, so a caller learns of it before any event is
    // lost.
    EXPECT_THROW(zorvik::trace::ChromeTraceSink("/nonexistent-folder/trace.json"),
                 std::runtime_error);
}

// A step of TraceFileOnRequest, run in a process of its own that has the
// variable set before the optical log exists.
TEST(StageMarkerChildStep, WritesStages) {
    StageMarker marker("App.FocusFace");
    StageMarker inner("App.Predecode");
}

TEST(StageMarkerEnvironment, TraceFileOnRequest) {
    zorvik::test::TempDirectory directory;
    const std::string path = (directory.path() / "optical.json").string();
    // The variable goes to the child alone, so this process's own optical log is unaffected.
    const auto step = zorvik::test::runProgram(
        zorvik::test::childStepCommand("StageMarkerChildStep.WritesStages"),
        {"ZORVIK_NATIVE_TRACE_FILE=" + path});
    ASSERT_TRUE(step.answer) << step.reason;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The closing bracket is written at exit, so the file parses as a whole.
    const auto trace = nlohmann::json::parse(text.str());
    // Looking up a missing name yields 0, so a stage that was never written fails the comparison
    // with 1 below.
    std::map<std::string, int> begins;
    for (const auto& event : trace) {
        if (event["ph"] == "B") {
            ++begins[event["name"].get<std::string>()];
        }
    }
    EXPECT_EQ(begins["App.FocusFace"], 1);
    EXPECT_EQ(begins["App.Predecode"], 1);
}

} // namespace
