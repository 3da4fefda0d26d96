// The kill -9 matrix of the copy undo: a child process runs the undo of a
// copy (finished, or killed itself mid-file) and is killed by SIGKILL at one
// mutating system call of its run, one run per call (holders made, renames
// into them, removals, syncs, the project database's writes and syncs).
// After each kill the undo is run again, twice, under the system-call audit,
// and the disk and the journal are checked: no source touched, no copy
// removed unproven or found anywhere it was not left, and at the end the
// copies gone, the holders empty, the rows back at their sources and the
// copy undone.

#include "tests/ZorvikCore/FileOperationCrash/UndoKillMatrix.h"
#include "tests/ZorvikCore/FileOperationCrash/UndoCrashScenario.h"

#include <gtest/gtest.h>

#include <memory>

namespace zorvik {
namespace {

using test::UndoCrashFixture;
using test::UndoCrashScenario;

class UndoKillMatrix : public testing::TestWithParam<UndoCrashScenario> {};

TEST_P(UndoKillMatrix, EveryKillPointRecoversWithNothingUnprovenRemoved) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const UndoCrashScenario scenario = GetParam();
    const auto matrix = test::runUndoKillMatrix<UndoCrashFixture>(
        [scenario] { return std::make_unique<UndoCrashFixture>(scenario); });
    test::expectKillMatrixPassed(matrix);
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
