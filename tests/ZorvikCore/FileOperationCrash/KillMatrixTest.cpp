// The kill -9 matrix: a child process runs one file operation and is killed
// by SIGKILL at one mutating system call of its run, one run per call (every
// folder made, file created, block written, sync, rename, removal, mode and
// time set, the project database's WAL writes and syncs included). After each
// kill the operation is run again, twice, under the system-call audit, and
// the disk and the journal are checked: no photo lost or misplaced, no source
// touched, the record's revisions without a gap, the database intact, and
// the operation completed.
//
// Inner writes of a stretch of writes to one file are left out (see
// withoutInnerWrites), which keeps the matrix to a minute or two on two
// cores; ZORVIK_FULL_KILL_MATRIX=1 kills at every call (about five times
// as many runs).

#include "tests/ZorvikCore/FileOperationCrash/CrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik {
namespace {

using test::CrashFixture;
using test::CrashScenario;

// Kill points run side by side, each on its own fixture; the children are
// single-threaded, so this is how many cores the matrix keeps busy.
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
// the disk and the journal of the completed operation.
void checkRecovery(const CrashFixture& fixture, std::vector<std::string>& problems) {
    for (auto& problem : fixture.diskProblems(false)) {
        problems.push_back("after the kill: " + problem);
    }
    for (const char* label : {"first recovery", "second recovery"}) {
        for (auto& problem : test::auditedRecovery(fixture, label)) {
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

Matrix runMatrix(CrashScenario scenario) {
    Matrix matrix;
    std::vector<test::KillPoint> points;
    {
        CrashFixture dry(scenario);
        const auto run = test::traced(dry.command(), {test::auditCallSet(), "", {}});
        if (run.exitStatus != 0) {
            matrix.failures.push_back("the uninterrupted run did not complete: " + run.output);
            return matrix;
        }
        for (const auto& violation : test::auditViolations(run.calls, dry.auditScope())) {
            matrix.failures.push_back("uninterrupted run audit: " + violation);
        }
        for (const auto& problem : dry.diskProblems(true)) {
            matrix.failures.push_back("uninterrupted run: " + problem);
        }
        points = test::killPoints(
            run.calls,
            [&](const test::TracedCall& call) {
                return test::isMutatingCall(call) && dry.touchesFixture(call);
            },
            dry.folders());
        // The kills right after the engine's own exclusive creations (the
        // crash leftovers a rerun must adopt) are among the points: the
        // creation is followed by another point.
        const auto created = [&](const std::string& mark, const char* call) {
            for (std::size_t i = 0; i + 1 < points.size(); ++i) {
                if (points[i].name == call && points[i].call.find(mark) != std::string::npos) {
                    return true;
                }
            }
            return false;
        };
        if (scenario != CrashScenario::moveByRename && !created(".partial", "openat")) {
            matrix.failures.push_back("no kill point at the creation of a staging file");
        }
        if (scenario == CrashScenario::moveAcrossFileSystems && !created(".hold", "mkdirat")) {
            matrix.failures.push_back("no kill point at the creation of a holder");
        }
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
                // next: records hold the current time, whose printed length
                // varies, so a run may need one database page more. Such a
                // run still crashed at a mutating call and is checked like
                // the others, and the point it was meant for is tried again
                // on a new fixture.
                std::unique_ptr<CrashFixture> fixture;
                std::string missed;
                for (int attempt = 0; attempt < kAttempts; ++attempt) {
                    if (fixture) {
                        checkRecovery(*fixture, problems);
                    }
                    fixture = std::make_unique<CrashFixture>(scenario);
                    const auto killed = test::traced(fixture->command(),
                                                     {test::auditCallSet(), point.inject(), {}});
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

class KillMatrix : public testing::TestWithParam<CrashScenario> {};

TEST_P(KillMatrix, EveryKillPointRecoversWithNothingLost) {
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

INSTANTIATE_TEST_SUITE_P(Scenarios, KillMatrix,
                         testing::Values(CrashScenario::copy, CrashScenario::moveByRename,
                                         CrashScenario::moveAcrossFileSystems),
                         [](const testing::TestParamInfo<CrashScenario>& info) {
                             switch (info.param) {
                             case CrashScenario::copy:
                                 return "CopyIntoNewFolders";
                             case CrashScenario::moveByRename:
                                 return "MoveByRename";
                             case CrashScenario::moveAcrossFileSystems:
                                 return "MoveAcrossFileSystems";
                             }
                             return "";
                         });

} // namespace
} // namespace zorvik
