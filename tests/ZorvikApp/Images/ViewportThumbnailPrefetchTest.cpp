/*
 * Checks how scroll samples become a demand plan, and how a list of image requests is worked off
 * one at a time. The first test feeds plan() with offsets at times set on a fake clock and
 * compares velocity and direction with worked values. The second hands lists to update(), whose
 * loop runs on a manual executor; each request is noted in asked and then waits in pending until
 * answerOne() lets it finish. Time and completion move only when the test moves them, so the order
 * of those calls decides the outcome.
 */
#include "ZorvikApp/Images/ViewportThumbnailPrefetch.h"

#include "ZorvikCore/Runtime/FakeClock.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace zorvik {
namespace viewport_thumbnail_prefetch_test {

using namespace std::chrono_literals;
using app::ViewportThumbnailPrefetch;

std::vector<AssetReadRequest> requests(int count) {
    std::vector<AssetReadRequest> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(AssetReadRequest{ProjectID::random(),
                                        MemberID::random(),
                                        "/photos/" + std::to_string(i) + ".jpg",
                                        UUID::random(),
                                        {}});
    }
    return list;
}

// Prefetches that end when the test answers them, in order.
struct Rig {
    Rig()
        : prefetcher(executor, clock, [this](AssetReadRequest request) -> Task<void> {
              // The path is noted before the wait, so asked counts requests begun, answered or
              // not. The queued OneShot and the awaited one must share their state, since
              // answerOne() resumes the queued copy.
              asked.push_back(request.path);
              OneShot<> answered;
              pending.push_back(answered);
              co_await answered;
          }) {}
    // Needs a non-empty pending, because front() of an empty deque is undefined. Running the
    // executor afterwards lets the loop go on to its next request, which may put a new entry in
    // pending.
    void answerOne() {
        pending.front().resume();
        pending.pop_front();
        executor.runUntilIdle();
    }

    ManualExecutor executor;
    FakeClock clock;
    std::vector<std::string> asked;
    std::deque<OneShot<>> pending;
    // Declared last, so the executor, the clock and both lists are built before it and destroyed
    // after it.
    ViewportThumbnailPrefetch prefetcher;
};

TEST(ViewportThumbnailPrefetch, VelocityAndDirectionTable) {
    const IndexRange visible{100, 110};
    struct Sample {
        // Time since the sample before, not since the start of the case.
        std::chrono::milliseconds after;
        double offset;
        double extent;
        bool settled;
        double velocity;
        double direction;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
    };
    const Case cases[] = {
        {"first sample measures nothing", {{0ms, 500, 1000, false, 0, 1}}},
        {"half a screen in a second, forwards",
         {{0ms, 0, 1000, false, 0, 1}, {1000ms, 500, 1000, false, 0.5, 1}}},
        {"backwards turns the direction",
         {{0ms, 900, 1000, false, 0, 1}, {500ms, 400, 1000, false, -1, -1}}},
        {"three screens a second is fast",
         {{0ms, 0, 1000, false, 0, 1}, {1000ms, 3000, 1000, false, 3, 1}}},
        {"a zero extent measures nothing",
         {{0ms, 0, 1000, false, 0, 1}, {1000ms, -500, 0, false, 0, 1}}},
        {"no time passed measures nothing",
         {{0ms, 0, 1000, false, 0, 1}, {0ms, -500, 1000, false, 0, 1}}},
        {"0.1 points keeps the direction",
         {{0ms, 500, 1000, false, 0, 1},
          {1000ms, 0, 1000, false, -0.5, -1},
          {1000ms, 0.1, 1000, false, 0.0001, -1}}},
        {"settled moves half a screen in the last direction",
         {{0ms, 500, 1000, false, 0, 1},
          {1000ms, 0, 1000, false, -0.5, -1},
          {1000ms, 0, 1000, true, -0.5, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const Sample& s : c.samples) {
            rig.clock.advance(s.after);
            const auto plan = rig.prefetcher.plan(visible, 1000, s.offset, s.extent, s.settled);
            // Velocity is in screens per second: from 900 to 400 over an extent of 1000 in 500 ms
            // is -0.5 / 0.5 = -1.
            EXPECT_EQ(plan, ThumbnailDemandPlan(visible, 1000, s.velocity, s.settled, false));
            EXPECT_EQ(rig.prefetcher.direction(), s.direction);
        }
    }
    // cancel() forgets the history but keeps the direction.
    Rig rig;
    rig.prefetcher.plan(visible, 1000, 900, 1000, false);
    rig.clock.advance(1s);
    rig.prefetcher.plan(visible, 1000, 400, 1000, false);
    rig.prefetcher.cancel();
    rig.clock.advance(1s);
    // With the history kept, going from 400 to 0 in a second would give -0.4; after cancel() this
    // counts as a first sample and gives 0.
    EXPECT_EQ(rig.prefetcher.plan(visible, 1000, 0, 1000, false),
              ThumbnailDemandPlan(visible, 1000, 0, false, false));
    EXPECT_EQ(rig.prefetcher.direction(), -1);
}

TEST(ViewportThumbnailPrefetch, OneLoopPerPlanOverTheFirstFourteen) {
    Rig rig;
    const auto list = requests(20);
    rig.prefetcher.update(list);
    rig.executor.runUntilIdle();
    rig.prefetcher.update(list);
    rig.executor.runUntilIdle();
    EXPECT_EQ(rig.prefetcher.started(), 1u);
    EXPECT_EQ(rig.prefetcher.signature().size(), 14u);
    // One prefetch in flight at a time, in order.
    EXPECT_EQ(rig.asked, std::vector<std::string>{"/photos/0.jpg"});
    // Each answer makes the loop ask again and refill pending, so this ends only when the loop has
    // nothing left to ask for.
    while (!rig.pending.empty()) {
        rig.answerOne();
    }
    EXPECT_EQ(rig.asked.size(), 14u);
    EXPECT_EQ(rig.asked.back(), "/photos/13.jpg");

    // Another plan stops the old loop before its next request.
    Rig other;
    other.prefetcher.update(requests(3));
    other.executor.runUntilIdle();
    other.prefetcher.update(requests(2));
    other.executor.runUntilIdle();
    EXPECT_EQ(other.prefetcher.started(), 2u);
    other.answerOne(); // the old loop's request in flight ends; it stops
    other.answerOne();
    other.answerOne();
    // One request from the old list and two from the new one; an old loop that went on would push
    // this above three.
    EXPECT_EQ(other.asked.size(), 3u);
    EXPECT_TRUE(other.pending.empty());
}

} // namespace viewport_thumbnail_prefetch_test
} // namespace zorvik
