#include "ZorvikApp/Stores/CoalescedRun.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace coalesced_run_test {

using namespace zorvik;
using app::CoalescedRun;

// Runs on a manual main executor; each run waits at its own gate until the
// test opens it, and fails when the test says so.
struct RunFixture {
    ManualExecutor main;
    std::vector<OneShot<>> gates;
    std::vector<bool> failing;
    CoalescedRun runs{[this](Task<void> body) { return spawn(main, std::move(body)); },
                      [this] {
                          return work();
                      }};

    Task<void> work() {
        const std::size_t number = gates.size();
        gates.emplace_back();
        failing.push_back(false);
        const OneShot<> gate = gates.back();
        co_await gate;
        if (failing[number]) {
            throw std::runtime_error("run " + std::to_string(number) + " failed");
        }
    }
    void finish(std::size_t run, bool fail = false) {
        failing.at(run) = fail;
        gates.at(run).resume();
        main.runUntilIdle();
    }
};

std::string outcome(const SharedTask<void>& task) {
    if (!task.isDone()) {
        return "waiting";
    }
    try {
        task.get();
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Every request made while a run is under way is answered by the one run
// that follows it, never by the run under way (which may have missed what
// the request is about); a request made before a run began shares it.
TEST(CoalescedRun, RequestsDuringARunShareOneMoreRunAfterIt) {
    RunFixture fixture;
    const SharedTask<void> first = fixture.runs.request();
    const SharedTask<void> beforeItBegan = fixture.runs.request();
    fixture.main.runUntilIdle();
    ASSERT_EQ(fixture.runs.runsBegun(), 1u);

    std::vector<SharedTask<void>> during;
    for (int i = 0; i < 5; ++i) {
        during.push_back(fixture.runs.request());
        fixture.main.runUntilIdle();
    }
    EXPECT_EQ(fixture.runs.runsBegun(), 1u) << "nothing begins while the first runs";
    fixture.finish(0);
    EXPECT_EQ(outcome(first), "ok");
    EXPECT_EQ(outcome(beforeItBegan), "ok");
    EXPECT_EQ(fixture.runs.runsBegun(), 2u) << "one more run for the five requests";
    for (const SharedTask<void>& request : during) {
        EXPECT_EQ(outcome(request), "waiting");
    }
    fixture.finish(1);
    for (const SharedTask<void>& request : during) {
        EXPECT_EQ(outcome(request), "ok");
    }
    EXPECT_FALSE(fixture.runs.active());

    // Idle again: the next request starts a run of its own.
    const SharedTask<void> later = fixture.runs.request();
    fixture.main.runUntilIdle();
    EXPECT_EQ(fixture.runs.runsBegun(), 3u);
    fixture.finish(2);
    EXPECT_EQ(outcome(later), "ok");
}

// A failed run fails the requests it answers, and only those: the run that
// follows it still runs for the requests that came meanwhile.
TEST(CoalescedRun, AFailureReachesOnlyTheRequestsItsRunAnswers) {
    RunFixture fixture;
    const SharedTask<void> first = fixture.runs.request();
    fixture.main.runUntilIdle();
    const SharedTask<void> second = fixture.runs.request();
    fixture.finish(0, /*fail=*/true);
    EXPECT_EQ(outcome(first), "run 0 failed");
    EXPECT_EQ(outcome(second), "waiting");
    fixture.finish(1);
    EXPECT_EQ(outcome(second), "ok");
}

} // namespace coalesced_run_test
