#include "ZorvikApp/Stores/ProjectJobs.h"

#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/OneShot.h"

#include <gtest/gtest.h>

namespace project_jobs_test {

using namespace zorvik;
using app::ProjectJobs;

// A load and a scan each take a new generation, a clustering runs under the
// current one, and the end of the project takes one no job owns; only the
// job of the current generation ends the busy state.
TEST(ProjectJobs, GenerationsTellTheCurrentJobFromStaleOnes) {
    Published<bool> busy{false};
    ProjectJobs jobs(busy);
    const std::int64_t load = jobs.beginNewGeneration();
    EXPECT_EQ(load, 1);
    EXPECT_TRUE(busy.value());
    EXPECT_FALSE(jobs.finish(0, true)) << "an older job's end changes nothing";
    EXPECT_TRUE(busy.value());
    jobs.finish(load, true);
    EXPECT_FALSE(busy.value());

    const std::int64_t clustering = jobs.beginUnderCurrentGeneration();
    EXPECT_EQ(clustering, load) << "clustering publishes into what the load read";
    jobs.finish(clustering, true);
    const std::int64_t scan = jobs.beginNewGeneration();
    EXPECT_EQ(scan, 2);
    EXPECT_FALSE(jobs.current(load));

    jobs.end();
    EXPECT_FALSE(busy.value());
    EXPECT_FALSE(jobs.current(scan)) << "a job still running after the end publishes nothing";
    jobs.finish(scan, true);
    EXPECT_EQ(jobs.generation(), 3);
}

// A source change that met a running job is replayed once, by the job of
// the current generation that may replay it; until then it waits.
TEST(ProjectJobs, ASourceChangeDuringAJobIsReplayedOnceWhenItEnds) {
    Published<bool> busy{false};
    ProjectJobs jobs(busy);
    const std::int64_t first = jobs.beginNewGeneration();
    jobs.replaySourceChangeLater();
    jobs.replaySourceChangeLater();
    EXPECT_FALSE(jobs.finish(first, /*mayReplay=*/false)) << "closing: nothing replays";
    const std::int64_t second = jobs.beginNewGeneration();
    EXPECT_FALSE(jobs.finish(first, true)) << "not the current job";
    EXPECT_TRUE(jobs.finish(second, true));
    const std::int64_t third = jobs.beginNewGeneration();
    EXPECT_FALSE(jobs.finish(third, true)) << "replayed once, however many changes came";
}

Task<void> waitFor(OneShot<> gate) {
    co_await gate;
}

// A load's own source check cancels the scan or clustering but not the load
// itself; everything else cancels all of them, the scan's native request
// included. The running jobs are listed background first, then the load.
TEST(ProjectJobs, CancellingKeepsTheLoadOnlyWhenAsked) {
    for (const bool keepLoad : {true, false}) {
        SCOPED_TRACE(keepLoad ? "keep the load" : "cancel everything");
        ManualExecutor main;
        Published<bool> busy{false};
        ProjectJobs jobs(busy);
        const OneShot<> gate;
        const SharedTask<void> load = spawn(main, waitFor(gate));
        const SharedTask<void> scan = spawn(main, waitFor(gate));
        const auto request = app::NativeScanRequest::make();
        jobs.setLoad(load);
        jobs.setBackground(scan, request);
        ASSERT_EQ(jobs.running().size(), 2u);
        EXPECT_EQ(jobs.running()[0].stopToken(), scan.stopToken());

        jobs.cancel(keepLoad);
        EXPECT_TRUE(scan.stopToken().stop_requested());
        EXPECT_TRUE(request->canceled());
        EXPECT_EQ(load.stopToken().stop_requested(), !keepLoad);

        jobs.backgroundEnded();
        jobs.loadEnded();
        EXPECT_TRUE(jobs.running().empty());
        gate.resume();
        main.runUntilIdle();
    }
}

// A source change stops only a job that gives way to it (the folder's
// automatic analysis), its native request with it, and is still replayed
// once that job ends; a scan of the user's, a clustering or a load is
// waited for, untouched.
TEST(ProjectJobs, ASourceChangeStopsOnlyAJobThatGivesWay) {
    for (const bool givesWay : {true, false}) {
        SCOPED_TRACE(givesWay ? "gives way" : "is waited for");
        ManualExecutor main;
        Published<bool> busy{false};
        ProjectJobs jobs(busy);
        const OneShot<> gate;
        const std::int64_t generation = jobs.beginNewGeneration();
        const SharedTask<void> scan = spawn(main, waitFor(gate));
        const auto request = app::NativeScanRequest::make();
        jobs.setBackground(scan, request, givesWay);

        jobs.replaySourceChangeLater();
        EXPECT_EQ(scan.stopToken().stop_requested(), givesWay);
        EXPECT_EQ(request->canceled(), givesWay);
        EXPECT_EQ(jobs.gaveWay(), givesWay);
        EXPECT_TRUE(busy.value()) << "busy until the job has ended";

        jobs.backgroundEnded();
        EXPECT_FALSE(jobs.gaveWay()) << "the next job starts afresh";
        EXPECT_TRUE(jobs.finish(generation, true)) << "the change is replayed";
        gate.resume();
        main.runUntilIdle();
    }
}

// Only a job that gives way steps aside for a source change, and only when
// no load runs: it is cancelled, its generation is no longer current and the
// project is no longer busy at once; it stays listed as stopping (and among
// the running jobs, which closing awaits) until it has ended.
TEST(ProjectJobs, OnlyAJobThatGivesWayStepsAsideAndIsAwaitedUntilItEnds) {
    struct Case {
        const char* name;
        bool givesWay;
        bool loading;
        bool stepsAside;
    };
    const Case cases[] = {{"automatic analysis", true, false, true},
                          {"the user's scan", false, false, false},
                          {"automatic analysis with a load", true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor main;
        Published<bool> busy{false};
        ProjectJobs jobs(busy);
        const OneShot<> gate;
        const std::int64_t generation = jobs.beginNewGeneration();
        const SharedTask<void> scan = spawn(main, waitFor(gate));
        const auto request = app::NativeScanRequest::make();
        jobs.setBackground(scan, request, c.givesWay);
        if (c.loading) {
            jobs.setLoad(spawn(main, waitFor(gate)));
        }

        EXPECT_EQ(jobs.stepAside(), c.stepsAside);
        EXPECT_EQ(scan.stopToken().stop_requested(), c.stepsAside);
        EXPECT_EQ(request->canceled(), c.stepsAside);
        EXPECT_EQ(busy.value(), !c.stepsAside);
        EXPECT_EQ(jobs.current(generation), !c.stepsAside);
        EXPECT_EQ(jobs.stopping().size(), c.stepsAside ? 1u : 0u);
        EXPECT_EQ(jobs.running().size(), c.loading ? 2u : 1u);
        if (c.stepsAside) {
            EXPECT_FALSE(jobs.finish(generation, true)) << "its end changes nothing";
            EXPECT_FALSE(jobs.stepAside()) << "nothing left to step aside";
        }
        gate.resume();
        main.runUntilIdle();
        EXPECT_TRUE(jobs.stopping().empty()) << "forgotten once it has ended";
    }
}

} // namespace project_jobs_test
