// The kill -9 matrix of the copy undo: a child process runs the undo of a
// copy (finished, or killed itself mid-file) and is killed by SIGKILL at one
// mutating system call of its run, one run per call (holders made, renames
// into them, removals, syncs, the project database's writes and syncs).
// After each kill the undo is run again, twice, under the system-call audit,
// and the disk and the journal are checked: no source touched, no copy
// removed unproven or found anywhere it was not left, and at the end the
// copies gone, the holders empty, the rows back at their sources and the
// copy undone.

#include "tests/ZorvikCore/FileOperationCrash/UndoCrashScenario.h"

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik {
namespace {

using test::UndoCrashFixture;
using test::UndoCrashScenario;

unsigned parallelRuns() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

constexpr int kAttempts = 6;

// A point that every attempt missed was still covered by the crashes those
// attempts made (each was checked like any other); such points are listed,
// and the matrix fails only when they are more than a tenth of all points,
// which would mean the runs no longer follow the dry run at all.
constexpr std::size_t kUnreachedShare = 10;

// After a kill: the disk as the kill left it, two audited recoveries, then
// the disk and the journal of the completed undo.
void checkRecovery(const UndoCrashFixture& fixture, std::vector<std::string>& problems) {
    for (auto& problem : fixture.diskProblems(false)) {
        problems.push_back("after the kill: " + problem);
    }
    for (const char* label : {"first recovery", "second recovery"}) {
        for (auto& problem : test::auditedUndoRecovery(fixture, label)) {
            problems.push_back(std::move(problem));
        }
    }
    for (auto& problem : fixture.diskProblems(true)) {
        problems.push_back("after recovery: " + problem);
    }
    for (auto& problem : fixture.journalProblems()) {
        problems.push_back("journal: " + problem);
    }
}

struct Matrix {
    std::size_t points = 0;
    std::vector<std::string> failures;
    std::vector<std::string> unreached;
};

Matrix runMatrix(UndoCrashScenario scenario) {
    Matrix matrix;
    std::vector<test::KillPoint> points;
    {
        UndoCrashFixture dry(scenario);
        const auto run = test::traced(dry.command(), {test::auditCallSet(), "", {}});
        if (run.exitStatus != 0) {
            matrix.failures.push_back("the uninterrupted undo did not complete: " + run.output);
            return matrix;
        }
        for (const auto& problem : dry.auditProblems(run.calls)) {
            matrix.failures.push_back("uninterrupted undo audit: " + problem);
        }
        // The audit sees the removals it judges: one per copy left behind.
        std::size_t removable = 0;
        for (const auto& member : dry.members) {
            removable += member.removable ? 1 : 0;
        }
        if (removable == 0 || dry.heldRemovals(run.calls) != removable) {
            matrix.failures.push_back("the uninterrupted undo removed " +
                                      std::to_string(dry.heldRemovals(run.calls)) +
                                      " held copies of " + std::to_string(removable));
        }
        for (const auto& problem : dry.diskProblems(true)) {
            matrix.failures.push_back("uninterrupted undo: " + problem);
        }
        for (const auto& problem : dry.journalProblems()) {
            matrix.failures.push_back("uninterrupted undo journal: " + problem);
        }
        points = test::killPoints(
            run.calls,
            [&](const test::TracedCall& call) {
                return test::isMutatingCall(call) && dry.touchesFixture(call);
            },
            dry.folders());
        if (std::getenv("ZORVIK_FULL_KILL_MATRIX") == nullptr) {
            points = test::withoutInnerWrites(points);
        }
        for (const auto& point : points) {
            if (const auto conflict = test::ordinalConflict(run.calls, point); !conflict.empty()) {
                matrix.failures.push_back(point.call + ": " + conflict);
            }
        }
    }
    matrix.points = points.size();
    if (!matrix.failures.empty()) {
        return matrix;
    }
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < points.size(); i = next++) {
            const auto& point = points[i];
            std::vector<std::string> problems;
            try {
                // The n-th write of one run is not always the n-th of the
                // next (records hold the current time, whose printed length
                // varies, so a run may need a database page more): such a run
                // still crashed at a mutating call and is checked like the
                // others, and its point is tried again on a new fixture.
                std::unique_ptr<UndoCrashFixture> fixture;
                std::string missed;
                for (int attempt = 0; attempt < kAttempts; ++attempt) {
                    if (fixture) {
                        checkRecovery(*fixture, problems);
                    }
                    fixture = std::make_unique<UndoCrashFixture>(scenario);
                    const auto killed = test::traced(fixture->command(),
                                                     {test::auditCallSet(), point.inject(), {}});
                    for (auto& problem : fixture->auditProblems(killed.calls)) {
                        problems.push_back("killed run audit: " + problem);
                    }
                    missed = test::missedKill(killed, point, fixture->folders());
                    if (missed.empty()) {
                        break;
                    }
                }
                if (!missed.empty()) {
                    std::lock_guard lock(mutex);
                    matrix.unreached.push_back("kill at " + std::to_string(point.ordinal) + ". " +
                                               point.call + ": " + missed);
                }
                checkRecovery(*fixture, problems);
            } catch (const std::exception& error) {
                problems.push_back(std::string("exception: ") + error.what());
            }
            std::lock_guard lock(mutex);
            for (const auto& problem : problems) {
                matrix.failures.push_back("kill at " + std::to_string(point.ordinal) + ". " +
                                          point.call + ": " + problem);
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < parallelRuns(); ++i) {
        workers.emplace_back(worker);
    }
    for (auto& thread : workers) {
        thread.join();
    }
    return matrix;
}

class UndoKillMatrix : public testing::TestWithParam<UndoCrashScenario> {};

TEST_P(UndoKillMatrix, EveryKillPointRecoversWithNothingUnprovenRemoved) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto matrix = runMatrix(GetParam());
    RecordProperty("killPoints", static_cast<int>(matrix.points));
    EXPECT_GT(matrix.points, 0u);
    for (const auto& failure : matrix.failures) {
        ADD_FAILURE() << failure;
    }
    RecordProperty("unreachedKillPoints", static_cast<int>(matrix.unreached.size()));
    for (const auto& note : matrix.unreached) {
        std::cout << "unreached after " << kAttempts << " attempts: " << note << '\n';
    }
    EXPECT_LE(matrix.unreached.size() * kUnreachedShare, matrix.points)
        << "too many kill points were never reached";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UndoKillMatrix,
                         testing::Values(UndoCrashScenario::completedCopy,
                                         UndoCrashScenario::interruptedCopy),
                         [](const testing::TestParamInfo<UndoCrashScenario>& info) {
                             return info.param == UndoCrashScenario::completedCopy
                                        ? "UndoOfACompletedCopy"
                                        : "UndoOfACopyKilledMidFile";
                         });

} // namespace
} // namespace zorvik
