#pragma once

// The kill -9 matrix of an undo, shared by the undo scenarios: a dry run
// lists the undo's mutating calls; then, one fresh fixture per call, a child
// runs the undo and is killed by SIGKILL at that call, and the undo is run
// again, twice, under the system-call audit, after which the disk and the
// journal are checked.
//
// A fixture type provides: command() and folders() (the child and the paths
// that change from fixture to fixture), touchesFixture(call),
// auditProblems(calls), heldRemovals(calls) and expectedHeldRemovals() (the
// removals of this undo's "held" files a whole run makes), diskProblems(bool
// completed) and journalProblems().

#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/support/SyscallTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::test {

// A point that every attempt missed was still covered by the crashes those
// attempts made (each was checked like any other); such points are listed,
// and the matrix fails only when they are more than a tenth of all points,
// which would mean the runs no longer follow the dry run at all.
inline constexpr int kUndoKillAttempts = 6;
inline constexpr std::size_t kUnreachedShare = 10;

struct UndoKillMatrixResult {
    std::size_t points = 0;
    std::vector<std::string> failures;
    std::vector<std::string> unreached;
};

// Reports a matrix to the running test: its points and unreached points as
// test properties, every failure, the unreached points listed; fails when
// there were no points or too many were never reached.
inline void expectKillMatrixPassed(const UndoKillMatrixResult& matrix) {
    testing::Test::RecordProperty("killPoints", static_cast<int>(matrix.points));
    EXPECT_GT(matrix.points, 0u);
    for (const auto& failure : matrix.failures) {
        ADD_FAILURE() << failure;
    }
    testing::Test::RecordProperty("unreachedKillPoints", static_cast<int>(matrix.unreached.size()));
    for (const auto& note : matrix.unreached) {
        std::cout << "unreached after " << kUndoKillAttempts << " attempts: " << note << '\n';
    }
    EXPECT_LE(matrix.unreached.size() * kUnreachedShare, matrix.points)
        << "too many kill points were never reached";
}

// Runs the fixture's undo under the audit's tracing: the run's problems.
template <class Fixture>
std::vector<std::string> auditedRecovery(const Fixture& fixture, const std::string& label) {
    std::vector<std::string> problems;
    const auto run = traced(fixture.command(), {auditCallSet(), "", {}});
    if (run.exitStatus != 0) {
        problems.push_back(label + " did not complete (status " + std::to_string(run.exitStatus) +
                           ", signal " + std::to_string(run.signal) + "): " + run.output);
    }
    for (const auto& problem : fixture.auditProblems(run.calls)) {
        problems.push_back(label + " audit: " + problem);
    }
    return problems;
}

// After a kill: the disk as the kill left it, two audited recoveries, then
// the disk and the journal of the completed undo.
template <class Fixture>
void checkUndoRecovery(const Fixture& fixture, std::vector<std::string>& problems) {
    for (auto& problem : fixture.diskProblems(false)) {
        problems.push_back("after the kill: " + problem);
    }
    for (const char* label : {"first recovery", "second recovery"}) {
        for (auto& problem : auditedRecovery(fixture, label)) {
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

template <class Fixture>
UndoKillMatrixResult runUndoKillMatrix(const std::function<std::unique_ptr<Fixture>()>& make) {
    UndoKillMatrixResult matrix;
    std::vector<KillPoint> points;
    {
        const std::unique_ptr<Fixture> dry = make();
        const auto run = traced(dry->command(), {auditCallSet(), "", {}});
        if (run.exitStatus != 0) {
            matrix.failures.push_back("the uninterrupted undo did not complete: " + run.output);
            return matrix;
        }
        for (const auto& problem : dry->auditProblems(run.calls)) {
            matrix.failures.push_back("uninterrupted undo audit: " + problem);
        }
        // The audit sees the removals it judges.
        if (dry->heldRemovals(run.calls) != dry->expectedHeldRemovals()) {
            matrix.failures.push_back(
                "the uninterrupted undo removed " + std::to_string(dry->heldRemovals(run.calls)) +
                " held files of " + std::to_string(dry->expectedHeldRemovals()));
        }
        for (const auto& problem : dry->diskProblems(true)) {
            matrix.failures.push_back("uninterrupted undo: " + problem);
        }
        for (const auto& problem : dry->journalProblems()) {
            matrix.failures.push_back("uninterrupted undo journal: " + problem);
        }
        points = fixtureKillPoints(run.calls, *dry);
        if (std::getenv("ZORVIK_FULL_KILL_MATRIX") == nullptr) {
            points = withoutInnerWrites(points);
        }
        for (const auto& point : points) {
            if (const auto conflict = ordinalConflict(run.calls, point); !conflict.empty()) {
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
                std::unique_ptr<Fixture> fixture;
                std::string missed;
                for (int attempt = 0; attempt < kUndoKillAttempts; ++attempt) {
                    if (fixture) {
                        checkUndoRecovery(*fixture, problems);
                    }
                    fixture = make();
                    const auto killed =
                        traced(fixture->command(), {auditCallSet(), point.inject(), {}});
                    for (auto& problem : fixture->auditProblems(killed.calls)) {
                        problems.push_back("killed run audit: " + problem);
                    }
                    missed = missedKill(killed, point, fixture->folders());
                    if (missed.empty()) {
                        break;
                    }
                }
                if (!missed.empty()) {
                    std::lock_guard lock(mutex);
                    matrix.unreached.push_back("kill at " + std::to_string(point.ordinal) + ". " +
                                               point.call + ": " + missed);
                }
                checkUndoRecovery(*fixture, problems);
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
    const unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < parallel; ++i) {
        workers.emplace_back(worker);
    }
    for (auto& thread : workers) {
        thread.join();
    }
    return matrix;
}

} // namespace zorvik::test
