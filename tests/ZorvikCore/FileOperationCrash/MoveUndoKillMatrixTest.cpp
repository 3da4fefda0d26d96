// The kill -9 matrix of the undo of a move: a child process runs the undo of
// a move (by rename, or across file systems where originals come back by
// verified copies and the outputs are then removed, or of a move to the
// Trash, where they come back by rename out of their packets) and is killed by SIGKILL
// at one mutating system call of its run. After each kill the undo is run
// again, twice, under the system-call audit, and the disk and the journal
// are checked: each original's bytes never lost nor found anywhere but its
// slot, its output, its restore temporary or "held"; no output removed
// before every original is back; at the end each original once, in its
// slot, with its mode and time, the rows back and the move undone. For the
// Trash, the emptied packets and their info files are gone too: a kill
// between a packet's removal and its info file's leaves a lone info file,
// which the next run removes.

#include "tests/ZorvikCore/FileOperationCrash/MoveUndoCrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/TrashCrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/UndoKillMatrix.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zorvik {
namespace {

using test::MoveUndoCrashFixture;
using test::MoveUndoCrashScenario;

class MoveUndoKillMatrix : public testing::TestWithParam<MoveUndoCrashScenario> {};

TEST_P(MoveUndoKillMatrix, EveryKillPointRecoversWithEveryOriginalBackOnce) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const MoveUndoCrashScenario scenario = GetParam();
    // The Trash of a HOME of the test's own, shared by every fixture.
    std::optional<test::TemporaryHome> home;
    if (scenario == MoveUndoCrashScenario::fromTheTrash) {
        home.emplace();
        // The packets leave the Trash folder first, their info files second:
        // both steps are kill points, so the matrix kills a run between them.
        const MoveUndoCrashFixture probe(scenario);
        const auto run = test::traced(probe.command(), {test::auditCallSet(), "", {}});
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const auto points = test::fixtureKillPoints(run.calls, probe);
        EXPECT_EQ(test::missingKillPoints(
                      points, {{"unlinkat", "Zorvik Trash <uuid>-<uuid>\", AT_REMOVEDIR"},
                               {"unlinkat", ".trashinfo\", 0"}}),
                  std::vector<std::string>{});
    }
    const auto matrix = test::runUndoKillMatrix<MoveUndoCrashFixture>(
        [scenario] { return std::make_unique<MoveUndoCrashFixture>(scenario); });
    test::expectKillMatrixPassed(matrix);
    if (home) {
        EXPECT_EQ(test::infoWithoutItem(home->dataHome() / "Trash"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MoveUndoKillMatrix,
                         testing::Values(MoveUndoCrashScenario::byRename,
                                         MoveUndoCrashScenario::acrossFileSystems,
                                         MoveUndoCrashScenario::fromTheTrash),
                         [](const testing::TestParamInfo<MoveUndoCrashScenario>& info) {
                             switch (info.param) {
                             case MoveUndoCrashScenario::byRename:
                                 return "UndoOfAMoveByRename";
                             case MoveUndoCrashScenario::acrossFileSystems:
                                 return "UndoOfAMoveAcrossFileSystems";
                             case MoveUndoCrashScenario::fromTheTrash:
                                 break;
                             }
                             return "UndoOfATrash";
                         });

} // namespace
} // namespace zorvik
